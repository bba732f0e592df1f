// EFI_RAM_DISK_PROTOCOL (Register, Unregister) and the ACPI tables the driver keeps: each disk in
// reserved memory as a system-physical-address range structure of the NFIT, with the driver's SSDT
// beside the NFIT it created.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "RamDiskImpl.h"

namespace {

// The table's fixed head is 40 bytes and one range structure 56, so a table holding nothing but
// ranges is 96 bytes long for one disk and 152 for two.
constexpr UINTN kNfitHeaderSize = sizeof(EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE);
constexpr UINTN kRangeSize = sizeof(EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE);

// The template of a new disk's record: the signature, all else 0.
CONST RAM_DISK_PRIVATE_DATA mRamDiskPrivateDataTemplate = {RAM_DISK_SIGNATURE};

// Returns the value that makes all Length bytes add up to 0 modulo 256. The checksum byte lies
// inside the summed range, so callers set it to 0 first. If the bytes add up to 0x1F0, Sum ends at
// 0xF0 and the result is 0x10; a Sum of 0 gives 0x100, which the cast turns into 0.
UINT8 AcpiChecksum(CONST UINT8 *Table, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Table[Index]);
  }
  return (UINT8)(0x100 - Sum);
}

// The installed NFIT (by the SDT protocol's index walk), with its table key.
EFI_ACPI_DESCRIPTION_HEADER *FindNfit(UINTN *TableKey) {
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = NULL;
    EFI_ACPI_TABLE_VERSION Version;
    // There is no table count to go by: the error for an index past the last table ends the walk.
    // TableKey is rewritten at each index, so on a match it belongs to the table returned.
    if (EFI_ERROR(mAcpiSdtProtocol->GetAcpiTable(Index, &Table, &Version, TableKey))) {
      return NULL;
    }
    if (Table->Signature == EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE_STRUCTURE_SIGNATURE) {
      return (EFI_ACPI_DESCRIPTION_HEADER *)Table;
    }
  }
}

// Whether a descriptor of reserved memory holds the whole disk.
BOOLEAN InReservedMemory(CONST RAM_DISK_PRIVATE_DATA *PrivateData) {
  UINTN MapSize = 0, MapKey = 0, DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_MEMORY_DESCRIPTOR *MemoryMap = NULL;
  // With a size of 0 this call only reports how large the map is.
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, MemoryMap, &MapKey, &DescriptorSize, &DescriptorVersion);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  // Allocating the buffer can itself add descriptors to the map. GetMemoryMap then reports the new
  // size in MapSize and the loop tries again with a fresh buffer.
  do {
    MemoryMap = (EFI_MEMORY_DESCRIPTOR *)AllocatePoolBuffer(MapSize);
    ASSERT(MemoryMap != ((void *)0));
    if (MemoryMap == NULL) {
      return FALSE;
    }
    Status = gBS->GetMemoryMap(&MapSize, MemoryMap, &MapKey, &DescriptorSize, &DescriptorVersion);
    if (EFI_ERROR(Status)) {
      FreePoolBuffer(MemoryMap);
      MemoryMap = NULL;
    }
  } while (Status == EFI_BUFFER_TOO_SMALL);
  BOOLEAN Reserved = FALSE;
  if (!EFI_ERROR(Status) && DescriptorSize != 0) {
    // The step is the DescriptorSize the firmware reports, which may be larger than
    // sizeof(EFI_MEMORY_DESCRIPTOR).
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize && !Reserved; Offset += DescriptorSize) {
      CONST EFI_MEMORY_DESCRIPTOR *Entry = (CONST EFI_MEMORY_DESCRIPTOR *)((UINT8 *)MemoryMap + Offset);
      // A single descriptor must hold the disk from end to end. Four pages from 0x100000 end at
      // 0x104000: a disk of 0x1000 bytes at 0x103000 fits, one of 0x2000 does not, even if the
      // next descriptor is reserved too.
      if (Entry->Type == EfiReservedMemoryType && Entry->PhysicalStart <= PrivateData->StartingAddr &&
          PrivateData->StartingAddr + PrivateData->Size <=
              Entry->PhysicalStart + MultU64x32(Entry->NumberOfPages, EFI_PAGE_SIZE)) {
        Reserved = TRUE;
        DEBUG((DEBUG_INFO, "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to NFIT.\n"));
      }
    }
  }
  FreePoolBuffer(MemoryMap);
  return Reserved;
}

}  // namespace

