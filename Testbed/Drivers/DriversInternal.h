// What the files of the driver-model fixture share: device-path building, the stand-in driver
// records (driver binding, component names, a built-in image on the firmware volume), opening
// helpers and each driver's table. Host code.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/ComponentName.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>

namespace testbed::drivers {

constexpr UINT32 Signature32(char A, char B, char C, char D) {
  return static_cast<UINT32>(static_cast<UINT8>(A)) | static_cast<UINT32>(static_cast<UINT8>(B)) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(C)) << 16 | static_cast<UINT32>(static_cast<UINT8>(D)) << 24;
}

// ---- Device paths (DevicePaths.cpp) ----
using PathBytes = std::vector<UINT8>;
// The bytes of a whole path, end node included; empty when it is malformed.
PathBytes PathOf(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Path without its end node, then Node, then the end node.
template <typename Node> PathBytes AppendNode(const PathBytes &Path, Node Record, UINT8 Type, UINT8 SubType) {
  PathBytes Result(Path.begin(), Path.end() - (Path.empty() ? 0 : END_DEVICE_PATH_LENGTH));
  Record.Header.Type = Type;
  Record.Header.SubType = SubType;
  Record.Header.Length[0] = static_cast<UINT8>(sizeof(Node));
  Record.Header.Length[1] = static_cast<UINT8>(sizeof(Node) >> 8);
  auto *Bytes = reinterpret_cast<const UINT8 *>(&Record);
  Result.insert(Result.end(), Bytes, Bytes + sizeof(Node));
  Result.insert(Result.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return Result;
}
PathBytes EndPath();
// A copy that lives as long as the machine (device paths stay installed that long).
EFI_DEVICE_PATH_PROTOCOL *KeepPath(const PathBytes &Path);
inline bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node == nullptr || (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE);
}
// Path is Parent followed by exactly one node.
bool IsChildPath(const PathBytes &Parent, const PathBytes &Path);

// ---- Stand-in drivers (StandInDriver.cpp) ----
struct StandInDriver {
  const CHAR16 *Name;  // the driver's name, in "eng" and "en"
  EFI_GUID FileGuid;   // its firmware file; the user-interface section answers Name
  UINT32 Version;
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // The name of a controller (or of one of its children) it manages; nullptr: none.
  const CHAR16 *(*ControllerName)(EFI_HANDLE Controller, EFI_HANDLE Child);
};

// ---- The firmware volume (FirmwareVolume.cpp) ----
// The handle with Fv(guid) and FV2 that the stand-ins' files and the image list's files are on.
EFI_STATUS InstallFirmwareVolume(const MachineConfig &Config);
EFI_HANDLE FirmwareVolumeHandle();
PathBytes VolumePath();
// A stand-in's file: its user-interface section is the driver's name.
void AddStandInFile(const EFI_GUID &Name, const CHAR16 *DriverName);
void ResetFirmwareVolume();
// A built-in image on the firmware volume with the driver's binding and component names on it.
EFI_STATUS InstallStandInDriver(const StandInDriver &Driver, EFI_HANDLE *ImageHandle);

// Opening on behalf of a driver; the agent is always the binding's own handle.
EFI_STATUS OpenByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, VOID **Interface,
                        EFI_DRIVER_BINDING_PROTOCOL *This);
EFI_STATUS OpenByChild(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_HANDLE Child,
                       EFI_DRIVER_BINDING_PROTOCOL *This);
VOID *GetProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol);
void CloseByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_DRIVER_BINDING_PROTOCOL *This,
                   EFI_HANDLE Child = nullptr);
PathBytes HandlePath(EFI_HANDLE Handle);

// ---- PCI (PciRootBridge.cpp, PciIo.cpp, PciBusDriver.cpp) ----
EFI_STATUS InstallPciRootBridges(const MachineConfig &Config, std::vector<EFI_HANDLE> &Handles);
// Memory (Io false) or I/O access of Count units over the MMIO bus and the arena, or the port bus;
// the widths of the root bridge (and CPU I/O) protocols. EFI_INVALID_PARAMETER for a bad width,
// a span that wraps or leaves the bus, and 8-byte port units.
EFI_STATUS BusAccess(bool Io, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                     VOID *Buffer);
// Configuration space from `lspci -x` text (256 bytes, or 4096 when the dump goes past 0xFF);
// false when it holds no byte or a malformed one.
bool ParseLspciDump(const std::string &Text, std::vector<uint8_t> &Bytes);
// The machine's pci-function settings on the host-bridge model; EFI_LOAD_ERROR for a file that
// cannot be read or parsed.
EFI_STATUS AddConfiguredPciFunctions(const MachineConfig &Config);
// EFI_CPU_IO2_PROTOCOL on a handle of its own.
EFI_STATUS InstallCpuIo();
// The class code (base, sub-class, interface from high to low) of a PCI I/O's function.
UINT32 PciClassCode(EFI_PCI_IO_PROTOCOL *PciIo);
extern const StandInDriver kPciBusDriver;

