// apwaker's start-up natively on the foundation's services with four processors: the MP services
// PPI, the BIST record (from the processors and the SEC phase's PPI) with its status codes, the
// republished SEC platform information 2 PPI, and the exception handlers' HOB.
#include <cstring>

#include <Library/PeiServicesLib.h>

#include "../../Library/CpuExceptionHandlerLib/CpuExceptionCommon.h"
#include "../CpuMpPei.h"
#include "MpTestMachine.h"

namespace {

using namespace mptest;

// Handed to StartupAllAPs in the one-processor test, where the call is expected to return
// EFI_NOT_STARTED.
VOID EFIAPI DoNothing(VOID *) {}

// The SEC phase's record: what the test put in it.
std::vector<uint8_t> &SecRecord() {
  // Function-local, so it is built on first use and then kept for the life of the process. Its
  // contents carry over from one test to the next, so a test that installs mSec2Descriptor fills
  // it first.
  static std::vector<uint8_t> Bytes;
  return Bytes;
}

EFI_STATUS EFIAPI SecInformation2(CONST EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  // The size handshake: too small a buffer gets the needed size back and Record stays untouched,
  // so the caller can allocate and ask again.
  if (*Size < SecRecord().size()) {
    *Size = SecRecord().size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = SecRecord().size();
  std::memcpy(Record, SecRecord().data(), SecRecord().size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecInformation1(CONST EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  if (*Size < sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD)) {
    *Size = sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  // This older record has no processor count and no location, so the module itself must decide
  // whose health it is. 0x11 is a value that can be recognised later in the published record.
  std::memset(Record, 0, sizeof(*Record));
  Record->x64HealthFlags.Uint32 = 0x11;
  return EFI_SUCCESS;
}

EFI_SEC_PLATFORM_INFORMATION2_PPI mSec2 = {SecInformation2};
EFI_SEC_PLATFORM_INFORMATION_PPI mSec1 = {SecInformation1};
// The terminate flag makes this a list of one descriptor; without it the install would read on
// past the object. The PPI database keeps pointers, so descriptor and PPI need static storage.
EFI_PEI_PPI_DESCRIPTOR mSec2Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiSecPlatformInformation2PpiGuid, &mSec2};
EFI_PEI_PPI_DESCRIPTOR mSec1Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiSecPlatformInformationPpiGuid, &mSec1};

// A SEC record of the given (APIC id, BIST) entries.
std::vector<uint8_t> Record2(const std::vector<std::pair<uint32_t, uint32_t>> &Entries) {
  // Eight bytes of header and 64 for each processor, so two entries take 136 bytes. The vector
  // starts zeroed, which leaves the fields not set below at zero.
  std::vector<uint8_t> Bytes(8 + 64 * Entries.size());
  auto *Record = reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Bytes.data());
  Record->NumberOfCpus = uint32_t(Entries.size());
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    Record->CpuInstance[Index].CpuLocation = Entries[Index].first;
    Record->CpuInstance[Index].InfoRecord.x64HealthFlags.Uint32 = Entries[Index].second;
  }
  return Bytes;
}

class Apwaker : public MpMachine {
 protected:
  void SetUp() override {
    MpMachine::SetUp();
    LowMemory();
  }

