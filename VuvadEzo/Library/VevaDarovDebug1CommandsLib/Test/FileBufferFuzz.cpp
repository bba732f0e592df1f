// Fuzzes the text editor's reading of a file: arbitrary bytes split into lines (line ends, the
// UCS-2 mark), then written back as a modified buffer's save would write them. Whatever the
// bytes, a file that loads must save to exactly its own bytes (each line keeps its line end, the
// encoding is kept), and one that does not load must be an odd-sized UCS-2 file.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the editor.
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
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
