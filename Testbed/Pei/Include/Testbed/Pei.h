// The early-phase host: what SEC and the platform give the early-phase foundation, so that the
// host-compiled foundation (native mode) and the real earlyloader image (image mode) run without
// the emulator. Host code (C++20, the standard library allowed); one early-phase run per
// process at a time.
//
// Memory: the fixed low-memory layout is mapped inside the process at its own addresses:
// [0x1000, 1 MiB) and [0x800000, top of low RAM). Temporary RAM at 0x810000 (0x8000 bytes):
// the heap in the lower 16 KiB, the stack in the upper 16 KiB, filled with 0x5AA55AA5. SEC's
// frame at the top of the stack holds the hand-off record and the IDT, with the services slot
// just below the IDT; the IDTR model points at it. The boot volume is copied to 0x820000, the
// DXE volume to 0x900000.
//
// A run ends when the firmware calls the DXE IPL stand-in, a reset PPI, the debug-exit port, a
// dead loop, an assertion (breakpoint) or a halt, or when the entry returns; the run's end
// record says which, with its text.
#pragma once

#include <PiPei.h>
#include <Testbed/MachineConfig.h>
#include <Ppi/SecPlatformInformation.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testbed::pei {

// ---- The fixed low-memory layout ----
constexpr uint64_t kLowMemoryBase = 0x1000;
constexpr uint64_t kLowMemoryEnd = 0x100000;
constexpr uint64_t kSecPageTablesBase = 0x800000;        // 0x6000 bytes
constexpr uint64_t kLockBoxBase = 0x806000;              // 0x1000
constexpr uint64_t kGuidedSectionTableBase = 0x807000;   // 0x1000
constexpr uint64_t kTemporaryRamBase = 0x810000;
constexpr uint64_t kTemporaryRamSize = 0x8000;
constexpr uint64_t kTemporaryHeapSize = 0x4000;          // the lower half
constexpr uint64_t kTemporaryStackBase = kTemporaryRamBase + kTemporaryHeapSize;
constexpr uint64_t kTemporaryStackSize = 0x4000;         // the upper half: at most 16 KiB
constexpr uint64_t kS3AreaBase = 0x818000;               // older release, 0x8000 bytes
constexpr uint64_t kBootVolumeBase = 0x820000;
constexpr uint64_t kBootVolumeSize = 0xE0000;
constexpr uint64_t kDxeVolumeBase = 0x900000;
constexpr uint64_t DxeVolumeSize(bool Older) { return Older ? 0x900000 : 0xA00000; }
constexpr uint32_t kStackFill = 0x5AA55AA5;
// SEC's frame at the top of the temporary stack.
constexpr uint64_t kHandOffAddress = kTemporaryStackBase + kTemporaryStackSize - 0x100;
constexpr uint64_t kIdtBase = kTemporaryStackBase + kTemporaryStackSize - 0x400;
constexpr uint16_t kIdtLimit = 34 * 16 - 1;             // the exception vectors and two more
constexpr uint64_t kServicesSlot = kIdtBase - 8;
constexpr uint64_t kEntryStackTop = kServicesSlot - 8;  // where the foundation's stack starts
// DXE-core mode: where the HOB list read from a file is placed (in permanent memory).
constexpr uint64_t kDxeHobListAddress = 0x1400000;
constexpr uint64_t kDxeHobListRoom = 0x100000;
// Highest address the layout maps: the machine's memory below the 32-bit PCI hole.
constexpr uint64_t kLowRamLimit = 0xB0000000;

// Maps the layout up to LowRamTop (from 0x800000; below 1 MiB always). Idempotent for the same
// top. False with a message naming the range (and vm.mmap_min_addr) when the host refuses.
bool MapLowMemory(uint64_t LowRamTop, std::string &Error);
uint64_t MappedLowRamTop();  // 0 when nothing is mapped

