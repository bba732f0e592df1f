// The FAT stand-in's reading of a volume (FatVolume.cpp): the boot sector's layout, cluster
// chains bounded by the volume's cluster count, directories with long and 8.3 names and the
// label, path walks and file reads, everything through the device's block I/O. No machine is
// needed, so that a fuzz target takes it alone. Host code.
#pragma once

#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace testbed::drivers {

struct FatEntry {
  std::u16string Name;
  UINT8 Attributes = EFI_FILE_DIRECTORY;
  UINT32 Cluster = 0;  // 0: the root (or an empty file)
  UINT32 Size = 0;
  UINT16 Date = 0, Time = 0, CreateDate = 0, CreateTime = 0, AccessDate = 0;
};

struct FatVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs = {};  // first: the protocol pointer is the record's
  EFI_HANDLE Controller = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;  // nullptr once the driver stopped
  int Bits = 0;                              // 12, 16 or 32
  UINT64 FatStart = 0, RootStart = 0, DataStart = 0;  // byte offsets
  UINT32 RootEntries = 0, RootCluster = 0, ClusterBytes = 0, ClusterCount = 0;
  std::u16string Label;
};

// Reads the boot sector of V.BlockIo's medium and the root's label; false when it holds no FAT
// volume this stand-in reads.
bool FatMount(FatVolume &V);
// The entries of a directory (Root, or Directory), "." and ".." as they stand on the volume.
std::vector<FatEntry> FatList(const FatVolume &V, const FatEntry &Directory, bool Root);
// Walks Name ('\'-separated, a leading '\' from the root) from the directory Path names (from
// the root down; empty: the root), "." and ".." included; Path then names what was found.
EFI_STATUS FatWalk(const FatVolume &V, std::vector<FatEntry> &Path, const std::u16string &Name);
// Up to *Size bytes of File from Position (fewer at its end); *Size the bytes read.
EFI_STATUS FatRead(const FatVolume &V, const FatEntry &File, UINT64 Position, UINTN *Size, UINT8 *Out);

}  // namespace testbed::drivers
