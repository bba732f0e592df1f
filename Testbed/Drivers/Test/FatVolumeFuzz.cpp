// The FAT stand-in's reading of arbitrary disk images (a downloaded image is outside input):
// mounting, every directory listed down to a few levels, every file read whole and walked to
// by name, "." and ".." included. Whatever the image holds, reads stay inside the device.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../FatVolume.h"

namespace {

using namespace testbed::drivers;

struct ImageDisk {
  EFI_BLOCK_IO_PROTOCOL Io = {};  // first
  EFI_BLOCK_IO_MEDIA Media = {};
  std::vector<UINT8> Bytes;
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    auto *Self = reinterpret_cast<ImageDisk *>(This);
    if (Size % 512 != 0 || Lba > Self->Media.LastBlock || Size / 512 > Self->Media.LastBlock + 1 - Lba) {
      std::abort();  // the volume asked for blocks outside the device
    }
    std::memcpy(Buffer, Self->Bytes.data() + Lba * 512, Size);
    return EFI_SUCCESS;
  }
};

void Visit(const FatVolume &V, std::vector<FatEntry> &Path, int Depth) {
  std::vector<FatEntry> Entries = FatList(V, Path.empty() ? FatEntry{} : Path.back(), Path.empty());
  for (size_t Index = 0; Index < Entries.size() && Index < 32; Index++) {
    const FatEntry &Entry = Entries[Index];
    std::vector<FatEntry> Found = Path;
    FatWalk(V, Found, Entry.Name);
    if (Entry.Attributes & EFI_FILE_DIRECTORY) {
      if (Depth < 3 && Entry.Name != u"." && Entry.Name != u"..") {
        Path.push_back(Entry);
        Visit(V, Path, Depth + 1);
        Path.pop_back();
      }
      continue;
    }
    std::vector<UINT8> Data(std::min<UINT32>(Entry.Size, 1 << 16));
    UINTN Size = Data.size();
    FatRead(V, Entry, 0, &Size, Data.data());
    if (Size > Data.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ImageDisk Disk;
  Disk.Bytes.assign(Data, Data + Size);
  Disk.Bytes.resize(std::max<size_t>(1024, (Size + 511) / 512 * 512));
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.BlockSize = 512;
  Disk.Media.LastBlock = Disk.Bytes.size() / 512 - 1;
  Disk.Io.Media = &Disk.Media;
  Disk.Io.ReadBlocks = ImageDisk::Read;
  FatVolume Volume;
  Volume.BlockIo = &Disk.Io;
  if (!FatMount(Volume)) return 0;
  std::vector<FatEntry> Path;
  Visit(Volume, Path, 0);
  std::vector<FatEntry> Walked;
  FatWalk(Volume, Walked, u"\\EFI\\BOOT\\..\\.\\BOOT\\BOOTX64.EFI");
  return 0;
}
