// Walks of arbitrary HOB lists: by type and by GUID, over bytes whose lengths the harness only
// keeps inside the buffer (short and zero lengths stay as they come).
#include <cstdint>
#include <cstring>
#include <vector>

#include <Uefi.h>
#include <Library/HobLib.h>

namespace {
std::vector<UINT8> *gList;
}  // namespace

VOID *EFIAPI GetHobList(VOID) { return gList->data(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 17) {
    return 0;
  }
  // The first 16 bytes name the GUID to look for; the first byte after it the type.
  EFI_GUID Wanted;
  std::memcpy(&Wanted, Data, sizeof(Wanted));
  UINT16 Type = Data[16];
  Data += 17;
  Size -= 17;
  std::vector<UINT8> List(Size + sizeof(EFI_HOB_GENERIC_HEADER), 0);
  std::memcpy(List.data(), Data, Size);
  // Keep every step inside the buffer and end the list with an end HOB.
  size_t Offset = 0;
  while (Offset + sizeof(EFI_HOB_GENERIC_HEADER) <= Size) {
    auto *Header = (EFI_HOB_GENERIC_HEADER *) (List.data() + Offset);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      break;
    }
    // HOB lengths are multiples of 8 (the foundation rounds them), which keeps every HOB aligned.
    Header->HobLength &= (UINT16) ~7u;
    if (Header->HobLength > Size - Offset) {
      Header->HobLength = (UINT16) ((Size - Offset) & ~(size_t) 7);
    }
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      break;
    }
    Offset += Header->HobLength;
  }
  // Stopped at an end HOB or a too-short one (which ends every walk): leave it. Ran out of
  // bytes: end the list there (the buffer has room for one more header).
  if (Offset + sizeof(EFI_HOB_GENERIC_HEADER) > Size) {
    auto *End = (EFI_HOB_GENERIC_HEADER *) (List.data() + Offset);
    End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  }
  gList = &List;
  for (VOID *Hob = FindFirstHobOfType(Type); Hob != nullptr; Hob = FindNextHobOfType(Type, GET_NEXT_HOB(Hob))) {
  }
  for (VOID *Hob = FindFirstGuidHob(&Wanted); Hob != nullptr; Hob = FindNextGuidHob(&Wanted, GET_NEXT_HOB(Hob))) {
    (void) GET_GUID_HOB_DATA_SIZE(Hob);
  }
  return 0;
}
