// The testbed core beyond the contract of Machine.h: the memory arena, image records, the
// machine description and command line, trapped instructions and the program's main. Host code.
#pragma once

#include <Uefi.h>

#include <Testbed/Machine.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

// ---- Memory ----
// The identity-mapped arena below 4 GiB that holds every page and pool allocation and every
// loaded image. Its first page is never handed out.
struct ArenaRange {
  uint64_t Base = 0;
  uint64_t Size = 0;
};
ArenaRange Arena();
bool InArena(uint64_t Address, uint64_t Size = 1);
// The descriptor size GetMemoryMap reports: larger than the record, as firmware may make it.
constexpr UINTN kMemoryDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
// Pages of each type currently allocated (tests check that nothing leaks).
uint64_t AllocatedPages(EFI_MEMORY_TYPE Type);

// ---- The HOB list ----
// Appends the GUID HOBs of another HOB list (the early phase's, as its DXE IPL hands it over) to
// the machine's list, which moves to pages big enough for both; the HOB-list configuration
// table then names the new list. EFI_VOLUME_CORRUPTED for a list with a malformed HOB.
EFI_STATUS AppendGuidHobs(const VOID *HobList);

// ---- Images ----
// Loads the machine's drivers (MachineConfig::DriverImages) from the firmware volume
// (Fv(...)/FvFile(guid)) and starts them in order, as a dispatcher would: a driver that fails is
// reported on standard error and the start goes on. False when one is not on the volume (the
// machine is misdescribed). The program calls it before the main image; native tests may.
bool StartMachineDrivers(const MachineConfig &Config);
// The firmware's own image handle: the parent of every image the program starts.
EFI_HANDLE FirmwareImageHandle();
// Sets an image's load options to the text (UCS-2, with its terminator).
EFI_STATUS SetLoadOptionsText(EFI_HANDLE Image, const std::u16string &Text);
// Images loaded and not yet unloaded.
size_t LoadedImageCount();
// A driver built into the testbed: a loaded-image handle without code of its own (no Unload, so
// UnloadImage answers EFI_UNSUPPORTED). FilePath and FullPath (DeviceHandle's path and FilePath,
// for the loaded-image device path) are copied.
EFI_STATUS CreateBuiltInImage(EFI_HANDLE DeviceHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FullPath, EFI_HANDLE *ImageHandle);

// ---- Recording platform protocols (MachineConfig::StatusCodeRecorder, BootLogoRecorder) ----
struct StatusCodeRecord {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
  EFI_GUID Caller;  // zero when the report named none
};
struct BootLogoRecord {
  bool Cleared;  // no pixels: the logo taken down
  UINTN X, Y, Width, Height;
};
// What the machine's recorders were given since it was made, in order.
const std::vector<StatusCodeRecord> &StatusCodes();
const std::vector<BootLogoRecord> &BootLogoCalls();
EFI_STATUS InstallPlatformRecorders(const MachineConfig &Config);

// ---- ACPI tables (MachineConfig::AcpiTableProtocol, AcpiSdtProtocol; AcpiTables.cpp) ----
struct AcpiTableRecord {
  UINTN Key;
  std::vector<UINT8> Bytes;  // exactly as installed
};
// The installed tables in installation order (GetAcpiTable's indexes).
const std::vector<AcpiTableRecord> &AcpiTables();
// Installs a table as the ACPI table protocol would (tests pre-install foreign tables).
EFI_STATUS AddAcpiTable(const std::vector<UINT8> &Bytes, UINTN *TableKey);
EFI_STATUS InstallAcpiTables(const MachineConfig &Config);
// Writes every table to Folder as <SIGNATURE>-<index>.aml.
void DumpAcpiTables(const std::string &Folder);

// ---- Machine description and command line ----
// Reads "key = value" lines (see Testbed/Core/README.md) into Config; false with a message.
bool ParseMachineText(const std::string &Text, MachineConfig &Config, std::string &Error);
bool ParseMachineFile(const std::string &Path, MachineConfig &Config, std::string &Error);

