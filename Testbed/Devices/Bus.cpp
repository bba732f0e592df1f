// The port-I/O and MMIO buses and the reset that installs every device model.
#include <cstring>
#include <map>
#include <memory>

#include <Testbed/Processors.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

// Routes port and memory-mapped accesses to the handlers registered for them, and reads as all
// ones where no handler answers. The two maps and the installed flag are one process-wide state.
// Accesses hold the machine lock, make sure the device models are installed, look up the claimant
// and mask the value to the access width. Installation empties both maps before the models
// register, so registering or unregistering first forces any pending installation; a reset empties
// them again.
struct Buses {
  // The claimed ports, each with its handler; a port not here has nobody behind it. A machine
  // claims a few dozen of the 65,536, so the map is built and dropped with next to no work.
  std::map<uint16_t, std::shared_ptr<PortHandler>> Ports;
  struct MmioRange {
    uint64_t Size;
    MmioHandler Handler;
  };
  std::map<uint64_t, MmioRange> Mmio;  // by base
  uint64_t StringTransfers = 0;
  bool Installed = false;
};

Buses &State() {
  static Buses Instance;
  return Instance;
}

// The handler that claims Port; nullptr: nobody.
std::shared_ptr<PortHandler> PortClaimant(uint16_t Port) {
  auto &Ports = State().Ports;
  auto Found = Ports.find(Port);
  return Found == Ports.end() ? nullptr : Found->second;
}

// Gives 0xFF for width 1 and 0xFFFF for width 2. Width 4 needs its own branch because shifting a
// 32-bit value by 32 is undefined. The mask doubles as the value read from a port without a
// reader.
uint32_t WidthMask(unsigned Width) {
  return Width >= 4 ? 0xFFFFFFFFu : ((1u << (Width * 8)) - 1);
}

// The step back from upper_bound lands on the last range that starts at or below Address.
// RegisterMmio keeps ranges from overlapping, so no other range can hold it. With one range at
// 0x1000 of size 0x100, address 0x1080 is found (offset 0x80), while 0x1100 is not (offset 0x100).
// Base is written only on success.
const Buses::MmioRange *FindRange(uint64_t Address, uint64_t *Base) {
  auto &Mmio = State().Mmio;
  auto It = Mmio.upper_bound(Address);
  if (It == Mmio.begin()) {
    return nullptr;
  }
  --It;
  if (Address - It->first >= It->second.Size) {
    return nullptr;
  }
  *Base = It->first;
  return &It->second;
}

}  // namespace

void RegisterPorts(uint16_t First, uint16_t Count, PortHandler Handler) {
  internal::EnsureInstalled();  // a first installation must not drop this registration
  // The ports of the range share one handler object, and with it any state its functions capture.
  auto Shared = std::make_shared<PortHandler>(std::move(Handler));
  // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop. First 0xFFFE with
  // Count 4 claims just 0xFFFE and 0xFFFF.
  for (uint32_t Port = First; Port < uint32_t(First) + Count && Port < 0x10000; Port++) {
    State().Ports[static_cast<uint16_t>(Port)] = Shared;
  }
}

void UnregisterPorts(uint16_t First, uint16_t Count) {
  internal::EnsureInstalled();  // a first installation must not drop this registration
  for (uint32_t Port = First; Port < uint32_t(First) + Count && Port < 0x10000; Port++) {
    State().Ports.erase(static_cast<uint16_t>(Port));
  }
}

uint32_t PortRead(uint16_t Port, unsigned Width) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  // This shared pointer keeps the handler alive even if the call below unregisters or replaces its
  // own port.
  std::shared_ptr<PortHandler> Handler = PortClaimant(Port);
  if (Handler == nullptr || !Handler->Read) {
    return WidthMask(Width);
  }
  return Handler->Read(Port, Width) & WidthMask(Width);
}

void PortWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  std::shared_ptr<PortHandler> Handler = PortClaimant(Port);
  if (Handler != nullptr && Handler->Write) {
    Handler->Write(Port, Width, Value & WidthMask(Width));
  }
}

// The lock is held and the claimant looked up once for the whole run, so a handler replaced midway
// still serves the remaining units. Step is in bytes and signed, which lets the buffer be filled
// downwards.
void PortReadUnits(uint16_t Port, unsigned Width, uint64_t Count, uint8_t *Buffer, int64_t Step) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  std::shared_ptr<PortHandler> Handler = PortClaimant(Port);
  for (; Count > 0; Count--, Buffer += Step) {
    uint32_t Value = Handler == nullptr || !Handler->Read ? WidthMask(Width) : Handler->Read(Port, Width) & WidthMask(Width);
    std::memcpy(Buffer, &Value, Width);
  }
}

void PortWriteUnits(uint16_t Port, unsigned Width, uint64_t Count, const uint8_t *Buffer, int64_t Step) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  std::shared_ptr<PortHandler> Handler = PortClaimant(Port);
  if (Handler == nullptr || !Handler->Write) {
    return;
  }
  for (; Count > 0; Count--, Buffer += Step) {
    uint32_t Value = 0;
    std::memcpy(&Value, Buffer, Width);
    Handler->Write(Port, Width, Value & WidthMask(Width));
  }
}

