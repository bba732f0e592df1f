// A read-only FAT32 picture of a host directory: what the block I/O of a volume's stand-in
// partition (and of its disk, from the partition's start) reads, so that images with file-system
// drivers of their own (a boot loader reading its configuration) find the volume's files.
// Host code.
#pragma once

#include <Uefi.h>

#include <memory>
#include <string>
#include <vector>

namespace testbed::storage {

class FatView {
 public:
  // HostDirectory: the volume's root, opened when first read; Sectors: the partition's size in
  // 512-byte sectors; HiddenSectors: its start on the disk.
  FatView(std::string HostDirectory, std::u16string Label, UINT32 Serial, UINT64 Sectors, UINT64 HiddenSectors);
  ~FatView();
  // Sector: partition-relative. The directory is taken when first read and not again: files that
  // change later keep their first size (their bytes are read when asked for).
  void Read(UINT64 Sector, UINT8 *Out);

  struct Node;

 private:
  void Build();
  void BuildSector(UINT64 Sector, UINT8 *Out);
  void ReadFileSector(Node &File, UINT64 Offset, UINT8 *Out);

  std::string Root;
  std::u16string Label;
  UINT32 Serial;
  UINT64 Sectors, HiddenSectors;
  UINT32 FatSectors = 0;
  UINT32 ClusterCount = 0;  // data clusters the partition holds
  bool Built = false;
  std::vector<std::unique_ptr<Node>> Nodes;  // Nodes[0] is the root directory
  std::vector<UINT32> Fat;                   // entries 0 .. last cluster in use
  std::vector<UINT32> Owner;                 // node of each cluster from 2
  int RootFd = -1;
  Node *OpenNode = nullptr;  // the file whose descriptor is open
  int OpenFd = -1;
};

}  // namespace testbed::storage
