// Hand-written firmware volumes for the early-phase host's tests: an FFS2 volume (erase
// polarity 1, memory mapped) of files with their sections, the header and file checksums as
// the PI specification defines them. A PE32 section built from an image is placed on a 4 KiB
// boundary (a raw pad section before it) and rebased to the address it will run at, since
// early-phase images run in place.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Library/PeCoffLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <PiPei.h>

namespace testvolume {

inline constexpr EFI_GUID kFfs2Guid = {0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}};

struct Section {
  uint8_t Type;
  std::vector<uint8_t> Data;
  bool RunInPlace = false;  // a PE32 image to rebase to where its data lands
};

struct File {
  EFI_GUID Name;
  uint8_t Type;
  std::vector<Section> Sections;
};

inline RETURN_STATUS EFIAPI ReadImage(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer) {
  auto *Image = static_cast<std::vector<uint8_t> *>(Handle);
  if (Offset >= Image->size()) {
    *Size = 0;
    return RETURN_SUCCESS;
  }
  if (*Size > Image->size() - Offset) {
    *Size = Image->size() - Offset;
  }
  std::memcpy(Buffer, Image->data() + Offset, *Size);
  return RETURN_SUCCESS;
}

// The image loaded (laid out as in memory) and relocated to run at RunBase; empty on failure.
inline std::vector<uint8_t> RebasedImage(std::vector<uint8_t> Image, uint64_t RunBase) {
  PE_COFF_IMAGE_CONTEXT Context = {};
  Context.ReadFile = ReadImage;
  Context.ReadHandle = &Image;
  if (RETURN_ERROR(PeCoffGetImageInfo(&Context))) {
    return {};
  }
  // The loader wants its destination on the image's section alignment: a page-aligned spot.
  std::vector<uint8_t> Buffer(Context.TotalSize + 0x1000, 0);
  Context.LoadedBase = (reinterpret_cast<uint64_t>(Buffer.data()) + 0xFFF) & ~0xFFFull;
  Context.RunBase = RunBase;
  if (RETURN_ERROR(PeCoffLoadImage(&Context)) || RETURN_ERROR(PeCoffRelocateImage(&Context))) {
    return {};
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Context.LoadedBase);
  return std::vector<uint8_t>(Bytes, Bytes + Context.TotalSize);
}

inline void PutSection(std::vector<uint8_t> &Out, uint8_t Type, const std::vector<uint8_t> &Data) {
  while (Out.size() % 4 != 0) {
    Out.push_back(0);
  }
  const uint32_t Size = static_cast<uint32_t>(Data.size() + sizeof(EFI_COMMON_SECTION_HEADER));
  Out.insert(Out.end(), {static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8), static_cast<uint8_t>(Size >> 16), Type});
  Out.insert(Out.end(), Data.begin(), Data.end());
}

// The volume, Size bytes, to be placed at Base. Empty when something does not fit.
inline std::vector<uint8_t> Build(uint64_t Base, uint64_t Size, const std::vector<File> &Files) {
  std::vector<uint8_t> Volume(Size, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER Header = {};
  Header.FileSystemGuid = kFfs2Guid;
  Header.FvLength = Size;
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = 0x800 | 0x400;  // erase polarity 1, memory mapped
  Header.HeaderLength = 72;
  Header.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0].NumBlocks = static_cast<UINT32>(Size / 0x1000);
  Header.BlockMap[0].Length = 0x1000;
  std::memcpy(Volume.data(), &Header, sizeof(Header));
  std::memset(Volume.data() + 64, 0, 8);  // the block map's terminator
  uint16_t Sum = 0;
  for (size_t At = 0; At < 72; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Volume[At] | (Volume[At + 1] << 8)));
  }
  uint16_t Checksum = static_cast<uint16_t>(0x10000 - Sum);
  std::memcpy(Volume.data() + OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &Checksum, 2);

  size_t At = 72;
  for (const File &F : Files) {
    At = (At + 7) & ~size_t{7};
    std::vector<uint8_t> Body;  // the sections, as they follow the 24-byte header
    for (const Section &S : F.Sections) {
      if (!S.RunInPlace) {
        PutSection(Body, S.Type, S.Data);
        continue;
      }
      // A raw pad section so that the image's data starts on 4 KiB.
      while (Body.size() % 4 != 0) {
        Body.push_back(0);
      }
      // The pad section (header and data, Pad bytes) starts at SectionAt; the image's section
      // header follows it, and the image 4 bytes later.
      uint64_t SectionAt = Base + At + sizeof(EFI_FFS_FILE_HEADER) + Body.size();
      uint64_t Pad = (0x1000 - (SectionAt + 4) % 0x1000) % 0x1000;
      if (Pad != 0) {
        PutSection(Body, EFI_SECTION_RAW, std::vector<uint8_t>(Pad - 4, 0));
      }
      uint64_t ImageAt = Base + At + sizeof(EFI_FFS_FILE_HEADER) + Body.size() + 4;
      std::vector<uint8_t> Image = RebasedImage(S.Data, ImageAt);
      if (Image.empty()) {
        return {};
      }
      PutSection(Body, S.Type, Image);
    }
    const size_t FileSize = sizeof(EFI_FFS_FILE_HEADER) + Body.size();
    if (At + FileSize > Size || FileSize >= 0x1000000) {
      return {};
    }
    EFI_FFS_FILE_HEADER H = {};
    H.Name = F.Name;
    H.Type = F.Type;
    H.Size[0] = static_cast<uint8_t>(FileSize);
    H.Size[1] = static_cast<uint8_t>(FileSize >> 8);
    H.Size[2] = static_cast<uint8_t>(FileSize >> 16);
    uint8_t HeaderSum = 0;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(&H);
    for (size_t Index = 0; Index < sizeof(H); Index++) {
      HeaderSum = static_cast<uint8_t>(HeaderSum + Bytes[Index]);
    }
    H.IntegrityCheck.Checksum.Header = static_cast<uint8_t>(0x100 - HeaderSum);
    H.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
    H.State = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
    std::memcpy(Volume.data() + At, &H, sizeof(H));
    std::memcpy(Volume.data() + At + sizeof(H), Body.data(), Body.size());
    At += FileSize;
  }
  return Volume;
}

inline std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  if (std::FILE *In = std::fopen(Path.c_str(), "rb")) {
    uint8_t Buffer[65536];
    size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof(Buffer), In)) > 0) {
      Bytes.insert(Bytes.end(), Buffer, Buffer + Got);
    }
    std::fclose(In);
  }
  return Bytes;
}

}  // namespace testvolume