// The head must be linked to itself before Register or Unregister runs: their loops stop only on
// coming back to it.
LIST_ENTRY RegisteredRamDisks;
// The NFIT functions use both ACPI protocol pointers unchecked, so a caller must first see that
// neither is NULL, as Register does.
EFI_ACPI_TABLE_PROTOCOL *mAcpiTableProtocol = NULL;
EFI_ACPI_SDT_PROTOCOL *mAcpiSdtProtocol = NULL;
// Meaningful only while mRamDiskSsdtInstalled is TRUE.
UINTN mRamDiskSsdtTableKey = 0;
BOOLEAN mRamDiskSsdtInstalled = FALSE;
EFI_RAM_DISK_PROTOCOL mRamDiskProtocol = {RamDiskRegister, RamDiskUnregister};

EFI_STATUS RamDiskPublishSsdt(VOID) {
  // Tries the raw sections in turn; when they run out, the read fails and its status becomes the
  // result.
  for (UINTN SectionInstance = 0;; SectionInstance++) {
    VOID *Table = NULL;
    UINTN TableSize = 0;
    EFI_STATUS Status = ReadSectionFromOwnFile(EFI_SECTION_RAW, SectionInstance, &Table, &TableSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The size test comes first: a section shorter than an ACPI header has no OemTableId to read.
    if (TableSize >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) &&
        ((EFI_ACPI_DESCRIPTION_HEADER *)Table)->OemTableId == SIGNATURE_64('R', 'a', 'm', 'D', 'i', 's', 'k', ' ')) {
      Status = mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, Table, TableSize, &mRamDiskSsdtTableKey);
      ASSERT_EFI_ERROR(Status);
      if (!EFI_ERROR(Status)) {
        mRamDiskSsdtInstalled = TRUE;
      }
      FreePoolBuffer(Table);
      return Status;
    }
    FreePoolBuffer(Table);
  }
}

// Builds a copy of the table with room for one more range at its end, then installs it in place of
// the old one. A new table and an existing one differ only in where the first OldLength bytes come
// from; the code after the branch serves both.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_PRIVATE_DATA *PrivateData) {
  if (!InReservedMemory(PrivateData)) {
    return EFI_NOT_FOUND;
  }
  UINTN TableKey = 0;
  EFI_ACPI_DESCRIPTION_HEADER *Existing = FindNfit(&TableKey);
  UINT8 *Nfit = NULL;
  UINTN OldLength = 0;
  if (Existing == NULL) {
    // The SSDT goes in first, so a failure here leaves no NFIT without it.
    EFI_STATUS Status = RamDiskPublishSsdt();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    DEBUG((DEBUG_INFO, "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one.\n"));
    // A new table counts as an old one that has only its head, so the range lands at offset 40.
    OldLength = kNfitHeaderSize;
    Nfit = (UINT8 *)AllocateZeroedPool(kNfitHeaderSize + kRangeSize);
    if (Nfit == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Header = (EFI_ACPI_DESCRIPTION_HEADER *)Nfit;
    Header->Signature = EFI_ACPI_6_1_NVDIMM_FIRMWARE_INTERFACE_TABLE_STRUCTURE_SIGNATURE;
    Header->Revision = EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_REVISION;
    CopyMem(Header->OemId, "ORVAN ", sizeof(Header->OemId));
    Header->OemTableId = SIGNATURE_64('M', 'A', 'V', '2', ' ', ' ', ' ', ' ');
    Header->OemRevision = 2;
    Header->CreatorId = 0x20202020;
    Header->CreatorRevision = 0x01000013;
  } else {
    DEBUG((DEBUG_INFO, "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table.\n"));
    OldLength = Existing->Length;
    Nfit = (UINT8 *)AllocateZeroedPool(OldLength + kRangeSize);
    if (Nfit == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The copy must be made before the uninstall, after which Existing may no longer be used.
    CopyMem(Nfit, Existing, OldLength);
    EFI_STATUS Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, TableKey);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      FreePoolBuffer(Nfit);
      return Status;
    }
  }
  auto *Header = (EFI_ACPI_DESCRIPTION_HEADER *)Nfit;
  Header->Length = (UINT32)(OldLength + kRangeSize);
  // The field is part of the sum, and a copied table still carries its old checksum here.
  Header->Checksum = 0;
  auto *Range = (EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE *)(Nfit + OldLength);
  // Range fields not set below stay 0 from the zeroed allocation.
  Range->Type = EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE;
  Range->Length = (UINT16)kRangeSize;
  CopyGuid(&Range->AddressRangeTypeGUID, &PrivateData->TypeGuid);
  Range->SystemPhysicalAddressRangeBase = PrivateData->StartingAddr;
  Range->SystemPhysicalAddressRangeLength = PrivateData->Size;
  Header->Checksum = AcpiChecksum(Nfit, Header->Length);
  UINTN NewKey = 0;
  EFI_STATUS Status = mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, Nfit, Header->Length, &NewKey);
  ASSERT_EFI_ERROR(Status);
  FreePoolBuffer(Nfit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Set only once the table is installed: Unregister relies on it to decide whether there is a
  // range to take out.
  PrivateData->InNfit = TRUE;
  return EFI_SUCCESS;
}

