// Fuzzes the hex editor's buffer image. The first input byte picks the target, the next two give
// the buffer's size (the bytes after them, zeros when they run short) and the cursor's offset in
// it; the rest drives it:
// - even: key pairs (scan code 0 to 10 and a character) on a 25-row screen: the lines stay 16
//   bytes each but the last, the cursor on its line within the bytes or on the append position,
//   the current line the cursor's, and the window holding the cursor's row;
// - odd: ranges (offset and count, 16 bits each) deleted and inserted alternately, against a copy
//   of the bytes: the buffer must hold exactly the model's bytes, ranges outside the buffer are
//   refused with nothing changed, and the cursor keeps its byte.
// Pool memory comes from malloc, so that the sanitizers see every overrun and leak.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <vector>

#include "Debug1Commands.h"
#include "HexEdit/BufferImage.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;

namespace {

using testbed::test::FuzzCheck;

constexpr UINTN kRows = 25;

std::vector<uint8_t> Contents() {
  std::vector<uint8_t> Bytes(BufferImageTotalSize());
  if (!Bytes.empty()) BufferImageToBytes(Bytes.data(), Bytes.size());
  return Bytes;
}

UINTN CursorOffset() {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  return (B->CursorPos.Row - 1) * 16 + B->CursorPos.Column - 1;
}

void CheckShape() {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  UINTN Number = 0;
  HEX_LINE *RowLine = nullptr;
  for (LIST_LINK *Link = GetFirstNode(B->Lines); !IsHeadNode(B->Lines, Link); Link = GetNextNode(B->Lines, Link)) {
    HEX_LINE *Line = HexLineFromLink(Link);
    FuzzCheck(Line->Signature == kHexLineSignature && Line->Size <= 16);
    FuzzCheck(IsLastNode(B->Lines, Link) || Line->Size == 16);
    if (++Number == B->CursorPos.Row) RowLine = Line;
  }
  FuzzCheck(Number == B->LineCount && Number >= 1);
  FuzzCheck(RowLine != nullptr && RowLine == B->CurrentLine);
  FuzzCheck(B->CursorPos.Column >= 1 && B->CursorPos.Column <= 16 && B->CursorPos.Column <= RowLine->Size + 1);
  FuzzCheck(B->CursorScreen.Row >= 2 && B->CursorScreen.Row <= kRows - 1);
  FuzzCheck(B->FirstVisibleRow + B->CursorScreen.Row == B->CursorPos.Row + 2);
}

void PlaceCursor(UINTN Offset) {
  BufferImageMoveTo(Offset / 16 + 1, Offset % 16 + 1, TRUE);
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
  if (Size < 3) return 0;
  bool Keys = Data[0] % 2 == 0;
  size_t BufferSize = Data[1] * 3u;
  size_t Rest = Size - 3;
  std::vector<uint8_t> Bytes(BufferSize, 0);
  for (size_t Index = 0; Index < BufferSize && Index < Rest; Index++) Bytes[Index] = Data[3 + Index];
  size_t Used = BufferSize < Rest ? BufferSize : Rest;
  const uint8_t *Script = Data + 3 + Used;
  size_t ScriptSize = Rest - Used;

  FuzzCheck(StatusBarSetup() == EFI_SUCCESS);
  FuzzCheck(BufferImageSetup() == EFI_SUCCESS);
  *HexEditorView() = {};
  HexEditorView()->Rows = kRows;
  HexEditorView()->Columns = 80;
  FuzzCheck(BufferImageFromBytes(Bytes.data(), Bytes.size()) == EFI_SUCCESS);
  FuzzCheck(BufferImageResetPositions() == EFI_SUCCESS);
  PlaceCursor(Data[2] % (BufferSize + 1));
  CheckShape();

  if (Keys) {
    static const CHAR16 kChars[] = {u'0', u'7', u'a', u'F', u'g', 0x08, 0x0D, 0x09, 0, 0x01, 0x80};
    for (size_t At = 0; At + 1 < ScriptSize; At += 2) {
      EFI_INPUT_KEY Key = {static_cast<UINT16>(Script[At] % 11), 0};
      if (Key.ScanCode == 0) Key.UnicodeChar = kChars[Script[At + 1] % (sizeof(kChars) / sizeof(kChars[0]))];
      FuzzCheck(BufferImageKey(&Key) == EFI_SUCCESS);
      CheckShape();
    }
  } else {
    for (size_t At = 0; At + 3 < ScriptSize; At += 4) {
      UINTN Offset = Script[At] | (Script[At + 1] << 8);
      UINTN Count = Script[At + 2] | (Script[At + 3] << 8);
      UINTN Cursor = CursorOffset();
      bool Inside = Offset <= Bytes.size() && Count <= Bytes.size() - Offset;
      if ((At / 4) % 2 == 0) {
        std::vector<uint8_t> Out(Count + 1);
        EFI_STATUS Status = BufferImageDeleteRange(Offset, Count, Out.data());
        if (!Inside) {
          FuzzCheck(Status == EFI_LOAD_ERROR && CursorOffset() == Cursor);
        } else {
          FuzzCheck(Status == EFI_SUCCESS);
          FuzzCheck(std::equal(Bytes.begin() + Offset, Bytes.begin() + Offset + Count, Out.begin()));
          if (!Bytes.empty()) {
            Bytes.erase(Bytes.begin() + Offset, Bytes.begin() + Offset + Count);
            UINTN Expected = Cursor >= Offset + Count ? Cursor - Count : Cursor >= Offset ? Offset : Cursor;
            FuzzCheck(CursorOffset() == Expected);
          }
        }
      } else {
        Count %= 64;
        std::vector<uint8_t> In(Count, uint8_t(At));
        EFI_STATUS Status = BufferImageInsertRange(Offset, Count, In.data());
        if (Offset > Bytes.size()) {
          FuzzCheck(Status == EFI_LOAD_ERROR && CursorOffset() == Cursor);
        } else {
          FuzzCheck(Status == EFI_SUCCESS);
          Bytes.insert(Bytes.begin() + Offset, In.begin(), In.end());
          FuzzCheck(CursorOffset() == (Cursor >= Offset ? Cursor + Count : Cursor));
        }
      }
      FuzzCheck(Contents() == Bytes);
      CheckShape();
    }
  }
  BufferImageTeardown();
  StatusBarTeardown();
  return 0;
}
