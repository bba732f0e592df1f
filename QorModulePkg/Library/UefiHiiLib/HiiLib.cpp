// Package lists: registration, removal, export, the handles of a GUID and the form sets of a
// list, with the bounded walks over exported data that the form update shares.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "HiiLibInternal.h"

// Package lists are assembled for the HII database, and exported copies are searched for their
// GUID and form sets. This length check and the one for opcodes drive the walks: each returns the
// size of the item at an offset, or 0 when it does not fit, and that 0 ends the loop. Lengths
// below the header size are refused, so a walk always moves forward. Functions that inspect a list
// export it into a pool buffer, walk it within its checked length and free it before returning.
UINTN InternalHiiPackageLength(CONST UINT8 *List, UINTN ListLength, UINTN Offset) {
  if (Offset >= ListLength || ListLength - Offset < sizeof (EFI_HII_PACKAGE_HEADER)) {
    return 0;
  }
  EFI_HII_PACKAGE_HEADER Header;
  CopyMem(&Header, List + Offset, sizeof (Header));
  if (Header.Length < sizeof (EFI_HII_PACKAGE_HEADER) || Header.Length > ListLength - Offset) {
    return 0;
  }
  return Header.Length;
}

UINTN InternalHiiOpCodeLength(CONST UINT8 *Package, UINTN PackageLength, UINTN Offset) {
  if (Offset >= PackageLength || PackageLength - Offset < sizeof (EFI_IFR_OP_HEADER)) {
    return 0;
  }
  // The opcode header consists of single bytes, so it can be read in place at any offset, whereas
  // a package header is copied out first.
  UINTN Length = ((CONST EFI_IFR_OP_HEADER *) (Package + Offset))->Length;
  if (Length < sizeof (EFI_IFR_OP_HEADER) || Length > PackageLength - Offset) {
    return 0;
  }
  return Length;
}

EFI_STATUS InternalHiiExportPackageList(EFI_HII_HANDLE HiiHandle, EFI_HII_PACKAGE_LIST_HEADER **List,
                                        UINTN *ListLength) {
  *List = NULL;
  *ListLength = 0;
  // The first call, with size 0, only asks for the size. A success at that point means there was
  // nothing to export, and it is turned into EFI_NOT_FOUND so that callers never get a success
  // without a list.
  UINTN BufferSize = 0;
  EFI_STATUS Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &BufferSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Buffer = (EFI_HII_PACKAGE_LIST_HEADER *) AllocatePoolBuffer(BufferSize);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &BufferSize, Buffer);
  // The list's own length must cover its header and stay within the bytes exported, since the
  // walks later trust it as their limit. The header is read only after BufferSize is known to hold
  // one.
  if (!EFI_ERROR (Status) &&
      (BufferSize < sizeof (EFI_HII_PACKAGE_LIST_HEADER) || Buffer->PackageLength < sizeof (EFI_HII_PACKAGE_LIST_HEADER) ||
       Buffer->PackageLength > BufferSize)) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Buffer);
    return Status;
  }
  *List = Buffer;
  *ListLength = Buffer->PackageLength;
  return EFI_SUCCESS;
}

