// The processors' self-test results: read from the SEC phase's platform information PPI (version
// 2, or version 1 for the BSP alone), merged with what the processors reported when counted, kept
// in a GUID HOB and republished as the SEC platform information 2 PPI.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>

#include "../Library/MpInitLib/MpLib.h"
#include "CpuMpPei.h"

namespace {

// The PEI core keeps the address of an installed descriptor, not a copy, so both tables are
// file-scope constants that outlive the entry point.
const EFI_SEC_PLATFORM_INFORMATION2_PPI mSecPlatformInformation2Ppi = {SecPlatformInformation2};
const EFI_PEI_PPI_DESCRIPTOR mSecPlatformInformation2PpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiSecPlatformInformation2PpiGuid,
    const_cast<EFI_SEC_PLATFORM_INFORMATION2_PPI *>(&mSecPlatformInformation2Ppi)};

// The entries a record of RecordSize bytes really holds: its count, but no more than its size.
UINT32 EntriesHeld(CONST EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record, UINT64 RecordSize) {
  // The count comes from the SEC phase and is bounded by the bytes actually delivered. The entries
  // start at offset 8 and take 64 bytes each, so a 200-byte record has room for (200 - 8) / 64 =
  // 3; a claimed count of 5 becomes 3, a claimed count of 2 stays 2.
  UINT64 Offset = OFFSET_OF(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance);
  // The subtraction below is unsigned, and a record shorter than its header would wrap to a huge
  // room.
  if (RecordSize < Offset) {
    return 0;
  }
  UINT64 Room = (RecordSize - Offset) / sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU);
  return Record->NumberOfCpus < Room ? Record->NumberOfCpus : (UINT32)Room;
}

}  // namespace

// Answers in the usual two calls: a size of 0 gets EFI_BUFFER_TOO_SMALL and the size needed, and a
// second call with that much room gets the record. The buffer is not touched until the size fits,
// so the first call may pass a null record. Without the HOB the answer is success with a size of
// 0.
EFI_STATUS EFIAPI SecPlatformInformation2(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2) {
  EFI_HOB_GUID_TYPE *GuidHob = (EFI_HOB_GUID_TYPE *)FindFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid);
  if (GuidHob == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  UINT64 DataSize = GET_GUID_HOB_DATA_SIZE(GuidHob);
  if (*StructureSize < DataSize) {
    *StructureSize = DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  *StructureSize = DataSize;
  CopyMem(PlatformInformationRecord2, GET_GUID_HOB_DATA(GuidHob), (UINTN)DataSize);
  return EFI_SUCCESS;
}

// Probes the PPI for its size, allocates that much and calls again to fill it. Record and
// RecordSize are written only on success, and the pool buffer then belongs to the caller.
EFI_STATUS ReadSecPlatformInformation(CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                      EFI_SEC_PLATFORM_INFORMATION_RECORD2 **Record, UINT64 *RecordSize) {
  VOID *Ppi = nullptr;
  EFI_STATUS Status = PeiServicesLocatePpi(Guid, 0, Descriptor, &Ppi);
  if (Status == EFI_NOT_FOUND) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status) || Ppi == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  BOOLEAN Version2 = CompareGuid(Guid, &gEfiSecPlatformInformation2PpiGuid);
  UINT64 Size = 0;
  Status = Version2 ? ((EFI_SEC_PLATFORM_INFORMATION2_PPI *)Ppi)->PlatformInformation2(PeiServices, &Size, nullptr)
                    : ((EFI_SEC_PLATFORM_INFORMATION_PPI *)Ppi)->PlatformInformation(PeiServices, &Size, nullptr);
  // A probe with no room must be refused with a size. Success, a zero size or one above 32 bits
  // counts as a broken answer; the upper limit also keeps the casts to UINTN lossless where that
  // type has 32 bits.
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0 || Size > MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Buffer = AllocatePoolBuffer((UINTN)Size);
  ASSERT(Buffer != NULL);
  if (Buffer == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Filled = Size;
  Status = Version2 ? ((EFI_SEC_PLATFORM_INFORMATION2_PPI *)Ppi)
                          ->PlatformInformation2(PeiServices, &Filled, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer)
                    : ((EFI_SEC_PLATFORM_INFORMATION_PPI *)Ppi)
                          ->PlatformInformation(PeiServices, &Filled, (EFI_SEC_PLATFORM_INFORMATION_RECORD *)Buffer);
  // A PPI claiming more than it was given room for is rejected, because EntriesHeld trusts
  // RecordSize and would otherwise count entries beyond the allocation.
  if (EFI_ERROR(Status) || Filled > Size) {
    FreePoolBuffer(Buffer);
    return EFI_DEVICE_ERROR;
  }
  if (Version2) {
    *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer;
    *RecordSize = Filled;
    return EFI_SUCCESS;
  }
  // Version 1 speaks for the BSP alone.
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *One =
      (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)AllocateZeroedPool(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2));
  ASSERT(One != NULL);
  if (One == nullptr) {
    FreePoolBuffer(Buffer);
    return EFI_DEVICE_ERROR;
  }
  One->NumberOfCpus = 1;
  // A version 1 record names no processor. The APIC id of the processor running this code is
  // filled in, so that CollectBistAndPublish can match the entry like any version 2 entry.
  One->CpuInstance[0].CpuLocation = GetInitialApicId();
  // A shorter answer leaves the rest of the entry zero from the zeroed pool; a longer one is cut
  // to the one record that fits.
  UINT64 Copied = Filled < sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD) ? Filled : sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD);
  CopyMem(&One->CpuInstance[0].InfoRecord, Buffer, (UINTN)Copied);
  FreePoolBuffer(Buffer);
  *Record = One;
  *RecordSize = sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2);
  return EFI_SUCCESS;
}

