// Test helper: PE32+ images that pass the plain bounds checks but break the placement rules of
// PE/COFF, made from a real image by changing one header field each. Host test code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testbed::test {

struct MalformedImage {
  std::string What;
  std::vector<uint8_t> Bytes;
};

// Every variant of Good (a PE32+ file with at least two sections and base relocations); empty
// when Good is not such a file.
inline std::vector<MalformedImage> MalformedImages(const std::vector<uint8_t> &Good) {
  auto Get32 = [](const std::vector<uint8_t> &Bytes, size_t At) {
    uint32_t Value = 0;
    if (At + 4 <= Bytes.size()) std::memcpy(&Value, Bytes.data() + At, 4);
    return Value;
  };
  auto Put32 = [](std::vector<uint8_t> &Bytes, size_t At, uint32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); };
  if (Good.size() < 0x200 || Good[0] != 'M' || Good[1] != 'Z') {
    return {};
  }
  const size_t Pe = Get32(Good, 0x3C);
  const size_t Optional = Pe + 24;
  if (Pe + 24 + 112 > Good.size() || Get32(Good, Pe) != 0x00004550 || Good[Optional] != 0x0B || Good[Optional + 1] != 0x02) {
    return {};
  }
  uint16_t Sections = 0, OptionalSize = 0;
  std::memcpy(&Sections, Good.data() + Pe + 6, 2);
  std::memcpy(&OptionalSize, Good.data() + Pe + 20, 2);
  const size_t Table = Optional + OptionalSize;
  if (Sections < 2 || Table + Sections * 40u > Good.size()) {
    return {};
  }
  // Offsets in the optional header (PE32+) and in a section header.
  const size_t EntryAt = Optional + 16, ImageBaseAt = Optional + 24, SizeOfImageAt = Optional + 56,
               SizeOfHeadersAt = Optional + 60, RelocationsAt = Optional + 112 + 5 * 8;
  auto SectionVa = [&](unsigned Index) { return Table + Index * 40 + 12; };
  const uint32_t First = Get32(Good, SectionVa(0)), Second = Get32(Good, SectionVa(1));

  std::vector<MalformedImage> Out;
  auto Variant = [&](const std::string &What, auto Change) {
    MalformedImage Image{What, Good};
    Change(Image.Bytes);
    Out.push_back(std::move(Image));
  };
  Variant("the code section off its alignment", [&](std::vector<uint8_t> &B) { Put32(B, SectionVa(0), First + 0x10); });
  Variant("two sections at one address", [&](std::vector<uint8_t> &B) { Put32(B, SectionVa(1), First); });
  Variant("sections out of order", [&](std::vector<uint8_t> &B) {
    Put32(B, SectionVa(0), Second);
    Put32(B, SectionVa(1), First);
  });
  Variant("headers over the first section", [&](std::vector<uint8_t> &B) { Put32(B, SizeOfHeadersAt, First + 0x200); });
  Variant("entry point beyond the image",
          [&](std::vector<uint8_t> &B) { Put32(B, EntryAt, Get32(Good, SizeOfImageAt) + 0x1000); });
  Variant("entry point in the headers", [&](std::vector<uint8_t> &B) { Put32(B, EntryAt, 0x40); });
  Variant("image base not aligned", [&](std::vector<uint8_t> &B) { Put32(B, ImageBaseAt, Get32(Good, ImageBaseAt) + 0x10); });
  Variant("no relocation directory", [&](std::vector<uint8_t> &B) {
    Put32(B, RelocationsAt, 0);
    Put32(B, RelocationsAt + 4, 0);
  });
  return Out;
}

}  // namespace testbed::test
