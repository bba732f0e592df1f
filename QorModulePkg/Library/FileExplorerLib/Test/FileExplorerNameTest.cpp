// The file explorer's name joining (backslashes, "." and ".." removed, the root kept) and its
// type filter.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>

#include "FileExplorerInternal.h"

namespace {

class FileExplorerNames : public testbed::test::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }
  std::u16string Join(const std::u16string &First, const std::u16string &Second) {
    CHAR16 *Joined = FileExplorerAppendName(First.c_str(), Second.c_str());
    EXPECT_NE(Joined, nullptr);
    std::u16string Out = Joined != nullptr ? std::u16string(Joined) : u"";
    if (Joined != nullptr) FreePoolBuffer(Joined);
    return Out;
  }
};

TEST_F(FileExplorerNames, JoinsAndTidies) {
  struct Case {
    std::u16string First, Second, Joined;
  } const Cases[] = {
      {u"\\efi", u"boot", u"\\efi\\boot"},
      {u"\\", u"EFI", u"\\EFI"},                 // no second backslash after the root
      {u"\\a\\b", u"..\\c", u"\\a\\c"},          // the name before ".." goes
      {u"\\a", u"..", u"\\a\\.."},               // ".." at the very end stays
      {u"\\a", u".", u"\\a\\."},
      {u"\\a\\.\\b", u"c", u"\\a\\b\\c"},        // "\.\" goes
      {u"\\a\\b\\..\\..", u"c", u"\\c"},         // two names for two ".."
      {u"\\", u"..\\x", u"\\x"},                 // above the root stays at the root
      {u"\\..\\..", u"y", u"\\y"},
      {u"\\EFI\\..", u"hello.efi", u"\\hello.efi"},  // a parent entry's files
      {u"", u"x", u"\\x"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Join(C.First, C.Second), C.Joined)
        << std::string(C.First.begin(), C.First.end()) << " + " << std::string(C.Second.begin(), C.Second.end());
  }
}

TEST_F(FileExplorerNames, TypeFilterTakesExtensionsAnywhereInTheFilter) {
  struct Case {
    const CHAR16 *Filter, *Name;
    bool Shown;
  } const Cases[] = {
      {nullptr, u"readme.txt", true},   {u".efi", u"BOOTX64.EFI", true}, {u".efi", u"readme.txt", false},
      {u".efi", u"NOTES", true},        {u".efi", u".profile", true},    {u".efi", u"a.b.efi", true},
      {u".efi", u"a.efi.txt", false},   {u".efi.img", u"disk.img", true}, {u".efi", u"x.e", true},
      {u".efi", u"name.", true},  // "." occurs in the filter
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(FileExplorerTypeMatches(C.Filter, C.Name), C.Shown) << std::u16string(C.Name).size();
  }
}

}  // namespace
