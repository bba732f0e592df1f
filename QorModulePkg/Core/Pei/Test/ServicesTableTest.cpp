// The services table of each release (header, slot order and owners), the record check behind
// every service, and the services of the foundation's own: boot mode, ReportStatusCode, the two
// resets and the default CPU I/O and PCI configuration PPIs.
#include <vector>

#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/StatusCode.h>

#include "FoundationFixture.h"

namespace {

// The defaulted comparison lets a test compare a whole vector of records with one EXPECT_EQ, which
// checks the number of reports, their order and all three fields together. CallerId and Data are
// not kept.
struct ReportedCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  bool operator==(const ReportedCode &) const = default;
};
// At namespace scope because RecordCode gets no context argument through which a test could pass
// its own storage; SetUp empties it for each test.
std::vector<ReportedCode> mCodes;

EFI_STATUS EFIAPI RecordCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                             CONST EFI_STATUS_CODE_DATA *Data) {
  mCodes.push_back({Type, Value, Instance});
  return EFI_WARN_WRITE_FAILURE;  // a result of its own, which the service passes on
}
EFI_PEI_STATUS_CODE_PPI mStatusCode = {RecordCode};
EFI_PEI_PPI_DESCRIPTOR mStatusCodeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gEfiPeiStatusCodePpiGuid, &mStatusCode};

// Counts calls of both reset PPIs. SetUp zeroes it but leaves mReset2Type alone, so that value
// means something only after CountReset2 has run in the same test.
int mResets = 0;
EFI_RESET_TYPE mReset2Type = EfiResetCold;
// Returns instead of resetting, so the test goes on. The error differs from EFI_NOT_AVAILABLE_YET,
// which tells an answer from this PPI apart from the service's own answer when no PPI is
// installed.
EFI_STATUS EFIAPI CountReset(CONST EFI_PEI_SERVICES **PeiServices) {
  mResets++;
  return EFI_DEVICE_ERROR;
}
VOID EFIAPI CountReset2(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  mResets++;
  mReset2Type = Type;
}
EFI_PEI_RESET_PPI mReset = {CountReset};
EFI_PEI_RESET2_PPI mReset2 = {CountReset2};
// One InstallPpi call takes both entries. The terminate flag must stay on the last one only: on
// the first it would hide the second, and without it the install would read past the array.
EFI_PEI_PPI_DESCRIPTOR mResetDescriptors[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiResetPpiGuid, &mReset},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReset2PpiGuid, &mReset2}};

class ServicesTable : public Foundation {
 protected:
  // The base SetUp goes first, as it prepares the record; then the globals the callbacks write are
  // cleared, so no test sees codes or resets of an earlier one.
  void SetUp() override {
    Foundation::SetUp();
    mCodes.clear();
    mResets = 0;
  }
  const EFI_PEI_SERVICES &Table() { return **Services(); }
};

TEST_F(ServicesTable, HeaderAndSlotsOfTheRelease) {
  const EFI_PEI_SERVICES &T = Table();
  EXPECT_EQ(T.Hdr.Signature, 0x5652455320494550ull);
  EXPECT_EQ(T.Hdr.Revision, 0x00010028u);
  // The header's 24 bytes plus 27 slots of 8 make 240; one more slot for FreePages makes 248.
  EXPECT_EQ(T.Hdr.HeaderSize, QOR_RELEASE_OLDER ? 240u : 248u);
  EXPECT_EQ(T.Hdr.CRC32, 0u);
  // Slot i lies at 24 + 8 i and holds the service of its owner.
  const void *Expected[] = {
      (void *)PeiInstallPpi,        (void *)PeiReInstallPpi,       (void *)PeiLocatePpi,
      (void *)PeiNotifyPpi,         (void *)PeiGetBootMode,        (void *)PeiSetBootMode,
      (void *)PeiGetHobList,        (void *)PeiCreateHob,          (void *)PeiFfsFindNextVolume,
      (void *)PeiFfsFindNextFile,   (void *)PeiFfsFindSectionData, (void *)PeiInstallPeiMemory,
      (void *)PeiAllocatePages,     (void *)PeiAllocatePool,       nullptr /* CopyMem */,
      nullptr /* SetMem */,         (void *)PeiReportStatusCode,   (void *)PeiResetSystem,
      (void *)&gPeiDefaultCpuIoPpi, (void *)&gPeiDefaultPciCfgPpi, (void *)PeiFfsFindFileByName,
      (void *)PeiFfsGetFileInfo,    (void *)PeiFfsGetVolumeInfo,   (void *)PeiRegisterForShadow,
      (void *)PeiFfsFindSectionData3, (void *)PeiFfsGetFileInfo2,  (void *)PeiResetSystem2,
  };
  // Reading the table as a plain array of pointers checks position, which a comparison through
  // member names would not: slot 16, ReportStatusCode, must lie at 24 + 8 * 16 = 152.
  const auto *Slots = reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&T) + sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0; Index < std::size(Expected); Index++) {
    // The null entries, CopyMem and SetMem, have no owner to compare with here; the calls at the
    // end of the test check them by their effect.
    if (Expected[Index] != nullptr) {
      EXPECT_EQ(Slots[Index], Expected[Index]) << "slot " << Index;
    }
  }
  // The older table ends after ResetSystem2; the current one has FreePages last.
  EXPECT_EQ(sizeof(EFI_TABLE_HEADER) + 8 * (std::size(Expected) + (QOR_RELEASE_OLDER ? 0 : 1)), T.Hdr.HeaderSize);