// The program's default machine (Default.machine): MachineConfig's defaults with the
// driver-model fixture on.
MachineConfig ProgramDefaultMachine();
struct CommandLine {
  MachineConfig Config = ProgramDefaultMachine();
  std::string ImagePath;
  std::vector<std::string> Arguments;  // after the image
  std::string ScreenFile;              // --screen: the grid, dumped at exit
  bool Help = false;                   // --help or -h: print the usage, run nothing
  bool EarlyImagesGiven = false;       // an `early` line or option replaced the default list
  bool DriverImagesGiven = false;      // a `driver` line or option replaced the default list
  bool FromVolume = false;             // --from-volume: the image is loaded from its file on the
                                       // firmware volume (its loaded image's device is the volume)
  std::vector<std::string> SecondVolume;  // --second-volume NAME: that image's file moves to the
                                          // fixture's second firmware volume (repeatable)
  // The early-phase modes (Testbed/Pei): --early-volume FILE (no image) with --dxe-volume FILE,
  // --early-release current|older and --dxe-ipl-stand-in; --hob-list FILE for an image of kind
  // dxe_core.
  std::string EarlyVolume, DxeVolume, HobList;
  bool EarlyReleaseOlder = false;
  bool DxeIplStandIn = false;
  bool ContinueAfterAssertions = false;  // early phase: step over the stops of failed assertions
  bool TemporaryRamSupport = true;       // early phase: --no-temporary-ram-support leaves it out
  bool EnterDxeCore = false;             // early phase: the DXE IPL stand-in enters the volumes' DXE core
};
bool ParseCommandLine(int Argc, char **Argv, CommandLine &Line, std::string &Error);

// ---- Text helpers ----
std::string Utf8FromUcs2(const CHAR16 *Text, size_t Length = SIZE_MAX);
std::u16string Ucs2FromUtf8(const std::string &Text);
// "EFI_NOT_FOUND", ...; "EFI_STATUS 0x..." for values without a name.
std::string StatusName(EFI_STATUS Status);

// ---- Trapped instructions ----
// SIGSEGV/SIGTRAP handlers that emulate the privileged instructions of code in the arena.
void InstallTrapHandlers();
// How many instructions were emulated (tests).
uint64_t EmulatedInstructionCount();
// Memory outside the arena that holds image code (the early phase's fixed low-memory layout):
// its privileged instructions are emulated as the arena's are. At most 8 ranges.
bool AddImageMemory(uint64_t Base, uint64_t Size);
void RemoveImageMemory(uint64_t Base);
// Erased memory that costs nothing until used: [Base, Base + Size) (whole pages, at most 4 MiB)
// is made inaccessible, and the first load or store to each of its pages, from image code or the
// testbed's own, fills that page with Fill and gives it Protection before the access runs again.
// At most 4 ranges; a new one replaces those it overlaps. Whoever changes the protection of such
// memory otherwise forgets the ranges there first (pages not yet touched keep what they held).
bool FillOnFirstTouch(uint64_t Base, uint64_t Size, uint8_t Fill, int Protection);
void ForgetFillOnFirstTouch(uint64_t Base, uint64_t Size);
// Where images lie, for fault reports: records [Base, Base + Size) under the image's debug name
// (nullptr: none); forgets it again.
void NoteImageRange(uint64_t Base, uint64_t Size, const char *DebugName);
void ForgetImageRange(uint64_t Base);

// ---- Console stand-in (used only when the console part is not built) ----
const std::u16string &MinimalConsoleText();

// The program: testbed [--machine FILE] [options] IMAGE [ARGS].
int TestbedMain(int Argc, char **Argv);
// Ends the program with Status once TestbedMain has returned: the terminal restored and buffered
// output flushed, the machine left as it is for the host to drop whole (every durable write of a
// run, the state file's and the host files', is made when it happens).
[[noreturn]] void EndProgram(int Status);

}  // namespace testbed
