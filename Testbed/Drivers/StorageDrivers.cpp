// The storage stand-ins: the controller driver makes the disk handles at its ports, the
// partition driver the partition handle of each volume's disk, and the file-system driver puts
// the volume's simple file system on that partition. Device paths, map names and consistent
// names are those the storage part gives its handles without the driver model.
#include <algorithm>

#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/PciHostBridge.h>

#include "../Storage/TestbedStorage.h"
#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Models storage as a list of units that three drivers turn into handles one layer at a time.
// PrepareStorage or AddStorageUnit fills the list first. The controller driver then publishes the
// disks whose paths lie below its own, the partition driver adds a child handle for a volume's
// disk, and the file-system driver installs the volume on that same partition handle. The drivers
// recognise their objects by comparing protocol pointers and handles with the units, and the
// handles stored in a unit tell which layers are up.
struct StorageUnit {
  // These bytes serve comparison and building further paths; the kept pointers below are what is
  // installed on the handles.
  PathBytes DiskPath, PartitionPath;
  EFI_DEVICE_PATH_PROTOCOL *DiskPathKept = nullptr, *PartitionPathKept = nullptr;
  EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
  EFI_DISK_INFO_PROTOCOL *DiskInfo = nullptr;          // volumes that name their drive
  EFI_BLOCK_IO_PROTOCOL *Partition = nullptr;          // volumes only
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;  // volumes only
  // Null means that the handle does not exist at the moment. Start fills these in and a successful
  // Stop clears them, which lets the unit be started again.
  EFI_HANDLE DiskHandle = nullptr, PartitionHandle = nullptr;
};

struct StorageState {
  // Pointers to units are good until the vector grows or is cleared, so the callbacks look their
  // unit up afresh on each call.
  std::vector<StorageUnit> Units;
};

StorageState &State() {
  static StorageState Instance;
  return Instance;
}

// Finds a unit by the identity of its disk or partition block I/O. The null check is needed
// because an image disk has a null Partition, which a null argument would otherwise match.
StorageUnit *UnitWith(EFI_BLOCK_IO_PROTOCOL *BlockIo, bool Partition) {
  for (StorageUnit &Unit : State().Units) {
    if (BlockIo != nullptr && (Partition ? Unit.Partition : Unit.Disk) == BlockIo) {
      return &Unit;
    }
  }
  return nullptr;
}

// Matches either handle of a unit, so a caller that needs one kind has to compare that handle
// itself afterwards. Null is refused because units that are not started hold null handles.
StorageUnit *UnitOnHandle(EFI_HANDLE Handle) {
  for (StorageUnit &Unit : State().Units) {
    if (Handle != nullptr && (Unit.DiskHandle == Handle || Unit.PartitionHandle == Handle)) {
      return &Unit;
    }
  }
  return nullptr;
}

// ---- Storage controller: disks at its ports ----

