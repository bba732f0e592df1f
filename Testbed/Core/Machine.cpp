// The machine: its system, boot and runtime tables, and CreateMachine, which fills them through
// every part of the testbed that is built, in the order Machine.h gives.
#include <cstring>
#include <type_traits>

#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>
#include <Testbed/PciHostBridge.h>
#if TESTBED_CORE_HAS_BOOT
#include <Testbed/Boot.h>
#endif

#include "CoreInternal.h"

namespace testbed {

// The other parts' installers, as weak references: a part that is not built (or not finished)
// leaves its slots as they are. The parts that exist are linked whole, so each installer they
// define is found.
[[gnu::weak]] void InstallProtocolServices(EFI_BOOT_SERVICES *Bs);
[[gnu::weak]] void InstallEventServices(EFI_BOOT_SERVICES *Bs);
[[gnu::weak]] void InstallDriverModelServices(EFI_BOOT_SERVICES *Bs);
[[gnu::weak]] void InstallRuntimeServices(EFI_RUNTIME_SERVICES *Rt, EFI_BOOT_SERVICES *Bs, const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallConsoles(EFI_SYSTEM_TABLE *St, const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallCollation(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallDecompress(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallSmbios(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallDevicePathServices(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallStorage(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallHii(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallFormBrowser(const MachineConfig &Config);
[[gnu::weak]] EFI_STATUS InstallDriverModel(const MachineConfig &Config);
[[gnu::weak]] void BeginMachineStartWrites();
[[gnu::weak]] void EndMachineStartWrites();

namespace {

// Runs an optional part's installer when it exists.
template <typename Installer, typename... Arguments>
EFI_STATUS InstallPart(Installer *Fn, Arguments &&...Args) {
  // A weak installer that was not linked has a null address. That counts as success, so the chains
  // in CreateMachine go on past a part that is not built.
  if (Fn == nullptr) {
    return EFI_SUCCESS;
  }
  // Installers that return void cannot report a failure, so success is returned for them. The test
  // is made at compile time because a void result could not be returned as a status.
  if constexpr (std::is_void_v<decltype(Fn(Args...))>) {
    Fn(Args...);
    return EFI_SUCCESS;
  } else {
    return Fn(Args...);
  }
}

// The tables live here by value, so their addresses stay the same from one CreateMachine to the
// next: a table pointer kept from an earlier machine then refers to the new one's contents.
struct MachineState {
  bool Created = false;
  MachineConfig Config;
  EFI_SYSTEM_TABLE System = {};
  EFI_BOOT_SERVICES Boot = {};
  EFI_RUNTIME_SERVICES Runtime = {};
};

MachineState &State() {
  static MachineState Instance;
  return Instance;
}

CHAR16 mFirmwareVendor[] = u"Qor testbed";

// UEFI lets CopyMem's source and destination overlap, hence memmove and not memcpy.
VOID EFIAPI CoreCopyMem(VOID *Destination, VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }
// SetMem takes the size before the value, memset the other way round.
VOID EFIAPI CoreSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

void InitializeHeader(EFI_TABLE_HEADER *Header, UINT64 Signature, UINT32 Revision, UINT32 Size) {
  Header->Signature = Signature;
  Header->Revision = Revision;
  Header->HeaderSize = Size;
  Header->CRC32 = 0;
  Header->Reserved = 0;
}

}  // namespace

// These three answer null until CreateMachine has cleared and prefilled the tables. They answer
// from then on, while the parts are still being installed.
EFI_SYSTEM_TABLE *SystemTable() { return State().Created ? &State().System : nullptr; }
EFI_BOOT_SERVICES *BootServices() { return State().Created ? &State().Boot : nullptr; }
EFI_RUNTIME_SERVICES *RuntimeServices() { return State().Created ? &State().Runtime : nullptr; }
EFI_SYSTEM_TABLE *MutableSystemTable() { return &State().System; }
const MachineConfig &Config() { return State().Config; }

// The CRC covers the header's own CRC32 field, which must be zero during the calculation. Without
// a working CalculateCrc32 the field stays zero. Call this again after changing a table, or its
// CRC goes stale.
void UpdateTableCrc(EFI_TABLE_HEADER *Header, UINTN Size) {
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  if (State().Boot.CalculateCrc32 != nullptr && State().Boot.CalculateCrc32(Header, Size, &Crc) == EFI_SUCCESS) {
    Header->CRC32 = Crc;
  }
}

// The smaller of the memory size and the bridge's limit. With 4 GiB and device 0x29C0 the result
// is 0x80000000, leaving 2 GiB for high memory; with another device it is 0xB0000000, leaving
// 0x50000000. With 1 GiB all of it is low.
uint64_t LowRamTopOf(const MachineConfig &Config) {
  const uint64_t LowLimit = Config.HostBridgeDeviceId == 0x29C0 ? 0x80000000ull : 0xB0000000ull;
  return Config.MemoryBytes < LowLimit ? Config.MemoryBytes : LowLimit;
}

namespace {

// The runtime part's gathering of the start's state-file writes, ended on every way out of
// CreateMachine.
struct StartWrites {
  StartWrites() { InstallPart(BeginMachineStartWrites); }
  ~StartWrites() { InstallPart(EndMachineStartWrites); }
};

}  // namespace

EFI_STATUS CreateMachine(const MachineConfig &Config) {
  // Declared first, so that it is destroyed after every other local and its destructor also runs
  // on the early error returns.
  StartWrites Gathered;
  MachineState &M = State();
  M.Created = false;
  M.Config = Config;
  devices::ResetDevices();
  devices::SetPciHostBridge(Config.HostBridgeDeviceId);
  devices::AddFwCfgFiles(Config.FwCfgItems);
  // A signature of any other length is ignored. The first character becomes the lowest byte:
  // "ABCD" gives 0x44434241. The cast through uint8_t keeps characters from 0x80 up from being
  // sign-extended over the other bytes.
  if (Config.FwCfgSignature.size() == 4) {
    const auto Byte = [&](size_t Index) { return static_cast<uint32_t>(static_cast<uint8_t>(Config.FwCfgSignature[Index])); };
    devices::SetFwCfgSignature(Byte(0) | Byte(1) << 8 | Byte(2) << 16 | Byte(3) << 24);
  }
  {
    devices::EmulatorMachine Emulator;
    Emulator.Processors = static_cast<uint16_t>(Config.Processors);
    Emulator.LowRamTop = LowRamTopOf(Config);
    // Cannot wrap below zero, since LowRamTopOf never returns more than MemoryBytes.
    Emulator.HighRamBytes = Config.MemoryBytes - Emulator.LowRamTop;
    Emulator.S3 = Config.S3;
    devices::AddEmulatorFwCfgItems(Emulator);
    devices::SetCmosMemorySizes(Emulator.LowRamTop, Emulator.HighRamBytes);
  }
  devices::SetDebugLogFile(Config.DebugLogFile);
  devices::SetSerialLogFile(Config.SerialLogFile);
#if TESTBED_CORE_HAS_BOOT
  boot::ResetBootServices();
  boot::SetClock(Config.VirtualClock ? boot::ClockKind::Virtual : boot::ClockKind::Wall);
#endif
  ResetImages();
  ResetPool();
  ResetConfigurationTables();
  // ArenaBytes of zero means an arena as large as the machine's memory. The sizes given to the
  // devices above come from MemoryBytes either way.
  EFI_STATUS Status = InitializeMemory(Config.ArenaBytes != 0 ? Config.ArenaBytes : Config.MemoryBytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The storage is reused, so pointers left by a previous machine are cleared before anything is
  // filled in.
  std::memset(&M.System, 0, sizeof(M.System));
  std::memset(&M.Boot, 0, sizeof(M.Boot));
  std::memset(&M.Runtime, 0, sizeof(M.Runtime));
  InitializeHeader(&M.System.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION, sizeof(M.System));
  InitializeHeader(&M.Boot.Hdr, EFI_BOOT_SERVICES_SIGNATURE, EFI_BOOT_SERVICES_REVISION, sizeof(M.Boot));
  InitializeHeader(&M.Runtime.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, EFI_RUNTIME_SERVICES_REVISION,
                   sizeof(M.Runtime));
  M.System.FirmwareVendor = mFirmwareVendor;
  M.System.FirmwareRevision = 0x00010000;
  M.System.BootServices = &M.Boot;
  M.System.RuntimeServices = &M.Runtime;
  // The fillers run before the installers, which then replace the slots they implement. CopyMem
  // and SetMem are set after them for the same reason.
  FillUnsupportedBootServices(&M.Boot);
  FillUnsupportedRuntimeServices(&M.Runtime);
  M.Boot.CopyMem = CoreCopyMem;
  M.Boot.SetMem = CoreSetMem;
  // Null tells UpdateTableCrc not to call it, and lets the check after the installers see whether
  // one was supplied.
  M.Boot.CalculateCrc32 = nullptr;  // until the runtime part supplies it
  // Set before the installers run, so that code they call can already reach the tables through
  // SystemTable and BootServices.
  M.Created = true;

  InstallMemoryServices(&M.Boot);
  InstallPart(InstallProtocolServices, &M.Boot);
  InstallPart(InstallEventServices, &M.Boot);
  InstallPart(InstallDriverModelServices, &M.Boot);
  InstallImageServices(&M.Boot);
  InstallPart(InstallRuntimeServices, &M.Runtime, &M.Boot, Config);
  if (M.Boot.CalculateCrc32 == nullptr) {
    FillUnsupportedTable(reinterpret_cast<VOID **>(&M.Boot.CalculateCrc32), 1);
  }
  // Computed only once the service slots have their final values, since the CRC covers the whole
  // table.
  UpdateTableCrc(&M.Boot.Hdr, sizeof(M.Boot));
  UpdateTableCrc(&M.Runtime.Hdr, sizeof(M.Runtime));
  UpdateTableCrc(&M.System.Hdr, sizeof(M.System));

  Status = PublishHobListAndDxeServices(Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CreateFirmwareImage();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tested directly and not through InstallPart, because a missing console part needs a
  // replacement, not a silent success.
  Status = (InstallConsoles != nullptr) ? InstallConsoles(&M.System, Config) : InstallMinimalConsole(&M.System, Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The chain stops at the first error, which Status then holds; parts installed before it stay in
  // place. EFI_ERROR is false for warnings, so those do not stop it.
  if (EFI_ERROR(Status = InstallPart(InstallCollation, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallDevicePathServices, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallStorage, Config)) || EFI_ERROR(Status = InstallPart(InstallHii, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallFormBrowser, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallDriverModel, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallDecompress, Config)) ||
      EFI_ERROR(Status = InstallPart(InstallSmbios, Config)) ||
      EFI_ERROR(Status = InstallPlatformRecorders(Config)) || EFI_ERROR(Status = InstallAcpiTables(Config))) {
    return Status;
  }
  // Repeated because the console installer was given the system table to fill in after its first
  // CRC was taken.
  UpdateTableCrc(&M.System.Hdr, sizeof(M.System));
  InstallTrapHandlers();
  return EFI_SUCCESS;
}

}  // namespace testbed
