// The early phase's HOB list: found through the GetHobList service at every use, and extended
// with typed records through the CreateHob service. The caller fills the bodies the service
// leaves; every builder writes every byte of its record.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

// The largest HOB the 16-bit length can describe, kept a multiple of 8.
#define HOB_MAX_LENGTH 0xFFF8

// Returns the start of the list. HobList starts as NULL so that the second assertion also catches
// a service that reports success without storing a pointer.
VOID *EFIAPI GetHobList(VOID) {
  VOID *HobList = NULL;
  EFI_STATUS Status = PeiServicesGetHobList(&HobList);
  ASSERT_EFI_ERROR (Status);
  ASSERT (HobList != NULL);
  return HobList;
}

// Every builder in the library gets its record here. Length counts the generic header as well as
// the body, and the result points at that header.
VOID *EFIAPI CreateHobOfType(UINT16 Type, UINT16 Length) {
  VOID *Hob = NULL;
  EFI_STATUS Status = PeiServicesCreateHob(Type, Length, &Hob);
  if (EFI_ERROR (Status)) {
    // Callers test only for NULL, so a pointer the service may have stored before failing must not
    // reach them.
    Hob = NULL;
  }
  ASSERT (Hob != NULL);
  return Hob;
}

// Returns the address of the data area, not of the HOB: the HOB starts sizeof(EFI_HOB_GUID_TYPE),
// 24 bytes, earlier. The caller must fill the DataLength bytes.
VOID *EFIAPI AddGuidHob(CONST EFI_GUID *Guid, UINTN DataLength) {
  ASSERT (Guid != NULL);
  // PeiHobLibTest matches this condition's text, spacing and parentheses included, so rewording it
  // breaks that test.
  ASSERT (DataLength <= (HOB_MAX_LENGTH - sizeof (EFI_HOB_GUID_TYPE)));
  // Tested again for builds where the assertion does nothing or returns. The limit is 0xFFF8 - 24
  // = 0xFFE0; without it the cast below could wrap, as 24 + 0xFFE8 = 0x10000 becomes a length of
  // 0.
  if (Guid == NULL || DataLength > HOB_MAX_LENGTH - sizeof(EFI_HOB_GUID_TYPE)) {
    return NULL;
  }
  auto *Hob = (EFI_HOB_GUID_TYPE *) CreateHobOfType(EFI_HOB_TYPE_GUID_EXTENSION,
                                                    (UINT16) (sizeof(EFI_HOB_GUID_TYPE) + DataLength));
  if (Hob == NULL) {
    return NULL;
  }
  CopyGuid(&Hob->Name, Guid);
  return Hob + 1;
}

VOID *EFIAPI AddGuidDataHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength) {
  ASSERT (Data != NULL || DataLength == 0);
  VOID *HobData = AddGuidHob(Guid, DataLength);
  // With no data the HOB still exists and the result points just past its header; Data may then be
  // NULL and is not touched.
  if (HobData == NULL || DataLength == 0) {
    return HobData;
  }
  return CopyMem(HobData, Data, DataLength);
}

// Bit 31 of the attributes accepts any address; otherwise bits 16-20 give the power of two the
// base must be a multiple of (at least 8).
BOOLEAN EFIAPI IsFvImageAligned(UINT64 FvLength, CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  UINT32 Attributes = FvHeader->Attributes;
  if ((Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) {
    return TRUE;
  }
  // EFI_FVB2_ALIGNMENT_64K has 16 in the field, giving 1 << 16 = 0x10000. The field's largest
  // value, 31, still fits because the 1 is unsigned.
  UINT32 Alignment = 1u << ((Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  if (Alignment < 8) {
    Alignment = 8;
  }
  UINTN Base = (UINTN) FvHeader;
  // The mask works because Alignment is a power of two: a base of 0x11000 against 0x10000 leaves
  // 0x1000 and is refused.
  if ((Base & (Alignment - 1)) != 0) {
    DEBUG ((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n", (UINT64) Base,
            FvLength, Alignment));
    return FALSE;
  }
  return TRUE;
}

// Reads the volume's header at BaseAddress, so it must already be readable there. The alignment
// check comes before the HOB is created, since a refused volume must leave no record in the list.
VOID *EFIAPI AddFvHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  if (!IsFvImageAligned(Length, (CONST EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) BaseAddress)) {
    ASSERT (FALSE);
    return NULL;
  }
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME *) CreateHobOfType(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (Hob == NULL) {
    return NULL;
  }
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
  return Hob;
}

// Same refusal as AddFvHob. Both names are copied into the record, so the caller's GUIDs need not
// outlive the call, but neither may be NULL.
VOID *EFIAPI AddFv2Hob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, CONST EFI_GUID *FvName,
                       CONST EFI_GUID *FileName) {
  if (!IsFvImageAligned(Length, (CONST EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) BaseAddress)) {
    ASSERT (FALSE);
    return NULL;
  }
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME2 *) CreateHobOfType(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2));
  if (Hob == NULL) {
    return NULL;
  }
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
  CopyGuid(&Hob->FvName, FvName);
  CopyGuid(&Hob->FileName, FileName);
  return Hob;
}

VOID *EFIAPI AddResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                      EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes) {
  auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *) CreateHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                              sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
  if (Hob == NULL) {
    return NULL;
  }
  // No owner is recorded, and the service does not clear the body, so stale memory would otherwise
  // show up as an owner GUID.
  ZeroMem(&Hob->Owner, sizeof(Hob->Owner));
  Hob->ResourceType = ResourceType;
  Hob->ResourceAttribute = ResourceAttribute;
  Hob->PhysicalStart = PhysicalStart;
  Hob->ResourceLength = NumberOfBytes;
  return Hob;
}

VOID *EFIAPI AddCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace) {
  auto *Hob = (EFI_HOB_CPU *) CreateHobOfType(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  if (Hob == NULL) {
    return NULL;
  }
  Hob->SizeOfMemorySpace = SizeOfMemorySpace;
  Hob->SizeOfIoSpace = SizeOfIoSpace;
  ZeroMem(Hob->Reserved, sizeof(Hob->Reserved));
  return Hob;
}