EFI_STATUS EFIAPI ControllerSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  // Opening by driver doubles as the test for whether the controller is still free; if it is not,
  // the error goes straight back.
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The top byte of the 24-bit class code is the base class, and 0x01 is mass storage: 0x010601 >>
  // 16 is 0x01.
  bool MassStorage = (PciClassCode(PciIo) >> 16) == 0x01;
  // Supported must leave the controller as it found it, and Start could not claim the protocol
  // while this opening remained.
  CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
  PathBytes Path = HandlePath(Controller);
  // A mass-storage controller with no configured disk below it is declined.
  bool HasDisks = std::any_of(State().Units.begin(), State().Units.end(),
                              [&](const StorageUnit &Unit) { return IsChildPath(Path, Unit.DiskPath); });
  return MassStorage && HasDisks ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ControllerStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // This opening is kept while the driver manages the controller; the Stop call without children
  // closes it.
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, nullptr, This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PathBytes Path = HandlePath(Controller);
  for (StorageUnit &Unit : State().Units) {
    // Units of other controllers are passed over, and so are disks that already have a handle,
    // which would otherwise be published twice.
    if (!IsChildPath(Path, Unit.DiskPath) || Unit.DiskHandle != nullptr) {
      continue;
    }
    EFI_HANDLE Handle = nullptr;
    Status = BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Unit.DiskPathKept,
                                                               &gEfiBlockIoProtocolGuid, Unit.Disk, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Disk info is optional, so it is added separately and ControllerStop has to remove it
    // separately too.
    if (Unit.DiskInfo != nullptr) {
      BootServices()->InstallProtocolInterface(&Handle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE, Unit.DiskInfo);
    }
    Unit.DiskHandle = Handle;
    // The link names the disk as a child of the controller, so disconnecting the controller
    // reaches it.
    OpenByChild(Controller, gEfiPciIoProtocolGuid, Handle, This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                 EFI_HANDLE *Children) {
  // The firmware stops a bus driver in two stages: first with the child handles, then with a Count
  // of 0 to release the controller itself. The claim on PCI I/O therefore survives the first
  // stage.
  if (Count == 0) {
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    StorageUnit *Unit = UnitOnHandle(Children[Index]);
    // UnitOnHandle also finds partition handles, which are not this driver's children.
    if (Unit == nullptr || Unit->DiskHandle != Children[Index]) {
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    // Start's steps are undone in reverse: the child link, then the disk info, then the path and
    // block I/O.
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This, Unit->DiskHandle);
    if (Unit->DiskInfo != nullptr) {
      BootServices()->UninstallProtocolInterface(Unit->DiskHandle, &gEfiDiskInfoProtocolGuid, Unit->DiskInfo);
    }
    EFI_STATUS Status = BootServices()->UninstallMultipleProtocolInterfaces(
        Unit->DiskHandle, &gEfiDevicePathProtocolGuid, Unit->DiskPathKept, &gEfiBlockIoProtocolGuid, Unit->Disk,
        nullptr);
    // The uninstall is refused when, for example, a driver will not let go of the block I/O.
    // UninstallMultipleProtocolInterfaces puts its own protocols back, so just the disk info and
    // the child link have to be restored here. The unit keeps its handle, and the loop goes on
    // with the other children.
    if (EFI_ERROR(Status)) {
      if (Unit->DiskInfo != nullptr) {
        BootServices()->InstallProtocolInterface(&Unit->DiskHandle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 Unit->DiskInfo);
      }
      OpenByChild(Controller, gEfiPciIoProtocolGuid, Unit->DiskHandle, This);
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    Unit->DiskHandle = nullptr;
  }
  return Result;
}

const CHAR16 *ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // Without a child the question is about the controller; with one, the name is given just for a
  // disk handle that belongs to a unit.
  if (Child == nullptr) {
    return u"Testbed Storage Controller";
  }
  StorageUnit *Unit = UnitOnHandle(Child);
  return Unit != nullptr && Unit->DiskHandle == Child ? u"Testbed Disk" : nullptr;
}

// ---- Partition driver: the one partition of a volume's disk ----

EFI_STATUS EFIAPI PartitionSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  // BlockIo is just compared here, so using it after the close is fine. The search covers whole
  // disks, so a partition's own block I/O is not found and no partition is made inside a
  // partition. Image disks are found but have no Partition.
  StorageUnit *Unit = UnitWith(BlockIo, false);
  return Unit != nullptr && Unit->Partition != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PartitionStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The unit is looked up again because Supported keeps nothing for Start.
  StorageUnit *Unit = UnitWith(BlockIo, false);
  if (Unit == nullptr || Unit->Partition == nullptr) {
    // Failures from here to the installation give the claim back, or the disk would stay blocked
    // for other drivers.
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle = nullptr;
  Status = BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid,
                                                             Unit->PartitionPathKept, &gEfiBlockIoProtocolGuid,
                                                             Unit->Partition, nullptr);
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
    return Status;
  }
  // The handle is stored before the child link is made, since PartitionStop and PartitionName
  // recognise the partition by it.
  Unit->PartitionHandle = Handle;
  return OpenByChild(Controller, gEfiBlockIoProtocolGuid, Handle, This);
}

