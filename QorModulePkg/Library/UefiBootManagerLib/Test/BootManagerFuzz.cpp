// Outside input of the boot path, on a machine of the testbed's volume and network boot provider
// and devices of the fuzz target's own (a GPT partition with a file system, a USB stick, disks
// with identify, inquiry and NVMe data): the first byte chooses what the rest is.
//   0: a "HDDP" value (its length in the next two bytes) and a load option's path, expanded
//      candidate by candidate (paths as the load-option check passes them: nodes inside);
//   1: a USB device's descriptors, serial string and a USB class or WWID node to match;
//   2: identify, inquiry and NVMe identify-controller data behind the devices' descriptions;
//   3: a "ConOut" value connected and updated.
// Nothing may read outside what it was given; every candidate is a well-formed path.
#include "BmDevices.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/ScratchFiles.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "../InternalBm.h"

EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
#include <Library/DxeServicesTableLib.h>

// The machine's own records (handles, events, openings) are reached only through its memory
// arena, which the leak checker does not scan: what the testbed allocates is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

namespace {

using namespace bmmachine;
using testbed::test::FuzzCheck;

const EFI_GUID kHddp = HARD_DRIVE_PATH_CACHE_GUID;

struct Machine {
  FakeBlockIo Part{false, true}, Stick{true};
  FakeFileSystem Fs;
  FakeUsb Usb;
  FakeDiskInfo Ata{gEfiDiskInfoAhciInterfaceGuid}, Scsi{gEfiDiskInfoScsiInterfaceGuid};
  FakeNvme Nvme{"", ""};
  std::vector<EFI_HANDLE> Described;
};
Machine *gMachine;

EFI_HANDLE Add(const char16_t *Text, std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols) {
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text);
  FuzzCheck(Path != nullptr);  // kept installed for the machine's life
  EFI_HANDLE Handle = nullptr;
  FuzzCheck(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path) ==
            EFI_SUCCESS);
  for (auto &[Guid, Interface] : Protocols) {
    FuzzCheck(gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE, Interface) ==
              EFI_SUCCESS);
  }
  return Handle;
}

bool Valid(const Bytes &Path) { return Path.size() >= 4 && IsDevicePathValid(Dp(Path), Path.size()); }

void Expand(const uint8_t *Data, size_t Size) {
  if (Size < 2) return;
  size_t CacheSize = std::min<size_t>(Data[0] | Data[1] << 8, Size - 2);
  Bytes Cache(Data + 2, Data + 2 + CacheSize);
  Bytes Path(Data + 2 + CacheSize, Data + Size);
  gRT->SetVariable(const_cast<CHAR16 *>(u"HDDP"), const_cast<EFI_GUID *>(&kHddp), 3, Cache.size(),
                   Cache.empty() ? nullptr : Cache.data());
  if (!Valid(Path)) return;
  EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  for (int Count = 0; Count < 8; Count++) {
    EFI_DEVICE_PATH_PROTOCOL *Next = BmExpandToFullPath(Dp(Path), Previous);
    if (Previous != nullptr) FreePoolBuffer(Previous);
    Previous = nullptr;
    if (Next == nullptr) break;
    FuzzCheck(IsDevicePathValid(Next, 0));
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmRamDiskDevicePathPrefix(Next);
    if (RamDisk != nullptr) FreePoolBuffer(RamDisk);
    Previous = Next;
  }
  if (Previous != nullptr) FreePoolBuffer(Previous);
}

