// The text editor's file buffer natively: the file's bytes split into lines and written back
// (line ends, the UCS-2 mark, lines inserted without an end), and loads and saves through the
// shell library's fake shell, here with files that keep what is written to them, deletes and
// renames: a save replaces the file only once the new contents are complete.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Guid/FileInfo.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestbedConsole.h>

#include <set>
#include <string>
#include <vector>

#include "../Debug1Commands.h"
#include "../Edit/FileBuffer.h"

namespace {

using shelllib::test::FakeShell;
using shelllib::test::MemoryFile;

std::string Utf8Of(const CHAR16 *Text) {
  return Text != nullptr ? testbed::Utf8(std::u16string(reinterpret_cast<const char16_t *>(Text))) : "(null)";
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// The lines as "text|end" items.
std::vector<std::string> LinesOf(LIST_LINK *Lines) {
  std::vector<std::string> Items;
  for (LIST_LINK *Link = GetFirstNode(Lines); !IsHeadNode(Lines, Link); Link = GetNextNode(Lines, Link)) {
    EDIT_LINE *Line = EditLineFromLink(Link);
    Items.push_back(Utf8Of(Line->Text) + "|" + std::to_string(Line->LineEnd));
  }
  return Items;
}

EFI_STATUS AppendBytes(VOID *Context, CONST VOID *Data, UINTN Size) {
  auto *Out = static_cast<std::vector<uint8_t> *>(Context);
  Out->insert(Out->end(), static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + Size);
  return EFI_SUCCESS;
}

std::vector<uint8_t> Encode(LIST_LINK *Lines, EDITOR_FILE_TYPE Type) {
  std::vector<uint8_t> Out;
  UINTN Count = 0;
  EXPECT_EQ(FileBufferEncode(Lines, Type, AppendBytes, &Out, &Count), EFI_SUCCESS);
  return Out;
}

// A line with Text and no line end, inserted before Before.
void InsertBefore(LIST_LINK *Before, const char *Text) {
  LIST_LINK Scratch;
  InitListHead(&Scratch);
  EDIT_LINE *Line = EditLineNew(&Scratch);
  ASSERT_NE(Line, nullptr);
  RemoveListEntry(&Line->Link);
  FreePoolBuffer(Line->Text);
  size_t Length = std::strlen(Text);
  Line->Text = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  for (size_t Index = 0; Index < Length; Index++) Line->Text[Index] = static_cast<CHAR16>(Text[Index]);
  Line->Length = Line->Capacity = Length;
  InsertAtListTail(Before, &Line->Link);
}

// Files of the fake shell that keep what is written to them and can be deleted and renamed;
// a write can be made to fail, and names can be read-only.
struct PersistentFiles {
  static PersistentFiles *&Current() {
    static PersistentFiles *Instance = nullptr;
    return Instance;
  }
  FakeShell *Shell = nullptr;
  std::set<std::u16string> ReadOnly;
  bool FailWrites = false;

  void Attach(FakeShell *Target) {
    Current() = this;
    Shell = Target;
    Shell->Shell.WriteFile = WriteFile;
    Shell->Shell.DeleteFile = DeleteFile;
    Shell->Shell.FlushFile = FlushFile;
    Shell->Shell.SetFileInfo = SetFileInfo;
    Shell->Shell.GetFileInfo = GetFileInfo;
  }
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
    MemoryFile *File = (MemoryFile *)Handle;
    if (File != &Current()->Shell->Output && Current()->FailWrites) return EFI_VOLUME_FULL;
    EFI_STATUS Status = FakeShell::WriteFile(Handle, Size, Buffer);
    if (File != &Current()->Shell->Output) Current()->Shell->Files[File->Name].Data = File->Data;
    return Status;
  }
  static EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE Handle) {
    Current()->Shell->Files.erase(((MemoryFile *)Handle)->Name);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE) { return EFI_SUCCESS; }
  static EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE Handle) {
    EFI_FILE_INFO *Info = FakeShell::GetFileInfo(Handle);
    if (Info != nullptr && Current()->ReadOnly.count(((MemoryFile *)Handle)->Name) != 0) {
      Info->Attribute |= EFI_FILE_READ_ONLY;
    }
    return Info;
  }
  // A new name in the information renames the file within its directory.
  static EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE Handle, CONST EFI_FILE_INFO *Info) {
    MemoryFile *File = (MemoryFile *)Handle;
    std::u16string Base = (const char16_t *)Info->FileName;
    if (Base.empty()) return EFI_SUCCESS;
    size_t Cut = File->Name.find_last_of(u"\\:");
    std::u16string Target = (Cut == std::u16string::npos ? u"" : File->Name.substr(0, Cut + 1)) + Base;
    auto &Files = Current()->Shell->Files;
    if (Files.count(Target) != 0) return EFI_ACCESS_DENIED;
    Files[Target] = Files[File->Name];
    Files.erase(File->Name);
    File->Name = Target;
    return EFI_SUCCESS;
  }
};