EFI_STATUS EFIAPI PartitionStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children) {
  // As in ControllerStop, the claim on the disk is released by the later call that names no
  // children.
  if (Count == 0) {
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    StorageUnit *Unit = UnitOnHandle(Children[Index]);
    if (Unit == nullptr || Unit->PartitionHandle != Children[Index]) {
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This, Unit->PartitionHandle);
    EFI_STATUS Status = BootServices()->UninstallMultipleProtocolInterfaces(
        Unit->PartitionHandle, &gEfiDevicePathProtocolGuid, Unit->PartitionPathKept, &gEfiBlockIoProtocolGuid,
        Unit->Partition, nullptr);
    // A refused uninstall leaves the partition in place, so the child link is opened again and the
    // handle stays recorded. A later Stop can then find it.
    if (EFI_ERROR(Status)) {
      OpenByChild(Controller, gEfiBlockIoProtocolGuid, Unit->PartitionHandle, This);
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    Unit->PartitionHandle = nullptr;
  }
  return Result;
}

const CHAR16 *PartitionName(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // With a null Child nothing is found, so this driver offers no name for the disk itself and the
  // name protocols report EFI_UNSUPPORTED.
  StorageUnit *Unit = UnitOnHandle(Child);
  return Unit != nullptr && Unit->PartitionHandle == Child ? u"Testbed Partition 1" : nullptr;
}

// ---- File-system driver: the volume on its partition ----

EFI_STATUS EFIAPI FileSystemSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  // Here the search covers partitions, so a whole disk is declined although it carries block I/O
  // as well.
  return UnitWith(BlockIo, true) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileSystemStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  StorageUnit *Unit = UnitWith(BlockIo, true);
  // The file system joins the partition's existing handle, so no child handle arises. A missing
  // unit and a failed installation share the cleanup below, which gives the claim back.
  Status = Unit == nullptr ? EFI_UNSUPPORTED
                           : BootServices()->InstallProtocolInterface(&Controller, &gEfiSimpleFileSystemProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, Unit->FileSystem);
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  }
  return Status;
}

EFI_STATUS EFIAPI FileSystemStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                 EFI_HANDLE *Children) {
  // The unit is found through the handle because Stop has no block I/O pointer at hand. Count and
  // Children play no part, as this driver creates no children.
  StorageUnit *Unit = UnitOnHandle(Controller);
  if (Unit == nullptr || Unit->FileSystem == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status =
      BootServices()->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, Unit->FileSystem);
  // If the file system cannot be removed, the claim on block I/O is kept, so the driver still
  // counts as managing the partition.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiBlockIoProtocolGuid, This);
  return EFI_SUCCESS;
}

const CHAR16 *FileSystemName(EFI_HANDLE Controller, EFI_HANDLE Child) {
  StorageUnit *Unit = UnitOnHandle(Controller);
  // A name is given for the partition handle itself; a non-null Child gets none because this
  // driver has no children.
  return Child == nullptr && Unit != nullptr && Unit->PartitionHandle == Controller ? u"Testbed Host Directory Volume"
                                                                                     : nullptr;
}

}  // namespace

// The initialisers go by position: name, file GUID, binding version, the three binding calls and
// the naming callback. Installed records keep a pointer to the description, so it needs static
// lifetime.
const StandInDriver kStorageControllerDriver = {
    u"Testbed Storage Controller Driver", {0x8F0E2B71, 0x1C5D, 0x4A93, {0xB6, 0x0F, 0x4E, 0x22, 0x9A, 0x7C, 0x3D, 0x18}},
    0x10, ControllerSupported, ControllerStart, ControllerStop, ControllerName,
};
const StandInDriver kPartitionDriver = {
    u"Testbed Partition Driver", {0x2D6B4F90, 0xA3E1, 0x4C57, {0x91, 0x3A, 0x6C, 0x08, 0xE4, 0x5B, 0x27, 0xD1}},
    0x10, PartitionSupported, PartitionStart, PartitionStop, PartitionName,
};
const StandInDriver kFileSystemDriver = {
    u"Testbed Host Directory File System Driver",
    {0x6E93C1A4, 0x58F2, 0x4B0E, {0x87, 0xD4, 0x1F, 0x6A, 0x30, 0xC9, 0x5E, 0x42}},
    0x10, FileSystemSupported, FileSystemStart, FileSystemStop, FileSystemName,
};

