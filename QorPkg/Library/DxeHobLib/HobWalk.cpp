// Walking the HOB list by type or by GUID, the same in both phases; each phase's library
// provides GetHobList. (Compiled into DxeHobLib and PeiHobLib alike.) A HOB too short for its
// own header ends the walk as the end HOB does: stepping by its length would never move on.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

VOID *EFIAPI FindNextHobOfType(UINT16 Type, CONST VOID *HobStart) {
  ASSERT (HobStart != NULL);
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) HobStart;
  while (!END_OF_HOB_LIST (Hob) && Hob.Header->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    if (Hob.Header->HobType == Type) {
      return Hob.Raw;
    }
    Hob.Raw = GET_NEXT_HOB (Hob);
  }
  return NULL;
}

VOID *EFIAPI FindFirstHobOfType(UINT16 Type) {
  return FindNextHobOfType(Type, GetHobList());
}

VOID *EFIAPI FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  EFI_PEI_HOB_POINTERS GuidHob;
  GuidHob.Raw = (UINT8 *) HobStart;
  while ((GuidHob.Raw = (UINT8 *) FindNextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, GuidHob.Raw)) != NULL) {
    if (GuidHob.Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) && CompareGuid(Guid, &GuidHob.Guid->Name)) {
      break;
    }
    GuidHob.Raw = GET_NEXT_HOB (GuidHob);
  }
  return GuidHob.Raw;
}

VOID *EFIAPI FindFirstGuidHob(CONST EFI_GUID *Guid) {
  return FindNextGuidHob(Guid, GetHobList());
}

EFI_BOOT_MODE EFIAPI GetBootMode(VOID) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) GetHobList();
  return Hob.HandoffInformationTable->BootMode;
}
