// Protocol instances on handles of their own for the dumper tests: each test installs the fake
// protocols it needs and the fixture uninstalls them.
#pragma once

#include "HandleParsingTestSupport.h"

#include <Library/BaseMemoryLib.h>

#include <string>
#include <vector>

namespace handleparsing::test {

class DumpTest : public HandleParsingTest {
 protected:
  void TearDown() override {
    for (const Installed &I : Installs_) {
      EXPECT_EQ(gBS->UninstallProtocolInterface(I.Handle, I.Guid, I.Interface), EFI_SUCCESS);
    }
    Installs_.clear();
    HandleParsingTest::TearDown();
  }

  // Installs Interface under Guid on Handle (a new handle when NULL) and returns the handle.
  EFI_HANDLE Install(EFI_GUID *Guid, VOID *Interface, EFI_HANDLE Handle = nullptr) {
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    Installs_.push_back({Handle, Guid, Interface});
    return Handle;
  }

  // The dumper's text, "<null>" for NULL.
  static std::u16string Dump(CHAR16 *(EFIAPI *Dumper)(EFI_HANDLE, BOOLEAN), EFI_HANDLE Handle, BOOLEAN Verbose) {
    return TakeText(Dumper(Handle, Verbose));
  }

  // Lines of a text (CR LF removed).
  static std::vector<std::u16string> Lines(const std::u16string &Text) {
    std::vector<std::u16string> Out;
    size_t Start = 0;
    for (size_t End; (End = Text.find(u"\r\n", Start)) != std::u16string::npos; Start = End + 2) {
      Out.push_back(Text.substr(Start, End - Start));
    }
    if (Start < Text.size()) Out.push_back(Text.substr(Start));
    return Out;
  }

 private:
  struct Installed {
    EFI_HANDLE Handle;
    EFI_GUID *Guid;
    VOID *Interface;
  };
  std::vector<Installed> Installs_;
};

inline std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace handleparsing::test