EFI_STATUS PrepareStorage(const MachineConfig &Config) {
  StorageState &S = State();
  S.Units.clear();
  // Positions number the disks across both loops, volumes first and images after them. Bare
  // volumes use none: two normal volumes with a bare one between them take 0 and 1, and the first
  // image takes 2.
  UINT32 Position = 0;
  for (const FileSystemConfig &Volume : Config.FileSystems) {
    if (Volume.Bare) {
      continue;  // no disk: InstallDriverModel puts it on a handle of its own
    }
    StorageUnit Unit;
    EFI_STATUS Status = storage::CreateVolume(Volume, &Unit.FileSystem);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The signature, disk info and disk path of one volume must see the same Position, so it is
    // advanced in the last of these uses.
    UINT32 Signature = storage::VolumeSignature(Volume, Position);
    storage::CreateVolumeDisks(Signature, Volume.HostDirectory, Unit.FileSystem, &Unit.Disk, &Unit.Partition,
                               Volume.Partition, Volume.Removable);
    Unit.DiskInfo = storage::CreateDiskInfo(Config.HostBridgeDeviceId, Position, Volume.Model, Volume.Serial);
    Unit.DiskPath = storage::DiskDevicePath(Config.HostBridgeDeviceId, Position++);
    Unit.PartitionPath = storage::PartitionDevicePath(Unit.DiskPath, Signature, Volume.Partition);
    S.Units.push_back(Unit);
  }
  for (const DiskConfig &Image : Config.Disks) {
    // Partition and FileSystem stay null for an image, which is why the partition driver declines
    // it.
    StorageUnit Unit;
    EFI_STATUS Status = storage::CreateImageDisk(Image, &Unit.Disk);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Unit.DiskPath = storage::DiskDevicePath(Config.HostBridgeDeviceId, Position++);
    S.Units.push_back(Unit);
  }
  bool NeedsScsi = false;
  for (StorageUnit &Unit : S.Units) {
    // Paths are kept in a second pass, once all units exist. After an earlier error return the
    // kept pointers are still null, so such units must not be started.
    Unit.DiskPathKept = KeepPath(Unit.DiskPath);
    Unit.PartitionPathKept = Unit.Partition != nullptr ? KeepPath(Unit.PartitionPath) : nullptr;
    // Positions past the chipset controller's ports sit behind Pci(0x3,0x0).
    constexpr size_t kPciNode = sizeof(ACPI_HID_DEVICE_PATH);
    // The path is expected to start with an ACPI node of 12 bytes, followed by the PCI node. Byte
    // 12 is then that node's type, and its device number lies 5 bytes further, at byte 17.
    NeedsScsi = NeedsScsi || (Unit.DiskPath[kPciNode] == HARDWARE_DEVICE_PATH &&
                              Unit.DiskPath[kPciNode + OFFSET_OF(PCI_DEVICE_PATH, Device)] == 3);
  }
  // The function is added once however many disks sit behind it. Without it no controller handle
  // would have a path above those disks, and they would not be published.
  if (NeedsScsi) {
    devices::AddPciFunction(3, 0, 0x1001, 0x010000, 0x00);
  }
  return EFI_SUCCESS;
}

// Adds a volume whose protocols the caller has already created. Both paths are kept here because
// the second pass of PrepareStorage does not cover it, and DiskInfo stays null. The controller has
// to be started after this call for the disk to appear.
void AddStorageUnit(const PathBytes &DiskPath, UINT32 Signature, EFI_BLOCK_IO_PROTOCOL *Disk,
                    EFI_BLOCK_IO_PROTOCOL *Partition, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  StorageUnit Unit;
  Unit.DiskPath = DiskPath;
  Unit.PartitionPath = storage::PartitionDevicePath(DiskPath, Signature);
  Unit.DiskPathKept = KeepPath(Unit.DiskPath);
  Unit.PartitionPathKept = KeepPath(Unit.PartitionPath);
  Unit.Disk = Disk;
  Unit.Partition = Partition;
  Unit.FileSystem = FileSystem;
  State().Units.push_back(Unit);
}

// This forgets the units but uninstalls nothing, so handles made from them must be stopped or
// discarded separately.
void ResetStorage() { State().Units.clear(); }

}  // namespace testbed::drivers
