// The runtime services table of the testbed's machine, and the two boot services that belong
// with it (CalculateCrc32, GetNextMonotonicCount). Each slot checks its parameters and calls the
// store or the clock; changes to non-volatile state are written to the state file at once.
#include <Guid/GlobalVariable.h>
#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Crc32.h"
#include "Efivarfs.h"
#include "StateFile.h"
#include "TestbedRuntime.h"
#include "TimeServices.h"
#include "VariableStore.h"

namespace testbed {

// The boot part's machine clock (100 ns units since the machine started), when that part is
// linked: a virtual clock's time of day moves with it.
namespace boot {
[[gnu::weak]] UINT64 Now();
}

namespace {

constexpr UINT32 kSeedAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Where a virtual clock stands when nothing moves it: 2025-01-01 00:00:00 UTC.
constexpr int64_t kVirtualClockStart = 1735689600LL * 1000000000LL;

struct RuntimeMachine {
  std::string StateFile;
  uint64_t StopAfterStateWrites = 0;
  uint64_t StateWrites = 0;
  bool WritePending = false;  // a change made while the machine's start gathers its writes
  // Temporary files that killed runs left beside the state file are removed before this run's
  // first write, not at its start: listing the folder costs more than the rest of a start when
  // the folder is large, and a run that writes nothing leaves the folder as it found it.
  bool StaleTemporariesRemoved = false;
  // The start's move of the high monotonic count, not yet in the state file: it is written
  // before the count is first handed out (or with any other write), so that a start in which no
  // one asks for the count costs no write of its own, and no count is ever handed out twice.
  bool CountMoveUnwritten = false;
  bool ResetReturns = false;
  bool VirtualClock = false;
  VariableStore Store;
  MachineState Persistent;  // everything but the variables, which live in Store
  std::unique_ptr<EfivarfsMirror> Mirror;
  uint32_t LowMonotonicCount = 0;
  ResetRecord Reset;
};

// The one running machine; replaced by each InstallRuntimeServices.
std::unique_ptr<RuntimeMachine> &Machine() {
  static std::unique_ptr<RuntimeMachine> Current;
  return Current;
}

// Whether the machine being built gathers its state-file writes (BeginMachineStartWrites).
bool &GatheringStartWrites() {
  static bool Gathering = false;
  return Gathering;
}

WallClock &Clock() {
  static WallClock Current = nullptr;
  return Current;
}

ResetHandler &OnReset() {
  static ResetHandler Current = nullptr;
  return Current;
}

int64_t Now(const RuntimeMachine &M) {
  if (Clock() != nullptr) {
    return Clock()();
  }
  if (M.VirtualClock) {
    return kVirtualClockStart + (boot::Now != nullptr ? int64_t(boot::Now()) * 100 : 0);
  }
  timespec Ts;
  clock_gettime(CLOCK_REALTIME, &Ts);
  return int64_t(Ts.tv_sec) * 1000000000LL + Ts.tv_nsec;
}

EFI_STATUS Persist(RuntimeMachine &M) {
  if (M.StateFile.empty()) {
    return EFI_SUCCESS;
  }
  if (GatheringStartWrites()) {
    M.WritePending = true;  // written once when the start ends
    return EFI_SUCCESS;
  }
  M.WritePending = false;
  bool Unwritten = M.CountMoveUnwritten;
  M.CountMoveUnwritten = false;
  MachineState State = M.Persistent;
  for (const Variable &Var : M.Store.Variables()) {
    if ((Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      State.Variables.push_back(Var);
    }
  }
  if (!M.StaleTemporariesRemoved) {
    RemoveStaleTemporaries(M.StateFile);
    M.StaleTemporariesRemoved = true;
  }
  EFI_STATUS Status = WriteMachineStateFile(M.StateFile, State);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: cannot write the state file %s\n", M.StateFile.c_str());
    M.CountMoveUnwritten = Unwritten;
    return Status;
  }
  // The fault a test asked for: the machine dies here, with nothing flushed or undone, as a
  // kill or a power cut between two writes would leave it.
  if (++M.StateWrites == M.StopAfterStateWrites) {
    std::fprintf(stderr, "testbed: stopped after state-file write %llu\n",
                 static_cast<unsigned long long>(M.StateWrites));
    kill(getpid(), SIGKILL);
  }
  return Status;
}

void Mirror(RuntimeMachine &M) {
  if (M.Mirror != nullptr && EFI_ERROR(M.Mirror->Sync(M.Store))) {
    std::fprintf(stderr, "testbed: cannot update the variable dump\n");
  }
}

// ---- Variables --------------------------------------------------------------------------------

EFI_STATUS EFIAPI RtGetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                VOID *Data) {
  return Machine()->Store.Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI RtGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return Machine()->Store.GetNextName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI RtSetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                                VOID *Data) {
  RuntimeMachine &M = *Machine();
  if (VariableWriteProtected(VariableName, VendorGuid)) {
    return EFI_WRITE_PROTECTED;
  }
  uint64_t Generation = M.Store.Generation();
  uint64_t NonVolatile = M.Store.NonVolatileGeneration();
  EFI_STATUS Status = M.Store.Set(VariableName, VendorGuid, Attributes, DataSize, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (M.Store.NonVolatileGeneration() != NonVolatile && EFI_ERROR(Persist(M))) {
    // A non-volatile change that cannot be stored is not made.
    M.Store.UndoLastChange();
    Mirror(M);
    return EFI_DEVICE_ERROR;
  }
  if (M.Store.Generation() != Generation) {
    Mirror(M);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RtQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                      UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return Machine()->Store.QueryInfo(Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                    MaximumVariableSize);
}

// ---- Time -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI RtGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RuntimeMachine &M = *Machine();
  *Time = NanosecondsToEfiTime(Now(M) + M.Persistent.ClockOffsetNanoseconds, M.Persistent.TimeZone,
                               M.Persistent.Daylight);
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50000000;  // 50 ppm, in millionths of a ppm
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RtSetTime(EFI_TIME *Time) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ValidateEfiTime(*Time);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RuntimeMachine &M = *Machine();
  MachineState Before = M.Persistent;
  M.Persistent.ClockOffsetNanoseconds = EfiTimeToNanoseconds(*Time) - Now(M);
  M.Persistent.TimeZone = Time->TimeZone;
  M.Persistent.Daylight = Time->Daylight;
  if (EFI_ERROR(Persist(M))) {
    M.Persistent = Before;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RtGetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;  // the machine has no wake-up alarm
}

EFI_STATUS EFIAPI RtSetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) { return EFI_UNSUPPORTED; }

// ---- Reset, counts, and what a virtual-address switch would need -----------------------------

VOID EFIAPI RtResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  RuntimeMachine &M = *Machine();
  M.Reset.Requested = true;
  M.Reset.Type = ResetType;
  M.Reset.Status = ResetStatus;
  M.Reset.Data.clear();
  if (ResetData != nullptr && DataSize != 0) {
    const auto *Bytes = static_cast<const uint8_t *>(ResetData);
    M.Reset.Data.assign(Bytes, Bytes + DataSize);
  }
  if (M.ResetReturns) {
    return;
  }
  if (OnReset() != nullptr) {
    OnReset()(M.Reset);
  }
  // The reset data starts with a NUL-terminated UCS-2 text when there is one.
  std::string Text;
  for (size_t Index = 0; Index + 1 < M.Reset.Data.size(); Index += 2) {
    char16_t C = char16_t(M.Reset.Data[Index] | (M.Reset.Data[Index + 1] << 8));
    if (C == 0) {
      break;
    }
    Text.push_back(C >= 0x20 && C < 0x7F ? char(C) : '?');
  }
  std::fprintf(stderr, "testbed: ResetSystem %s, status 0x%llx%s%s\n", ResetTypeName(ResetType),
               static_cast<unsigned long long>(ResetStatus), Text.empty() ? "" : ": ", Text.c_str());
  std::fflush(nullptr);
  std::exit(ResetStatus == EFI_SUCCESS ? 0 : 1);
}

EFI_STATUS EFIAPI RtGetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RuntimeMachine &M = *Machine();
  M.Persistent.HighMonotonicCount++;
  M.LowMonotonicCount = 0;
  Persist(M);  // with the start's move, if that was not written yet
  *HighCount = M.Persistent.HighMonotonicCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsGetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RuntimeMachine &M = *Machine();
  if (M.CountMoveUnwritten) {
    Persist(M);  // the start's move of the high half, before a count of this start goes out
  }
  *Count = (uint64_t(M.Persistent.HighMonotonicCount) << 32) | M.LowMonotonicCount;
  if (++M.LowMonotonicCount == 0) {
    M.Persistent.HighMonotonicCount++;
    Persist(M);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RtSetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                         EFI_MEMORY_DESCRIPTOR *VirtualMap) {
  return EFI_UNSUPPORTED;  // the testbed never leaves boot services
}

EFI_STATUS EFIAPI RtConvertPointer(UINTN DebugDisposition, VOID **Address) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI RtUpdateCapsule(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                  EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RtQueryCapsuleCapabilities(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                             UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType) {
  return EFI_UNSUPPORTED;
}

void SeedFirstRun(VariableStore &Store) {
  static const char kPlatformLang[] = "en-US";
  static const char kLang[] = "eng";
  Store.Set(EFI_PLATFORM_LANG_VARIABLE_NAME, &gEfiGlobalVariableGuid, kSeedAttributes, sizeof(kPlatformLang),
            kPlatformLang);
  Store.Set(EFI_LANG_VARIABLE_NAME, &gEfiGlobalVariableGuid, kSeedAttributes, sizeof(kLang), kLang);
}

}  // namespace

const ResetRecord &LastReset() {
  static const ResetRecord kNone;
  return Machine() != nullptr ? Machine()->Reset : kNone;
}

void ClearLastReset() {
  if (Machine() != nullptr) {
    Machine()->Reset = ResetRecord{};
  }
}

const char *ResetTypeName(EFI_RESET_TYPE Type) {
  switch (Type) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
    case EfiResetPlatformSpecific:
      return "platform-specific";
  }
  return "unknown";
}

