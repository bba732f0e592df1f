/*
 * Reads the headers of PE32+ images, moves images to another base address and turns them into the
 * shorter TE form. Header reading comes first: it checks that the fields lie inside the file and
 * fills the info structure on which the later steps rely. Both kinds of rebasing share one routine
 * for relocations and differ in how a relative address becomes a file offset. The new base goes
 * into the header last, once the relocations have succeeded. Bytes are changed in place, so after
 * a failed rebase the image may be partly altered and should be dropped.
 */
#include "PeImage.h"

#include <cstring>

namespace qor::fvbuild {
namespace {

constexpr uint16_t kDosSignature = 0x5A4D;   // "MZ"
constexpr uint32_t kPeSignature = 0x4550;    // "PE\0\0"
constexpr uint16_t kTeSignature = 0x5A56;    // "VZ"
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr unsigned kDirBaseReloc = 5;
constexpr unsigned kDirDebug = 6;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelHighLow = 3;
constexpr uint16_t kRelDir64 = 10;

// Subtracts after checking offset, so a huge offset or size cannot wrap. With 100 bytes, offset 96
// and size 8 fail because 4 remain.
bool Has(const Bytes &b, uint64_t offset, uint64_t size) { return offset <= b.size() && size <= b.size() - offset; }

// Applies the base relocations at file offset Blocks (Size bytes) by Delta; ToOffset turns a
// relative address into the file offset of the value to fix.
template <typename ToOffset>
bool ApplyRelocations(Bytes &image, uint64_t blocks, uint32_t size, uint64_t delta, ToOffset toOffset,
                      std::string &error) {
  if (!Has(image, blocks, size)) {
    error = "relocation directory outside the file";
    return false;
  }
  uint64_t at = blocks;
  uint64_t end = blocks + size;
  while (at + 8 <= end) {
    uint32_t page = Get32(&image[at]);
    uint32_t blockSize = Get32(&image[at + 4]);
    // A size below 8 cannot cover the block's own header, and a size of 0 would keep the loop on
    // the same block for good.
    if (blockSize < 8 || at + blockSize > end) {
      error = "malformed relocation block";
      return false;
    }
    // Entries are two bytes after the 8-byte header, so a block of 12 bytes holds two.
    for (uint64_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      uint16_t entry = Get16(&image[e]);
      uint16_t type = entry >> 12;
      // The top four bits are the type and the low twelve the place in the page: page 0x1000 with
      // entry 0xA010 gives type 10 at 0x1010.
      uint64_t rva = uint64_t(page) + (entry & 0xFFF);
      // Such entries pad a block and change nothing.
      if (type == kRelAbsolute) continue;
      uint64_t width = type == kRelDir64 ? 8 : 4;
      if (type != kRelDir64 && type != kRelHighLow) {
        error = "relocation type " + std::to_string(type) + " is not supported";
        return false;
      }
      uint64_t offset = 0;
      if (!toOffset(rva, offset) || !Has(image, offset, width)) {
        error = "relocation outside the file";
        return false;
      }
      if (type == kRelDir64) {
        // Unsigned addition wraps, so a move to a lower address works with the same sum.
        Put64(&image[offset], Get64(&image[offset]) + delta);
      } else {
        Put32(&image[offset], uint32_t(Get32(&image[offset]) + delta));
      }
    }
    at += blockSize;
  }
  return true;
}

}  // namespace

bool ReadPeInfo(const Bytes &image, PeInfo &info, std::string &error) {
  info = {};
  if (!Has(image, 0, 64) || Get16(&image[0]) != kDosSignature) {
    error = "not a PE32+ image (no DOS header)";
    return false;
  }
  info.HeaderOffset = Get32(&image[0x3C]);
  uint64_t pe = info.HeaderOffset;
  // 24 bytes are the signature and the 20-byte COFF header read below.
  if (!Has(image, pe, 24) || Get32(&image[pe]) != kPeSignature) {
    error = "not a PE32+ image (no PE signature)";
    return false;
  }
  uint64_t coff = pe + 4;
  info.Machine = Get16(&image[coff]);
  info.NumberOfSections = Get16(&image[coff + 2]);
  uint16_t optionalSize = Get16(&image[coff + 16]);
  info.Characteristics = Get16(&image[coff + 18]);
  uint64_t opt = coff + 20;
  // 112 bytes are the fixed part of a PE32+ optional header, so the reads up to opt + 108 stay
  // inside it.
  if (optionalSize < 112 || !Has(image, opt, optionalSize) || Get16(&image[opt]) != kPe32PlusMagic) {
    error = "not a PE32+ image (optional header)";
    return false;
  }
  info.EntryRva = Get32(&image[opt + 16]);
  info.BaseOfCode = Get32(&image[opt + 20]);
  info.ImageBase = Get64(&image[opt + 24]);
  info.SectionAlignment = Get32(&image[opt + 32]);
  info.FileAlignment = Get32(&image[opt + 36]);
  info.SizeOfImage = Get32(&image[opt + 56]);
  info.Subsystem = Get16(&image[opt + 68]);
  uint32_t directories = Get32(&image[opt + 108]);
  auto directory = [&](unsigned index, uint32_t &rva, uint32_t &size) {
    uint64_t at = opt + 112 + uint64_t(index) * 8;
    // The entry must be within both the declared count and the header's size: index 5 starts at
    // 152 and needs 160 bytes. Otherwise rva and size keep the zeros set at the start.
    if (index < directories && at + 8 <= opt + optionalSize) {
      rva = Get32(&image[at]);
      size = Get32(&image[at + 4]);
    }
  };
  directory(kDirBaseReloc, info.RelocationRva, info.RelocationSize);
  directory(kDirDebug, info.DebugRva, info.DebugSize);
  info.SectionTableOffset = uint32_t(opt + optionalSize);
  if (!Has(image, info.SectionTableOffset, uint64_t(info.NumberOfSections) * kSectionHeaderSize)) {
    error = "section table outside the file";
    return false;
  }
  // An empty relocation directory counts as stripped, since it gives a rebase nothing to work
  // with.
  info.RelocationsStripped = (info.Characteristics & kRelocsStripped) != 0 || info.RelocationSize == 0;
  return true;
}

// Tells whether a relative address equals its file offset in the sections. info must come from a
// successful ReadPeInfo on the same image, which has checked that the section table is in range.
bool MapsInPlace(const Bytes &image, const PeInfo &info, std::string &error) {
  if (info.SectionAlignment != info.FileAlignment) {
    error = "section alignment " + std::to_string(info.SectionAlignment) + " differs from file alignment " +
            std::to_string(info.FileAlignment);
    return false;
  }
  for (unsigned i = 0; i < info.NumberOfSections; i++) {
    const uint8_t *s = &image[info.SectionTableOffset + i * kSectionHeaderSize];
    uint32_t virtualSize = Get32(s + 8), address = Get32(s + 12), rawSize = Get32(s + 16), raw = Get32(s + 20);
    // Raw data shorter than the virtual size would leave a tail that the file does not contain.
    if (raw != address || rawSize < virtualSize || !Has(image, raw, rawSize)) {
      // A section name may fill its 8 bytes without a null; the ninth byte ends it.
      char name[9] = {};
      memcpy(name, s, 8);
      error = std::string("section ") + name + " is not stored at its own address";
      return false;
    }
  }
  return true;
}

bool RebasePe(Bytes &image, uint64_t newBase, std::string &error) {
  PeInfo info;
  if (!ReadPeInfo(image, info, error) || !MapsInPlace(image, info, error)) return false;
  // Wraps when the base moves down: from 0x400000 to 0x300000 it is 2 to the power 64 minus
  // 0x100000.
  uint64_t delta = newBase - info.ImageBase;
  // An image already at newBase needs no relocations, so stripped ones are no obstacle.
  if (delta != 0) {
    if (info.RelocationsStripped) {
      error = "cannot be rebased: its relocations are stripped";
      return false;
    }
    // MapsInPlace has succeeded, so the relative address serves as the offset; ApplyRelocations
    // still checks it against the file size.
    auto same = [](uint64_t rva, uint64_t &offset) {
      offset = rva;
      return true;
    };
    if (!ApplyRelocations(image, info.RelocationRva, info.RelocationSize, delta, same, error)) return false;
  }
  // Past the 4-byte signature and the 20-byte COFF header, ImageBase is at 24 in the optional
  // header.
  Put64(&image[info.HeaderOffset + 4 + 20 + 24], newBase);
  return true;
}

bool ConvertToTe(const Bytes &pe, Bytes &te, std::string &error) {
  PeInfo info;
  if (!ReadPeInfo(pe, info, error)) return false;
  // The TE header stores the stripped size in 16 bits and the section count and subsystem in 8
  // each, so larger values cannot be represented.
  if (info.SectionTableOffset < kTeHeaderSize || info.SectionTableOffset > 0xFFFF || info.NumberOfSections > 0xFF ||
      info.Subsystem > 0xFF) {
    error = "cannot be made a TE image (headers too large or too many sections)";
    return false;
  }
  // te is overwritten before pe is copied, so the two must be different objects.
  te.assign(kTeHeaderSize, 0);
  uint8_t *h = te.data();
  Put16(h + 0, kTeSignature);
  Put16(h + 2, info.Machine);
  h[4] = uint8_t(info.NumberOfSections);
  h[5] = uint8_t(info.Subsystem);
  Put16(h + 6, uint16_t(info.SectionTableOffset));
  Put32(h + 8, info.EntryRva);
  Put32(h + 12, info.BaseOfCode);
  Put64(h + 16, info.ImageBase);
  // Otherwise both fields stay zero, which is how ReadTeInfo recognises stripped relocations.
  if (!info.RelocationsStripped) {
    Put32(h + 24, info.RelocationRva);
    Put32(h + 28, info.RelocationSize);
  }
  Put32(h + 32, info.DebugRva);
  Put32(h + 36, info.DebugSize);
  // Copies from the section table on. Relative addresses are not adjusted and still count from the
  // start of the PE file.
  te.insert(te.end(), pe.begin() + info.SectionTableOffset, pe.end());
  return true;
}

bool ReadTeInfo(const Bytes &te, TeInfo &info, std::string &error) {
  if (!Has(te, 0, kTeHeaderSize) || Get16(&te[0]) != kTeSignature) {
    error = "not a TE image";
    return false;
  }
  info.StrippedSize = Get16(&te[6]);
  info.EntryRva = Get32(&te[8]);
  info.ImageBase = Get64(&te[16]);
  info.RelocationsStripped = Get32(&te[24]) == 0 && Get32(&te[28]) == 0;
  return true;
}

bool RebaseTe(Bytes &te, uint64_t headerAddress, std::string &error) {
  TeInfo info;
  if (!ReadTeInfo(te, info, error)) return false;
  // Chosen so that base plus relative address hits the byte in the TE. With the header at 0x100000
  // and 0x188 bytes stripped, the base is 0xFFEA0; address 0x1000 then falls at 0x100EA0, which is
  // TE offset 0xEA0. This needs sections stored at their own addresses, as MapsInPlace tests.
  uint64_t newBase = headerAddress + kTeHeaderSize - info.StrippedSize;
  uint64_t delta = newBase - info.ImageBase;
  if (delta != 0) {
    if (info.RelocationsStripped) {
      error = "cannot be rebased: its relocations are stripped";
      return false;
    }
    // A relative address lies StrippedSize - 40 bytes further into the PE file than into the TE.
    auto toOffset = [&](uint64_t rva, uint64_t &offset) {
      // Such an address lies in the headers that were dropped, and the subtraction below would
      // wrap.
      if (rva < info.StrippedSize) return false;
      offset = rva - info.StrippedSize + kTeHeaderSize;
      return true;
    };
    uint64_t blocks = 0;
    if (!toOffset(Get32(&te[24]), blocks)) {
      error = "relocation directory inside the stripped headers";
      return false;
    }
    if (!ApplyRelocations(te, blocks, Get32(&te[28]), delta, toOffset, error)) return false;
  }
  // A later call takes its delta from this field, so it must match the relocated contents.
  Put64(&te[16], newBase);
  return true;
}

}  // namespace qor::fvbuild