class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small grid console for the display.
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.GridColumns = 20;
    Config.GridRows = 6;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config,
                                                   {UefiBootServicesTableLibConstructor,
                                                    UefiRuntimeServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    Files.Attach(&Shell);
    ASSERT_EQ(ShellLibInitialize(), EFI_SUCCESS);  // binds the file functions set above
    ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
    ASSERT_EQ(FileBufferSetup(), EFI_SUCCESS);
  }
  void TearDown() override {
    FileBufferTeardown();
    StatusBarTeardown();
  }
  static std::string Status() { return Utf8Of(StatusBarGetText()); }
  static void MarkModified() { FileBufferState()->Modified = TRUE; }

  FakeShell Shell;
  PersistentFiles Files;
};

TEST_F(FileBufferTest, ParseAndEncodeKeepEveryLineEnd) {
  struct Case {
    std::vector<uint8_t> File;
    EFI_STATUS Status;
    EDITOR_FILE_TYPE Type;
    std::vector<std::string> Lines;
  } Cases[] = {
      // The 8-byte UCS-2 file: "A" with CR LF, then the empty line after it.
      {{0xFF, 0xFE, 0x41, 0x00, 0x0D, 0x00, 0x0A, 0x00}, EFI_SUCCESS, EditorFileUcs2, {"A|3", "|0"}},
      {Bytes("one\ntwo\r\nthree"), EFI_SUCCESS, EditorFileAscii, {"one|1", "two|3", "three|0"}},
      {Bytes("a\rb\n\rc\r"), EFI_SUCCESS, EditorFileAscii, {"a|2", "b|4", "c|2", "|0"}},
      {Bytes("\n\n"), EFI_SUCCESS, EditorFileAscii, {"|1", "|1", "|0"}},
      // A big-endian mark is no mark: three ASCII characters.
      {{0xFE, 0xFF, 0x41}, EFI_SUCCESS, EditorFileAscii, {"\xC3\xBE\xC3\xBF" "A|0"}},
      {{0xFF, 0xFE, 0x41}, EFI_LOAD_ERROR, EditorFileUcs2, {}},
      {{0xFF, 0xFE}, EFI_SUCCESS, EditorFileUcs2, {}},
      {{}, EFI_SUCCESS, EditorFileAscii, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.File));
    LIST_LINK Lines;
    InitListHead(&Lines);
    UINTN Count = 0;
    EDITOR_FILE_TYPE Type = EditorFileNone;
    ASSERT_EQ(FileBufferParse(C.File.data(), C.File.size(), &Lines, &Count, &Type), C.Status);
    EXPECT_EQ(LinesOf(&Lines), C.Lines);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Type, C.Type);
      EXPECT_EQ(Count, C.Lines.size());
      EXPECT_EQ(Encode(&Lines, Type), C.File);
    }
    EditLineReleaseAll(&Lines);
  }
}

TEST_F(FileBufferTest, LinesWithoutAnEndTakeTheLastEndBeforeThem) {
  std::vector<uint8_t> File = Bytes("one\ntwo\r\nthree");
  LIST_LINK Lines;
  InitListHead(&Lines);
  UINTN Count = 0;
  EDITOR_FILE_TYPE Type = EditorFileNone;
  ASSERT_EQ(FileBufferParse(File.data(), File.size(), &Lines, &Count, &Type), EFI_SUCCESS);
  LIST_LINK *Second = GetNextNode(&Lines, GetFirstNode(&Lines));
  InsertBefore(Second, "after one");
  InsertBefore(GetNextNode(&Lines, Second), "after two");
  EXPECT_EQ(Encode(&Lines, EditorFileAscii), Bytes("one\nafter one\ntwo\r\nafter two\r\nthree"));
  EXPECT_EQ(Encode(&Lines, EditorFileUcs2), shelllib::test::FileBytes("one\nafter one\ntwo\r\nafter two\r\nthree", true, true));
  EditLineReleaseAll(&Lines);
  // A new buffer's lines are separated by CR LF.
  InsertBefore(&Lines, "a");
  InsertBefore(&Lines, "b");
  EXPECT_EQ(Encode(&Lines, EditorFileAscii), Bytes("a\r\nb"));
  EditLineReleaseAll(&Lines);
}

