// The Vyr hypervisor's information table and E820 map in the early phase's low memory.
#include <cstring>

#include <Testbed/Pei.h>

namespace testbed::pei {

void PlaceVyrInfoTable(const std::vector<E820Entry> &Map, const char *Signature) {
  auto *Table = reinterpret_cast<uint8_t *>(kVyrInfoTableAddress);
  std::memset(Table, 0, kVyrE820Address - kVyrInfoTableAddress);
  std::strncpy(reinterpret_cast<char *>(Table), Signature, 14);
  const uint64_t MapAddress = kVyrE820Address;
  const uint32_t Count = static_cast<uint32_t>(Map.size());
  std::memcpy(Table + 0x1C, &MapAddress, 8);
  std::memcpy(Table + 0x24, &Count, 4);
  auto *Entry = reinterpret_cast<uint8_t *>(kVyrE820Address);
  for (const E820Entry &E : Map) {
    std::memcpy(Entry, &E.Base, 8);
    std::memcpy(Entry + 8, &E.Length, 8);
    std::memcpy(Entry + 16, &E.Type, 4);
    Entry += 20;
  }
}

}  // namespace testbed::pei