void BeginMachineStartWrites() { GatheringStartWrites() = true; }

void EndMachineStartWrites() {
  GatheringStartWrites() = false;
  if (Machine() != nullptr && Machine()->WritePending) {
    Persist(*Machine());  // a failure is reported there; the variables stay in memory
  }
}

void SetResetHandler(ResetHandler Handler) { OnReset() = Handler; }
void SetWallClock(WallClock NewClock) { Clock() = NewClock; }
VariableStore *Variables() { return Machine() != nullptr ? &Machine()->Store : nullptr; }

void InstallRuntimeServices(EFI_RUNTIME_SERVICES *Rt, EFI_BOOT_SERVICES *Bs, const MachineConfig &Config) {
  auto M = std::make_unique<RuntimeMachine>();
  M->StateFile = Config.StateFile;
  M->StopAfterStateWrites = Config.StopAfterStateWrites;
  M->ResetReturns = Config.ResetReturns;
  M->VirtualClock = Config.VirtualClock;

  bool FirstRun = true;
  if (!M->StateFile.empty()) {
    MachineState Loaded;
    EFI_STATUS Status = ReadMachineStateFile(M->StateFile, &Loaded);
    if (!EFI_ERROR(Status)) {
      M->Store.Replace(std::move(Loaded.Variables));
      M->Persistent = std::move(Loaded);
      M->Persistent.Variables.clear();
      FirstRun = false;
    } else if (Status == EFI_VOLUME_CORRUPTED) {
      // Keep the damaged file for inspection and start as a new machine.
      std::string Kept = KeepDamagedFile(M->StateFile);
      std::fprintf(stderr, "testbed: state file %s is damaged (kept as %s); starting with no variables\n",
                   M->StateFile.c_str(), Kept.empty() ? "nothing: it cannot be moved" : Kept.c_str());
    } else if (Status != EFI_NOT_FOUND) {
      // Something that cannot be read (a directory, no permission) is not replaced: the machine
      // keeps its variables in memory only.
      std::fprintf(stderr, "testbed: cannot read the state file %s; variables are kept in memory only\n",
                   M->StateFile.c_str());
      M->StateFile.clear();
    }
  }
  if (!Config.EfivarfsImportDirectory.empty()) {
    // The store starts from what the tools left in the dump directory.
    std::vector<Variable> Imported;
    if (EFI_ERROR(ReadEfivarfsDirectory(Config.EfivarfsImportDirectory, &Imported))) {
      std::fprintf(stderr, "testbed: cannot read the variables of %s\n", Config.EfivarfsImportDirectory.c_str());
    } else {
      M->Store.Replace(std::move(Imported));
      FirstRun = false;
    }
  }
  if (FirstRun) {
    SeedFirstRun(M->Store);
  }
  // Every start of the machine moves the high half of the monotonic count on; the move reaches
  // the state file before the count is first handed out, or with the first change to store (a
  // first run's seeds are made again by the next start when none comes).
  M->Persistent.HighMonotonicCount++;
  M->CountMoveUnwritten = true;
  if (!Config.EfivarfsDirectory.empty()) {
    M->Mirror = std::make_unique<EfivarfsMirror>(Config.EfivarfsDirectory);
    Mirror(*M);
  }
  Machine() = std::move(M);

  Rt->Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Rt->Hdr.Revision = EFI_RUNTIME_SERVICES_REVISION;
  Rt->Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Rt->GetTime = RtGetTime;
  Rt->SetTime = RtSetTime;
  Rt->GetWakeupTime = RtGetWakeupTime;
  Rt->SetWakeupTime = RtSetWakeupTime;
  Rt->SetVirtualAddressMap = RtSetVirtualAddressMap;
  Rt->ConvertPointer = RtConvertPointer;
  Rt->GetVariable = RtGetVariable;
  Rt->GetNextVariableName = RtGetNextVariableName;
  Rt->SetVariable = RtSetVariable;
  Rt->GetNextHighMonotonicCount = RtGetNextHighMonotonicCount;
  Rt->ResetSystem = RtResetSystem;
  Rt->UpdateCapsule = RtUpdateCapsule;
  Rt->QueryCapsuleCapabilities = RtQueryCapsuleCapabilities;
  Rt->QueryVariableInfo = RtQueryVariableInfo;
  Rt->Hdr.CRC32 = 0;
  Rt->Hdr.CRC32 = Crc32(Rt, sizeof(EFI_RUNTIME_SERVICES));
  if (Bs != nullptr) {
    Bs->CalculateCrc32 = BsCalculateCrc32;
    Bs->GetNextMonotonicCount = BsGetNextMonotonicCount;
  }
  ResetVariableLocks(Bs);
  if (Config.VariableLock && Bs != nullptr) {
    // Without the boot part's protocol database (the runtime part's own tests) there is none.
    InstallVariableLock();
  }
}

}  // namespace testbed