TEST_F(FileBufferTest, LoadAndStoreThroughTheShell) {
  // A name that does not exist: an empty UCS-2 buffer, saved as the mark alone.
  EXPECT_EQ(Utf8Of(FileBufferState()->FileName), "NewFile0.txt");
  ASSERT_EQ(FileBufferLoad(u"NewFile0.txt", FALSE), EFI_SUCCESS);
  EXPECT_EQ(FileBufferState()->FileType, EditorFileUcs2);
  EXPECT_EQ(FileBufferState()->LineCount, 1u);
  EXPECT_EQ(Status(), "0 Lines Read");  // counted before the empty buffer gets its line
  EXPECT_EQ(Shell.Files.count(u"NewFile0.txt"), 0u);
  MarkModified();
  ASSERT_EQ(FileBufferStore(u"NewFile0.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"NewFile0.txt"].Data, std::vector<uint8_t>({0xFF, 0xFE}));
  EXPECT_EQ(Status(), "1 Lines Wrote");

  Shell.Files[u"mixed.txt"].Data = Bytes("one\ntwo\r\nthree");
  ASSERT_EQ(FileBufferLoad(u"mixed.txt", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Status(), "3 Lines Read");
  EXPECT_EQ(Utf8Of(FileBufferState()->FileName), "mixed.txt");
  EXPECT_EQ(FileBufferState()->FileType, EditorFileAscii);
  EXPECT_EQ(LinesOf(FileBufferState()->Lines), (std::vector<std::string>{"one|1", "two|3", "three|0"}));
  // Unmodified: nothing is written.
  Shell.Calls.clear();
  ASSERT_EQ(FileBufferStore(u"mixed.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files.count(u"mixed.txt.new"), 0u);
  EXPECT_TRUE(Shell.Calls.empty());
  // The file-type switch: the save writes the other encoding, under a new name.
  FileBufferState()->FileType = EditorFileUcs2;
  MarkModified();
  ASSERT_EQ(FileBufferStore(u"wide.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"wide.txt"].Data, shelllib::test::FileBytes("one\ntwo\r\nthree", true, true));
  EXPECT_EQ(Shell.Files[u"mixed.txt"].Data, Bytes("one\ntwo\r\nthree"));
  EXPECT_EQ(Utf8Of(FileBufferState()->FileName), "wide.txt");
  EXPECT_FALSE(FileBufferState()->Modified);
  EXPECT_EQ(Status(), "3 Lines Wrote");

  // A failed write leaves the old file as it was, and nothing beside it.
  MarkModified();
  FileBufferState()->FileType = EditorFileAscii;
  Files.FailWrites = true;
  EXPECT_EQ(FileBufferStore(u"wide.txt"), EFI_LOAD_ERROR);
  Files.FailWrites = false;
  EXPECT_EQ(Status(), "Write File Failed");
  EXPECT_EQ(Shell.Files[u"wide.txt"].Data, shelllib::test::FileBytes("one\ntwo\r\nthree", true, true));
  EXPECT_EQ(Shell.Files.count(u"wide.txt.new"), 0u);
  EXPECT_TRUE(FileBufferState()->Modified);
  ASSERT_EQ(FileBufferStore(u"wide.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"wide.txt"].Data, Bytes("one\ntwo\r\nthree"));
  EXPECT_EQ(Shell.Files.count(u"wide.txt.new"), 0u);
}

TEST_F(FileBufferTest, LoadAndStoreRefusals) {
  Shell.Files[u"good.txt"].Data = Bytes("keep\n");
  ASSERT_EQ(FileBufferLoad(u"good.txt", FALSE), EFI_SUCCESS);
  // An odd-sized UCS-2 file: refused, the buffer keeps its lines and name.
  Shell.Files[u"odd.txt"].Data = {0xFF, 0xFE, 0x41, 0x00, 0x42};
  EXPECT_EQ(FileBufferLoad(u"odd.txt", FALSE), EFI_LOAD_ERROR);
  EXPECT_EQ(Status(), "File Format Wrong");
  EXPECT_EQ(LinesOf(FileBufferState()->Lines), (std::vector<std::string>{"keep|1", "|0"}));
  EXPECT_EQ(Utf8Of(FileBufferState()->FileName), "good.txt");
  Shell.Files[u"dir"].Directory = true;
  EXPECT_EQ(FileBufferLoad(u"dir", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Status(), "Directory Can Not Be Edited");
  MarkModified();
  EXPECT_EQ(FileBufferStore(u"dir"), EFI_LOAD_ERROR);
  EXPECT_EQ(Status(), "Directory Can Not Be Saved");
  // Recovering shows no line count.
  StatusBarSetText(u"");
  ASSERT_EQ(FileBufferLoad(u"good.txt", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Status(), "");

  // A read-only file loads read-only; saving it under its name is refused, under another fine,
  // and no other name replaces it.
  Shell.Files[u"locked.txt"].Data = Bytes("x");
  Files.ReadOnly.insert(u"locked.txt");
  ASSERT_EQ(FileBufferLoad(u"locked.txt", FALSE), EFI_SUCCESS);
  EXPECT_TRUE(FileBufferState()->ReadOnly);
  MarkModified();
  EXPECT_EQ(FileBufferStore(u"locked.txt"), EFI_SUCCESS);
  EXPECT_EQ(Status(), "Read Only File Can Not Be Saved");
  EXPECT_EQ(Shell.Files.count(u"locked.txt.new"), 0u);
  EXPECT_EQ(FileBufferStore(u"copy.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"copy.txt"].Data, Bytes("x"));
  EXPECT_FALSE(FileBufferState()->ReadOnly);
  Shell.Files[u"locked.txt"].Data = Bytes("old");
  MarkModified();
  EXPECT_EQ(FileBufferStore(u"locked.txt"), EFI_LOAD_ERROR);
  EXPECT_EQ(Status(), "Write File Failed");
  EXPECT_EQ(Shell.Files[u"locked.txt"].Data, Bytes("old"));
  EXPECT_EQ(FileBufferSetName(u"a*b"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utf8Of(FileBufferState()->FileName), "copy.txt");
}

TEST_F(FileBufferTest, CutAndPasteLines) {
  Shell.Files[u"lines.txt"].Data = Bytes("first\nsecond\n");
  ASSERT_EQ(FileBufferLoad(u"lines.txt", FALSE), EFI_SUCCESS);
  EDIT_LINE *Cut = nullptr;
  ASSERT_EQ(FileBufferCutCurrentLine(&Cut), EFI_SUCCESS);
  ASSERT_NE(Cut, nullptr);
  EXPECT_EQ(Utf8Of(Cut->Text), "first");
  EXPECT_EQ(Utf8Of(FileBufferState()->CurrentLine->Text), "second");
  EXPECT_EQ(FileBufferState()->LineCount, 2u);
  // Two pastes: two copies before the current line, the clipboard keeping its line.
  ASSERT_EQ(FileBufferPasteBefore(Cut), EFI_SUCCESS);
  ASSERT_EQ(FileBufferPasteBefore(Cut), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(FileBufferState()->Lines), (std::vector<std::string>{"first|1", "first|1", "second|1", "|0"}));
  EXPECT_EQ(FileBufferState()->LineCount, 4u);
  EXPECT_TRUE(FileBufferState()->Modified);
  // The empty last line: nothing to cut.
  FileBufferState()->CurrentLine = EditLineFromLink(GetPreviousNode(FileBufferState()->Lines, FileBufferState()->Lines));
  EDIT_LINE *None = nullptr;
  EXPECT_EQ(FileBufferCutCurrentLine(&None), EFI_NOT_FOUND);
  EXPECT_EQ(Status(), "Nothing to Cut");
  EXPECT_EQ(None, nullptr);
  EditLineRelease(Cut);
  MarkModified();
  ASSERT_EQ(FileBufferStore(u"lines.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"lines.txt"].Data, Bytes("first\nfirst\nsecond\n"));
}

// Keys by name: a character, or a scan code.
EFI_STATUS Press(CHAR16 Char) {
  EFI_INPUT_KEY Key = {SCAN_NULL, Char};
  return FileBufferKey(&Key);
}
EFI_STATUS Scan(UINT16 Code) {
  EFI_INPUT_KEY Key = {Code, 0};
  return FileBufferKey(&Key);
}

TEST_F(FileBufferTest, EditingKeys) {
  FileBufferSetScreen(25, 80);
  Shell.Files[u"keys.txt"].Data = Bytes("abc\r\ndef\n");
  ASSERT_EQ(FileBufferLoad(u"keys.txt", FALSE), EFI_SUCCESS);
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  auto Cursor = [&] { return std::to_string(Buffer->CursorPos.Row) + "," + std::to_string(Buffer->CursorPos.Column); };
  // Backspace at the very start and Delete at the very end do nothing.
  ASSERT_EQ(Press(CHAR_BACKSPACE), EFI_SUCCESS);
  EXPECT_FALSE(Buffer->Modified);
  ASSERT_EQ(Scan(SCAN_PAGE_DOWN), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "3,1");
  ASSERT_EQ(Scan(SCAN_DELETE), EFI_SUCCESS);
  EXPECT_FALSE(Buffer->Modified);
  // Left at column 1 goes to the end of the line above; Right at the end to the next line.
  ASSERT_EQ(Scan(SCAN_LEFT), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "2,4");
  ASSERT_EQ(Scan(SCAN_RIGHT), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "3,1");
  ASSERT_EQ(Scan(SCAN_PAGE_UP), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "1,1");
  // A split in the middle, joined again by Backspace.
  ASSERT_EQ(Scan(SCAN_RIGHT), EFI_SUCCESS);
  ASSERT_EQ(Press(CHAR_CARRIAGE_RETURN), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"a|3", "bc|0", "def|1", "|0"}));
  EXPECT_EQ(Cursor(), "2,1");
  EXPECT_EQ(Buffer->CursorScreen.Row, 3u);
  ASSERT_EQ(Press(CHAR_BACKSPACE), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"abc|0", "def|1", "|0"}));
  EXPECT_EQ(Cursor(), "1,2");
  EXPECT_EQ(Buffer->LineCount, 3u);
  // End, then Delete joins the next line; Home; overwrite, and typing past the end inserts.
  ASSERT_EQ(Scan(SCAN_END), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "1,4");
  ASSERT_EQ(Scan(SCAN_DELETE), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"abcdef|1", "|0"}));
  ASSERT_EQ(Scan(SCAN_HOME), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_INSERT), EFI_SUCCESS);
  EXPECT_FALSE(Buffer->InsertMode);
  for (CHAR16 Char : u"XYZ%") {
    if (Char != 0) ASSERT_EQ(Press(Char), EFI_SUCCESS);
  }
  ASSERT_EQ(Scan(SCAN_END), EFI_SUCCESS);
  for (CHAR16 Char : u"0123456789") {
    if (Char != 0) ASSERT_EQ(Press(Char), EFI_SUCCESS);
  }
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"XYZ%ef0123456789|1", "|0"}));
  // Down keeps the column within the line below.
  ASSERT_EQ(Scan(SCAN_DOWN), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "2,1");
  ASSERT_EQ(Scan(SCAN_UP), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "1,1");
  // Unknown keys and characters.
  ASSERT_EQ(Scan(0x15), EFI_SUCCESS);
  EXPECT_EQ(Status(), "Unknown Command");
  StatusBarSetText(u"");
  ASSERT_EQ(Press(0xE9), EFI_SUCCESS);
  EXPECT_EQ(Status(), "Unknown Command");
  ASSERT_EQ(Press(CHAR_TAB), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"XYZ%ef0123456789|1", "|0"}));
  ASSERT_EQ(FileBufferStore(u"keys.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"keys.txt"].Data, Bytes("XYZ%ef0123456789\n"));
  // A read-only file refuses every change.
  Files.ReadOnly.insert(u"keys.txt");
  ASSERT_EQ(FileBufferLoad(u"keys.txt", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Press(u'q'), EFI_SUCCESS);
  EXPECT_EQ(Status(), "Read Only File Can Not Be Modified");
  ASSERT_EQ(Scan(SCAN_DELETE), EFI_SUCCESS);
  EXPECT_FALSE(Buffer->Modified);
}

TEST_F(FileBufferTest, PagingMovesTheWindow) {
  FileBufferSetScreen(10, 12);  // eight text rows
  std::string Text;
  for (int Line = 1; Line <= 30; Line++) Text += "line " + std::to_string(Line) + "\n";
  Shell.Files[u"long.txt"].Data = Bytes(Text);
  ASSERT_EQ(FileBufferLoad(u"long.txt", FALSE), EFI_SUCCESS);
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  ASSERT_EQ(Scan(SCAN_PAGE_DOWN), EFI_SUCCESS);
  EXPECT_EQ(Buffer->CursorPos.Row, 9u);
  EXPECT_EQ(Buffer->CursorScreen.Row, 2u);
  EXPECT_EQ(Buffer->WindowOrigin.Row, 9u);
  EXPECT_EQ(Utf8Of(Buffer->CurrentLine->Text), "line 9");
  for (int Count = 0; Count < 5; Count++) ASSERT_EQ(Scan(SCAN_PAGE_DOWN), EFI_SUCCESS);
  EXPECT_EQ(Buffer->CursorPos.Row, 31u);  // the empty line after the last line end
  ASSERT_EQ(Scan(SCAN_UP), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_END), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_END), EFI_SUCCESS);
  EXPECT_EQ(Utf8Of(Buffer->CurrentLine->Text), "line 30");
  // Typing past the screen's last column scrolls the window sideways.
  FileBufferGoTo(30, 8);
  for (char Char : std::string("abcdefgh")) ASSERT_EQ(Press(static_cast<CHAR16>(Char)), EFI_SUCCESS);
  EXPECT_EQ(Buffer->CursorPos.Column, 16u);
  EXPECT_EQ(Buffer->CursorScreen.Column, 12u);
  EXPECT_EQ(Buffer->WindowOrigin.Column, 5u);
  ASSERT_EQ(Scan(SCAN_HOME), EFI_SUCCESS);
  EXPECT_EQ(Buffer->CursorScreen.Column, 1u);
  EXPECT_EQ(Buffer->WindowOrigin.Column, 1u);
  ASSERT_EQ(Scan(SCAN_PAGE_UP), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_PAGE_UP), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_PAGE_UP), EFI_SUCCESS);
  ASSERT_EQ(Scan(SCAN_PAGE_UP), EFI_SUCCESS);
  EXPECT_EQ(Buffer->CursorPos.Row, 1u);
  EXPECT_EQ(Buffer->WindowOrigin.Row + Buffer->CursorScreen.Row, 3u);
}

TEST_F(FileBufferTest, SearchAndReplace) {
  FileBufferSetScreen(25, 80);
  Shell.Files[u"find.txt"].Data = Bytes("cat dog\ndog cat dog\nbird\n");
  ASSERT_EQ(FileBufferLoad(u"find.txt", FALSE), EFI_SUCCESS);
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  auto Cursor = [&] { return std::to_string(Buffer->CursorPos.Row) + "," + std::to_string(Buffer->CursorPos.Column); };
  ASSERT_EQ(FileBufferFind(u"dog", 0), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "1,5");
  ASSERT_EQ(FileBufferFind(u"dog", 3), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "2,1");
  EXPECT_EQ(FileBufferFind(u"Dog", 0), EFI_NOT_FOUND);  // exact case
  ASSERT_EQ(FileBufferFind(u"bird", 0), EFI_SUCCESS);
  EXPECT_EQ(Cursor(), "3,1");
  // Only above the cursor: not found, the cursor stays.
  EXPECT_EQ(FileBufferFind(u"cat", 0), EFI_NOT_FOUND);
  EXPECT_EQ(Cursor(), "3,1");
  // Replace here with an empty text, then every later match.
  FileBufferGoTo(2, 1);
  ASSERT_EQ(FileBufferReplaceHere(u"", 3), EFI_SUCCESS);
  EXPECT_TRUE(Buffer->Modified);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"cat dog|1", " cat dog|1", "bird|1", "|0"}));
  ASSERT_EQ(FileBufferReplaceEvery(u"cat", u"catcat", 0), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"cat dog|1", " catcat dog|1", "bird|1", "|0"}));
  FileBufferGoTo(1, 1);
  ASSERT_EQ(FileBufferReplaceEvery(u"dog", u"wolf", 1), EFI_SUCCESS);
  EXPECT_EQ(LinesOf(Buffer->Lines), (std::vector<std::string>{"cat wolf|1", " catcat wolf|1", "bird|1", "|0"}));
  EXPECT_EQ(FileBufferReplaceHere(u"x", 99), EFI_INVALID_PARAMETER);
  ASSERT_EQ(FileBufferStore(u"find.txt"), EFI_SUCCESS);
  EXPECT_EQ(Shell.Files[u"find.txt"].Data, Bytes("cat wolf\n catcat wolf\nbird\n"));
}

