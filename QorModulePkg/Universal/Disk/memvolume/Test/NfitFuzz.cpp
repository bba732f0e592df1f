// Publishes a reserved-memory disk into, then withdraws it from, whatever NFIT is installed (the
// fuzzed bytes, as the table's header and structures): the publication appends one 56-byte range
// with a right checksum and keeps the rest, the withdrawal walks every structure bounded and never
// leaves the table's bytes. Pool memory comes from malloc, so that the sanitizers see every
// overrun and leak.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstring>
#include <vector>

#include "../RamDiskImpl.h"

namespace {

RAM_DISK_PRIVATE_DATA mDisk;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.AcpiTableProtocol = true;
  Config.AcpiSdtProtocol = true;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor});
  testbed::test::FuzzCheck(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&mAcpiTableProtocol) ==
                           EFI_SUCCESS);
  testbed::test::FuzzCheck(gBS->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, (VOID **)&mAcpiSdtProtocol) ==
                           EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Address = 0;
  testbed::test::FuzzCheck(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 1, &Address) == EFI_SUCCESS);
  mDisk.Signature = RAM_DISK_SIGNATURE;
  mDisk.StartingAddr = Address;
  mDisk.Size = 4096;
  mDisk.TypeGuid = gEfiVirtualDiskGuid;
  InitListHead(&RegisteredRamDisks);
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER) || Size > 0x10000) {
    return 0;
  }
  std::vector<UINT8> Nfit(Data, Data + Size);
  std::memcpy(Nfit.data(), "NFIT", 4);
  UINT32 Length = UINT32(Size);
  std::memcpy(Nfit.data() + 4, &Length, 4);
  UINTN Key = 0;
  testbed::test::FuzzCheck(testbed::AddAcpiTable(Nfit, &Key) == EFI_SUCCESS);
  mDisk.InNfit = FALSE;
  testbed::test::FuzzCheck(RamDiskPublishNfit(&mDisk) == EFI_SUCCESS && mDisk.InNfit);
  const std::vector<testbed::AcpiTableRecord> &Tables = testbed::AcpiTables();
  testbed::test::FuzzCheck(Tables.size() == 1 && Tables[0].Bytes.size() == Size + 56);
  UINT8 Sum = 0;
  for (UINT8 Byte : Tables[0].Bytes) Sum = UINT8(Sum + Byte);
  testbed::test::FuzzCheck(Sum == 0);
  testbed::test::FuzzCheck(std::memcmp(Tables[0].Bytes.data() + 10, Nfit.data() + 10, Size - 10) == 0);
  RamDiskUnpublishNfit(&mDisk);
  while (!testbed::AcpiTables().empty()) {
    testbed::test::FuzzCheck(mAcpiTableProtocol->UninstallAcpiTable(mAcpiTableProtocol,
                                                                     testbed::AcpiTables()[0].Key) == EFI_SUCCESS);
  }
  return 0;
}
