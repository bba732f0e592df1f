// Console input and output over shell files: keys from UCS-2 and ASCII memory files, text into a
// memory file without colours or cursor moves, and the refused calls.
#include "ConsoleTestSupport.h"

namespace shellcore::test {
namespace {

// Puts shell files behind the console input and output protocols and calls them through the
// protocol's own functions. Each test creates or picks a file, moves it to where reading should
// begin, wraps it, and closes the wrapper before the file. The wrapper does not take over the
// file, which the tests close themselves. Input is checked by the keys that come out, output by
// the bytes in the memory file and by a grid that stays empty.
class ConsoleWrappersTest : public ConsoleTest {
 protected:
  static void Write(EFI_FILE_PROTOCOL *File, const std::u16string &Text) {
    // File sizes are in bytes, two for each character.
    UINTN Size = Text.size() * sizeof(CHAR16);
    ASSERT_EQ(File->Write(File, &Size, const_cast<char16_t *>(Text.data())), EFI_SUCCESS);
  }
  // The keys the input object gives until EFI_NOT_READY (at most 10).
  static std::u16string AllKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
    std::u16string Keys;
    EFI_INPUT_KEY Key;
    // The limit keeps a source that never reports its end from looping for ever; the test files
    // hold three characters, well below it.
    for (int Count = 0; Count < 10; Count++) {
      EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
      if (Status == EFI_NOT_READY) break;
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Key.ScanCode, SCAN_NULL);
      Keys += Key.UnicodeChar;
    }
    return Keys;
  }
};

TEST_F(ConsoleWrappersTest, KeysComeFromAUnicodeFile) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  Write(File, u"abc");
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);  // behind the byte-order mark
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = TextInOnFileCreate(File, &Handle);
  ASSERT_NE(In, nullptr);
  // Counted from the current position: three characters of two bytes, without the mark that was
  // skipped.
  EXPECT_EQ(reinterpret_cast<TEXT_IN_ON_FILE *>(In)->RemainingBytes, 6u);
  VOID *Installed = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Installed), EFI_SUCCESS);
  EXPECT_EQ(Installed, In);
  // The event says nothing about the end of the file; that shows only when ReadKeyStroke returns
  // EFI_NOT_READY.
  EXPECT_EQ(gBS->CheckEvent(In->WaitForKey), EFI_SUCCESS) << "a key is always reported ready";
  EXPECT_EQ(AllKeys(In), u"abc");
  EXPECT_EQ(In->ReadKeyStroke(In, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(In->Reset(In, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(TextInIsOnFile(In));
  EXPECT_EQ(TextInOnFileClose(In), EFI_SUCCESS);
  // The handle was created for this one protocol, so removing it ends the handle as well, and the
  // lookup fails with EFI_INVALID_PARAMETER and not EFI_UNSUPPORTED.
  EXPECT_EQ(gBS->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Installed), EFI_INVALID_PARAMETER);
  File->Close(File);
}

TEST_F(ConsoleWrappersTest, KeysComeFromAnAsciiFile) {
  EFI_FILE_PROTOCOL *Inner = ShellMemFileCreate(FALSE);
  Write(Inner, u"xyz");
  // Starts at 0, as this file has no byte-order mark to skip.
  ASSERT_EQ(Inner->SetPosition(Inner, 0), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Ascii = ShellAsciiFileCreate(Inner);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = TextInOnFileCreate(Ascii, &Handle);
  ASSERT_NE(In, nullptr);
  EXPECT_EQ(AllKeys(In), u"xyz") << "each byte is one key";
  EXPECT_EQ(TextInOnFileClose(In), EFI_SUCCESS);
  Ascii->Close(Ascii);
}

TEST_F(ConsoleWrappersTest, TheNulFileGivesNoKeys) {
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = TextInOnFileCreate(&NulFile, &Handle);
  ASSERT_NE(In, nullptr) << "\"-noconsolein\" puts it in place of the console";
  // There is nothing to read, so the first ReadKeyStroke already returns EFI_NOT_READY.
  EXPECT_EQ(AllKeys(In), u"");
  EXPECT_EQ(TextInOnFileClose(In), EFI_SUCCESS);
}

TEST_F(ConsoleWrappersTest, TheLineEditorEndsAtTheEndOfAKeyFile) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  Write(File, u"dir");
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  // Kept so that the real console input is back in the system table before the fixture tears down.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Console = gST->ConIn;
  EFI_HANDLE Handle = nullptr;
  gST->ConIn = TextInOnFileCreate(File, &Handle);
  ASSERT_NE(gST->ConIn, nullptr);
  // The file has no carriage return, so it is the end of the keys that finishes the line.
  EXPECT_EQ(ReadLine(), u"dir");
  EXPECT_EQ(ReadLine(), u"") << "no more keys: an empty line, not a wait for ever";
  EXPECT_EQ(TextInOnFileClose(gST->ConIn), EFI_SUCCESS);
  gST->ConIn = Console;
  File->Close(File);
}

TEST_F(ConsoleWrappersTest, TextGoesIntoTheFileWithoutEffects) {
  EFI_FILE_PROTOCOL *File = ShellMemFileCreate(TRUE);
  EFI_HANDLE Handle = nullptr;
  // The console passed last supplies the mode record to copy; its output functions are not used.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = TextOutOnFileCreate(File, &Handle, gST->ConOut);
  ASSERT_NE(Out, nullptr);
  EXPECT_NE(Out->Mode, gST->ConOut->Mode) << "a copy of the mode record";
  EXPECT_EQ(Out->Mode->MaxMode, gST->ConOut->Mode->MaxMode);
  EXPECT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(u"one ")), EFI_SUCCESS);
  // The calls from here to TestString report success but must leave no trace between "one " and
  // "two".
  EXPECT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK)), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 5, 5), EFI_SUCCESS);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->TestString(Out, const_cast<CHAR16 *>(u"x")), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, const_cast<CHAR16 *>(u"two\r\n")), EFI_SUCCESS);
  // Unlike the calls above, a mode change is refused, while QueryMode still answers with the size
  // of the console.
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_UNSUPPORTED);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);

  auto *Mem = reinterpret_cast<SHELL_MEM_FILE *>(File);
  // The byte-order mark comes from creating the file as Unicode. The two texts follow each other
  // directly, so the calls between them wrote nothing.
  EXPECT_EQ(std::u16string(static_cast<char16_t *>(Mem->Buffer), Mem->DataSize / 2), u"\xFEFFone two\r\n");
  EXPECT_EQ(testbed::ScreenText(), "") << "nothing reached the console";
  EXPECT_EQ(TextOutOnFileClose(Out), EFI_SUCCESS);
  File->Close(File);
}

TEST_F(ConsoleWrappersTest, NullArguments) {
  EFI_HANDLE Handle = nullptr;
  // Each call has one null argument and the rest valid, so each refusal can be traced to that
  // argument.
  EXPECT_EQ(TextInOnFileCreate(nullptr, &Handle), nullptr);
  EXPECT_EQ(TextInOnFileCreate(&NulFile, nullptr), nullptr);
  EXPECT_EQ(TextOutOnFileCreate(&NulFile, &Handle, nullptr), nullptr);
  EXPECT_EQ(TextOutOnFileCreate(nullptr, &Handle, gST->ConOut), nullptr);
  EXPECT_EQ(TextInOnFileClose(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextOutOnFileClose(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace shellcore::test