// The text rows of the grid console, without trailing blanks.
std::vector<std::string> TextRows() {
  std::vector<std::string> Rows;
  for (unsigned Row = 1; Row <= 4; Row++) {
    std::string Text = testbed::ConsoleScreen()->RowText(Row);
    Text.erase(Text.find_last_not_of(' ') + 1);
    Rows.push_back(Text);
  }
  return Rows;
}

TEST_F(FileBufferTest, DrawsTheWindow) {
  FileBufferSetScreen(6, 20);  // four text rows
  Shell.Files[u"show.txt"].Data = Bytes("100% sure\nsecond line that is long\nthird\n");
  ASSERT_EQ(FileBufferLoad(u"show.txt", FALSE), EFI_SUCCESS);
  ASSERT_EQ(FileBufferSnapshot(), EFI_SUCCESS);
  ASSERT_EQ(FileBufferDraw(), EFI_SUCCESS);
  EXPECT_EQ(TextRows(), (std::vector<std::string>{"100% sure", "second line that is", "third", ""}));
  // The window follows the cursor sideways; the rows show the text from its first column.
  ASSERT_EQ(FileBufferSnapshot(), EFI_SUCCESS);
  FileBufferGoTo(2, 25);
  ASSERT_EQ(FileBufferDraw(), EFI_SUCCESS);
  EXPECT_EQ(TextRows(), (std::vector<std::string>{"sure", "d line that is long", "", ""}));
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 19);
  EXPECT_EQ(gST->ConOut->Mode->CursorRow, 2);
  // Only the current line changed: that row alone is printed again.
  ASSERT_EQ(FileBufferSnapshot(), EFI_SUCCESS);
  FileBufferGoTo(2, 1);
  ASSERT_EQ(FileBufferDraw(), EFI_SUCCESS);
  ASSERT_EQ(FileBufferSnapshot(), EFI_SUCCESS);
  ASSERT_EQ(Press(u'%'), EFI_SUCCESS);
  ASSERT_EQ(FileBufferDraw(), EFI_SUCCESS);
  EXPECT_EQ(TextRows(), (std::vector<std::string>{"100% sure", "%second line that is", "third", ""}));
  // The pointer cell in reverse video, kept on the text rows.
  FileBufferSetPointerSupport(TRUE);
  ASSERT_EQ(FileBufferSnapshot(), EFI_SUCCESS);
  FileBufferPointerMove(2, -10);
  EXPECT_EQ(FileBufferState()->PointerCell.Row, 2u);
  EXPECT_EQ(FileBufferState()->PointerCell.Column, 3u);
  FileBufferPointerMove(100, 100);
  EXPECT_EQ(FileBufferState()->PointerCell.Row, 5u);
  EXPECT_EQ(FileBufferState()->PointerCell.Column, 20u);
  FileBufferPointerMove(-17, -3);
  FileBufferRedraw()->Pointer = TRUE;
  ASSERT_EQ(FileBufferDraw(), EFI_SUCCESS);
  std::string Map = testbed::ConsoleScreen()->AttributeMap();
  unsigned Cell = 1 * (2 * 20 + 1) + 2 * 2;  // row 1, column 2 (0-based)
  EXPECT_NE(Map.substr(Cell, 2), Map.substr(Cell + 2, 2));
  FileBufferSetPointerSupport(FALSE);
}

}  // namespace
