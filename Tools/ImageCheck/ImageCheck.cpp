/*
 * Checks a PE32+ image against what its kind calls for and returns the problems found, an empty
 * list when there are none. CheckImage walks the headers in file order, each offset derived from
 * the one before, and tests ranges through Reader before reading them. A header it cannot parse
 * ends the walk; a broken rule is only recorded, so one call can report several.
 */
#include "ImageCheck.h"

#include <cstring>

namespace qor::imagecheck {
namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr unsigned kDirImport = 1;
constexpr unsigned kDirBaseReloc = 5;
constexpr unsigned kDirTls = 9;

struct Reader {
  const std::vector<uint8_t> &Bytes;
  // Subtracting, not adding offset and size, keeps the test from wrapping. U16 and U32 check
  // nothing, so their range must pass here first.
  bool Has(size_t offset, size_t size) const { return offset <= Bytes.size() && size <= Bytes.size() - offset; }
  uint16_t U16(size_t offset) const { return uint16_t(Bytes[offset] | (Bytes[offset + 1] << 8)); }
  uint32_t U32(size_t offset) const { return uint32_t(U16(offset)) | (uint32_t(U16(offset + 2)) << 16); }
};

bool IsEarlyPhase(const std::string &kind) { return kind == "peim" || kind == "pei_core"; }

}  // namespace

int SubsystemOfKind(const std::string &kind) {
  if (kind == "application") return 10;
  if (kind == "dxe_driver" || kind == "uefi_driver" || kind == "peim" || kind == "pei_core" || kind == "dxe_core") return 11;
  if (kind == "runtime_driver") return 12;
  return -1;
}

std::vector<std::string> CheckImage(const std::vector<uint8_t> &bytes, const std::string &kind) {
  std::vector<std::string> problems;
  Reader r{bytes};
  if (SubsystemOfKind(kind) < 0) {
    problems.push_back("unknown image kind '" + kind + "'");
    return problems;
  }
  if (!r.Has(0, 64) || r.U16(0) != 0x5A4D) {
    problems.push_back("no DOS header");
    return problems;
  }
  size_t pe = r.U32(0x3C);
  // 24 bytes cover the signature and the 20-byte COFF header, so the reads from coff need no
  // further test.
  if (!r.Has(pe, 24) || r.U32(pe) != 0x00004550) {
    problems.push_back("no PE signature");
    return problems;
  }
  size_t coff = pe + 4;
  uint16_t machine = r.U16(coff);
  uint16_t sections = r.U16(coff + 2);
  uint16_t optSize = r.U16(coff + 16);
  size_t opt = coff + 20;
  if (machine != kMachineX64) problems.push_back("machine is not 0x8664");
  // The fields read below reach up to opt + 112, where the data directories start.
  if (!r.Has(opt, optSize) || optSize < 112 || r.U16(opt) != kPe32PlusMagic) {
    problems.push_back("not PE32+");
    return problems;
  }
  uint32_t sectionAlignment = r.U32(opt + 32);
  uint32_t fileAlignment = r.U32(opt + 36);
  uint16_t subsystem = r.U16(opt + 68);
  uint32_t dirCount = r.U32(opt + 108);
  auto dirSize = [&](unsigned index) -> uint32_t {
    size_t at = opt + 112 + index * 8;
    // An absent directory counts as empty. Index 5 lies at opt + 152, so it needs an optSize of at
    // least 160.
    if (index >= dirCount || at + 8 > opt + optSize) return 0;
    return r.U32(at + 4);
  };
  if (subsystem != SubsystemOfKind(kind)) {
    problems.push_back("subsystem " + std::to_string(subsystem) + " where a " + kind + " needs " +
                       std::to_string(SubsystemOfKind(kind)));
  }
  if (dirSize(kDirImport) != 0) problems.push_back("has an import table");
  if (dirSize(kDirTls) != 0) problems.push_back("has a TLS directory");
  bool relocSection = false;
  size_t sectionTable = opt + optSize;
  if (!r.Has(sectionTable, size_t(sections) * 40)) {
    problems.push_back("section table outside the file");
    return problems;
  }
  for (unsigned i = 0; i < sections; i++) {
    // The ninth byte stays zero: an eight-character name has no terminator in the table.
    char name[9] = {};
    std::memcpy(name, &bytes[sectionTable + i * 40], 8);
    std::string n(name);
    if (n == ".reloc") relocSection = true;
    // rfind at position 0 is a prefix test, so .CRT$XCU matches too.
    if (n == ".CRT" || n.rfind(".CRT$", 0) == 0 || n == ".ctors" || n == ".init_array") {
      problems.push_back("has static initialisers (section " + n + ")");
    }
    if (n == ".tls" || n.rfind(".tls$", 0) == 0) problems.push_back("has thread-local data (section " + n + ")");
  }
  if (!relocSection || dirSize(kDirBaseReloc) == 0) problems.push_back("no .reloc section");
  if (IsEarlyPhase(kind) && sectionAlignment != fileAlignment) {
    problems.push_back("early-phase image with section alignment " + std::to_string(sectionAlignment) +
                       " and file alignment " + std::to_string(fileAlignment));
  }
  return problems;
}

}  // namespace qor::imagecheck
