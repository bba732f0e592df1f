// Consistent mapping names: the table of hardware-only paths of the machine's storage devices
// and the name of one device from its position in that table and the nodes of its own path.
#include "ConsistMappingInternal.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Builds the sorted table of distinct hardware-only paths and names one device from it.
// ShellCommandConsistMapInit reduces the path of each storage handle with ConsistHardwarePath,
// drops duplicates and sorts. ShellCommandConsistMapName reduces a device's path the same way and
// looks it up, and its index becomes the number in the name. ConsistNodeInfo then adds the items
// from the device's own nodes. The table ends with a NULL entry, must be built before any name is
// asked for, and is released with ShellCommandConsistMapUninit.
constexpr UINT8 kEndInstance[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                        END_DEVICE_PATH_LENGTH, 0};

// EISA product numbers of ACPI nodes that are not part of a hardware-only path: serial port,
// parallel port, keyboard and floppy controller.
constexpr UINT16 mNonHardwareAcpiProducts[] = {0x0501, 0x0401, 0x0301, 0x0604};

// The hardware-only path copied or measured: Out NULL only counts the bytes (end node included).
UINTN BuildHardwarePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT8 *Out) {
  UINTN Size = 0;
  // Counts the non-hardware nodes met so far and is not reset. With hardware node A after one
  // skipped node and B after a second, A gets one mark and B two. Skipped nodes behind the last
  // hardware node leave no trace, so two partitions of one disk share a path.
  UINTN Skipped = 0;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (!ConsistIsHardwareNode(Node)) {
      Skipped++;
      continue;
    }
    // The count of skipped nodes is kept, so every later hardware node repeats the marks.
    for (UINTN Mark = 0; Mark < Skipped; Mark++) {
      if (Out != NULL) {
        CopyMem(Out + Size, kEndInstance, sizeof(kEndInstance));
      }
      Size += sizeof(kEndInstance);
    }
    UINTN Length = DevicePathNodeLength(Node);
    if (Out != NULL) {
      CopyMem(Out + Size, Node, Length);
    }
    Size += Length;
  }
  if (Out != NULL) {
    SetDevicePathEndNode(Out + Size);
  }
  return Size + END_DEVICE_PATH_LENGTH;
}

// The comparison doubles as the sort callback and so takes pointers to table elements; the
// addresses of the two parameters stand in for them.
BOOLEAN SamePathText(EFI_DEVICE_PATH_PROTOCOL *First, EFI_DEVICE_PATH_PROTOCOL *Second) {
  return CompareDevicePathsAsText(&First, &Second) == 0;
}

// Either protocol is enough. Interface only satisfies the call; its value is not used.
BOOLEAN IsStorageHandle(EFI_HANDLE Handle) {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, &Interface)) ||
         !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface));
}

CONST CHAR16 *MediaPrefix(CONSIST_MEDIA_KIND Kind) {
  switch (Kind) {
    case MTDTypeFloppy:
      return u"FP";
    case MTDTypeHardDisk:
      return u"HD";
    case MTDTypeCDRom:
      return u"CD";
    default:
      return u"F";
  }
}

}  // namespace

// The test looks only at the type and the identifier, not at the sub-type, so each ACPI node long
// enough to hold an identifier is checked against the product list.
BOOLEAN EFIAPI ConsistIsHardwareNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  ASSERT (Node != NULL);
  if (DevicePathType(Node) == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  if (DevicePathType(Node) != ACPI_DEVICE_PATH) {
    return FALSE;
  }
  if (DevicePathNodeLength(Node) < OFFSET_OF(ACPI_HID_DEVICE_PATH, HID) + sizeof(UINT32)) {
    return TRUE;  // no identifier to exclude it by
  }
  UINT32 Hid;
  // Nodes lie packed in the path and may be unaligned, so the identifier is copied out instead of
  // being read through a pointer.
  CopyMem(&Hid, reinterpret_cast<CONST UINT8 *>(Node) + OFFSET_OF(ACPI_HID_DEVICE_PATH, HID), sizeof(Hid));
  for (UINT16 Product : mNonHardwareAcpiProducts) {
    // Only the product half of the identifier is compared; the vendor half plays no part here,
    // unlike in SerialiseAcpi, which compares the whole value.
    if (EISA_ID_TO_NUM(Hid) == Product) {
      return FALSE;
    }
  }
  return TRUE;
}