// The packages are copied without their size words behind a new list header; the end package
// closes the list.
EFI_HII_HANDLE EFIAPI HiiAddPackageList(CONST EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  ASSERT (PackageListGuid != NULL);
  VA_LIST Args;
  UINTN Total = 0;
  VA_START (Args, DeviceHandle);
  for (CONST UINT8 *Package = VA_ARG (Args, CONST UINT8 *); Package != NULL; Package = VA_ARG (Args, CONST UINT8 *)) {
    // Each package array starts with a 4-byte size that counts itself. A value below 4 would wrap
    // around in the subtraction, so it is refused first. Total never exceeds MAX_UINT32, which
    // keeps the right-hand side from wrapping too.
    UINT32 Size = ReadUnaligned32((CONST UINT32 *) Package);
    if (Size < sizeof (UINT32) || Size - sizeof (UINT32) > MAX_UINT32 - Total) {
      VA_END (Args);
      return NULL;
    }
    Total += Size - sizeof (UINT32);
  }
  VA_END (Args);
  // With arrays of 104 and 54 bytes, Total is 100 + 50 = 150, and the list takes 20 + 150 + 4 =
  // 174 bytes. The upper limit is there because the length is stored in 32 bits.
  UINTN ListSize = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + Total + sizeof (EFI_HII_PACKAGE_HEADER);
  if (Total == 0 || ListSize > MAX_UINT32) {
    return NULL;
  }
  // Every byte is written below (the header, the packages, the end package): nothing to zero.
  EFI_HII_PACKAGE_LIST_HEADER *List = (EFI_HII_PACKAGE_LIST_HEADER *) AllocatePoolBuffer(ListSize);
  if (List == NULL) {
    return NULL;
  }
  CopyGuid(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32) ListSize;
  UINT8 *Data = (UINT8 *) (List + 1);
  // The first pass used up the arguments, so they are started again. The sizes must not change
  // between the passes, because the buffer was allocated from the first.
  VA_START (Args, DeviceHandle);
  for (CONST UINT8 *Package = VA_ARG (Args, CONST UINT8 *); Package != NULL; Package = VA_ARG (Args, CONST UINT8 *)) {
    UINTN Size = ReadUnaligned32((CONST UINT32 *) Package) - sizeof (UINT32);
    CopyMem(Data, Package + sizeof (UINT32), Size);
    Data += Size;
  }
  VA_END (Args);
  EFI_HII_PACKAGE_HEADER End = {};
  End.Length = sizeof (EFI_HII_PACKAGE_HEADER);
  End.Type = EFI_HII_PACKAGE_END;
  CopyMem(Data, &End, sizeof (End));
  EFI_HII_HANDLE HiiHandle = NULL;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, List, DeviceHandle, &HiiHandle);
  // The database keeps its own copy of the list, so this one is freed whether or not the
  // registration succeeded.
  FreePoolBuffer(List);
  return EFI_ERROR (Status) ? NULL : HiiHandle;
}

VOID EFIAPI HiiRemovePackageList(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != NULL);
  EFI_STATUS Status = gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR (Status);
}

EFI_STATUS EFIAPI HiiGetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid) {
  ASSERT (HiiHandle != NULL);
  ASSERT (Guid != NULL);
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  UINTN ListLength = 0;
  EFI_STATUS Status = InternalHiiExportPackageList(HiiHandle, &List, &ListLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CopyGuid(Guid, &List->PackageListGuid);
  FreePoolBuffer(List);
  return EFI_SUCCESS;
}

// The result is an array ended by NULL, which the caller frees. No match gives NULL rather than an
// empty array, and a null GUID keeps every handle.
EFI_HII_HANDLE *EFIAPI HiiGetHandles(CONST EFI_GUID *PackageListGuid) {
  UINTN BufferSize = 0;
  EFI_HII_HANDLE Probe = NULL;
  EFI_STATUS Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &BufferSize, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One more slot for the NULL that ends the array.
  EFI_HII_HANDLE *Handles = (EFI_HII_HANDLE *) AllocateZeroedPool(BufferSize + sizeof (EFI_HII_HANDLE));
  if (Handles == NULL) {
    return NULL;
  }
  Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &BufferSize, Handles);
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Handles);
    return NULL;
  }
  UINTN Count = BufferSize / sizeof (EFI_HII_HANDLE);
  Handles[Count] = NULL;
  if (PackageListGuid == NULL) {
    return Handles;
  }
  // The array is filtered in place: Kept never passes Index, so no handle is overwritten before it
  // has been read. If only the second of three matches, it moves to slot 0 and slot 1 becomes the
  // end. A handle whose list cannot be exported is left out without failing the call.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_GUID Guid;
    if (!EFI_ERROR (HiiGetPackageListGuid(Handles[Index], &Guid)) && CompareGuid(&Guid, PackageListGuid)) {
      Handles[Kept++] = Handles[Index];
    }
  }
  if (Kept == 0) {
    FreePoolBuffer(Handles);
    return NULL;
  }
  Handles[Kept] = NULL;
  return Handles;
}

