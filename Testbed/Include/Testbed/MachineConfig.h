// What a machine description file (and the testbed's command line) says about the machine.
// Core parses it; every part reads the fields it needs. Host code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testbed {

struct FileSystemConfig {
  std::string HostDirectory;  // the volume's root
  bool ReadOnly = false;
  std::string Label;          // volume label; empty: derived from the directory name
  bool Removable = false;     // the volume's disk is a removable drive
  uint32_t Partition = 1;     // the MBR entry (1-4) holding the volume, its HD node's number
  uint32_t Signature = 0;     // the MBR disk signature; 0: one by position (0x51AE0001 onwards)
  std::string Model;          // disk information (ATA identify, SCSI inquiry); empty: none
  std::string Serial;         // the identify data's serial number
  bool Bare = false;          // no disk at all: the file system alone on a VenHw(...) handle
                              // (as a RAM or network file system gives one), after the disks
};

// A network boot provider: a load-file handle at PciRoot(0x0)/Pci(0x4,0x0)/MAC(...)[/Vlan(N)]
// [/IPv4(0.0.0.0)|/IPv6(::)][/Uri()] whose LoadFile gives a host file's bytes:
// "MAC[,vlan=N][,ipv4|ipv6][,uri][,file=PATH]" (MAC 12 hexadecimal digits).
struct NetworkBootConfig {
  uint8_t Mac[6] = {};
  uint16_t Vlan = 0;          // 0: no VLAN node
  int IpVersion = 0;          // 4, 6, or 0: no IP node
  bool Uri = false;           // an empty Uri() node (HTTP boot)
  std::string HostFile;       // what LoadFile gives; empty or unreadable: EFI_NOT_FOUND
  bool RamDisk = false;       // the host file is a disk image, registered as a RAM disk
};

struct DiskConfig {
  std::string ImageFile;      // a raw disk image (block device)
  bool ReadOnly = false;
  uint32_t BlockSize = 512;   // bytes per block (512 or 4096)
  bool Removable = false;     // a removable drive
  bool NoMedia = false;       // a removable drive without its medium
};

struct FwCfgItemConfig {
  std::string Name;           // e.g. "etc/boot-menu-wait"
  std::string HostFile;       // contents from this file, or
  std::string Value;          // these bytes
};

// A region the memory map reports outside the arena (never mapped): "TYPE,START,PAGES[,ATTRIBUTE]".
struct MemoryDescriptorConfig {
  uint32_t Type = 0;
  uint64_t Start = 0;
  uint64_t Pages = 0;
  uint64_t Attribute = 0;
};

// One PCI root bridge of the driver-model fixture: "segment=N,buses=MIN-MAX,io=MIN-MAX,
// memory=MIN-MAX[,configuration=unsupported]" (every part optional). Segment 0 is the host-bridge
// model's; the functions of other segments come only from pci-function settings.
struct RootBridgeConfig {
  uint32_t Segment = 0;
  uint64_t BusMin = 0x00, BusMax = 0xFF;
  uint64_t IoMin = 0xC000, IoMax = 0xFFFF;
  uint64_t MemoryMin = 0xC0000000, MemoryMax = 0xFEBFFFFF;
  bool ConfigurationUnsupported = false;  // Configuration answers EFI_UNSUPPORTED
};

// A PCI function whose configuration space comes from a file in the text form of `lspci -x`
// (256 bytes, or 4096 with -xxxx): "SEG:BUS:DEV.FN=FILE" or "BUS:DEV.FN=FILE" (hexadecimal).
// Its base address registers size themselves by the alignment of the address they hold.
struct PciFunctionConfig {
  uint32_t Segment = 0;
  uint8_t Bus = 0, Device = 0, Function = 0;
  std::string ImageFile;
};

enum class ConsoleKind { Terminal, Grid };

struct MachineConfig;
// The emulator's view of a machine's RAM below 4 GiB: up to the host bridge's PCI hole (2 GiB on
// 0x29C0, whose PCI Express window starts there, 0xB0000000 otherwise); the rest lies above 4 GiB.
uint64_t LowRamTopOf(const MachineConfig &Config);