void MatchUsb(const uint8_t *Data, size_t Size) {
  FakeUsb &Usb = gMachine->Usb;
  constexpr size_t kFixed = sizeof(EFI_USB_DEVICE_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) + 1;
  if (Size < kFixed + 4) return;
  std::memcpy(&Usb.Device, Data, sizeof(Usb.Device));
  std::memcpy(&Usb.Interface, Data + sizeof(Usb.Device), sizeof(Usb.Interface));
  size_t SerialChars = std::min<size_t>(Data[kFixed - 1], (Size - kFixed - 4) / 2);
  std::u16string Serial(SerialChars, u'\0');
  std::memcpy(Serial.data(), Data + kFixed, SerialChars * 2);
  Serial = std::u16string(Serial.c_str());
  Usb.Strings = {Serial, Serial, Serial};
  // The node: the rest, its length field made to say exactly that (a path holds its nodes).
  Bytes Node(Data + kFixed + SerialChars * 2, Data + Size);
  if (Node.size() > 0xFFFF) Node.resize(0xFFFF);
  Node[2] = UINT8(Node.size());
  Node[3] = UINT8(Node.size() >> 8);
  Node.insert(Node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  BmMatchUsbClass(&Usb.Io, Dp(Node));
  BmMatchUsbWwid(&Usb.Io, Dp(Node));
}

void Describe(const uint8_t *Data, size_t Size) {
  size_t Third = Size / 3;
  gMachine->Ata.Identify.assign(Data, Data + Third);
  gMachine->Scsi.Inquiry.assign(Data + Third, Data + 2 * Third);
  Bytes Nvme(Data + 2 * Third, Data + Size);
  Nvme.resize(4096, ' ');
  gMachine->Nvme.Controller = Nvme;
  for (EFI_HANDLE Handle : gMachine->Described) {
    CHAR16 *Text = BmGetBootDescription(Handle);
    FuzzCheck(Text != nullptr);
    FreePoolBuffer(Text);
  }
}

void Console(const uint8_t *Data, size_t Size) {
  gRT->SetVariable(const_cast<CHAR16 *>(u"ConOut"), &gEfiGlobalVariableGuid, 7, Size,
                   const_cast<uint8_t *>(Size == 0 ? nullptr : Data));
  EfiBootManagerConnectConsoleVariable(ConOut);
  EFI_DEVICE_PATH_PROTOCOL *Instance = TextToDevicePath(u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  EfiBootManagerUpdateConsoleVariable(ConOut, Instance, nullptr);
  EfiBootManagerUpdateConsoleVariable(ConOut, nullptr, Instance);
  FreePoolBuffer(Instance);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VirtualClock = true;
  // The testbed's own: a volume in a chosen MBR entry and signature, a network boot provider.
  std::string Dir = (std::filesystem::temp_directory_path() / ("bm-fuzz-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(Dir);
  testbed::test::RemoveAtExit(Dir);
  std::ofstream(Dir + "/boot.efi") << std::string(64, 'M');
  testbed::FileSystemConfig Volume;
  Volume.HostDirectory = Dir;
  Volume.Signature = 0xABCD;
  Config.FileSystems.push_back(Volume);
  testbed::NetworkBootConfig Net;
  const UINT8 Mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::copy(Mac, Mac + 6, Net.Mac);
  Net.IpVersion = 4;
  Net.Uri = true;
  Net.HostFile = Dir + "/boot.efi";
  Config.NetworkBoots.push_back(Net);
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                                           UefiDevicePathLibConstructor, DxeServicesTableLibConstructor,
                                           DxeHobLibConstructor, DxeReportStatusCodeLibConstructor});
  gMachine = new Machine;
  Machine &M = *gMachine;
  M.Usb.Device.StrSerialNumber = 3;
  Add(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)",
      {{&gEfiBlockIoProtocolGuid, &M.Part.Io}, {&gEfiSimpleFileSystemProtocolGuid, &M.Fs.Fs}});
  Add(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)",
      {{&gEfiUsbIoProtocolGuid, &M.Usb.Io}, {&gEfiBlockIoProtocolGuid, &M.Stick.Io},
       {&gEfiSimpleFileSystemProtocolGuid, &M.Fs.Fs}});
  M.Described.push_back(Add(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)", {{&gEfiDiskInfoProtocolGuid, &M.Ata.Info}}));
  M.Described.push_back(Add(u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x0,0x0)", {{&gEfiDiskInfoProtocolGuid, &M.Scsi.Info}}));
  Add(u"PciRoot(0x0)/Pci(0x4,0x0)", {{&gEfiNvmExpressPassThruProtocolGuid, &M.Nvme.PassThru}});
  M.Described.push_back(Add(u"PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", {}));
  M.Described.push_back(Add(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/Unit(0x0)", {{&gEfiUsbIoProtocolGuid, &M.Usb.Io}}));
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  switch (Data[0] % 4) {
    case 0:
      Expand(Data + 1, Size - 1);
      break;
    case 1:
      MatchUsb(Data + 1, Size - 1);
      break;
    case 2:
      Describe(Data + 1, Size - 1);
      break;
    default:
      Console(Data + 1, Size - 1);
      break;
  }
  return 0;
}