VOID RamDiskCopyNfitWithout(CONST UINT8 *Structures, UINTN Length, UINT64 Base, UINT64 Size, CONST EFI_GUID *Type,
                            UINT8 *NewStructures, UINTN Room, UINTN *Kept, BOOLEAN *Found) {
  *Kept = 0;
  *Found = FALSE;
  // Each round needs the 4 bytes of type and length that start every structure.
  for (UINTN Offset = 0; Offset + 4 <= Length;) {
    UINT16 StructureType, StructureLength;
    CopyMem(&StructureType, Structures + Offset, sizeof(StructureType));
    CopyMem(&StructureLength, Structures + Offset + 2, sizeof(StructureLength));
    // The lower bound also guarantees progress: a length of 0 would leave Offset where it is and
    // the loop would never end.
    if (StructureLength < 4 || StructureLength > Length - Offset) {
      break;  // a malformed structure ends the walk
    }
    BOOLEAN Match = FALSE;
    // Only the first match is dropped; a second range with the same base, size and type is copied
    // like the rest.
    if (!*Found && StructureType == EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE &&
        StructureLength == kRangeSize) {
      EFI_ACPI_6_1_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE Range;
      CopyMem(&Range, Structures + Offset, sizeof(Range));
      Match = Range.SystemPhysicalAddressRangeBase == Base && Range.SystemPhysicalAddressRangeLength == Size &&
              CompareGuid(&Range.AddressRangeTypeGUID, Type);
    }
    // With three ranges, Length is 168 and Room 112. If the second matches, the first goes to 0
    // and the third to 56, and Kept ends at 112. Without a match the third no longer fits and is
    // left out, so the output is of use only when Found is TRUE.
    if (Match) {
      *Found = TRUE;
    } else if (StructureLength <= Room - *Kept) {
      CopyMem(NewStructures + *Kept, Structures + Offset, StructureLength);
      *Kept += StructureLength;
    }
    Offset += StructureLength;
  }
}

