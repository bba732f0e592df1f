// The HOB list the foundation keeps in its heap: the hand-off HOB, GetHobList, CreateHob and the
// merge of SEC's own HOBs.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "PeiMain.h"

namespace {

// Builds and grows one contiguous run of HOBs at the bottom of a memory range. The hand-off HOB
// comes first and holds the list's bookkeeping, so BuildHandOffHob has to run before the other
// functions read it through the private data's HobList. An append overwrites the current end HOB,
// moves EfiEndOfHobList up, writes a new end HOB there and sets EfiFreeMemoryBottom just past it.
VOID WriteEndHob(UINT64 Address) {
  auto *End = (EFI_HOB_GENERIC_HEADER *)(UINTN)Address;
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

}  // namespace

// The range must have room for the hand-off HOB and an end HOB. With Base 0x1000 the 56-byte
// hand-off HOB puts the end HOB at 0x1038 and free memory at 0x1040.
EFI_STATUS BuildHandOffHob(EFI_BOOT_MODE BootMode, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)Base;
  HandOff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  HandOff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->Header.Reserved = 0;
  HandOff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  HandOff->BootMode = BootMode;
  HandOff->EfiMemoryTop = Base + Length;
  HandOff->EfiMemoryBottom = Base;
  HandOff->EfiFreeMemoryTop = Base + Length;
  HandOff->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndHob(HandOff->EfiEndOfHobList);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  // Checked only when debug code is enabled, so callers must pass a valid pointer in every build.
  if (IsDebugCodeEnabled() && HobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = PeiPrivateFromServices(PeiServices)->HobList;
  return EFI_SUCCESS;
}

// Length counts the generic header; only that header is filled in, and the caller writes the data
// behind it.
EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = NULL;
  EFI_STATUS Status = PeiGetHobList(PeiServices, (VOID **)&HandOff);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Rounding 0xFFF9 or more up to a multiple of 8 would give 0x10000, which wraps to 0 in a
  // UINT16.
  if (Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  // Keeps the next HOB 8-byte aligned: 0x15 becomes 0x18.
  Length = (UINT16)((Length + 7) & ~7);
  // The end HOB already lies below EfiFreeMemoryBottom and its 8 bytes are reused, so an append
  // costs exactly Length.
  if (HandOff->EfiFreeMemoryTop - HandOff->EfiFreeMemoryBottom < Length) {
    DEBUG ((DEBUG_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINT32)Length));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN)HandOff->EfiFreeMemoryTop));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN)HandOff->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = (EFI_HOB_GENERIC_HEADER *)(UINTN)HandOff->EfiEndOfHobList;
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
  *Hob = Header;
  HandOff->EfiEndOfHobList += Length;
  WriteEndHob(HandOff->EfiEndOfHobList);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS PeiInstallSecHobData(CONST EFI_PEI_SERVICES **PeiServices, EFI_HOB_GENERIC_HEADER *SecHobList) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = NULL;
  PeiGetHobList(PeiServices, (VOID **)&HandOff);
  ASSERT (HandOff != NULL);
  ASSERT (SecHobList->HobType != EFI_HOB_TYPE_HANDOFF);
  // Repeats the asserts for builds that compile them out; the list already has its own hand-off
  // HOB.
  if (HandOff == NULL || SecHobList->HobType == EFI_HOB_TYPE_HANDOFF) {
    return EFI_INVALID_PARAMETER;
  }
  // SEC's HOBs are walked only as far as the free space could take them: a HOB shorter than its
  // header or not a multiple of 8 long, or a list whose end HOB does not appear within the free
  // space, is refused whole.
  CONST UINT64 Free = HandOff->EfiFreeMemoryTop - HandOff->EfiFreeMemoryBottom;
  UINT64 Length = 0;
  for (;;) {
    // Tested before the HOB at this offset is read.
    if (Length > Free) {
      DEBUG ((DEBUG_ERROR, "PeiInstallSecHobData fail: SecHobListLength - 0x%08x\n", (UINTN)Length));
      DEBUG ((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN)HandOff->EfiFreeMemoryTop));
      DEBUG ((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN)HandOff->EfiFreeMemoryBottom));
      return EFI_INVALID_PARAMETER;
    }
    CONST auto *Hob = (CONST EFI_HOB_GENERIC_HEADER *)((UINT8 *)SecHobList + Length);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    // A zero length would keep the walk on the same HOB forever.
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || (Hob->HobLength & 7) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Length += Hob->HobLength;
  }
  ASSERT ((Length & 7) == 0);
  // Length leaves out SEC's end HOB. Nothing was changed before this point, so a refusal leaves
  // the list as it was.
  CopyMem((VOID *)(UINTN)HandOff->EfiEndOfHobList, SecHobList, Length);
  HandOff->EfiEndOfHobList += Length;
  WriteEndHob(HandOff->EfiEndOfHobList);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}
