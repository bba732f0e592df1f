// Device paths of the disks and partitions, in the shapes real controllers give them, so that
// the shell's consistent names (HD0a1:, ...) and the boot manager's matching work on them.
#include <cstring>

#include <Protocol/DevicePath.h>

#include "TestbedStorage.h"

namespace testbed::storage {

namespace {

constexpr UINT16 kQ35HostBridge = 0x29C0;

template <typename Node> void AppendNode(std::vector<UINT8> &Path, Node Record, UINT8 Type, UINT8 SubType) {
  Record.Header.Type = Type;
  Record.Header.SubType = SubType;
  Record.Header.Length[0] = static_cast<UINT8>(sizeof(Node));
  Record.Header.Length[1] = static_cast<UINT8>(sizeof(Node) >> 8);
  auto *Bytes = reinterpret_cast<const UINT8 *>(&Record);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
}

void AppendEnd(std::vector<UINT8> &Path) {
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
}

}  // namespace

std::vector<UINT8> DiskDevicePath(UINT16 HostBridgeDeviceId, UINT32 Position) {
  std::vector<UINT8> Path;
  AppendNode(Path, ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0}, ACPI_DEVICE_PATH, ACPI_DP);
  bool Q35 = HostBridgeDeviceId == kQ35HostBridge;
  UINT32 Ports = Q35 ? 6 : 4;  // AHCI ports, or the IDE channels' master and slave
  if (Position >= Ports) {
    AppendNode(Path, PCI_DEVICE_PATH{{}, 0x0, 0x3}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
    AppendNode(Path, SCSI_DEVICE_PATH{{}, static_cast<UINT16>(Position - Ports), 0}, MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
  } else if (Q35) {
    AppendNode(Path, PCI_DEVICE_PATH{{}, 0x2, 0x1F}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
    AppendNode(Path, SATA_DEVICE_PATH{{}, static_cast<UINT16>(Position), 0, 0}, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  } else {
    AppendNode(Path, PCI_DEVICE_PATH{{}, 0x1, 0x1}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
    AppendNode(Path, ATAPI_DEVICE_PATH{{}, static_cast<UINT8>(Position / 2), static_cast<UINT8>(Position % 2), 0},
               MESSAGING_DEVICE_PATH, MSG_ATAPI_DP);
  }
  AppendEnd(Path);
  return Path;
}

std::vector<UINT8> PartitionDevicePath(const std::vector<UINT8> &Disk, UINT32 Signature, UINT32 PartitionNumber) {
  std::vector<UINT8> Path(Disk.begin(), Disk.end() - END_DEVICE_PATH_LENGTH);
  HARDDRIVE_DEVICE_PATH Partition = {};
  Partition.PartitionNumber = PartitionNumber;
  Partition.PartitionStart = kVolumePartitionStart;
  Partition.PartitionSize = kVolumePartitionBlocks;
  std::memcpy(Partition.Signature, &Signature, sizeof(Signature));
  Partition.MBRType = MBR_TYPE_PCAT;
  Partition.SignatureType = SIGNATURE_TYPE_MBR;
  AppendNode(Path, Partition, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  AppendEnd(Path);
  return Path;
}

// Fixed per position, so the same machine shows the same HD nodes on every run.
UINT32 VolumeSignature(UINT32 Position) { return 0x51AE0001u + Position; }

UINT32 VolumeSignature(const FileSystemConfig &Volume, UINT32 Position) {
  return Volume.Signature != 0 ? Volume.Signature : VolumeSignature(Position);
}

}  // namespace testbed::storage