// ---- Device drivers ----
extern const StandInDriver kStorageControllerDriver;  // StorageDrivers.cpp
extern const StandInDriver kPartitionDriver;
extern const StandInDriver kFileSystemDriver;
extern const StandInDriver kGraphicsDriver;           // GraphicsDriver.cpp
// The configuration database's PcdVideoHorizontalResolution and PcdVideoVerticalResolution,
// when its protocol is there and both are set (not 0).
bool ConfiguredVideoResolution(UINT32 *Width, UINT32 *Height);
extern const StandInDriver kGridConsoleDriver;        // GridConsoleDriver.cpp
extern const StandInDriver kUsbHostDriver;            // UsbDriver.cpp
extern const StandInDriver kIsaDriver;                // IsaSerialDriver.cpp
extern const StandInDriver kTerminalDriver;           // TerminalDriver.cpp
extern const StandInDriver kFatDriver;                // FatDriver.cpp: read-only FAT on RAM disks
void ResetFat();
// The machine's volumes and disks, made ready for the storage drivers (StorageDrivers.cpp).
EFI_STATUS PrepareStorage(const MachineConfig &Config);
// A volume's disk that another bus driver makes (a USB stick): the partition and file-system
// stand-ins take it as they take the storage controller's disks.
void AddStorageUnit(const PathBytes &DiskPath, UINT32 Signature, EFI_BLOCK_IO_PROTOCOL *Disk,
                    EFI_BLOCK_IO_PROTOCOL *Partition, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);

// ---- Network boot providers (NetworkBoot.cpp): the machine's network-boot settings ----
EFI_STATUS InstallNetworkBoots(const MachineConfig &Config);

// ---- Console variables (ConsoleVariables.cpp) ----
EFI_STATUS SetConsoleVariables();

// Forgets everything of the previous machine (each file's own state).
void ResetPci();
void ResetStorage();
void ResetDeviceDrivers();
void ResetStandIns();

}  // namespace testbed::drivers

namespace testbed::drivers {

// ---- Device drivers on a PCI function with one child each (ChildDevice.cpp) ----
struct ChildDevice {
  EFI_HANDLE Controller = nullptr;  // while started
  EFI_HANDLE Handle = nullptr;      // while the child exists
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols;  // besides the device path
};
// Supported for a PCI function whose class code (base, sub-class) is Class >> 8 (EFI_ALREADY_STARTED
// once the driver has it).
EFI_STATUS SupportedOnPciClass(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINT16 Class);
// Device path Controller's path + Node (a complete node record of NodeSize bytes).
EFI_DEVICE_PATH_PROTOCOL *ChildPath(EFI_HANDLE Controller, const void *Node, size_t NodeSize);
EFI_STATUS AddChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, ChildDevice &Child);
EFI_STATUS RemoveChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, ChildDevice &Child);
// The end of Start for a driver that opened PCI I/O on Controller BY_DRIVER: the child at
// Controller's path + Node with Child.Protocols; on failure PCI I/O is closed again and the driver
// is not started.
EFI_STATUS StartOnlyChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, ChildDevice &Child,
                          const void *Node, size_t NodeSize);
// Component name of a one-child driver: ControllerName for the controller it manages, ChildName
// for its child, nullptr for anything else.
const CHAR16 *OnlyChildName(const ChildDevice &Device, EFI_HANDLE Controller, EFI_HANDLE Child,
                            const CHAR16 *ControllerName, const CHAR16 *ChildName);
// Stop for drivers with at most one child: the child (Count 1) or the controller (Count 0).
EFI_STATUS StopChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                           EFI_HANDLE *Children, ChildDevice &Child);

}  // namespace testbed::drivers