// Needs InitMpServices to have run, since the processor count and each processor's health come
// from MpInitLib.
VOID CollectBistAndPublish(CONST EFI_PEI_SERVICES **PeiServices) {
  UINTN NumberOfProcessors = 0, NumberOfEnabledProcessors = 0;
  GetNumberOfProcessors(&NumberOfProcessors, &NumberOfEnabledProcessors);
  // The record type already contains one entry, so the size includes a spare zeroed one: four
  // processors give 72 + 4 * 64 = 328 bytes, while NumberOfCpus says 4.
  UINTN BistInformationSize =
      sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) + sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) * NumberOfProcessors;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2 =
      (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)AllocateZeroedPool(BistInformationSize);
  ASSERT(PlatformInformationRecord2 != NULL);
  if (PlatformInformationRecord2 == nullptr) {
    return;
  }
  PlatformInformationRecord2->NumberOfCpus = (UINT32)NumberOfProcessors;

  EFI_PEI_PPI_DESCRIPTOR *SecDescriptor = nullptr;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *SecRecord = nullptr;
  UINT64 SecRecordSize = 0;
  BOOLEAN FromVersion2 = FALSE;
  EFI_STATUS Status = ReadSecPlatformInformation(&gEfiSecPlatformInformation2PpiGuid, &SecDescriptor, &SecRecord,
                                                 &SecRecordSize);
  if (!EFI_ERROR(Status)) {
    FromVersion2 = TRUE;
  } else {
    // Version 1 is tried after any version 2 failure, a malformed answer as well as a missing PPI.
    Status = ReadSecPlatformInformation(&gEfiSecPlatformInformationPpiGuid, &SecDescriptor, &SecRecord, &SecRecordSize);
  }
  if (EFI_ERROR(Status)) {
    SecRecord = nullptr;
    DEBUG((DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
  }
  UINT32 SecEntries = SecRecord != nullptr ? EntriesHeld(SecRecord, SecRecordSize) : 0;

  for (UINTN ProcessorNumber = 0; ProcessorNumber < NumberOfProcessors; ProcessorNumber++) {
    EFI_PROCESSOR_INFORMATION ProcessorInfo;
    EFI_HEALTH_FLAGS Health;
    Health.Uint32 = 0;
    GetProcessorInfo(ProcessorNumber, &ProcessorInfo, &Health);
    UINT32 BistData = Health.Uint32;
    if (SecRecord != nullptr) {
      EFI_SEC_PLATFORM_INFORMATION_CPU *CpuInstance = SecRecord->CpuInstance;
      ASSERT(CpuInstance != NULL);
      for (UINT32 Index = 0; Index < SecEntries; Index++) {
        if (CpuInstance[Index].CpuLocation == (UINT32)ProcessorInfo.ProcessorId) {
          // The SEC value replaces the health from MpInitLib even when it is zero, and the first
          // entry with a matching APIC id wins. A processor without an entry keeps what MpInitLib
          // reported; after version 1 that is every processor but the BSP.
          BistData = CpuInstance[Index].InfoRecord.x64HealthFlags.Uint32;
          break;
        }
      }
    }
    if (BistData != 0 && IsErrorCodeEnabled()) {
      // The status code's instance is the processor number, not the APIC id.
      ReportStatusCodeWithData(EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                               EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_CU_HP_EC_SELF_TEST, (UINT32)ProcessorNumber,
                               nullptr, nullptr, nullptr, 0);
    }
    DEBUG((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", (UINT32)ProcessorInfo.ProcessorId, BistData));
    PlatformInformationRecord2->CpuInstance[ProcessorNumber].CpuLocation = (UINT32)ProcessorInfo.ProcessorId;
    PlatformInformationRecord2->CpuInstance[ProcessorNumber].InfoRecord.x64HealthFlags.Uint32 = BistData;
  }

  // The HOB goes in before the PPI, because SecPlatformInformation2 reads its answer from there
  // and may be called as soon as the PPI is installed.
  AddGuidDataHob(&gEfiSecPlatformInformation2PpiGuid, PlatformInformationRecord2, BistInformationSize);
  // A version 2 PPI that covers too few processors is replaced through its own descriptor: a count
  // of 1 with four processors found gives 1 < 4. Otherwise this PPI is installed as an addition.
  // FromVersion2 is tested first because SecRecord may be null without it, and SecDescriptor may
  // then belong to version 1.
  if (FromVersion2 && SecRecord->NumberOfCpus < NumberOfProcessors) {
    Status = PeiServicesReInstallPpi(SecDescriptor, &mSecPlatformInformation2PpiDescriptor);
  } else {
    Status = PeiServicesInstallPpi(&mSecPlatformInformation2PpiDescriptor);
  }
  ASSERT_EFI_ERROR(Status);
}