// The Vyr hypervisor's information table at 0x1000, as its loader leaves it: the signature
// "VyrHVMVUMO" and a NUL, the E820 map's address at 0x1C and its entry count at 0x24, and the map
// itself (20-byte entries) at kVyrE820Address. Low memory must be mapped; Signature replaces the
// signature (wrong-table tests).
constexpr uint64_t kVyrInfoTableAddress = 0x1000;
constexpr uint64_t kVyrE820Address = 0x1100;
struct E820Entry {
  uint64_t Base, Length;
  uint32_t Type;  // 1: RAM
};
void PlaceVyrInfoTable(const std::vector<E820Entry> &Map, const char *Signature = "VyrHVMVUMO");

// ---- Native modules ----
// A firmware file whose raw section starts with kNativeModuleMarkerGuid followed by a
// NUL-terminated ASCII name, and that has no PE32 or TE section, stands for a host-compiled
// module: the native load-file PPI resolves it to the entry point registered under that name.
// A marker in a file of type 4 stands for the foundation itself.
inline constexpr EFI_GUID kNativeModuleMarkerGuid = {
    0x6b1a7e52, 0x3c0d, 0x4f8e, {0x9a, 0x21, 0x5d, 0x47, 0xe0, 0x3b, 0x88, 0x16}};
void RegisterNativeModule(const std::string &Name, const void *EntryPoint);
void ClearNativeModules();  // also the load counts
// How often the native load-file PPI resolved the module of that name since the last clear.
unsigned NativeModuleLoadCount(const std::string &Name);
// The native load-file PPI (EFI_PEI_LOAD_FILE_PPI), which SEC's list carries in native runs.
const EFI_PEI_PPI_DESCRIPTOR *NativeLoadFileDescriptor();

// The raw section's data that marks a file as the native module Name.
inline std::vector<uint8_t> NativeModuleMarker(const std::string &Name) {
  std::vector<uint8_t> Data(reinterpret_cast<const uint8_t *>(&kNativeModuleMarkerGuid),
                            reinterpret_cast<const uint8_t *>(&kNativeModuleMarkerGuid) + sizeof(EFI_GUID));
  Data.insert(Data.end(), Name.begin(), Name.end());
  Data.push_back(0);
  return Data;
}

// ---- Small stand-ins for the foundation's tests ----
// Security 2 PPI: the verdict for a file name (default: accept).
enum class SecurityVerdict { Accept, Refuse, Defer };
void SetSecurityVerdict(const EFI_GUID &FileName, SecurityVerdict Verdict);
void ClearSecurityVerdicts();
const EFI_PEI_PPI_DESCRIPTOR *SecurityDescriptor();
// Decompress PPI for compression type 0 (not compressed); other types: EFI_UNSUPPORTED.
const EFI_PEI_PPI_DESCRIPTOR *DecompressDescriptor();
// The S3 resume PPI (EFI_PEI_S3_RESUME2_PPI) and the recovery-module PPI of the platform: each
// call is counted and answered with the status the test set (default EFI_SUCCESS; a resume that
// answers at all is one that failed, as a successful one never returns).
void SetS3ResumeAnswer(EFI_STATUS Status);
void SetRecoveryAnswer(EFI_STATUS Status);
unsigned S3ResumeCalls();
unsigned RecoveryCalls();
void ClearPlatformStandIns();  // counts to 0, answers to EFI_SUCCESS
const EFI_PEI_PPI_DESCRIPTOR *S3ResumeDescriptor();
const EFI_PEI_PPI_DESCRIPTOR *RecoveryModuleDescriptor();
// SEC's read-only variable PPI over the machine's variable store, for tests outside a run.
const EFI_PEI_PPI_DESCRIPTOR *ReadOnlyVariableDescriptor();

