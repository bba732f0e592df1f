// Finding the HII package list in a loaded image's resource section (PE/COFF resource directory:
// type "HII" by name, then the first name and the first language entry, then the data entry).
#include <Testbed/Hii.h>

#include <cstdint>
#include <cstring>

namespace testbed {

namespace {

constexpr uint32_t kSubdirectory = 0x80000000u;  // entry points to a directory, or names by string
constexpr size_t kDirectoryHeader = 16;
constexpr size_t kDirectoryEntry = 8;
constexpr size_t kDataEntry = 16;
constexpr size_t kResourceDirectoryIndex = 2;

// A byte range every read is checked against.
struct Span {
  const uint8_t *Base;
  size_t Size;
  bool Has(size_t Offset, size_t Length) const { return Offset <= Size && Length <= Size - Offset; }
  uint16_t U16(size_t Offset) const {
    uint16_t v;
    std::memcpy(&v, Base + Offset, 2);
    return v;
  }
  uint32_t U32(size_t Offset) const {
    uint32_t v;
    std::memcpy(&v, Base + Offset, 4);
    return v;
  }
};

// The directory at Offset of the resource section: its entry count, or -1 when it does not fit.
long Entries(const Span &Rsrc, uint32_t Offset) {
  if (!Rsrc.Has(Offset, kDirectoryHeader)) return -1;
  size_t count = size_t{Rsrc.U16(Offset + 12)} + Rsrc.U16(Offset + 14);
  if (!Rsrc.Has(Offset + kDirectoryHeader, count * kDirectoryEntry)) return -1;
  return static_cast<long>(count);
}

bool NameIsHii(const Span &Rsrc, uint32_t Name) {
  if (!(Name & kSubdirectory)) return false;
  uint32_t at = Name & ~kSubdirectory;
  if (!Rsrc.Has(at, 2) || Rsrc.U16(at) != 3 || !Rsrc.Has(at + 2, 6)) return false;
  return Rsrc.U16(at + 2) == u'H' && Rsrc.U16(at + 4) == u'I' && Rsrc.U16(at + 6) == u'I';
}

}  // namespace

EFI_STATUS FindHiiResource(const void *ImageBase, size_t ImageSize, const void **Data, size_t *Size) {
  if (ImageBase == nullptr || Data == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  Span image{static_cast<const uint8_t *>(ImageBase), ImageSize};
  if (!image.Has(0, 0x40) || image.U16(0) != 0x5A4D) return EFI_LOAD_ERROR;
  uint32_t pe = image.U32(0x3C);
  if (!image.Has(pe, 24 + 2) || image.U32(pe) != 0x00004550) return EFI_LOAD_ERROR;
  size_t optional = pe + 24;
  size_t optionalSize = image.U16(pe + 20);
  size_t countAt, dirsAt;
  switch (image.U16(optional)) {
    case 0x20B: countAt = 108, dirsAt = 112; break;  // PE32+
    case 0x10B: countAt = 92, dirsAt = 96; break;    // PE32
    default: return EFI_LOAD_ERROR;
  }
  if (optionalSize < countAt + 4 || !image.Has(optional, optionalSize)) return EFI_LOAD_ERROR;
  uint32_t dirCount = image.U32(optional + countAt);
  size_t dirAt = dirsAt + kResourceDirectoryIndex * 8;
  if (dirCount <= kResourceDirectoryIndex || optionalSize < dirAt + 8) return EFI_NOT_FOUND;
  uint32_t rva = image.U32(optional + dirAt), rsize = image.U32(optional + dirAt + 4);
  if (rva == 0 || rsize == 0) return EFI_NOT_FOUND;
  if (!image.Has(rva, rsize)) return EFI_LOAD_ERROR;
  Span rsrc{image.Base + rva, rsize};

  // Level 1: the type named "HII".
  long n = Entries(rsrc, 0);
  if (n < 0) return EFI_LOAD_ERROR;
  uint32_t next = 0;
  bool found = false;
  for (long i = 0; i < n && !found; i++) {
    size_t e = kDirectoryHeader + i * kDirectoryEntry;
    if (NameIsHii(rsrc, rsrc.U32(e))) {
      next = rsrc.U32(e + 4);
      found = true;
    }
  }
  if (!found) return EFI_NOT_FOUND;
  // Levels 2 and 3: the first name, then its first language.
  for (int level = 2; level <= 3; level++) {
    if (!(next & kSubdirectory)) return EFI_LOAD_ERROR;
    uint32_t dir = next & ~kSubdirectory;
    n = Entries(rsrc, dir);
    if (n <= 0) return n < 0 ? EFI_LOAD_ERROR : EFI_NOT_FOUND;
    next = rsrc.U32(dir + kDirectoryHeader + 4);
  }
  if ((next & kSubdirectory) || !rsrc.Has(next, kDataEntry)) return EFI_LOAD_ERROR;
  uint32_t dataRva = rsrc.U32(next), dataSize = rsrc.U32(next + 4);
  if (dataSize == 0 || !image.Has(dataRva, dataSize)) return EFI_LOAD_ERROR;
  *Data = image.Base + dataRva;
  *Size = dataSize;
  return EFI_SUCCESS;
}

}  // namespace testbed