EFI_STATUS RamDiskUnpublishNfit(RAM_DISK_PRIVATE_DATA *PrivateData) {
  UINTN TableKey = 0;
  EFI_ACPI_DESCRIPTION_HEADER *Nfit = FindNfit(&TableKey);
  // Anything shorter than 96 bytes cannot hold a range, and the subtraction below relies on that.
  if (Nfit == NULL || Nfit->Length < kNfitHeaderSize + kRangeSize) {
    return EFI_NOT_FOUND;
  }
  UINTN NewLength = Nfit->Length - kRangeSize;
  // The structures without this disk's; a table that does not hold it changes nothing.
  UINT8 *NewNfit = (UINT8 *)AllocateZeroedPool(NewLength);
  if (NewNfit == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Kept = 0;
  BOOLEAN Found = FALSE;
  RamDiskCopyNfitWithout((CONST UINT8 *)Nfit + kNfitHeaderSize, Nfit->Length - kNfitHeaderSize,
                         PrivateData->StartingAddr, PrivateData->Size, &PrivateData->TypeGuid,
                         NewNfit + kNfitHeaderSize, NewLength - kNfitHeaderSize, &Kept, &Found);
  if (!Found) {
    FreePoolBuffer(NewNfit);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status;
  // Nothing but the head would remain, so this disk's range was the table's only structure.
  if (NewLength == kNfitHeaderSize) {
    FreePoolBuffer(NewNfit);
    Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, TableKey);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The flag is set only by RamDiskPublishSsdt, so beside an NFIT that came from elsewhere no
    // SSDT is touched.
    if (mRamDiskSsdtInstalled) {
      mRamDiskSsdtInstalled = FALSE;
      Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, mRamDiskSsdtTableKey);
      ASSERT_EFI_ERROR(Status);
    }
    return EFI_SUCCESS;
  }
  // The head is copied while the old table is still installed.
  CopyMem(NewNfit, Nfit, kNfitHeaderSize);
  auto *Header = (EFI_ACPI_DESCRIPTION_HEADER *)NewNfit;
  // The length follows the bytes kept, not NewLength, because the walk may end early.
  Header->Length = (UINT32)(kNfitHeaderSize + Kept);
  Header->Checksum = 0;
  Header->Checksum = AcpiChecksum(NewNfit, Header->Length);
  Status = mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol, TableKey);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(NewNfit);
    return Status;
  }
  UINTN NewKey = 0;
  Status = mAcpiTableProtocol->InstallAcpiTable(mAcpiTableProtocol, NewNfit, Header->Length, &NewKey);
  ASSERT_EFI_ERROR(Status);
  FreePoolBuffer(NewNfit);
  return Status;
}

// Nothing is visible to others until the protocols are installed, so each earlier failure only has
// to free what was allocated. The caller keeps ownership of the memory at RamDiskBase; the record
// just stores its address.
EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (RamDiskSize == 0 || RamDiskType == NULL || DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Testing the base first keeps the subtraction from wrapping, and the sum is never formed. For a
  // base of 0xFFFFFFFFFFFFFC00 the space left is 0x200, so a size of 0x200 passes and 0x400 is
  // refused.
  if (RamDiskBase > RAM_DISK_MAX_END || RamDiskSize > RAM_DISK_MAX_END - RamDiskBase) {
    return EFI_INVALID_PARAMETER;
  }
  auto *PrivateData = (RAM_DISK_PRIVATE_DATA *)AllocateCopyPool(sizeof(RAM_DISK_PRIVATE_DATA), &mRamDiskPrivateDataTemplate);
  if (PrivateData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PrivateData->StartingAddr = RamDiskBase;
  PrivateData->Size = RamDiskSize;
  CopyGuid(&PrivateData->TypeGuid, RamDiskType);
  InitListHead(&PrivateData->ThisInstance);

  MEDIA_RAM_DISK_DEVICE_PATH Node;
  ZeroMem(&Node, sizeof(Node));
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_RAM_DISK_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  // The node's end address is inclusive: 0x1000 bytes at 0x100000 end at 0x100FFF.
  UINT64 Ending = RamDiskBase + RamDiskSize - 1;
  CopyMem(Node.StartingAddr, &RamDiskBase, sizeof(UINT64));
  CopyMem(Node.EndingAddr, &Ending, sizeof(UINT64));
  CopyMem(&Node.TypeGuid, RamDiskType, sizeof(EFI_GUID));
  PrivateData->DevicePath = AppendDevicePathNode(ParentDevicePath, &Node.Header);
  if (PrivateData->DevicePath == NULL) {
    FreePoolBuffer(PrivateData);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN PathSize = GetDevicePathSize(PrivateData->DevicePath);
  // Whole paths are compared, so the same range and type under another parent counts as a
  // different disk.
  for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks; Entry = Entry->ForwardLink) {
    RAM_DISK_PRIVATE_DATA *Registered = RAM_DISK_PRIVATE_FROM_THIS(Entry);
    if (GetDevicePathSize(Registered->DevicePath) == PathSize &&
        CompareMem(Registered->DevicePath, PrivateData->DevicePath, PathSize) == 0) {
      *DevicePath = NULL;
      FreePoolBuffer(PrivateData->DevicePath);
      FreePoolBuffer(PrivateData);
      return EFI_ALREADY_STARTED;
    }
  }
  // The caller gets a copy of its own: UEFI lets it free what Register returns.
  EFI_DEVICE_PATH_PROTOCOL *CallersCopy = DuplicateDevicePath(PrivateData->DevicePath);
  if (CallersCopy == NULL) {
    FreePoolBuffer(PrivateData->DevicePath);
    FreePoolBuffer(PrivateData);
    return EFI_OUT_OF_RESOURCES;
  }
  // The block I/O interfaces must be complete before the install, since others may call them from
  // then on. Handle is still NULL from the template, which makes the install create a new handle.
  RamDiskInitBlockIo(PrivateData);
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &PrivateData->Handle, &gEfiBlockIoProtocolGuid, &PrivateData->BlockIo, &gEfiBlockIo2ProtocolGuid,
      &PrivateData->BlockIo2, &gEfiDevicePathProtocolGuid, PrivateData->DevicePath, NULL);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(CallersCopy);
    FreePoolBuffer(PrivateData->DevicePath);
    FreePoolBuffer(PrivateData);
    return Status;
  }
  InsertAtListTail(&RegisteredRamDisks, &PrivateData->ThisInstance);
  // Lets drivers bind to the new disk, recursively. The result is ignored: a disk that no driver
  // takes is still registered.
  gBS->ConnectController(PrivateData->Handle, NULL, NULL, TRUE);
  if (mAcpiTableProtocol != NULL && mAcpiSdtProtocol != NULL) {
    // The status is dropped on purpose of the flow: a disk outside reserved memory registers all
    // the same, with InNfit left FALSE.
    RamDiskPublishNfit(PrivateData);
  }
  *DevicePath = CallersCopy;
  return EFI_SUCCESS;
}

