// Installs the machine's SMBIOS tables: each file of MachineConfig::SmbiosFiles in pages below
// 4 GiB, under SMBIOS_TABLE_GUID or SMBIOS3_TABLE_GUID by its anchor, and, when there is one,
// EFI_SMBIOS_PROTOCOL over their records on a handle of its own.
#include <cstdio>
#include <fstream>
#include <iterator>

#include <Guid/SmBios.h>
#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>

#include "TestbedSmbios.h"

namespace testbed {

EFI_STATUS InstallSmbios(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  std::vector<PlacedSmbios> Tables;
  SetSmbiosRecords(Tables);
  for (const std::string &File : Config.SmbiosFiles) {
    std::ifstream In(File, std::ios::binary);
    std::string Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (!In.good() && !In.eof()) {
      std::fprintf(stderr, "testbed: cannot read SMBIOS file %s\n", File.c_str());
      return EFI_NOT_FOUND;
    }
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    UINTN Pages = (Image.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE + 1;
    EFI_STATUS Status = Bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, Pages, &Address);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PlacedSmbios Placed;
    std::string Error;
    if (!PlaceSmbiosImage(Image, reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address)), Placed, Error)) {
      std::fprintf(stderr, "testbed: SMBIOS file %s: %s\n", File.c_str(), Error.c_str());
      Bs->FreePages(Address, Pages);
      return EFI_INVALID_PARAMETER;
    }
    Status = Bs->InstallConfigurationTable(Placed.Is3 ? &gEfiSmbios3TableGuid : &gEfiSmbiosTableGuid, Placed.EntryPoint);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Tables.push_back(Placed);
  }
  if (Tables.empty()) {
    return EFI_SUCCESS;
  }
  SetSmbiosRecords(Tables);
  EFI_HANDLE Handle = nullptr;
  return Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiSmbiosProtocolGuid, &gTestbedSmbios, nullptr);
}

}  // namespace testbed