struct MachineConfig {
  uint64_t MemoryBytes = 256ull << 20;
  uint64_t ArenaBytes = 0;               // the DXE arena's size; 0: MemoryBytes (the early-phase
                                         // modes keep a small arena under a larger machine)
  uint16_t HostBridgeDeviceId = 0x1237;  // 0x1237 (i440FX-like) or 0x29C0 (Q35-like)
  uint32_t Processors = 1;               // also the emulator's item 5
  bool S3 = false;                       // the emulator offers S3 ("etc/system-states")
  std::string DebugLogFile;              // port 0x402; empty: <state dir>/debug.log
  std::string SerialLogFile;             // the 16550 at 0x3F8; empty: discarded
  std::string StateFile;                 // non-volatile variables; empty: kept in memory only
  std::string EfivarfsDirectory;         // when set, variables are also dumped here as Name-GUID files
  std::string EfivarfsImportDirectory;   // when set, the variables start from the Name-GUID files here
                                         // (replacing the state file's)
  std::vector<FileSystemConfig> FileSystems;
  std::vector<DiskConfig> Disks;
  std::vector<NetworkBootConfig> NetworkBoots;
  std::vector<FwCfgItemConfig> FwCfgItems;
  std::string FwCfgSignature = "TOVI";   // what the configuration interface answers at item 0
                                         // (four characters; the emulator answers its own)
  std::vector<MemoryDescriptorConfig> MemoryDescriptors;
  std::vector<std::string> ConfigurationTables;  // GUIDs ("8868E871-E4F1-...") each given a
                                                 // zeroed table of its own
  std::vector<RootBridgeConfig> RootBridges;     // empty: one bridge with the defaults
  std::vector<PciFunctionConfig> PciFunctions;
  bool CpuIo = true;                             // EFI_CPU_IO2_PROTOCOL (with the driver model)
  std::vector<std::string> SmbiosFiles;  // SMBIOS tables in dmidecode's --dump-bin layout
  std::vector<std::pair<uint32_t, uint32_t>> GraphicsModes;  // the display's modes (width, height),
                                                 // mode 0 first; empty: 800x600 alone
  std::vector<uint32_t> SerialPorts;              // the UIDs of the serial ports behind the ISA
                                                 // bridge (each 0-3: COM1-COM4), in handle order;
                                                 // empty: UID 0 alone. When given, the terminal
                                                 // driver is there too and the console variables
                                                 // name terminals on them (Testbed/Drivers)
  uint32_t DisplayOutputs = 1;                   // the display controller's outputs (AcpiAdr
                                                 // children with graphics output): 1 or 2
  bool LateDisplay = false;                      // `display-connect = late`: the display
                                                 // controller stays unconnected until the
                                                 // machine's drivers have run, and is connected
                                                 // with the consoles (its graphics outputs
                                                 // arrive after those drivers started)
  bool SerialFaults = false;                     // tests: the serial port's SetAttributes answers
                                                 // EFI_DEVICE_ERROR for settings it accepts
  std::string KeyScriptFile;             // keys to type; empty: the terminal (or no input)
  ConsoleKind Console = ConsoleKind::Terminal;
  uint32_t GridColumns = 80, GridRows = 25;
  std::vector<std::pair<uint32_t, uint32_t>> TextModes;  // the console output's text modes
                                         // (columns, rows), mode 0 first; empty: 80x25, 80x50 and
                                         // the grid's own size
  bool DisplayConsole = false;           // the grid console is a driver on the display's first
                                         // output (`console = display`, with the driver model):
                                         // its text modes follow the graphics mode
  bool Pointer = false;                  // EFI_SIMPLE_POINTER_PROTOCOL on the console-input handle,
  uint64_t PointerResolutionX = 0;       // fed by {POINTER X Y [L][R]} steps of the key script;
  uint64_t PointerResolutionY = 0;       // counts per millimetre, 0: the device lacks the axis
  bool VirtualClock = false;             // tests: time advances only through Stall and waits
  bool ResetReturns = false;             // tests: ResetSystem records and returns
  uint64_t StopAfterStateWrites = 0;     // tests: the machine is killed (SIGKILL) right after its
                                         // Nth write of the state file, as a power cut would
                                         // stop it; 0: never
  bool DriverModel = false;              // the driver-model fixture (Testbed/Drivers): a PCI root
                                         // bridge, stand-in drivers that make the PCI, storage,
                                         // display, USB and serial handles, console variables.
                                         // Off (native tests' machines): storage handles only.
                                         // The testbed program's default machine has it on.
  bool StatusCodeRecorder = false;       // tests: a status-code protocol keeping every report
                                         // (testbed::StatusCodes, lines on the debug port)
  bool AcpiTableProtocol = false;        // the ACPI table protocol stand-in (`acpi = yes|table`)
  bool AcpiSdtProtocol = false;          // the ACPI SDT protocol's table reads (`acpi = yes|sdt`)
  std::vector<std::string> AcpiTableFiles;  // tables installed at start (`acpi-table = FILE`)
  std::string AcpiDumpDirectory;         // every table written there at the end of a run
  bool BootLogoRecorder = false;         // tests: a boot-logo protocol keeping every call
                                         // (testbed::BootLogoCalls)
  bool VariableLock = false;             // the variable-lock protocol at start (the testbed
                                         // program's default machine has it); off: none until
                                         // testbed::InstallVariableLock (a late one)
  std::string ImageList;                 // the release's images.txt: its images with a file GUID
                                         // are files on the fixture's firmware volume; empty: none
                                         // (the program takes the one beside its image)
  std::vector<std::string> EarlyImages;  // early-phase modules of the image list that the real
                                         // earlyloader dispatches before the DXE drivers, by
                                         // name (the program's default: knobseed); empty: no
                                         // early phase
  std::vector<std::string> DriverImages; // drivers loaded from the firmware volume and started
                                         // before the main image, by name (the program's
                                         // default: knobvault)
  std::vector<std::string> DriverArguments;  // each driver's load options after its name ("" for
                                             // none), in step with DriverImages
};

}  // namespace testbed