// The result points into Path itself, so it lives only as long as the path and is not to be freed.
MEDIA_RAM_DISK_DEVICE_PATH *RamDiskNodeOf(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The path comes from a caller: it is walked only once it is known to be well formed.
  if (!IsDevicePathValid(Path, 0)) {
    return NULL;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // The length test lets callers read every field of the node.
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_RAM_DISK_DP &&
        DevicePathNodeLength(Node) >= sizeof(MEDIA_RAM_DISK_DEVICE_PATH)) {
      return (MEDIA_RAM_DISK_DEVICE_PATH *)Node;
    }
  }
  return NULL;
}

// Leaves the NFIT alone, so a caller must unpublish the range first, while the record still
// exists. PrivateData is gone on return.
VOID RamDiskRemove(RAM_DISK_PRIVATE_DATA *PrivateData) {
  gBS->UninstallMultipleProtocolInterfaces(PrivateData->Handle, &gEfiBlockIoProtocolGuid, &PrivateData->BlockIo,
                                           &gEfiBlockIo2ProtocolGuid, &PrivateData->BlockIo2,
                                           &gEfiDevicePathProtocolGuid, PrivateData->DevicePath, NULL);
  RemoveListEntry(&PrivateData->ThisInstance);
  if (PrivateData->CreatedFromForm == 1) {
    FreePoolBuffer((VOID *)(UINTN)PrivateData->StartingAddr);
  }
  // The path was itself an installed interface, so it is freed only after the uninstall.
  FreePoolBuffer(PrivateData->DevicePath);
  FreePoolBuffer(PrivateData);
}

EFI_STATUS EFIAPI RamDiskUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MEDIA_RAM_DISK_DEVICE_PATH *Node = RamDiskNodeOf(DevicePath);
  if (Node == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINT64 Start, End;
  CopyMem(&Start, Node->StartingAddr, sizeof(Start));
  CopyMem(&End, Node->EndingAddr, sizeof(End));
  EFI_GUID Type;
  CopyMem(&Type, &Node->TypeGuid, sizeof(Type));
  for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks; Entry = Entry->ForwardLink) {
    RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_THIS(Entry);
    // Size is turned into an inclusive end to compare with the node. Nodes before the RAM disk
    // node play no part in the match.
    if (PrivateData->StartingAddr == Start && PrivateData->StartingAddr + PrivateData->Size - 1 == End &&
        CompareGuid(&PrivateData->TypeGuid, &Type)) {
      if (PrivateData->InNfit) {
        RamDiskUnpublishNfit(PrivateData);
      }
      RamDiskRemove(PrivateData);
      // The loop must not go on from here: Entry lay inside the record just freed.
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
