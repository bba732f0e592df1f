// The static files on the grid console: standard output (mark dropped, refused with
// "-noconsoleout"), standard error, the NUL file, and the members all three share.
#include "ShellCoreTestSupport.h"

#include "ShellFiles.h"

#include <Guid/FileInfo.h>
#include <TestbedConsole.h>

namespace shellcore::test {
namespace {

class ConsoleFileTest : public ShellCoreTest {
 protected:
  // The refusal is set through a global function and not held by the fixture, so it is cleared
  // after every test; otherwise it could carry over and make later writes to standard output fail.
  void TearDown() override {
    ShellConsoleOutSetRefused(FALSE);
    ShellCoreTest::TearDown();
  }
  // Passes the size in bytes and without the terminator, so a NUL inside Text is part of what is
  // written.
  static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const std::u16string &Text) {
    UINTN Size = Text.size() * sizeof(CHAR16);
    return File->Write(File, &Size, const_cast<char16_t *>(Text.data()));
  }
};

TEST_F(ConsoleFileTest, MembersTheStaticFilesShare) {
  struct Case {
    const char *Name;
    EFI_FILE_PROTOCOL *File;
    EFI_STATUS Read;
  } const Cases[] = {
      {"StdOutFile", &StdOutFile, EFI_UNSUPPORTED},
      {"StdErrFile", &StdErrFile, EFI_UNSUPPORTED},
      {"NulFile", &NulFile, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL *File = C.File;
    EXPECT_EQ(File->Revision, 0x10000u);
    EFI_FILE_PROTOCOL *Opened = nullptr;
    UINT64 Position = 0;
    // Four bytes are the two characters of Buffer. The same variable later goes to GetInfo,
    // whatever Read left in it.
    UINTN Size = 4;
    CHAR16 Buffer[2];
    EXPECT_EQ(File->Read(File, &Size, Buffer), C.Read);
    EXPECT_EQ(File->Open(File, &Opened, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 0, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    // These files are static objects: Delete must leave the file usable, as Close is called
    // through it next and other tests write to it.
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(ConsoleFileTest, StandardOutputDropsTheMarkAndStopsAtANul) {
  EXPECT_EQ(Write(&StdOutFile, u"\xFEFFhello "), EFI_SUCCESS);
  // The explicit length of 12 (5 + 1 + 6) keeps the NUL and "hidden" in the string; a plain
  // literal would end at the NUL and test nothing.
  EXPECT_EQ(Write(&StdOutFile, std::u16string(u"world\0hidden", 12)), EFI_SUCCESS);
  EXPECT_EQ(testbed::ScreenText(), "hello world");
}

TEST_F(ConsoleFileTest, StandardOutputWritesLongTextWhole) {
  std::u16string Long;
  for (int I = 0; I < 300; I++) Long += static_cast<char16_t>(u'a' + I % 26);
  EXPECT_EQ(Write(&StdOutFile, Long), EFI_SUCCESS);
  std::string Screen = testbed::ScreenText();
  // The long text wraps on the grid, so the row breaks are taken out before comparing. The
  // repeating alphabet makes a lost or doubled piece visible.
  Screen.erase(std::remove(Screen.begin(), Screen.end(), '\n'), Screen.end());
  EXPECT_EQ(Screen, std::string(Long.begin(), Long.end()));
}

TEST_F(ConsoleFileTest, NoConsoleOutRefusesEveryWrite) {
  ShellConsoleOutSetRefused(TRUE);
  EXPECT_EQ(Write(&StdOutFile, u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(Write(&StdErrFile, u"shown"), EFI_SUCCESS) << "standard error has no such option";
  EXPECT_EQ(testbed::ScreenText(), "shown");
}

TEST_F(ConsoleFileTest, NulDropsWritesAndReadsNothing) {
  EXPECT_EQ(Write(&NulFile, u"gone"), EFI_SUCCESS);
  UINTN Size = 8;
  CHAR16 Buffer[4];
  EXPECT_EQ(NulFile.Read(&NulFile, &Size, Buffer), EFI_SUCCESS);
  // A size of zero with EFI_SUCCESS is how a file read reports the end of the file.
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(testbed::ScreenText(), "");
}

EFI_STATUS EFIAPI FailingOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_DEVICE_ERROR; }

TEST_F(ConsoleFileTest, TheConsoleStatusIsReturned) {
  // A copy of the working console with one member replaced, so its other members stay callable.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Failing = *gST->ConOut;
  Failing.OutputString = FailingOutputString;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *SavedOut = gST->ConOut, *SavedErr = gST->StdErr;
  gST->ConOut = &Failing;
  gST->StdErr = &Failing;
  EXPECT_EQ(Write(&StdOutFile, u"x"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Write(&StdErrFile, u"x"), EFI_DEVICE_ERROR);
  // The real console is put back before the last check, which needs its own glyph warning. The
  // checks above are EXPECT, not ASSERT, so a failure there cannot skip this restore.
  gST->ConOut = SavedOut;
  gST->StdErr = SavedErr;
  EXPECT_EQ(Write(&StdOutFile, u"\x0001"), EFI_WARN_UNKNOWN_GLYPH) << "a warning comes through";
}

}  // namespace
}  // namespace shellcore::test