  EFI_PEI_MP_SERVICES_PPI *MpServices() {
    EFI_PEI_MP_SERVICES_PPI *Ppi = nullptr;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. On failure the result stays null, so callers check it with ASSERT_NE before
    // using it.
    EXPECT_EQ(PeiServicesLocatePpi(&gEfiPeiMpServicesPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ppi)), EFI_SUCCESS);
    return Ppi;
  }

  // The BIST record the module left: (location, health) per processor, and its size.
  std::vector<std::pair<uint32_t, uint32_t>> BistRecord(size_t &Size) {
    std::vector<EFI_HOB_GUID_TYPE *> Hobs = GuidHobs(gEfiSecPlatformInformation2PpiGuid);
    EXPECT_EQ(Hobs.size(), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    // Keeps Hobs[0] from being read when there is none. Size then keeps the caller's value, which
    // is why callers start it at 0.
    if (Hobs.size() != 1) return Out;
    Size = GET_GUID_HOB_DATA_SIZE(Hobs[0]);
    // A GUID HOB's data follows directly after its header, hence the step of one header.
    auto *Record = reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Hobs[0] + 1);
    for (uint32_t Index = 0; Index < Record->NumberOfCpus; Index++) {
      Out.push_back({Record->CpuInstance[Index].CpuLocation, Record->CpuInstance[Index].InfoRecord.x64HealthFlags.Uint32});
    }
    return Out;
  }
};

TEST_F(Apwaker, StartsTheProcessorsAndPublishesTheirSelfTests) {
  // The record covers APIC ids 0 and 2 of four processors, so it cannot stand as it is. Processor
  // 2 reports no failure of its own below, so a 0x40 in the result can have come from nowhere but
  // this record. It must be installed before CpuMpPeimInit, which looks for it while starting.
  SecRecord() = Record2({{0, 0}, {2, 0x40}});  // fewer processors than there are
  ASSERT_EQ(PeiServicesInstallPpi(&mSec2Descriptor), EFI_SUCCESS);
  Processors({{0}, {1, 0x20}, {2}, {3}});
  MaxProcessors() = 4;
  ASSERT_EQ(CpuMpPeimInit(nullptr, Services()), EFI_SUCCESS);
  EXPECT_TRUE(dev::WaitProcessorsParked());

  EFI_PEI_MP_SERVICES_PPI *Ppi = MpServices();
  ASSERT_NE(Ppi, nullptr);
  UINTN Total = 0, Enabled = 0;
  // Both counts are required outputs: a null pointer for the enabled count is refused.
  EXPECT_EQ(Ppi->GetNumberOfProcessors(Services(), Ppi, &Total, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Ppi->GetNumberOfProcessors(Services(), Ppi, &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Total, 4u);
  EXPECT_EQ(Enabled, 4u);

  // Health from the processors' BIST, the SEC record's entry winning where it has one.
  size_t Size = 0;
  EXPECT_EQ(BistRecord(Size), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0x20}, {2, 0x40}, {3, 0}}));
  // The published size is 72 + 256 = 328 bytes: the record type, which already holds one processor
  // entry, plus 64 bytes for each of the four. That is one entry more than the 264 bytes Record2
  // would build for four.
  EXPECT_EQ(Size, 72u + 64u * 4);
  std::vector<uint32_t> Failures;
  // Collects the processor numbers carried by status codes of this exact type and value. One is
  // expected for each processor with nonzero health, in processor order: 1 from its own BIST, 2
  // from the SEC record, none for 0 and 3.
  for (const RecordedStatusCode &Code : StatusCodes) {
    if (Code.Type == 0x80000002u && Code.Value == 0x00011004u) {
      Failures.push_back(Code.Instance);
    }
  }
  EXPECT_EQ(Failures, (std::vector<uint32_t>{1, 2}));
  const std::string &Log = dev::DebugPortText();
  EXPECT_NE(Log.find("  APICID - 0x00000001, BIST - 0x00000020"), std::string::npos) << Log;
  EXPECT_NE(Log.find("  APICID - 0x00000002, BIST - 0x00000040"), std::string::npos) << Log;

  // The SEC phase's PPI was replaced by the module's, which answers from the record.
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Sec2 = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Sec2)),
            EFI_SUCCESS);
  EXPECT_NE(Sec2, &mSec2);
  // No second instance may exist: the module's PPI took the place of the first one and was not
  // added beside it.
  EXPECT_NE(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, 1, nullptr, reinterpret_cast<VOID **>(&Sec2)),
            EFI_SUCCESS);
  // Eight bytes hold the header alone, so the first call must fail and write 328 into Needed. The
  // second call then succeeds with that same variable, and the 400-byte copy has room for it.
  UINT64 Needed = 8;
  std::vector<uint8_t> Copy(400);
  EXPECT_EQ(SecPlatformInformation2(Services(), &Needed, reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Copy.data())),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Needed, 72u + 64u * 4);
  ASSERT_EQ(SecPlatformInformation2(Services(), &Needed, reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Copy.data())),
            EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2 *>(Copy.data())->CpuInstance[2].InfoRecord.x64HealthFlags.Uint32,
            0x40u);

  // The exception handlers' data and the processors' record have their HOBs.
  EXPECT_EQ(GuidHobs(gCpuExceptionHandlerDataHobGuid).size(), 1u);
  EXPECT_EQ(GuidHobs(gCpuMpDataHobGuid).size(), 1u);
}

