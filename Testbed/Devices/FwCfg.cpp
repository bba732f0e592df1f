// The emulator's configuration interface: items, the file directory and DMA requests.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <Testbed/FwCfg.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

// Models the emulator's configuration device as a set of numbered byte strings held in one shared
// state. Port accesses reach it through the handlers that Decode registers: a select resets the
// read offset, and data-port reads and DMA requests then advance that same offset through
// NextByte. The host-side functions fill the items, and the directory is rebuilt from the file
// list whenever a file is added or an item's size may have changed, unless a test has put its own
// directory bytes in place. Installing replaces the whole state, so the setters make sure that has
// happened before they store anything.
constexpr uint16_t kSelectorPort = 0x510;
constexpr uint16_t kDataPort = 0x511;
constexpr uint16_t kDmaHighPort = 0x514;
constexpr uint16_t kDmaLowPort = 0x518;
constexpr uint16_t kDirectoryItem = 0x19;
constexpr uint32_t kDmaError = 0x01, kDmaRead = 0x02, kDmaSkip = 0x04, kDmaSelect = 0x08;

struct FwCfgFile {
  std::string Name;
  uint16_t Item;
};

struct FwCfgState {
  bool Present = true;
  std::map<uint16_t, std::vector<uint8_t>> Items;
  std::vector<FwCfgFile> Files;
  // While set, SetFwCfgItem leaves the directory alone; any rebuild clears it.
  bool DirectoryOverridden = false;
  uint16_t Selected = 0;
  size_t Offset = 0;
  uint32_t DmaHigh = 0;
  // DMA requests still to be failed; each failed request takes one off.
  unsigned FailingDma = 0;
  FwCfgCounters Counters{};
};

FwCfgState &State() {
  static FwCfgState Instance;
  return Instance;
}

uint32_t Swap32(uint32_t Value) { return __builtin_bswap32(Value); }
uint64_t Swap64(uint64_t Value) { return __builtin_bswap64(Value); }

std::vector<uint8_t> Le32(uint32_t Value) {
  return {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
}

void RebuildDirectory() {
  FwCfgState &S = State();
  // Swapping before Le32 yields big-endian bytes: two files give 00 00 00 02.
  std::vector<uint8_t> Bytes = Le32(Swap32(uint32_t(S.Files.size())));
  for (const FwCfgFile &File : S.Files) {
    // Zero-filled, so the reserved bytes 6-7 are 0 and a short name is padded with nulls; a name
    // over 56 bytes is cut.
    uint8_t Entry[64] = {};
    uint32_t Size = Swap32(uint32_t(S.Items[File.Item].size()));
    uint16_t Item = __builtin_bswap16(File.Item);
    std::memcpy(Entry, &Size, 4);
    std::memcpy(Entry + 4, &Item, 2);
    std::memcpy(Entry + 8, File.Name.data(), std::min<size_t>(File.Name.size(), 56));
    Bytes.insert(Bytes.end(), Entry, Entry + 64);
  }
  S.Items[kDirectoryItem] = std::move(Bytes);
  S.DirectoryOverridden = false;
}

void Select(uint16_t Item) {
  FwCfgState &S = State();
  S.Selected = Item;
  S.Offset = 0;
  S.Counters.Selects++;
}

uint8_t NextByte() {
  FwCfgState &S = State();
  auto It = S.Items.find(S.Selected);
  uint8_t Value = 0;
  if (It != S.Items.end() && S.Offset < It->second.size()) {
    Value = It->second[S.Offset];
  }
  // The offset moves even past the end or on an item that does not exist, where each byte reads as
  // 0.
  S.Offset++;
  return Value;
}

// Runs the request at Address and writes its outcome back into its Control.
void RunDma(uint64_t Address) {
  FwCfgState &S = State();
  S.Counters.DmaRequests++;
  auto *Request = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address));
  uint32_t Control, Length;
  uint64_t Target;
  std::memcpy(&Control, Request, 4);
  std::memcpy(&Length, Request + 4, 4);
  std::memcpy(&Target, Request + 8, 8);
  Control = Swap32(Control);
  Length = Swap32(Length);
  Target = Swap64(Target);

  uint32_t Outcome = 0;
  // An injected failure skips the select too, so the selected item and offset stay as they were.
  if (S.FailingDma > 0) {
    S.FailingDma--;
    Outcome = kDmaError;
  } else {
    // The select comes first so that one request can select and transfer: Control 0x0019000A
    // selects item 0x19 and reads it from its start.
    if ((Control & kDmaSelect) != 0) {
      Select(uint16_t(Control >> 16));
    }
    // Read wins over skip when both bits are set.
    if ((Control & kDmaRead) != 0) {
      auto *Bytes = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Target));
      for (uint32_t Index = 0; Index < Length; Index++) {
        Bytes[Index] = NextByte();
      }
    } else if ((Control & kDmaSkip) != 0) {
      S.Offset += Length;
    } else if ((Control & ~(kDmaSelect | 0xFFFF0000u)) != 0) {
      Outcome = kDmaError;  // writes and unknown operations: the items are read-only
    }
  }
  // The outcome is stored after the data has moved, big-endian like the request: success clears
  // Control, an error leaves 00 00 00 01.
  uint32_t Written = Swap32(Outcome);
  std::memcpy(Request, &Written, 4);
}

uint32_t ReadPort(uint16_t Port, unsigned Width) {
  if (Port == kDataPort) {
    uint32_t Value = 0;
    // Bytes are assembled lowest first: a two-byte read at the start of "TOVI" gives 0x4F54 and
    // counts as two data reads.
    for (unsigned Index = 0; Index < Width; Index++) {
      State().Counters.DataReads++;
      Value |= uint32_t(NextByte()) << (8 * Index);
    }
    return Value;
  }
  return 0;
}

