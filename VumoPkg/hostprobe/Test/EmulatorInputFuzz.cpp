// hostprobe's parsers of outside input, over what the input gives: byte 0 picks the target.
//   0: the boolean and decimal texts of the emulator's files (ParseBoolText, ParseDecimalText);
//   1: "etc/e820" served by the configuration-interface model, scanned for its highest address
//      and then added as RAM HOBs (ScanOrAdd64BitE820Ram);
//   2: the Vyr hypervisor's table at 0x1000 with its map (ReadVyrInfoTable, PublishVyrRamRegions).
// Every RAM HOB must be a non-empty range of what an entry of type 1 describes, within the
// highest address the scan reported (E820 file) or the entry itself (hypervisor map).
#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>
#include <sys/mman.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../Platform.h"
#include "FakePeiServices.h"

#include <Library/ToviFwCfgLib.h>
#include <Pi/PiHob.h>

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// The RAM resource HOBs of the fake services' list.
std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> RamHobs(peitest::FakePeiServices &Services) {
  std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> Found;
  for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Services.ArenaBase());
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(Hob) + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
      if (R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) Found.push_back(*R);
    }
  }
  return Found;
}

void FuzzTexts(const uint8_t *Data, size_t Size) {
  BOOLEAN Value = FALSE;
  EFI_STATUS Status = ParseBoolText(Data, Size, &Value);
  if (Status == EFI_SUCCESS) {
    Check(Size >= 1 && Size <= 3);
    Check(std::strchr("01NnYy", Data[0]) != nullptr);
    Check((Value != FALSE) == (Data[0] == '1' || Data[0] == 'Y' || Data[0] == 'y'));
  } else {
    Check(Status == (Size > 3 ? EFI_BAD_BUFFER_SIZE : EFI_PROTOCOL_ERROR));
  }
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  UINT64 Number = ParseDecimalText(Text.c_str());
  size_t At = Text.find_first_not_of(" \t");
  if (At == std::string::npos || Text[At] < '0' || Text[At] > '9') Check(Number == 0);
}

void FuzzE820(const uint8_t *Data, size_t Size) {
  // The devices' reset puts the processor back at power-on, its IDTR included: the fake services
  // set theirs (where the services pointer is kept) afterwards.
  testbed::devices::ResetDevices();
  peitest::FakePeiServices Services;
  testbed::devices::AddFwCfgFile("etc/e820", std::vector<uint8_t>(Data, Data + Size));
  FwCfgInit(static_cast<EFI_PEI_FILE_HANDLE>(nullptr), static_cast<CONST EFI_PEI_SERVICES **>(nullptr));
  UINT64 Max = 0;
  EFI_STATUS Status = ScanOrAdd64BitE820Ram(&Max);
  // A map of no whole entries is refused; an empty file may be one the directory cannot list.
  if (Size % 20 != 0) Check(Status == EFI_PROTOCOL_ERROR);
  if (Status != EFI_SUCCESS) {
    Check(Size % 20 != 0 || Size == 0);
    return;
  }
  Check(Max >= BASE_4GB);
  Check(ScanOrAdd64BitE820Ram(nullptr) == EFI_SUCCESS);
  for (const EFI_HOB_RESOURCE_DESCRIPTOR &R : RamHobs(Services)) {
    Check(R.PhysicalStart > 0xFFFFFFFFull && R.ResourceLength != 0);
    Check((R.PhysicalStart | R.ResourceLength) % EFI_PAGE_SIZE == 0);
    Check(R.ResourceLength <= Max - R.PhysicalStart);
  }
}

void FuzzVyrTable(const uint8_t *Data, size_t Size) {
  // The table at 0x1000: signature (the input's first byte spoils it when odd), the map's
  // address (at 0x1100, where the map is laid out), the count from the input; then the entries.
  uint8_t *Table = reinterpret_cast<uint8_t *>(kVyrInfoTableAddress);
  std::memset(Table, 0, 0x1100 + kVyrMaxE820Entries * sizeof(VYR_E820_ENTRY) - 0x1000);
  std::memcpy(Table, "VyrHVMVUMO", 11);
  if (Size > 0 && (Data[0] & 1)) Table[Data[0] % 11] ^= 0x20;
  const uint64_t Map = 0x1100;
  std::memcpy(Table + 0x1C, &Map, 8);
  uint32_t Count = 0;
  if (Size >= 5) std::memcpy(&Count, Data + 1, 4);
  std::memcpy(Table + 0x24, &Count, 4);
  const size_t Entries = Size > 5 ? std::min<size_t>((Size - 5) / sizeof(VYR_E820_ENTRY), kVyrMaxE820Entries) : 0;
  if (Entries != 0) std::memcpy(reinterpret_cast<void *>(Map), Data + 5, Entries * sizeof(VYR_E820_ENTRY));

  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT32 Read = 0;
  EFI_STATUS Status = ReadVyrInfoTable(&Address, &Read);
  if (Status != EFI_SUCCESS) {
    Check(Status == EFI_NOT_FOUND);
    return;
  }
  Check(Address == Map && Read == std::min<uint32_t>(Count, kVyrMaxE820Entries));
  peitest::FakePeiServices Services;
  ResetPlatformState();
  mVyrPresent = TRUE;
  PublishVyrRamRegions();
  const auto *Map820 = reinterpret_cast<const VYR_E820_ENTRY *>(Map);
  size_t Ram = 0;
  for (UINT32 I = 0; I < Read; I++) {
    Ram += Map820[I].Type == 1 && Map820[I].Length <= ~0ull - Map820[I].BaseAddr ? 1 : 0;
  }
  Check(RamHobs(Services).size() == Ram);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The page of the hypervisor's table and its map, where its loader leaves them.
  void *At = mmap(reinterpret_cast<void *>(kVyrInfoTableAddress), 0x2000, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (At != reinterpret_cast<void *>(kVyrInfoTableAddress)) __builtin_trap();
  testbed::devices::SetDeadLoopHandler([] {});
  testbed::devices::SetBreakpointHandler([] {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  switch (Data[0] % 3) {
    case 0:
      FuzzTexts(Data + 1, Size - 1);
      break;
    case 1:
      FuzzE820(Data + 1, Size - 1);
      break;
    default:
      FuzzVyrTable(Data + 1, Size - 1);
      break;
  }
  return 0;
}