// Counts one transfer per call, whatever Count is, even 0. The lock is taken anew for each unit,
// so another thread's access can fall between two units unless the caller already holds it.
void PortReadString(uint16_t Port, unsigned Width, uint64_t Count, void *Buffer) {
  State().StringTransfers++;
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (uint64_t Index = 0; Index < Count; Index++) {
    uint32_t Value = PortRead(Port, Width);
    std::memcpy(Bytes + Index * Width, &Value, Width);
  }
}

void PortWriteString(uint16_t Port, unsigned Width, uint64_t Count, const void *Buffer) {
  State().StringTransfers++;
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  for (uint64_t Index = 0; Index < Count; Index++) {
    uint32_t Value = 0;
    std::memcpy(&Value, Bytes + Index * Width, Width);
    PortWrite(Port, Width, Value);
  }
}

uint64_t StringTransferCount() {
  return State().StringTransfers;
}

void RegisterMmio(uint64_t Base, uint64_t Size, MmioHandler Handler) {
  internal::EnsureInstalled();  // a first installation must not drop this registration
  auto &Mmio = State().Mmio;
  for (auto It = Mmio.begin(); It != Mmio.end();) {
    // Both ranges are half-open, so one that starts exactly where another ends does not overlap
    // it. An overlapped range is removed whole, not trimmed.
    bool Overlaps = It->first < Base + Size && Base < It->first + It->second.Size;
    It = Overlaps ? Mmio.erase(It) : std::next(It);
  }
  Mmio[Base] = Buses::MmioRange{Size, std::move(Handler)};
}

void UnregisterMmio(uint64_t Base) {
  internal::EnsureInstalled();  // a first installation must not drop this registration
  State().Mmio.erase(Base);
}

bool MmioClaims(uint64_t Address) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  uint64_t Base;
  return FindRange(Address, &Base) != nullptr;
}

uint64_t MmioRead(uint64_t Address, unsigned Width) {
  internal::MachineGuard Guard;
  internal::EnsureInstalled();
  uint64_t Base;
  const Buses::MmioRange *Range = FindRange(Address, &Base);
  uint64_t Mask = Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
  if (Range == nullptr || !Range->Handler.Read) {
    return Mask;
  }
  return Range->Handler.Read(Address, Width) & Mask;
}

void MmioWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  {
    // The block around this guard ends before the wait below, so this call's own hold of the lock
    // is released by then.
    internal::MachineGuard Guard;
    internal::EnsureInstalled();
    uint64_t Base;
    const Buses::MmioRange *Range = FindRange(Address, &Base);
    if (Range != nullptr && Range->Handler.Write) {
      uint64_t Mask = Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
      Range->Handler.Write(Address, Width, Value & Mask);
    }
  }
  // A write of the local APIC's command register may have started processors.
  internal::AwaitStartedProcessors();
}

namespace {
void InstallAll(bool ResetState) {
  Buses &Bus = State();
  Bus.Ports.clear();
  Bus.Mmio.clear();
  // Must be set before the installers run: they call RegisterPorts, which calls EnsureInstalled,
  // and with the flag still false that would start another installation without end.
  Bus.Installed = true;
  if (ResetState) {
    Bus.StringTransfers = 0;
  }
  internal::InstallDebugPort(ResetState);
  internal::InstallUart(ResetState);
  internal::InstallCmos(ResetState);
  internal::InstallModelFiles();
}
}  // namespace

void ResetDevices() {
  StopProcessors();
  internal::ResetTopology();
  internal::ResetProcessorState();
  internal::ResetStops();
  InstallAll(true);
}

namespace {
thread_local unsigned tMachineLockHolds = 0;  // MachineGuard's holds of this thread
}  // namespace

// Undoes this thread's guard holds, however deeply nested. It suits only code that leaves without
// running the guards' destructors, since a destructor run afterwards would unlock a mutex the
// thread no longer owns. Locks taken directly on MachineLock are not counted.
void ReleaseMachineLockHeld() {
  for (; tMachineLockHolds > 0; tMachineLockHolds--) {
    internal::MachineLock().unlock();
  }
}

namespace internal {
// Recursive, because a handler runs under the lock and may itself make port or MMIO accesses.
std::recursive_mutex &MachineLock() {
  static std::recursive_mutex Instance;
  return Instance;
}

MachineGuard::MachineGuard() {
  MachineLock().lock();
  tMachineLockHolds++;
}

MachineGuard::~MachineGuard() {
  tMachineLockHolds--;
  MachineLock().unlock();
}

void EnsureInstalled() {
  if (!State().Installed) {
    // Passing false keeps device state that was set up before the first access, such as a CMOS
    // byte or clock time.
    InstallAll(false);
  }
}
}  // namespace internal

}  // namespace testbed::devices
