// The walk over a driver's exported package list that finds its form set of the driver-health
// class (outside input: the list is the driver's).
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Uefi/UefiHiiPackage.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "repairdesk.h"

// Every package and opcode is bounded by the list (a length of 0 or one that leaves its
// container ends the walk), and class GUIDs are read only inside their opcode.
EFI_STATUS FindDriverHealthFormset(CONST UINT8 *HiiPackageList, UINTN BufferSize, EFI_GUID *FormsetGuid) {
  if (BufferSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return EFI_NOT_FOUND;
  }
  UINT32 ListLength = ReadUnaligned32(&((CONST EFI_HII_PACKAGE_LIST_HEADER *)HiiPackageList)->PackageLength);
  UINTN End = ListLength < BufferSize ? ListLength : BufferSize;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= End;) {
    EFI_HII_PACKAGE_HEADER Package;
    CopyMem(&Package, HiiPackageList + Offset, sizeof(Package));
    if (Package.Length < sizeof(Package) || Package.Length > End - Offset) {
      break;
    }
    if (Package.Type == EFI_HII_PACKAGE_FORMS) {
      const UINTN PackageEnd = Offset + Package.Length;
      for (UINTN Op = Offset + sizeof(Package); Op + sizeof(EFI_IFR_OP_HEADER) <= PackageEnd;) {
        EFI_IFR_OP_HEADER Header;
        CopyMem(&Header, HiiPackageList + Op, sizeof(Header));
        if (Header.Length < sizeof(EFI_IFR_OP_HEADER) || Header.Length > PackageEnd - Op) {
          break;
        }
        if (Header.OpCode == EFI_IFR_FORM_SET_OP && Header.Length > OFFSET_OF(EFI_IFR_FORM_SET, Flags)) {
          UINT8 ClassCount = HiiPackageList[Op + OFFSET_OF(EFI_IFR_FORM_SET, Flags)] & 3;
          for (UINT8 Class = 0; Class < ClassCount; Class++) {
            UINTN At = Op + sizeof(EFI_IFR_FORM_SET) + Class * sizeof(EFI_GUID);
            if (At + sizeof(EFI_GUID) > Op + Header.Length) {
              break;
            }
            EFI_GUID ClassGuid;
            CopyMem(&ClassGuid, HiiPackageList + At, sizeof(ClassGuid));
            if (CompareGuid(&ClassGuid, &gEfiHiiDriverHealthFormsetGuid)) {
              CopyMem(FormsetGuid, HiiPackageList + Op + OFFSET_OF(EFI_IFR_FORM_SET, Guid), sizeof(EFI_GUID));
              return EFI_SUCCESS;
            }
          }
        }
        Op += Header.Length;
      }
    }
    Offset += Package.Length;
  }
  return EFI_NOT_FOUND;
}
