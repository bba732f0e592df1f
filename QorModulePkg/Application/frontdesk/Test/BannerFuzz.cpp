// The banner over arbitrary SMBIOS records: the input is cut into records (a length byte, then
// that many bytes, the record's type and formatted length from them), each followed by its
// string set as the input gives it and two NULs, served by a SMBIOS protocol of the target's own.
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <TestSupport/FuzzMachine.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <vector>

#include "FrontPage.h"

namespace {

std::vector<std::vector<UINT8>> gRecords;

EFI_STATUS EFIAPI GetNext(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TYPE *,
                          EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *) {
  size_t Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : size_t(*Handle) + 1;
  if (Next >= gRecords.size()) {
    *Handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
  *Handle = static_cast<EFI_SMBIOS_HANDLE>(Next);
  *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(gRecords[Next].data());
  return EFI_SUCCESS;
}

EFI_SMBIOS_PROTOCOL gSmbios = {nullptr, nullptr, nullptr, GetNext, 3, 0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gRecords.clear();
  for (size_t At = 0; At < Size && gRecords.size() < 64;) {
    size_t Length = Data[At++];
    std::vector<UINT8> Record(Data + At, Data + At + (Length < Size - At ? Length : Size - At));
    At += Record.size();
    if (Record.size() < 4) Record.resize(4, 0);
    // The formatted length stays inside the record's bytes, as a well-formed table has it.
    if (Record[1] < 4 || Record[1] > Record.size()) Record[1] = static_cast<UINT8>(Record.size() < 255 ? Record.size() : 255);
    Record.push_back(0);
    Record.push_back(0);
    gRecords.push_back(Record);
  }
  FRONT_PAGE_BANNER_TEXTS Texts = {};
  FrontPageBannerFromSmbios(&gSmbios, &Texts);
  testbed::test::FuzzCheck(Texts.MemorySize != nullptr);
  FrontPageFreeBannerTexts(&Texts);
  return 0;
}
