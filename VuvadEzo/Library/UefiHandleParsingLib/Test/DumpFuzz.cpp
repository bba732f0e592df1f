// What drivers hand the dumpers, fuzzed: the image information of a firmware management protocol
// (descriptor version, count and size, and the descriptor bytes), the address-space descriptors of
// a PCI root bridge and the information blocks of an adapter. Pool comes from the host heap here,
// so a read past a buffer the driver filled is caught; every dumper must return a text or NULL.
#include <Uefi.h>

#include <IndustryStandard/Acpi.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using testbed::test::FuzzCheck;

// The fuzzed input, taken from the front.
struct Input {
  const uint8_t *Data;
  size_t Size;
  uint8_t Byte() {
    if (Size == 0) return 0;
    Size--;
    return *Data++;
  }
};

struct Driver {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL RootBridge;
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter;
  UINT32 Version;
  UINT8 Count;
  UINTN DescriptorSize;
  std::vector<uint8_t> Info;
  std::vector<uint8_t> Resources;
  std::vector<EFI_GUID> Types;
  std::vector<uint8_t> Block;
};
Driver gDriver;

EFI_STATUS EFIAPI ImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *Size, EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info,
                            UINT32 *Version, UINT8 *Count, UINTN *DescriptorSize, UINT32 *PackageVersion,
                            CHAR16 **PackageName) {
  if (*Size < gDriver.Info.size() || Info == nullptr) {
    *Size = gDriver.Info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = gDriver.Info.size();
  if (!gDriver.Info.empty()) std::memcpy(Info, gDriver.Info.data(), gDriver.Info.size());
  // The names the descriptors point at are not real: they are cleared, as a driver's would be valid.
  for (size_t Offset = 0; gDriver.DescriptorSize != 0 && Offset + gDriver.DescriptorSize <= gDriver.Info.size();
       Offset += gDriver.DescriptorSize) {
    for (size_t Field : {OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIdName),
                         OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName)}) {
      if (Field + sizeof(VOID *) <= gDriver.DescriptorSize) {
        std::memset(reinterpret_cast<uint8_t *>(Info) + Offset + Field, 0, sizeof(VOID *));
      }
    }
  }
  *Version = gDriver.Version;
  *Count = gDriver.Count;
  *DescriptorSize = gDriver.DescriptorSize;
  *PackageVersion = 1;
  *PackageName = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0;
  *Attributes = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  *Resources = gDriver.Resources.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types, UINTN *Count) {
  *Count = gDriver.Types.size();
  *Types = static_cast<EFI_GUID *>(std::malloc(sizeof(EFI_GUID) * (gDriver.Types.size() + 1)));
  std::memcpy(*Types, gDriver.Types.data(), sizeof(EFI_GUID) * gDriver.Types.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Information(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID *Type, VOID **Block, UINTN *Size) {
  *Size = gDriver.Block.size();
  *Block = std::malloc(gDriver.Block.size() + (gDriver.Block.empty() ? 1 : 0));
  if (!gDriver.Block.empty()) std::memcpy(*Block, gDriver.Block.data(), gDriver.Block.size());
  return EFI_SUCCESS;
}

}  // namespace

// The machine lives as long as the process; its handles and events are still held at exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

// The machine, built once for the process (libFuzzer calls this before the first input).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(),
                                  {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                                   UefiHiiServicesLibConstructor});
  testbed::test::UseMallocPool(gBS);
  FuzzCheck(HandleParsingLibConstructor(gImageHandle, gST) == EFI_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In{Data, Size};
  gDriver.Version = In.Byte() % 5;
  gDriver.Count = In.Byte();
  gDriver.DescriptorSize = In.Byte() * 2u;
  size_t InfoSize = In.Byte() * 4u;
  gDriver.Info.assign(InfoSize, 0);
  for (uint8_t &Byte : gDriver.Info) Byte = In.Byte();
  // The root bridge's descriptors: fuzzed bytes, always ended by an end tag, as UEFI requires of
  // the driver.
  size_t ResourceSize = In.Byte();
  gDriver.Resources.clear();
  for (size_t Index = 0; Index < ResourceSize; Index++) gDriver.Resources.push_back(In.Byte());
  gDriver.Resources.push_back(ACPI_END_TAG_DESCRIPTOR);
  gDriver.Resources.push_back(0);
  EFI_GUID Known[] = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoNetworkBootGuid, gEfiAdapterInfoSanMacAddressGuid,
                      gEfiAdapterInfoUndiIpv6SupportGuid, gEfiLoadedImageProtocolGuid};
  gDriver.Types.assign(1, Known[In.Byte() % 5]);
  gDriver.Block.assign(In.Byte() % 40, 0);
  for (uint8_t &Byte : gDriver.Block) Byte = In.Byte();

  gDriver.Fmp = {ImageInfo};
  gDriver.RootBridge = {};
  gDriver.RootBridge.GetAttributes = Attributes;
  gDriver.RootBridge.Configuration = Configuration;
  gDriver.Adapter = {Information, nullptr, SupportedTypes};
  EFI_HANDLE Handle = nullptr;
  FuzzCheck(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiFirmwareManagementProtocolGuid, &gDriver.Fmp,
                                                   &gEfiPciRootBridgeIoProtocolGuid, &gDriver.RootBridge,
                                                   &gEfiAdapterInformationProtocolGuid, &gDriver.Adapter,
                                                   nullptr) == EFI_SUCCESS);
  for (auto Dumper : {DumpFirmwareManagement, DumpPCIRootBridgeIO, DumpAdapterInfo}) {
    CHAR16 *Text = Dumper(Handle, TRUE);
    if (Text != nullptr) gBS->FreePool(Text);
  }
  FuzzCheck(gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiFirmwareManagementProtocolGuid, &gDriver.Fmp,
                                                     &gEfiPciRootBridgeIoProtocolGuid, &gDriver.RootBridge,
                                                     &gEfiAdapterInformationProtocolGuid, &gDriver.Adapter,
                                                     nullptr) == EFI_SUCCESS);
  return 0;
}
