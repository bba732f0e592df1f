// The testbed's machine: the one system table every part of the testbed fills and every image
// (and native test) sees. Host code: may use the standard library.
//
// Each part of the testbed fills its own slots of the tables:
//   Core     memory and image services, the system table itself, configuration tables
//   Boot     protocol database, events, timers, TPL, the driver model, Stall and watchdog
//   Runtime  variables, time, reset, CRC32 and the monotonic count
//   Console  ConIn/ConOut/StdErr
// then the protocols of Collation, DevicePathText, Storage, Hii, FormBrowser and Pcd, then the
// driver-model fixture of Drivers (which, when the machine has it, makes the storage handles),
// and Core's CreateMachine() calls them in that order.
#pragma once

#include <Uefi.h>

#include <Protocol/BlockIo.h>
#include <Testbed/MachineConfig.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

struct MachineConfig;

// The running machine's tables (valid after CreateMachine; nullptr before).
EFI_SYSTEM_TABLE *SystemTable();
EFI_BOOT_SERVICES *BootServices();
EFI_RUNTIME_SERVICES *RuntimeServices();

// Build the machine the configuration describes: tables, devices (the host bridge the
// configuration names), consoles and services. A new machine replaces the previous one, its
// memory and its images.
EFI_STATUS CreateMachine(const MachineConfig &Config);
const MachineConfig &Config();

// Slot fillers and service installers, one per part; CreateMachine calls them in this order.
void InstallMemoryServices(EFI_BOOT_SERVICES *Bs);                 // Core
void InstallProtocolServices(EFI_BOOT_SERVICES *Bs);               // Boot
void InstallEventServices(EFI_BOOT_SERVICES *Bs);                  // Boot
void InstallDriverModelServices(EFI_BOOT_SERVICES *Bs);            // Boot
void InstallImageServices(EFI_BOOT_SERVICES *Bs);                  // Core
void InstallRuntimeServices(EFI_RUNTIME_SERVICES *Rt, EFI_BOOT_SERVICES *Bs,
                            const MachineConfig &Config);          // Runtime (also CalculateCrc32)
EFI_STATUS InstallConsoles(EFI_SYSTEM_TABLE *St, const MachineConfig &Config);  // Console
EFI_STATUS InstallCollation(const MachineConfig &Config);          // Collation
EFI_STATUS InstallDevicePathServices(const MachineConfig &Config); // DevicePathText
EFI_STATUS InstallStorage(const MachineConfig &Config);            // Storage
EFI_STATUS InstallHii(const MachineConfig &Config);                // Hii
EFI_STATUS InstallFormBrowser(const MachineConfig &Config);        // FormBrowser
EFI_STATUS InstallDriverModel(const MachineConfig &Config);        // Drivers (the driver-model fixture)
// After the machine's drivers, as a boot manager connects its consoles: the display outputs take
// the configured video resolution, and the display console (`console = display`) restarts on it.
void ConnectMachineConsoles();                                     // Drivers

// Runtime: while CreateMachine builds a machine (from BeginMachineStartWrites to
// EndMachineStartWrites) the state-file writes of what the testbed itself sets up (the start's
// move of the monotonic count, the first run's seeds, the fixture's console variables) are
// gathered into one durable write at the end, so a start costs one write however much it seeds.
// No image runs in between.
void BeginMachineStartWrites();
void EndMachineStartWrites();

// Runtime: the variable-lock protocol on a handle of its own, for a machine whose configuration
// left it out (MachineConfig::VariableLock off: a late one); EFI_ALREADY_STARTED when it is there.
EFI_STATUS InstallVariableLock();

// Storage: a new medium in the drive of a testbed block device (a volume's disk or partition,
// both of them, or an image disk): the next transfer of each answers EFI_MEDIA_CHANGED and
// its media record takes a new MediaId, as a driver noticing the change does. EFI_UNSUPPORTED
// for block I/O that is not the testbed's.
EFI_STATUS ChangeMedium(EFI_BLOCK_IO_PROTOCOL *BlockIo);

// Drivers: the remaining device paths each LoadFile call of the Index-th network boot provider
// (MachineConfig::NetworkBoots) was given, in order (whole paths, end node included).
const std::vector<std::vector<uint8_t>> &NetworkBootRequests(size_t Index);

// Drivers: the device path Fv(guid)/FvFile(guid) of the image list's image called ImageName (its
// file name without ".efi") on the fixture's firmware volume; empty when the volume has no such
// image.
std::vector<uint8_t> FirmwareFilePath(const std::string &ImageName);

// Core: a driver that becomes dispatchable only later: the DXE services' next Dispatch starts it
// (calls Start with Context) and answers EFI_SUCCESS; a Dispatch with nothing deferred answers
// EFI_NOT_FOUND. A new machine forgets what was deferred.
using DeferredDriver = void (*)(void *Context);
void DeferDriver(DeferredDriver Start, void *Context);

// Work that must happen while images run (console key notifications, timer expiry): every
// boot service that waits, checks an event, changes the TPL or stalls calls RunPollers().
using Poller = void (*)();
void AddPoller(Poller Fn);
void RunPollers();

}  // namespace testbed
