// The checker against a hand-built PE32+ image and one fault at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ImageCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qor::imagecheck::CheckImage;

// With these values the COFF header lies at 0x44, the optional header at 0x58 and the section
// table at 0x148. The optional header size of 240 is 112 fixed bytes plus 16 data directories of 8
// bytes.
constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOpt = kCoff + 20, kOptSize = 240, kSections = kOpt + kOptSize;

void Put16(Bytes &b, size_t at, uint16_t v) { b[at] = v & 0xFF; b[at + 1] = v >> 8; }
void Put32(Bytes &b, size_t at, uint32_t v) { Put16(b, at, v & 0xFFFF); Put16(b, at + 2, v >> 16); }
// Clears the whole 40-byte section header before naming it, so a fault can rename a section that
// GoodImage already wrote and leave no trailing letters of the old name. A name of eight
// characters fills the field and has no NUL.
void PutSection(Bytes &b, unsigned index, const char *name) {
  std::memset(&b[kSections + index * 40], 0, 40);
  std::memcpy(&b[kSections + index * 40], name, std::min<size_t>(8, std::strlen(name)));
}

// A minimal well-formed image: .text and .reloc, a base-relocation directory, nothing imported.
Bytes GoodImage(uint16_t subsystem, uint32_t sectionAlign = 0x1000, uint32_t fileAlign = 0x200) {
  // Everything not set below stays zero, so the import (1) and TLS (9) directories have size 0 and
  // count as absent.
  Bytes b(0x400, 0);
  Put16(b, 0, 0x5A4D);
  Put32(b, 0x3C, kPe);
  Put32(b, kPe, 0x00004550);
  Put16(b, kCoff, 0x8664);
  Put16(b, kCoff + 2, 2);
  Put16(b, kCoff + 16, kOptSize);
  Put16(b, kOpt, 0x20B);
  Put32(b, kOpt + 32, sectionAlign);
  Put32(b, kOpt + 36, fileAlign);
  Put16(b, kOpt + 68, subsystem);
  Put32(b, kOpt + 108, 16);
  // Data directory 5: its address is at optional header offset 152 and its size at 156. The faults
  // reach the other directories with the same 112 + index * 8 sum.
  Put32(b, kOpt + 112 + 5 * 8, 0x3000);  // base relocations
  Put32(b, kOpt + 112 + 5 * 8 + 4, 12);
  PutSection(b, 0, ".text");
  PutSection(b, 1, ".reloc");
  return b;
}

TEST(ImageCheck, WellFormedImagesOfEveryKindPass) {
  EXPECT_TRUE(CheckImage(GoodImage(10), "application").empty());
  EXPECT_TRUE(CheckImage(GoodImage(11), "dxe_driver").empty());
  EXPECT_TRUE(CheckImage(GoodImage(11), "uefi_driver").empty());
  EXPECT_TRUE(CheckImage(GoodImage(12), "runtime_driver").empty());
  EXPECT_TRUE(CheckImage(GoodImage(11, 32, 32), "peim").empty());
  EXPECT_TRUE(CheckImage(GoodImage(11, 32, 32), "pei_core").empty());
}

struct Fault {
  const char *what;
  const char *kind;
  std::function<void(Bytes &)> apply;
  const char *expected;  // a substring of the reported problem
};

TEST(ImageCheck, EachFaultIsReported) {
  const Fault faults[] = {
      {"no MZ", "application", [](Bytes &b) { b[0] = 0; }, "no DOS header"},
      {"no PE", "application", [](Bytes &b) { b[kPe] = 0; }, "no PE signature"},
      {"i386", "application", [](Bytes &b) { Put16(b, kCoff, 0x014C); }, "machine is not 0x8664"},
      {"EBC", "application", [](Bytes &b) { Put16(b, kCoff, 0x0EBC); }, "machine is not 0x8664"},
      {"PE32", "application", [](Bytes &b) { Put16(b, kOpt, 0x10B); }, "not PE32+"},
      {"driver subsystem", "application", [](Bytes &b) { Put16(b, kOpt + 68, 11); }, "subsystem 11"},
      {"runtime as boot", "runtime_driver", [](Bytes &b) { Put16(b, kOpt + 68, 11); }, "needs 12"},
      {"imports", "application", [](Bytes &b) { Put32(b, kOpt + 112 + 8 + 4, 40); }, "import table"},
      {"tls", "application", [](Bytes &b) { Put32(b, kOpt + 112 + 9 * 8 + 4, 40); }, "TLS directory"},
      {"no reloc section", "application", [](Bytes &b) { PutSection(b, 1, ".data"); }, "no .reloc"},
      {"empty reloc dir", "application", [](Bytes &b) { Put32(b, kOpt + 112 + 5 * 8 + 4, 0); }, "no .reloc"},
      {"static ctors", "application", [](Bytes &b) { PutSection(b, 0, ".CRT"); }, "static initialisers"},
      {"peim alignment", "peim", [](Bytes &b) {}, "section alignment 4096"},
      {"truncated", "application", [](Bytes &b) { b.resize(0x50); }, "no PE signature"},
  };
  // Each fault gets a fresh image with the subsystem its kind needs, so faults do not add up. The
  // "peim alignment" row changes nothing: the default section alignment 0x1000, reported as 4096,
  // is itself the fault for that kind. Only a substring is looked for, so further problems in the
  // same image do not fail the test.
  for (const auto &f : faults) {
    Bytes b = GoodImage(qor::imagecheck::SubsystemOfKind(f.kind));
    f.apply(b);
    auto problems = CheckImage(b, f.kind);
    std::string all;
    for (auto &p : problems) all += p + "\n";
    EXPECT_NE(all.find(f.expected), std::string::npos) << f.what << ": got\n" << all;
  }
}

TEST(ImageCheck, UnknownKindIsRefused) {
  // The image passes as an application, so the problem can only come from the kind's name.
  EXPECT_FALSE(CheckImage(GoodImage(10), "library").empty());
}

}  // namespace
