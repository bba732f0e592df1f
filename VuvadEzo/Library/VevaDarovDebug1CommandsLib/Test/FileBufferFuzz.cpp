// Fuzzes the text editor's file buffer; the first input byte picks the target.
// - even: arbitrary bytes split into lines (line ends, the UCS-2 mark), then written back as a
//   modified buffer's save would write them. Whatever the bytes, a file that loads must save to
//   exactly its own bytes (each line keeps its line end, the encoding is kept), and one that does
//   not load must be an odd-sized UCS-2 file.
// - odd: the next byte gives the size of a file, the bytes after it are key pairs (scan code,
//   character) applied to it on a 10 x 12 screen: the cursor must stay on the file's text and the
//   screen, on the line it names, and the line count right.
// Pool memory comes from malloc, so that the sanitizers see every overrun and leak.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <vector>

#include "Edit/FileBuffer.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;

namespace {

EFI_STATUS AppendBytes(VOID *Context, CONST VOID *Data, UINTN Size) {
  auto *Bytes = static_cast<std::vector<uint8_t> *>(Context);
  Bytes->insert(Bytes->end(), static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + Size);
  return EFI_SUCCESS;
}

// The buffer's lines walked: their count, and the cursor's line (NULL when the row is off them).
UINTN CountLines(EDIT_LINE **RowLine) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  UINTN Count = 0;
  *RowLine = nullptr;
  for (LIST_LINK *Link = GetFirstNode(Buffer->Lines); !IsHeadNode(Buffer->Lines, Link);
       Link = GetNextNode(Buffer->Lines, Link)) {
    if (++Count == Buffer->CursorPos.Row) *RowLine = EditLineFromLink(Link);
  }
  return Count;
}

void FuzzKeys(const uint8_t *Data, size_t Size) {
  if (Size == 0) return;
  size_t FileSize = Data[0] < Size - 1 ? Data[0] : Size - 1;
  LIST_LINK Lines;
  InitListHead(&Lines);
  UINTN LineCount = 0;
  EDITOR_FILE_TYPE FileType = EditorFileNone;
  if (EFI_ERROR(FileBufferParse(Data + 1, FileSize, &Lines, &LineCount, &FileType))) return;
  if (LineCount == 0) {
    EditLineNew(&Lines);
    LineCount = 1;
  }
  constexpr UINTN kRows = 10, kColumns = 12;
  FileBufferSetScreen(kRows, kColumns);
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  *Buffer = {};
  Buffer->Lines = &Lines;
  Buffer->LineCount = LineCount;
  Buffer->FileType = FileType;
  Buffer->InsertMode = TRUE;
  Buffer->CursorScreen = {2, 1};
  Buffer->CursorPos = {1, 1};
  Buffer->WindowOrigin = {1, 1};
  Buffer->CurrentLine = EditLineFromLink(GetFirstNode(&Lines));
  static const CHAR16 kChars[] = {u'a', u'%', 0x08, 0x0D, 0x0A, 0x09, 0, 0x7F, 0x80};
  for (size_t At = 1 + FileSize; At + 1 < Size; At += 2) {
    EFI_INPUT_KEY Key = {static_cast<UINT16>(Data[At] % 12), 0};
    if (Key.ScanCode == 0) Key.UnicodeChar = kChars[Data[At + 1] % (sizeof(kChars) / sizeof(kChars[0]))];
    if (Key.ScanCode == 11) Key.ScanCode = SCAN_INSERT;
    testbed::test::FuzzCheck(FileBufferKey(&Key) == EFI_SUCCESS);
    EDIT_LINE *RowLine = nullptr;
    testbed::test::FuzzCheck(CountLines(&RowLine) == Buffer->LineCount);
    testbed::test::FuzzCheck(RowLine == Buffer->CurrentLine);
    testbed::test::FuzzCheck(Buffer->CursorPos.Column >= 1 && Buffer->CursorPos.Column <= RowLine->Length + 1);
    testbed::test::FuzzCheck(RowLine->Text[RowLine->Length] == 0 && RowLine->Length <= RowLine->Capacity);
    testbed::test::FuzzCheck(Buffer->CursorScreen.Row >= 2 && Buffer->CursorScreen.Row <= kRows - 1);
    testbed::test::FuzzCheck(Buffer->CursorScreen.Column >= 1 && Buffer->CursorScreen.Column <= kColumns);
    testbed::test::FuzzCheck(Buffer->WindowOrigin.Row + Buffer->CursorScreen.Row == Buffer->CursorPos.Row + 2);
    testbed::test::FuzzCheck(Buffer->WindowOrigin.Column + Buffer->CursorScreen.Column == Buffer->CursorPos.Column + 1);
  }
  EditLineReleaseAll(&Lines);
  *Buffer = {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the editor.
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  if (Data[0] % 2 != 0) {
    FuzzKeys(Data + 1, Size - 1);
    return 0;
  }
  Data++;
  Size--;
  LIST_LINK Lines;
  InitListHead(&Lines);
  UINTN LineCount = 0;
  EDITOR_FILE_TYPE FileType = EditorFileNone;
  EFI_STATUS Status = FileBufferParse(Data, Size, &Lines, &LineCount, &FileType);
  bool Ucs2 = Size >= 2 && Data[0] == 0xFF && Data[1] == 0xFE;
  if (EFI_ERROR(Status)) {
    testbed::test::FuzzCheck(Status == EFI_LOAD_ERROR && Ucs2 && Size % 2 != 0 && IsListEmpty(&Lines));
    return 0;
  }
  testbed::test::FuzzCheck(FileType == (Ucs2 ? EditorFileUcs2 : EditorFileAscii));
  UINTN Counted = 0;
  for (LIST_LINK *Link = GetFirstNode(&Lines); !IsHeadNode(&Lines, Link); Link = GetNextNode(&Lines, Link)) {
    EDIT_LINE *Line = EditLineFromLink(Link);
    testbed::test::FuzzCheck(Line->Signature == kEditLineSignature && Line->Text[Line->Length] == 0 &&
                             Line->LineEnd <= EditLineEndLfCr);
    // Only the last line goes without a line end.
    testbed::test::FuzzCheck((Line->LineEnd == EditLineEndNone) == IsLastNode(&Lines, Link));
    Counted++;
  }
  testbed::test::FuzzCheck(Counted == LineCount);
  std::vector<uint8_t> Saved;
  UINTN Written = 0;
  Status = FileBufferEncode(&Lines, FileType, AppendBytes, &Saved, &Written);
  testbed::test::FuzzCheck(Status == EFI_SUCCESS && Written == LineCount);
  testbed::test::FuzzCheck(Saved == std::vector<uint8_t>(Data, Data + Size));
  EditLineReleaseAll(&Lines);
  return 0;
}