#if !QOR_RELEASE_OLDER
  EXPECT_EQ((void *)T.FreePages, (void *)PeiFreePages);
#endif
  // CopyMem and SetMem take (destination, source, length) and (buffer, size, value).
  char From[4] = "abc", To[4] = {};
  // Copying three bytes leaves To[3] at its initial zero, which ends the string for the
  // comparison.
  T.CopyMem(To, From, 3);
  EXPECT_STREQ(To, "abc");
  T.SetMem(To, 2, 'z');
  // Two bytes changed and the 'c' kept show that 2 was taken as the size and 'z' as the value.
  EXPECT_STREQ(To, "zzc");
}

TEST_F(ServicesTable, ADamagedRecordFailsTheSignatureCheck) {
  // Must exist before the call, as it collects the assertion's text and lets the service carry on
  // to its return value.
  testbed::devices::AssertionCatcher Catcher;
  EFI_BOOT_MODE Mode = 0;
  Private->Signature = SIGNATURE_32('P', 'e', 'i', 'X');
  EXPECT_EQ(Table().GetBootMode(Services(), &Mode), EFI_SUCCESS);
  // Restored before the checks, because a failing ASSERT_EQ leaves the test at once and would
  // otherwise leave the record damaged.
  Private->Signature = PEI_CORE_SIGNATURE;
  if (QOR_RELEASE_OLDER) {
    EXPECT_TRUE(Catcher.Texts().empty());
  } else {
    // ASSERT rather than EXPECT, since the next line reads element 0 and must not run on an empty
    // list.
    ASSERT_EQ(Catcher.Texts().size(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("CR has Bad Signature"), std::string::npos) << Catcher.Texts()[0];
  }
}

TEST_F(ServicesTable, BootModeIsKeptInTheHandOffHob) {
  EFI_BOOT_MODE Mode = 0x55;
  EXPECT_EQ(Table().GetBootMode(Services(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandOff()->BootMode, BOOT_WITH_FULL_CONFIGURATION);
  // 0xABCD stands beside two named modes to show that the service stores the value as given,
  // without checking it against a list.
  for (EFI_BOOT_MODE Set : {EFI_BOOT_MODE(BOOT_ON_S3_RESUME), EFI_BOOT_MODE(BOOT_IN_RECOVERY_MODE), EFI_BOOT_MODE(0xABCD)}) {
    EXPECT_EQ(Table().SetBootMode(Services(), Set), EFI_SUCCESS);
    // Looks at the HOB directly, so a set and get that merely agreed on some other storage would
    // fail here.
    EXPECT_EQ(HandOff()->BootMode, Set);
    EXPECT_EQ(Table().GetBootMode(Services(), &Mode), EFI_SUCCESS);
    EXPECT_EQ(Mode, Set);
  }
}

TEST_F(ServicesTable, ReportStatusCodeGoesToTheStatusCodePpi) {
  // With no status code PPI installed, the service answers by itself and nothing reaches
  // RecordCode.
  EXPECT_EQ(Table().ReportStatusCode(Services(), EFI_PROGRESS_CODE, 0x1234, 0, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_TRUE(mCodes.empty());
  ASSERT_EQ(Table().InstallPpi(Services(), &mStatusCodeDescriptor), EFI_SUCCESS);
  EXPECT_EQ(Table().ReportStatusCode(Services(), EFI_ERROR_CODE, 0x5678, 3, nullptr, nullptr), EFI_WARN_WRITE_FAILURE);
  EXPECT_EQ(mCodes, (std::vector<ReportedCode>{{EFI_ERROR_CODE, 0x5678, 3}}));
}

TEST_F(ServicesTable, ResetsWithoutResetPpisReportAndReturn) {
  // Installed before the resets, as their reports are observed through RecordCode; ResetSystem2
  // returns nothing, so its report is the only sign of the missing PPI.
  ASSERT_EQ(Table().InstallPpi(Services(), &mStatusCodeDescriptor), EFI_SUCCESS);
  const ReportedCode NotAvailable = {0x40000002, 0x03021000, 0};
  EXPECT_EQ(Table().ResetSystem(Services()), EFI_NOT_AVAILABLE_YET);
  Table().ResetSystem2(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  EXPECT_EQ(mCodes, (std::vector<ReportedCode>{NotAvailable, NotAvailable}));
  EXPECT_EQ(mResets, 0);
  // With the platform's PPIs, they do the work.
  ASSERT_EQ(Table().InstallPpi(Services(), mResetDescriptors), EFI_SUCCESS);
  EXPECT_EQ(Table().ResetSystem(Services()), EFI_DEVICE_ERROR);
  Table().ResetSystem2(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // One call for each service. Had ResetSystem2 gone on to the older PPI after CountReset2
  // returned, the count would be 3.
  EXPECT_EQ(mResets, 2);
  EXPECT_EQ(mReset2Type, EfiResetShutdown);
  // Still the two reports from before the PPIs were installed: a reset that finds its PPI adds
  // none.
  EXPECT_EQ(mCodes.size(), 2u);
}

TEST_F(ServicesTable, TheDefaultCpuIoAndPciConfigurationPpisAnswerNotAvailable) {
  const EFI_PEI_CPU_IO_PPI *CpuIo = Table().CpuIo;
  uint64_t Buffer = 0x1122334455667788ull;
  for (auto Access : {CpuIo->Mem.Read, CpuIo->Mem.Write, CpuIo->Io.Read, CpuIo->Io.Write}) {
    // The same call fits all four members because they share one signature. Buffer serves as
    // source and target, so its unchanged pattern afterwards shows that the reads stored nothing.
    EXPECT_EQ(Access(Services(), CpuIo, EfiPeiCpuIoWidthUint32, 0x80, 1, &Buffer), EFI_NOT_AVAILABLE_YET);
  }
  EXPECT_EQ(Buffer, 0x1122334455667788ull);
  EXPECT_EQ(CpuIo->IoRead8(Services(), CpuIo, 0x71), 0u);
  EXPECT_EQ(CpuIo->IoRead16(Services(), CpuIo, 0x71), 0u);
  EXPECT_EQ(CpuIo->IoRead32(Services(), CpuIo, 0xCFC), 0u);
  EXPECT_EQ(CpuIo->IoRead64(Services(), CpuIo, 0xCFC), 0u);
  // The address is that of real, nonzero memory, so a result of 0 shows that no access took place;
  // an actual 8-bit read would give 0x88, the lowest byte.
  EXPECT_EQ(CpuIo->MemRead8(Services(), CpuIo, (uint64_t)&Buffer), 0u);
  EXPECT_EQ(CpuIo->MemRead64(Services(), CpuIo, (uint64_t)&Buffer), 0u);
  CpuIo->MemWrite64(Services(), CpuIo, (uint64_t)&Buffer, 0);
  CpuIo->MemWrite8(Services(), CpuIo, (uint64_t)&Buffer, 0);
  CpuIo->IoWrite8(Services(), CpuIo, 0x80, 0x12);
  EXPECT_EQ(Buffer, 0x1122334455667788ull);  // writes do nothing

  const EFI_PEI_PCI_CFG2_PPI *PciCfg = Table().PciCfg;
  uint32_t Value = 0xFFFFFFFF, Set = 1, Clear = 2;
  EXPECT_EQ(PciCfg->Segment, 0);
  EXPECT_EQ(PciCfg->Read(Services(), PciCfg, EfiPeiPciCfgWidthUint32, 0, &Value), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(PciCfg->Write(Services(), PciCfg, EfiPeiPciCfgWidthUint32, 0, &Value), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(PciCfg->Modify(Services(), PciCfg, EfiPeiPciCfgWidthUint32, 0, &Set, &Clear), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(Value, 0xFFFFFFFFu);
}

}  // namespace