// ---- A run ----
struct RunOptions {
  bool Older = false;                     // the older release's SEC (no SEC HOB data)
  std::vector<uint8_t> BootVolume;        // copied to 0x820000 (at most 0xE0000 bytes)
  bool BootVolumeInPlace = false;         // instead, the volume is at 0x820000 already (the run
                                          // keeps it read-only: a rerun finds it as it was)
  uint64_t BootVolumeUsed = 0;            // in place: where its files end; the run erases the
                                          // rest of the range (0: the whole range is the volume's)
  std::vector<uint8_t> DxeVolume;         // copied to 0x900000; empty: none
  bool TemporaryRamSupport = true;        // leave it out to reach the foundation's own move
  // The foundation's heap at the start of temporary RAM; below 16 KiB, the rest of the lower
  // half is a hole between heap and stack that is neither.
  uint64_t TemporaryHeapSize = kTemporaryHeapSize;
  int DxeIplStandIn = -1;                 // 1 in, 0 out; -1: in the current release only
  // The DXE IPL stand-in loads the first DXE-foundation file (type 5) of the foundation's volumes
  // through the load-file PPIs and enters it with the HOB list on a new 128 KiB stack, as the
  // loader outside the system does, instead of ending the run; the run ends as that image ends
  // it (the debug-exit port), or in a dead loop when no volume holds such a file.
  bool EnterDxeCore = false;
  bool NativeLoadFile = false;            // the native load-file PPI (native runs)
  EFI_HEALTH_FLAGS Bist = {};             // what the platform information PPI reports
  std::vector<uint8_t> SecHobs;           // SEC's HOBs without their end HOB (current release);
                                          // empty: one GUID HOB naming the testbed
  // Further descriptors (security, decompress, a test's own) after SEC's; the last one of the
  // whole list gets the terminate flag.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> ExtraPpis;
  // A failed assertion's stop (the breakpoint or dead loop right after its "ASSERT" line) is
  // stepped over, as a debugger would, and the run goes on; RunEnd::Assertions lists them.
  bool ContinueAfterAssertions = false;
  // The boot volume's pages read-only and executable for the run, so that a module (or the
  // foundation) writing to its own image in place faults and is reported against the volume.
  bool ReadOnlyBootVolume = false;
  // The DXE IPL stand-in's HOB dump also goes to the debug port (RunEnd::Dump has it anyway).
  bool DumpHobList = true;
};

enum class EndKind {
  DxeIpl,       // the DXE IPL stand-in was called (HobList, Dump and Check set)
  S3Resume,     // the stand-in called the S3 resume PPI and it returned (or there was none)
  Reset,        // a reset PPI (Text: the type)
  DebugExit,    // the debug-exit port (ExitCode)
  DeadLoop,     // the dead-loop hook (Text: the last assertion, if any)
  Assertion,    // a breakpoint (Text: the last "ASSERT ..." line)
  Halt,         // hlt or mwait
  Returned,     // the entry returned (it must not)
  Sleep,        // PM1a control asked for a sleep state (ExitCode: SLP_TYP)
};
const char *EndKindName(EndKind Kind);

struct RunEnd {
  EndKind Kind = EndKind::Returned;
  std::string Text;
  int ExitCode = 0;                 // DebugExit: (v << 1) | 1
  uint64_t HobList = 0;             // DxeIpl, S3Resume
  uint64_t PeiServices = 0;         // DxeIpl, S3Resume: the services-table pointer it received
  bool HobListOk = false;           // DxeIpl: the checker's verdict
  std::string Dump;                 // DxeIpl: the checker's dump, also written to port 0x402
  bool TemporaryRamDoneCalled = false;
  bool MigrationCalled = false;
  std::vector<std::string> Assertions;  // stepped over (ContinueAfterAssertions), in order
};

using EarlyEntry = EFI_PEI_CORE_ENTRY_POINT;

// Prepares memory, temporary RAM, the hand-off record and SEC's list, then enters Entry on the
// temporary stack. The machine (CreateMachine) must exist and the layout must be mapped.
RunEnd Run(const RunOptions &Options, EarlyEntry Entry);
// An S3 resume in the same memory: CMOS 0x0F = 0xFE, the processor model reset, temporary RAM
// and the boot volume prepared again; permanent memory and the DXE volume are kept.
RunEnd RerunS3(const RunOptions &Options, EarlyEntry Entry);

// The host-compiled foundation's own services table, for module tests natively: Options run with
// FoundationEntry (the foundation's PeiFoundationImageEntry, from the test's release of
// EarlyloaderLib) into the DXE IPL stand-in, stepping over assertion stops (the first pass asserts
// that some module installed memory); an empty boot volume when Options has none. The first
// pass's record stays in temporary RAM, and the services slot below SEC's IDT names it, until the
// next run. nullptr, with Error, when the run ended otherwise.
const EFI_PEI_SERVICES **StartFoundation(RunOptions Options, EarlyEntry FoundationEntry, std::string &Error);