void WritePort(uint16_t Port, unsigned Width, uint32_t Value) {
  FwCfgState &S = State();
  if (Port == kSelectorPort && Width == 2) {
    Select(uint16_t(Value));
  } else if (Port == kDmaHighPort && Width == 4) {
    // The port value holds the big-endian bytes in little-endian order, so address half 0x12345678
    // arrives as 0x78563412. The high half is kept and serves later requests until it is
    // rewritten.
    S.DmaHigh = Swap32(Value);
  } else if (Port == kDmaLowPort && Width == 4) {
    RunDma((uint64_t(S.DmaHigh) << 32) | Swap32(Value));
  }
}

void Decode() {
  if (State().Present) {
    // Twelve ports, 0x510-0x51B, reach to the last byte of the low DMA address register.
    RegisterPorts(kSelectorPort, 12, PortHandler{ReadPort, WritePort});
  } else {
    UnregisterPorts(kSelectorPort, 12);
  }
}

}  // namespace

// Power-on: present, signature "TOVI", revision 3 (DMA), an empty directory.
void InstallFwCfg() {
  FwCfgState &S = State();
  S = FwCfgState{};
  S.Items[0] = {'T', 'O', 'V', 'I'};
  S.Items[1] = Le32(3);
  RebuildDirectory();
  Decode();
}

void SetFwCfgPresent(bool Present) {
  internal::EnsureInstalled();
  State().Present = Present;
  Decode();
}

void SetFwCfgSignature(uint32_t Signature) {
  internal::EnsureInstalled();
  State().Items[0] = Le32(Signature);
}

void SetFwCfgRevision(uint32_t Revision) {
  internal::EnsureInstalled();
  State().Items[1] = Le32(Revision);
}

void SetFwCfgItem(uint16_t Item, std::vector<uint8_t> Bytes) {
  internal::EnsureInstalled();
  State().Items[Item] = std::move(Bytes);
  // Bytes set directly on the directory item are kept as given, but without the override flag the
  // next change to another item rebuilds them.
  if (Item != kDirectoryItem && !State().DirectoryOverridden) {
    RebuildDirectory();  // a file's size may have changed
  }
}

uint16_t AddFwCfgFile(const std::string &Name, std::vector<uint8_t> Bytes) {
  internal::EnsureInstalled();
  FwCfgState &S = State();
  // Files are only dropped by a reinstall, so the count gives the next number: the third file gets
  // 0x22.
  uint16_t Item = uint16_t(kFwCfgFirstFileItem + S.Files.size());
  S.Items[Item] = std::move(Bytes);
  S.Files.push_back({Name, Item});
  RebuildDirectory();
  return Item;
}

void AddFwCfgFiles(const std::vector<FwCfgItemConfig> &Items) {
  for (const FwCfgItemConfig &Config : Items) {
    std::vector<uint8_t> Bytes(Config.Value.begin(), Config.Value.end());
    // A host file replaces the configured value; one that cannot be opened gives an empty item.
    if (!Config.HostFile.empty()) {
      std::ifstream In(Config.HostFile, std::ios::binary);
      Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    AddFwCfgFile(Config.Name, std::move(Bytes));
  }
}

namespace {

void AppendLe(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned Byte = 0; Byte < Bytes; Byte++) {
    Out.push_back(uint8_t(Value >> (8 * Byte)));
  }
}

void AddE820(std::vector<uint8_t> &Out, uint64_t Base, uint64_t Length, uint32_t Type) {
  AppendLe(Out, Base, 8);
  AppendLe(Out, Length, 8);
  AppendLe(Out, Type, 4);
}

bool HasFile(const std::string &Name) {
  for (const FwCfgFile &File : State().Files) {
    if (File.Name == Name) {
      return true;
    }
  }
  return false;
}

}  // namespace

void AddEmulatorFwCfgItems(const EmulatorMachine &Machine) {
  std::vector<uint8_t> Count;
  AppendLe(Count, Machine.Processors, 2);
  SetFwCfgItem(kFwCfgProcessorCountItem, Count);
  if (!HasFile("etc/e820")) {
    std::vector<uint8_t> Map;
    AddE820(Map, 0, 0xA0000, 1);
    // RAM from 1 MiB up is listed only if there is some: a LowRamTop of 0x8000000 gives length
    // 0x7F00000.
    if (Machine.LowRamTop > 0x100000) {
      AddE820(Map, 0x100000, Machine.LowRamTop - 0x100000, 1);
    }
    if (Machine.HighRamBytes != 0) {
      AddE820(Map, 1ull << 32, Machine.HighRamBytes, 1);
    }
    AddFwCfgFile("etc/e820", std::move(Map));
  }
  if (!HasFile("etc/system-states")) {
    // S0..S5 in bytes 0-5: bit 7 says the state is offered, the low bits are its sleep type.
    AddFwCfgFile("etc/system-states", {0x80, 0x00, 0x00, uint8_t(Machine.S3 ? 0x81 : 0x01), 0x00, 0x80});
  }
}

void SetFwCfgDirectoryBytes(std::vector<uint8_t> Bytes) {
  internal::EnsureInstalled();
  State().Items[kDirectoryItem] = std::move(Bytes);
  State().DirectoryOverridden = true;
}

void FailNextFwCfgDma(unsigned Count) {
  internal::EnsureInstalled();
  // Replaces any count still pending rather than adding to it; 0 cancels the failures.
  State().FailingDma = Count;
}

FwCfgCounters FwCfgAccesses() { return State().Counters; }

uint16_t FwCfgSelectedItem() { return State().Selected; }

}  // namespace testbed::devices
