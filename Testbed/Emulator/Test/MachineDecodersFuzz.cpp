// The boot tests' decoders of what the emulator and the DXE stand-in print, over fuzzed text:
// the machine dump (and the memory types and configuration tokens read from it), the monitor's
// TLB, listing and memory-tree output, and the configuration database image itself. They must
// neither crash nor read outside their input, whatever a broken run leaves in its logs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MachineDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  using namespace emulator_test;
  MachineDump Dump = ParseMachineDump(Text);
  for (uint64_t Address : {0x0ull, 0xA0000ull, 0x100000ull, 0x80000000ull, 0xFFFFF000ull, 0x100000000ull}) {
    (void) EffectiveMemoryType(Dump, Address, 36);
  }
  (void) FirstPageNotOfType(Dump, 0x100000, 0x10000, 6, 36);
  for (bool Older : {false, true}) {
    (void) PcdTokenValue(Dump.PcdDatabase, Older, "PcdHostBridgeDevId");
    (void) PcdTokenValue(std::vector<uint8_t>(Data, Data + Size), Older, "PcdAcpiS3Enable");
  }
  (void) ParseTlb(Text);
  (void) ListingLine(Text, "LVT0");
  uint64_t Base = 0;
  for (size_t At = 0; At < Size && At < 8; At++) Base |= uint64_t{Data[At]} << (8 * At);
  (void) MemoryTreeHas(Text, Base, 0x80, "pm");
  (void) MemoryTreeHas(Text, 0x80000000, 0x10000000, "pcie");
  return 0;
}
