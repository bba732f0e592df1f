// ReadSecPlatformInformation and CollectBistAndPublish over fuzzed SEC records: which PPI the SEC
// phase offers, the size it answers to the probe and the status, the size it claims to have
// filled, the record's bytes (its count among them) and the number of processors found. Reading
// must stay inside what was allocated and the published record must hold every processor.
#include <cstring>
#include <vector>

#include <Library/HobLib.h>
#include <Testbed/Devices.h>
#include <Testbed/Processors.h>
#include <TestSupport/FuzzMachine.h>

#include "../../Library/MpInitLib/MpLib.h"
#include "../CpuMpPei.h"
#include "FakePeiServices.h"

namespace {

namespace dev = testbed::devices;

struct SecAnswer {
  UINT64 ProbeSize = 0;
  EFI_STATUS ProbeStatus = EFI_BUFFER_TOO_SMALL;
  UINT64 FilledSize = 0;
  std::vector<uint8_t> Bytes;
} gAnswer;

EFI_STATUS Answer(UINT64 *Size, VOID *Record) {
  if (Record == nullptr) {
    *Size = gAnswer.ProbeSize;
    return gAnswer.ProbeStatus;
  }
  // The PPI writes no more than it was given room for; what it claims is fuzzed.
  size_t Room = *Size < gAnswer.Bytes.size() ? size_t(*Size) : gAnswer.Bytes.size();
  if (Room != 0) {
    std::memcpy(Record, gAnswer.Bytes.data(), Room);
  }
  *Size = gAnswer.FilledSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Sec2(CONST EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  return Answer(Size, Record);
}
EFI_STATUS EFIAPI Sec1(CONST EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  return Answer(Size, Record);
}

EFI_SEC_PLATFORM_INFORMATION2_PPI mSec2 = {Sec2};
EFI_SEC_PLATFORM_INFORMATION_PPI mSec1 = {Sec1};
EFI_PEI_PPI_DESCRIPTOR mSec2Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiSecPlatformInformation2PpiGuid, &mSec2};
EFI_PEI_PPI_DESCRIPTOR mSec1Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiSecPlatformInformationPpiGuid, &mSec1};

template <typename T>
T Take(const uint8_t *&Data, size_t &Size) {
  T Value{};
  size_t N = Size < sizeof(T) ? Size : sizeof(T);
  std::memcpy(&Value, Data, N);
  Data += N;
  Size -= N;
  return Value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dev::ResetDevices();
  dev::SetProcessors({{0}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  uint8_t Which = Take<uint8_t>(Data, Size) % 3;
  unsigned Processors = 1 + Take<uint8_t>(Data, Size) % 8;
  gAnswer.ProbeSize = Take<uint16_t>(Data, Size);
  gAnswer.ProbeStatus = (Take<uint8_t>(Data, Size) & 1) != 0 ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  gAnswer.FilledSize = Take<uint16_t>(Data, Size);
  gAnswer.Bytes.assign(Data, Data + Size);

  dev::DescriptorRegister Saved = dev::Idtr();
  peitest::FakePeiServices Fake(64);
  // The processors as the count left them.
  std::vector<uint8_t> Storage(sizeof(CPU_MP_DATA) + Processors * (sizeof(AP_CONTROL) + sizeof(PROCESSOR_ENTRY)) + 16);
  auto *MpData = reinterpret_cast<CPU_MP_DATA *>(Storage.data());
  MpData->CpuCount = Processors;
  MpData->BspNumber = 0;
  MpData->CpuData = reinterpret_cast<AP_CONTROL *>(MpData + 1);
  MpData->CpuInfoInHob = reinterpret_cast<PROCESSOR_ENTRY *>(MpData->CpuData + Processors);
  for (unsigned Index = 0; Index < Processors; Index++) {
    MpData->CpuData[Index].ApLock = SPIN_LOCK_RELEASED;
    MpData->CpuData[Index].CpuHealthy = TRUE;
    MpData->CpuInfoInHob[Index].ApicId = Index;
    MpData->CpuInfoInHob[Index].InitialApicId = Index;
  }
  UINT64 Address = reinterpret_cast<UINT64>(MpData);
  AddGuidDataHob(&gCpuMpDataHobGuid, &Address, sizeof(Address));
  if (Which == 1) {
    (*Fake.TablePointer())->InstallPpi(Fake.TablePointer(), &mSec2Descriptor);
  } else if (Which == 2) {
    (*Fake.TablePointer())->InstallPpi(Fake.TablePointer(), &mSec1Descriptor);
  }

  // Large answers may exceed what pool holds: that allocation failure is an assertion.
  dev::AssertionCatcher Catcher;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record = nullptr;
  UINT64 RecordSize = 0;
  const EFI_GUID *Guid = Which == 2 ? &gEfiSecPlatformInformationPpiGuid : &gEfiSecPlatformInformation2PpiGuid;
  EFI_STATUS Status = ReadSecPlatformInformation(Guid, &Descriptor, &Record, &RecordSize);
  testbed::test::FuzzCheck(Which != 0 || Status == EFI_NOT_FOUND);
  testbed::test::FuzzCheck(EFI_ERROR(Status) || Record != nullptr);

  CollectBistAndPublish(Fake.TablePointer());
  EFI_HOB_GUID_TYPE *Published = static_cast<EFI_HOB_GUID_TYPE *>(FindFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid));
  testbed::test::FuzzCheck(Published != nullptr);
  auto *Out = reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Published + 1);
  testbed::test::FuzzCheck(Out->NumberOfCpus == Processors);
  for (unsigned Index = 0; Index < Processors; Index++) {
    testbed::test::FuzzCheck(Out->CpuInstance[Index].CpuLocation == Index);
  }
  dev::SetIdtr(Saved);
  return 0;
}
