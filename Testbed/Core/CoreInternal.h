// Private to the testbed core: the workers behind its table slots and what its files share.
#pragma once

#include <Uefi.h>

#include <Testbed/Core.h>
#include <Testbed/Machine.h>

namespace testbed {

// ---- Memory (Memory.cpp, Pool.cpp) ----
EFI_STATUS InitializeMemory(uint64_t Bytes);
EFI_STATUS AllocatePagesWorker(EFI_ALLOCATE_TYPE Kind, EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Address);
EFI_STATUS FreePagesWorker(EFI_PHYSICAL_ADDRESS Address, UINTN Pages);
UINTN CurrentMapKey();
void InstallPoolServices(EFI_BOOT_SERVICES *Bs);
void ResetPool();
EFI_STATUS AllocatePoolWorker(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
EFI_STATUS FreePoolWorker(VOID *Buffer);

// ---- Configuration tables, HOB list, DXE services (ConfigurationTables.cpp) ----
void InstallConfigurationTableService(EFI_BOOT_SERVICES *Bs);
void ResetConfigurationTables();
EFI_STATUS PublishHobListAndDxeServices(const MachineConfig &Config);

// ---- Slots nobody fills answer EFI_UNSUPPORTED (UnsupportedSlots.cpp) ----
void FillUnsupportedBootServices(EFI_BOOT_SERVICES *Bs);
void FillUnsupportedRuntimeServices(EFI_RUNTIME_SERVICES *Rt);
// Fills Count function-pointer slots with a function that answers EFI_UNSUPPORTED.
void FillUnsupportedTable(VOID **Slots, UINTN Count);

// ---- Images (Images.cpp, ImageSource.cpp) ----
void ResetImages();
EFI_STATUS CreateFirmwareImage();
// Reads the file a device path names, through the simple file system or load file protocol.
EFI_STATUS ReadImageFromDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Bytes,
                                   EFI_HANDLE *Device, EFI_DEVICE_PATH_PROTOCOL **FilePath);
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);  // with its end node; 0 when malformed
// The file name an image's file path spells, UTF-8; empty when the path has no file-path nodes.
std::string ImageFileName(const EFI_DEVICE_PATH_PROTOCOL *FilePath);

// ---- Switching back to StartImage (ImageContext.cpp) ----
struct ImageContext {
  uint64_t Registers[8];  // rbx, rbp, r12, r13, r14, r15, rsp, return address
  uint32_t Mxcsr;
  uint16_t FpuControl;
};
// Returns 0 when saving, and the value given to ResumeImageContext when resumed.
extern "C" [[gnu::returns_twice]] int SaveImageContext(ImageContext *Context);
extern "C" [[noreturn]] void ResumeImageContext(ImageContext *Context, int Value);

// ---- Console stand-in (MinimalConsole.cpp) ----
EFI_STATUS InstallMinimalConsole(EFI_SYSTEM_TABLE *St, const MachineConfig &Config);

// ---- The console part's terminal, when that part is built (weak references) ----
// Cooked mode, colours and cursor back: RestoreTerminal on the program's ways out, the
// async-signal-safe RestoreTerminalFromSignal in the handler of a fault that ends the process.
[[gnu::weak]] void RestoreTerminal();
[[gnu::weak]] void RestoreTerminalFromSignal();

// ---- Memory filled on first touch (FillOnTouch.cpp) ----
// For the trap handler: fills the page holding Address when it belongs to a FillOnFirstTouch
// range and was not filled yet (true: the access may run again).
bool FillTouchedPage(uint64_t Address);

// ---- The machine's tables (Machine.cpp) ----
EFI_SYSTEM_TABLE *MutableSystemTable();
void UpdateTableCrc(EFI_TABLE_HEADER *Header, UINTN Size);

}  // namespace testbed
