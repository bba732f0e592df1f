// The network boot providers: for each of the machine's network-boot settings a load-file handle
// at PciRoot(0x0)/Pci(0x4,0x0) (the network controller no driver binds) followed by its MAC
// node, an optional VLAN node, an optional IPv4 or IPv6 node and an optional empty URI node, as
// a PXE or HTTP boot driver makes them. LoadFile gives the host file's bytes, read anew on each
// call (EFI_BUFFER_TOO_SMALL with the size for a buffer too small or none, EFI_NOT_FOUND when the
// file cannot be read), and records the remaining path it was given. A provider whose file is a
// disk image (`ramdisk`) answers EFI_WARN_FILE_SYSTEM instead, as an HTTP boot driver does for a
// RAM-disk download: the size first, then, given the buffer, the image copied into it and
// registered there as a virtual disk under the provider's own path through the RAM disk protocol
// (EFI_NOT_FOUND without that protocol).
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>

#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

struct Provider {
  EFI_LOAD_FILE_PROTOCOL LoadFile;  // first: the protocol pointer is the record's
  std::string HostFile;
  bool RamDisk = false;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  std::vector<std::vector<uint8_t>> Requests;
};
static_assert(offsetof(Provider, LoadFile) == 0);

std::vector<std::unique_ptr<Provider>> &Providers() {
  static std::vector<std::unique_ptr<Provider>> Instance;
  return Instance;
}

EFI_STATUS EFIAPI LoadHostFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr || FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<Provider *>(This);
  Self->Requests.push_back(PathOf(FilePath));
  std::ifstream In(Self->HostFile, std::ios::binary);
  if (Self->HostFile.empty() || !In) {
    return EFI_NOT_FOUND;
  }
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Buffer == nullptr || *BufferSize < Bytes.size()) {
    *BufferSize = Bytes.size();
    return Self->RamDisk ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Bytes.begin(), Bytes.end(), static_cast<char *>(Buffer));
  *BufferSize = Bytes.size();
  if (!Self->RamDisk) {
    return EFI_SUCCESS;
  }
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  if (Bytes.empty() ||
      EFI_ERROR(BootServices()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID **>(&RamDisk)))) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *DiskPath = nullptr;
  EFI_STATUS Status = RamDisk->Register(reinterpret_cast<UINT64>(Buffer), Bytes.size(), &gEfiVirtualDiskGuid,
                                        Self->Path, &DiskPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BootServices()->FreePool(DiskPath);
  return EFI_WARN_FILE_SYSTEM;
}

PathBytes ProviderPath(const NetworkBootConfig &Boot) {
  PathBytes Path = AppendNode(EndPath(), ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0}, ACPI_DEVICE_PATH, ACPI_DP);
  Path = AppendNode(Path, PCI_DEVICE_PATH{{}, 0x0, 0x4}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
  MAC_ADDR_DEVICE_PATH Mac = {};
  std::copy(Boot.Mac, Boot.Mac + 6, Mac.MacAddress.Addr);
  Mac.IfType = 1;  // Ethernet
  Path = AppendNode(Path, Mac, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  if (Boot.Vlan != 0) {
    Path = AppendNode(Path, VLAN_DEVICE_PATH{{}, Boot.Vlan}, MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
  }
  if (Boot.IpVersion == 4) {
    Path = AppendNode(Path, IPv4_DEVICE_PATH{}, MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  } else if (Boot.IpVersion == 6) {
    Path = AppendNode(Path, IPv6_DEVICE_PATH{}, MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
  }
  if (Boot.Uri) {
    Path = AppendNode(Path, URI_DEVICE_PATH{}, MESSAGING_DEVICE_PATH, MSG_URI_DP);
  }
  return Path;
}

}  // namespace

EFI_STATUS InstallNetworkBoots(const MachineConfig &Config) {
  Providers().clear();
  for (const NetworkBootConfig &Boot : Config.NetworkBoots) {
    auto Record = std::make_unique<Provider>();
    Record->LoadFile.LoadFile = LoadHostFile;
    Record->HostFile = Boot.HostFile;
    Record->RamDisk = Boot.RamDisk;
    Record->Path = KeepPath(ProviderPath(Boot));
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
        &Handle, &gEfiDevicePathProtocolGuid, Record->Path, &gEfiLoadFileProtocolGuid,
        &Record->LoadFile, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Providers().push_back(std::move(Record));
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers

namespace testbed {

const std::vector<std::vector<uint8_t>> &NetworkBootRequests(size_t Index) {
  static const std::vector<std::vector<uint8_t>> kNone;
  const auto &All = drivers::Providers();
  return Index < All.size() ? All[Index]->Requests : kNone;
}

}  // namespace testbed
