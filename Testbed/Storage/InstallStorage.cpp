// Puts the machine's storage on new handles: for each host-directory volume a disk handle (device
// path, block I/O, disk information when the volume names its drive) and a partition handle
// (device path, block I/O, simple file system); for each image file a disk handle; then each bare
// volume on a handle of its own (device path, simple file system). Volumes come first, so their
// positions are the low ones.
#include <cstring>
#include <memory>

#include <Protocol/DevicePath.h>
#include <Testbed/Machine.h>

#include "TestbedStorage.h"

namespace testbed {

namespace {

// Device paths stay installed for the life of the machine.
EFI_DEVICE_PATH_PROTOCOL *KeepPath(const std::vector<UINT8> &Path) {
  static std::vector<std::unique_ptr<UINT8[]>> Kept;
  Kept.emplace_back(new UINT8[Path.size()]);
  std::memcpy(Kept.back().get(), Path.data(), Path.size());
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Kept.back().get());
}

// The path of the Index-th bare volume: VenHw(guid,Index) (one data byte).
std::vector<UINT8> BareVolumePath(UINT8 Index) {
  struct QOR_PACKED {
    VENDOR_DEVICE_PATH Vendor;
    UINT8 Index;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH) + 1, 0}},
             {0x5A1B2C3D, 0x7E4F, 0x4A60, {0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B, 0x7C}}},
            Index,
            {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Path);
  return std::vector<UINT8>(Bytes, Bytes + sizeof(Path));
}

}  // namespace

namespace storage {

EFI_STATUS InstallBareVolumes(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  UINT8 Index = 0;
  for (const FileSystemConfig &Volume : Config.FileSystems) {
    if (!Volume.Bare) {
      continue;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EFI_STATUS Status = CreateVolume(Volume, &FileSystem);
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(Status) ||
        EFI_ERROR(Status = Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid,
                                                                 KeepPath(BareVolumePath(Index++)),
                                                                 &gEfiSimpleFileSystemProtocolGuid, FileSystem,
                                                                 nullptr))) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace storage

EFI_STATUS InstallStorage(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  if (Config.DriverModel) {
    return EFI_SUCCESS;  // the fixture's storage drivers make these handles (and its bare volumes)
  }
  UINT32 Position = 0;
  for (const FileSystemConfig &Volume : Config.FileSystems) {
    if (Volume.Bare) {
      continue;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EFI_STATUS Status = storage::CreateVolume(Volume, &FileSystem);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
    EFI_BLOCK_IO_PROTOCOL *Partition = nullptr;
    UINT32 Signature = storage::VolumeSignature(Volume, Position);
    storage::CreateVolumeDisks(Signature, Volume.HostDirectory, FileSystem, &Disk, &Partition, Volume.Partition,
                               Volume.Removable);
    EFI_DISK_INFO_PROTOCOL *DiskInfo =
        storage::CreateDiskInfo(Config.HostBridgeDeviceId, Position, Volume.Model, Volume.Serial);
    std::vector<UINT8> DiskPath = storage::DiskDevicePath(Config.HostBridgeDeviceId, Position++);
    EFI_HANDLE DiskHandle = nullptr;
    Status = Bs->InstallMultipleProtocolInterfaces(&DiskHandle, &gEfiDevicePathProtocolGuid, KeepPath(DiskPath),
                                                   &gEfiBlockIoProtocolGuid, Disk, nullptr);
    if (!EFI_ERROR(Status) && DiskInfo != nullptr) {
      Status = Bs->InstallProtocolInterface(&DiskHandle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE, DiskInfo);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_HANDLE PartitionHandle = nullptr;
    Status = Bs->InstallMultipleProtocolInterfaces(
        &PartitionHandle, &gEfiDevicePathProtocolGuid, KeepPath(storage::PartitionDevicePath(DiskPath, Signature, Volume.Partition)),
        &gEfiBlockIoProtocolGuid, Partition, &gEfiSimpleFileSystemProtocolGuid, FileSystem, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  for (const DiskConfig &Image : Config.Disks) {
    EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
    EFI_STATUS Status = storage::CreateImageDisk(Image, &Disk);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallMultipleProtocolInterfaces(
        &Handle, &gEfiDevicePathProtocolGuid, KeepPath(storage::DiskDevicePath(Config.HostBridgeDeviceId, Position++)),
        &gEfiBlockIoProtocolGuid, Disk, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return storage::InstallBareVolumes(Config);
}

}  // namespace testbed