// The form-set opcodes are packed one behind the other, each with its own length, and BufferSize
// is their total in bytes, not a count. The caller frees the buffer, which is set only on success.
EFI_STATUS EFIAPI HiiGetFormSetsOfHandle(EFI_HII_HANDLE HiiHandle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize) {
  ASSERT (HiiHandle != NULL);
  ASSERT (Buffer != NULL);
  ASSERT (BufferSize != NULL);
  *Buffer = NULL;
  *BufferSize = 0;
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  UINTN ListLength = 0;
  EFI_STATUS Status = InternalHiiExportPackageList(HiiHandle, &List, &ListLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *) List;
  UINT8 *Result = NULL;
  UINTN ResultSize = 0;
  Status = EFI_SUCCESS;
  UINTN PackageLength;
  // The end package is passed over like any other that holds no forms; the offset then equals
  // ListLength and the length 0 stops the walk. A package that does not fit stops it as well, and
  // the form sets found before it are kept.
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
       (PackageLength = InternalHiiPackageLength(Bytes, ListLength, Offset)) != 0; Offset += PackageLength) {
    CONST UINT8 *Package = Bytes + Offset;
    if (((CONST EFI_HII_PACKAGE_HEADER *) Package)->Type != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    UINTN OpCodeLength;
    for (UINTN OpOffset = sizeof (EFI_HII_PACKAGE_HEADER);
         (OpCodeLength = InternalHiiOpCodeLength(Package, PackageLength, OpOffset)) != 0; OpOffset += OpCodeLength) {
      if (((CONST EFI_IFR_OP_HEADER *) (Package + OpOffset))->OpCode != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      // The result goes into a separate pointer because a failed reallocation leaves the old block
      // allocated; Result must still reach it to be freed at the end.
      UINT8 *Grown = (UINT8 *) ReallocatePoolBuffer(ResultSize, ResultSize + OpCodeLength, Result);
      if (Grown == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Result = Grown;
      CopyMem(Result + ResultSize, Package + OpOffset, OpCodeLength);
      ResultSize += OpCodeLength;
      break;  // the first form set of each package
    }
    // The break after a failed allocation leaves only the opcode loop, so the package loop has to
    // be ended here.
    if (EFI_ERROR (Status)) {
      break;
    }
  }
  FreePoolBuffer(List);
  // A list without any form set is reported as an error, so a success always comes with at least
  // one.
  if (!EFI_ERROR (Status) && ResultSize == 0) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR (Status)) {
    if (Result != NULL) {
      FreePoolBuffer(Result);
    }
    return Status;
  }
  *Buffer = (EFI_IFR_FORM_SET *) Result;
  *BufferSize = ResultSize;
  return EFI_SUCCESS;
}

VOID EFIAPI HiiFillVendorDevicePath(HII_VENDOR_DEVICE_PATH *Path, CONST EFI_GUID *Guid) {
  Path->VendorDevicePath.Header.Type = HARDWARE_DEVICE_PATH;
  Path->VendorDevicePath.Header.SubType = HW_VENDOR_DP;
  // The node length is a 16-bit value stored low byte first. A vendor node is 4 + 16 = 20 bytes,
  // so it fits in the low byte and the high byte is 0.
  Path->VendorDevicePath.Header.Length[0] = (UINT8)sizeof(VENDOR_DEVICE_PATH);
  Path->VendorDevicePath.Header.Length[1] = 0;
  CopyMem(&Path->VendorDevicePath.Guid, Guid, sizeof(EFI_GUID));
  Path->End.Type = END_DEVICE_PATH_TYPE;
  Path->End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path->End.Length[0] = (UINT8)sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Path->End.Length[1] = 0;
}
