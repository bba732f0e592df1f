// Compression and GUID-defined sections in 8-aligned host buffers, for the tests of the
// decompression and extraction PPIs.
#pragma once

#include <PiPei.h>

#include <cstring>
#include <vector>

namespace sections {

// A section's bytes in storage aligned for its headers.
struct Bytes {
  std::vector<uint64_t> Storage;
  size_t Size = 0;
  uint8_t *Data() { return reinterpret_cast<uint8_t *>(Storage.data()); }
  template <typename T>
  const T *As() { return reinterpret_cast<const T *>(Storage.data()); }
};

inline void PutSize(uint8_t *Header, uint32_t Size) {
  Header[0] = uint8_t(Size), Header[1] = uint8_t(Size >> 8), Header[2] = uint8_t(Size >> 16);
}

// A compression section of CompressionType over Data, stating UncompressedLength; Large uses the
// extended header (size 0xFFFFFF, then the u32 size).
inline Bytes Compression(uint8_t CompressionType, uint32_t UncompressedLength, const std::vector<uint8_t> &Data,
                         bool Large = false) {
  size_t Header = Large ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  Bytes S;
  S.Size = Header + Data.size();
  S.Storage.assign(S.Size / 8 + 1, 0);
  uint8_t *P = S.Data();
  if (Large) {
    PutSize(P, 0xFFFFFF);
    uint32_t Size = uint32_t(S.Size);
    std::memcpy(P + 4, &Size, 4);
  } else {
    PutSize(P, uint32_t(S.Size));
  }
  P[3] = EFI_SECTION_COMPRESSION;
  std::memcpy(P + Header - 5, &UncompressedLength, 4);
  P[Header - 1] = CompressionType;
  std::memcpy(P + Header, Data.data(), Data.size());
  return S;
}

// A GUID-defined section named Guid with Attributes and Data after its 24-byte header.
inline Bytes GuidDefined(const EFI_GUID &Guid, uint16_t Attributes, const std::vector<uint8_t> &Data) {
  Bytes S;
  S.Size = sizeof(EFI_GUID_DEFINED_SECTION) + Data.size();
  S.Storage.assign(S.Size / 8 + 1, 0);
  auto *Header = reinterpret_cast<EFI_GUID_DEFINED_SECTION *>(S.Data());
  PutSize(S.Data(), uint32_t(S.Size));
  Header->CommonHeader.Type = EFI_SECTION_GUID_DEFINED;
  Header->SectionDefinitionGuid = Guid;
  Header->DataOffset = sizeof(EFI_GUID_DEFINED_SECTION);
  Header->Attributes = Attributes;
  std::memcpy(S.Data() + sizeof(EFI_GUID_DEFINED_SECTION), Data.data(), Data.size());
  return S;
}

}  // namespace sections