// The same walk runs twice, first to measure and then to fill, so the buffer fits exactly as long
// as the path does not change in between. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConsistHardwarePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  ASSERT (DevicePath != NULL);
  UINTN Size = BuildHardwarePath(DevicePath, NULL);
  UINT8 *Path = static_cast<UINT8 *>(AllocateZeroedPool(Size));
  if (Path != NULL) {
    BuildHardwarePath(DevicePath, Path);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

EFI_STATUS EFIAPI ShellCommandConsistMapInit(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  if (Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &HandleCount, &Handles);
  if (Status == EFI_NOT_FOUND) {
    // Handles is still NULL here, so the loop and the release below are skipped and the table
    // holds just its terminator.
    HandleCount = 0;  // no devices: an empty table
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  // Each handle adds at most one path, so HandleCount slots suffice. The extra zeroed slot is the
  // terminator that both the name lookup and the release rely on.
  EFI_DEVICE_PATH_PROTOCOL **Paths =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroedPool((HandleCount + 1) * sizeof(*Paths)));
  if (Paths == NULL) {
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = 0;
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handles[Index]);
    if (DevicePath == NULL || !IsDevicePathValid(DevicePath, 0) || !IsStorageHandle(Handles[Index])) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwarePath(DevicePath);
    if (Hardware == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    UINTN Existing = 0;
    while (Existing < Count && !SamePathText(Paths[Existing], Hardware)) {
      Existing++;
    }
    if (Existing < Count) {
      // Several handles, such as a disk and its partitions, reduce to the same path; the table
      // keeps one copy, so they share one position.
      FreePoolBuffer(Hardware);
    } else {
      Paths[Count++] = Hardware;
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  if (EFI_ERROR(Status)) {
    // The unused slots are still NULL, so a partly filled table can be released like a finished
    // one.
    ShellCommandConsistMapUninit(Paths);
    return Status;
  }
  // Positions come from this order and not from the order in which the firmware returned the
  // handles. Only the Count used slots are sorted, which keeps the terminator last.
  QuickSortBuffer(Paths, Count, sizeof(*Paths), CompareDevicePathsAsText);
  *Table = Paths;
  return EFI_SUCCESS;
}

VOID EFIAPI ShellCommandConsistMapUninit(EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Table == NULL) {
    return;
  }
  for (UINTN Index = 0; Table[Index] != NULL; Index++) {
    FreePoolBuffer(Table[Index]);
  }
  FreePoolBuffer(Table);
}

// A SATA port 1 node followed by partition 2, with the hardware path at position 0, gives
// "HD0b2:". NULL stands for invalid input, a path not in the table and lack of memory alike. The
// caller frees the name.
CHAR16 *EFIAPI ShellCommandConsistMapName(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (DevicePath == NULL || Table == NULL || !IsDevicePathValid(DevicePath, 0)) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwarePath(DevicePath);
  if (Hardware == NULL) {
    return NULL;
  }
  UINTN Position = 0;
  while (Table[Position] != NULL && !SamePathText(Table[Position], Hardware)) {
    Position++;
  }
  BOOLEAN Found = Table[Position] != NULL;
  FreePoolBuffer(Hardware);
  if (!Found) {
    return NULL;
  }

  // The position is printed in digits, so the first item after it starts in letters to keep the
  // two apart.
  CONSIST_NAME_ITEM Item = {Position, MTDTypeUnknown, {NULL, 0}, FALSE};
  // Gives Csd a buffer at once, so the %s below has a string to print even when no node adds an
  // item.
  EFI_STATUS Status = ConsistAppendFormat(&Item.Csd, u"");
  if (!EFI_ERROR(Status)) {
    Status = ConsistNodeInfo(DevicePath, &Item);
  }
  CONSIST_TEXT Name = {NULL, 0};
  if (!EFI_ERROR(Status)) {
    Status = ConsistAppendFormat(&Name, u"%s%ld%s:", MediaPrefix(Item.Mtd), static_cast<UINT64>(Item.Hi), Item.Csd.Str);
  }
  if (Item.Csd.Str != NULL) {
    FreePoolBuffer(Item.Csd.Str);
  }
  if (EFI_ERROR(Status)) {
    if (Name.Str != NULL) {
      FreePoolBuffer(Name.Str);
    }
    return NULL;
  }
  return Name.Str;
}