TEST_F(Apwaker, ASecRecordOfEveryProcessorStaysAndTheModulesPpiIsAdded) {
  // Two entries for two processors: the record is complete, so the module has no reason to replace
  // the PPI that supplied it.
  SecRecord() = Record2({{0, 0}, {1, 0}});
  ASSERT_EQ(PeiServicesInstallPpi(&mSec2Descriptor), EFI_SUCCESS);
  Processors({{0}, {1}});
  MaxProcessors() = 2;
  ASSERT_EQ(CpuMpPeimInit(nullptr, Services()), EFI_SUCCESS);
  EFI_SEC_PLATFORM_INFORMATION2_PPI *First = nullptr, *Second = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&First)),
            EFI_SUCCESS);
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, 1, nullptr, reinterpret_cast<VOID **>(&Second)),
            EFI_SUCCESS);
  // Instances are numbered in the order of installation, so the SEC phase's PPI stays at 0 and
  // callers that ask for the first instance still reach it. The module's own comes after it.
  EXPECT_EQ(First, &mSec2);
  EXPECT_NE(Second, &mSec2);
}

TEST_F(Apwaker, TheFirstVersionSpeaksForTheBspAlone) {
  // With version 2 absent, the module has to fall back on this PPI.
  ASSERT_EQ(PeiServicesInstallPpi(&mSec1Descriptor), EFI_SUCCESS);
  Processors({{0}, {1}});
  MaxProcessors() = 2;
  ASSERT_EQ(CpuMpPeimInit(nullptr, Services()), EFI_SUCCESS);
  size_t Size = 0;
  // The 0x11 goes to processor 0, the BSP; processor 1 keeps the zero of its own BIST.
  EXPECT_EQ(BistRecord(Size), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x11}, {1, 0}}));
}

TEST_F(Apwaker, WithoutSecInformationOnlyTheProcessorsCountAndAnAloneBspHasNoAps) {
  // No SEC PPI is installed here, so health can come from the processor's BIST alone.
  Processors({{0}});
  MaxProcessors() = 1;
  ASSERT_EQ(CpuMpPeimInit(nullptr, Services()), EFI_SUCCESS);
  EXPECT_NE(dev::DebugPortText().find("Does not find any stored CPU BIST information from PPI!"), std::string::npos);
  size_t Size = 0;
  EXPECT_EQ(BistRecord(Size), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
  EFI_PEI_MP_SERVICES_PPI *Ppi = MpServices();
  ASSERT_NE(Ppi, nullptr);
  EXPECT_EQ(Ppi->StartupAllAPs(Services(), Ppi, DoNothing, FALSE, 0, nullptr), EFI_NOT_STARTED);
  // Starts at a value that is not the answer, so the 0 below proves that WhoAmI wrote it.
  UINTN Me = 7;
  EXPECT_EQ(Ppi->WhoAmI(Services(), Ppi, &Me), EFI_SUCCESS);
  EXPECT_EQ(Me, 0u);
}

}  // namespace
