// The testbed's storage: simple file systems over host directories and block devices over image
// files or standing in for a volume's disk, with the device paths they are installed under.
// Tests create and call them directly; InstallStorage puts them on the machine. Host code.
#pragma once

#include <string>
#include <vector>

#include <Testbed/MachineConfig.h>
#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/SimpleFileSystem.h>

namespace testbed::storage {

// A volume over Config.HostDirectory; EFI_NOT_FOUND when that is no directory.
EFI_STATUS CreateVolume(const FileSystemConfig &Config, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem);
// Closes the files still open and frees the volume.
void DestroyVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);

// A block device over a raw image file (512-byte blocks; a partial last block is not used).
EFI_STATUS CreateImageDisk(const DiskConfig &Config, EFI_BLOCK_IO_PROTOCOL **BlockIo);
// The disk and partition a host-directory volume appears on: a read-only disk whose block 0 holds
// an MBR with one partition (the HD node's start, size and signature), the partition reading as a
// FAT32 picture of the volume's directory (taken when first read; zeros without a volume). Their
// sizes do not depend on the host, so device paths stay the same between runs.
// HostDirectory empty: the partition reads as zeros; the label is FileSystem's, when given.
// PartitionNumber (1-4) is the MBR entry that holds it; a removable volume's disk and partition
// report removable media.
void CreateVolumeDisks(UINT32 Signature, const std::string &HostDirectory, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem,
                       EFI_BLOCK_IO_PROTOCOL **Disk, EFI_BLOCK_IO_PROTOCOL **Partition, UINT32 PartitionNumber = 1,
                       bool Removable = false);
// The disk information of the drive at a position of the machine's storage controller, named by
// Model (and Serial): ATA identify data on the IDE (i440FX-like) or AHCI (Q35-like) ports, SCSI
// inquiry data past them (vendor the model's first 8 characters, product the next 16). nullptr
// when Model is empty: the drive gives none.
EFI_DISK_INFO_PROTOCOL *CreateDiskInfo(UINT16 HostBridgeDeviceId, UINT32 Position, const std::string &Model,
                                       const std::string &Serial);
void DestroyDiskInfo(EFI_DISK_INFO_PROTOCOL *DiskInfo);
// The bare volumes of the machine (FileSystemConfig::Bare), each on a handle of its own with the
// path VenHw(5A1B2C3D-7E4F-4A60-9B1C-2D3E4F5A6B7C,NN), NN counting them from 00.
EFI_STATUS InstallBareVolumes(const MachineConfig &Config);
void DestroyBlockDevice(EFI_BLOCK_IO_PROTOCOL *BlockIo);

constexpr UINT64 kVolumePartitionStart = 0x800;
constexpr UINT64 kVolumePartitionBlocks = 0x1FF800;  // a 1 GiB disk less the first 1 MiB
constexpr UINT32 kBlockSize = 512;

// Device paths (with their end node) of the disk at a position of the machine's storage
// controller: PciRoot(0x0)/Pci(0x1,0x1)/Ata(...) for the i440FX-like host bridge,
// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(...,0x0,0x0) for the Q35-like one; positions past the
// controller's ports sit on a SCSI controller at Pci(0x3,0x0). The partition path adds
// HD(number,MBR,signature,start,size).
std::vector<UINT8> DiskDevicePath(UINT16 HostBridgeDeviceId, UINT32 Position);
std::vector<UINT8> PartitionDevicePath(const std::vector<UINT8> &Disk, UINT32 Signature, UINT32 PartitionNumber = 1);
// The volume's MBR signature: the one it names, else one fixed by its position.
UINT32 VolumeSignature(UINT32 Position);
UINT32 VolumeSignature(const FileSystemConfig &Volume, UINT32 Position);

}  // namespace testbed::storage