// A hand-written empty boot volume (file system 2, erase polarity 1, 4 KiB blocks) of Size bytes.
std::vector<uint8_t> EmptyBootVolume(uint64_t Size = 0x10000);

// SEC's hand-off record and PPI list of the current (or last) run.
const EFI_SEC_PEI_HAND_OFF *HandOff();
const EFI_PEI_PPI_DESCRIPTOR *SecPpiList();

// Finds the entry point of the foundation in the boot volume at 0x820000: its file of type 4,
// its PE32 or TE section. False with a message.
bool FindFoundationEntry(uint64_t VolumeBase, EarlyEntry &Entry, std::string &Error);

// The program's image mode: testbed [--machine M] --early-volume FILE [--dxe-volume FILE]
// [--early-release older] [--dxe-ipl-stand-in] [--continue-after-assertions]
// [--no-temporary-ram-support] [--enter-dxe-core]. Maps the layout up to the machine's memory,
// builds the machine, and enters the foundation from the volume's file of type 4. Returns the
// exit code: 0 when the run ended in the DXE IPL stand-in with a good HOB list, the debug-exit
// code, 1 otherwise (2: unusable input).
struct ImageModeOptions {
  std::string EarlyVolume, DxeVolume;
  bool Older = false;
  bool DxeIplStandIn = false;  // also in the older release
  bool ContinueAfterAssertions = false;
  bool TemporaryRamSupport = true;  // false: SEC's list without it, so the foundation moves itself
  bool EnterDxeCore = false;   // RunOptions::EnterDxeCore
};
int RunImageMode(const ImageModeOptions &Options, const MachineConfig &Config);
// The program's DXE-core mode: testbed --hob-list FILE IMAGE. The HOB list is copied to
// kDxeHobListAddress and the image (kind dxe_core) entered with it; the debug-exit port ends the
// run.
int RunDxeCoreMode(const std::string &ImagePath, const std::string &HobListPath, const MachineConfig &Config);

// ---- The machine's early phase (the program, and native tests on request) ----
// The boot volume of a machine's early phase: the image list's earlyloader (file of type 4),
// each named early module of the list (kind peim) with its raw sections, in order, and the
// testbed's platform step after them: a native module that stores the machine's host bridge as
// PcdHostBridgeDevId through the configuration database's PPI (when installed) and installs
// permanent memory at 0x2000000 (64 MiB); where the modules include the platform module
// (hostprobe), it does both and the step is left out. A test's NativeModules (registered with
// RegisterNativeModule; the run needs the native load-file PPI) follow the images. False with
// Error.
bool BuildEarlyBootVolume(const std::string &ImageList, const std::vector<std::string> &Modules,
                          std::vector<uint8_t> &Volume, std::string &Error,
                          const std::vector<std::string> &NativeModules = {});
// Runs the real earlyloader over that volume (Machine.ImageList, Machine.EarlyImages), the boot
// volume read-only, into the DXE IPL stand-in (both releases). The machine must exist; the
// layout is mapped up to 0x6000000 when less is mapped. A machine listing hostprobe starts from
// the host bridge at power-on, with the layout mapped up to its low RAM top, an empty DXE volume
// and the boot volume writable. True when the run ended in the stand-in
// with a HOB list the checker accepts (End: the run's record, its services table still live).
// With ReuseBootVolume a read-only volume is the one kept beside the image list by an earlier
// start of the same members when nothing it was built from has changed, and a volume built anew
// is kept there for the next (the program's starts; a folder that cannot be written keeps none).
bool RunMachineEarlyPhase(const MachineConfig &Machine, bool Older, RunEnd &End, std::string &Error,
                          bool ReuseBootVolume = false);
// The current machine's early phase (nothing when it lists no early modules, the boot volume
// reused between starts), its GUID HOBs then appended to the machine's HOB list. The release is the image list's (ImageListIsOlder).
bool StartMachineEarlyPhase(std::string &Error);
// Whether an image list is the older release's: build/older/images/images.txt.
bool ImageListIsOlder(const std::string &ImageList);

}  // namespace testbed::pei
