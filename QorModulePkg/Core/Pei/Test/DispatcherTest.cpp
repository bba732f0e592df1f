// The dispatcher natively, on volumes of native modules (files the testbed's load-file PPI
// resolves to functions of this test): apriori files first and in order, a dependency met in the
// second pass, mutual dependencies that never run, 33 files in one volume, the security check
// (a signed image that was not tested, a security PPI that defers), the status codes around each
// module, RegisterForShadow, and volume images dispatched as files.
#include <Guid/Apriori.h>
#include <Library/BaseMemoryLib.h>
#include <Ppi/LoadFile.h>
#include <Testbed/Pei.h>

#include <fstream>
#include <iterator>

#include "VolumeFixture.h"

namespace {

// Written by the module functions below as each one is entered, so its order is the order of
// dispatch. These are plain functions with no access to the fixture, which is why the record is
// global; SetUp empties it, and a second Run within one test needs that.
std::vector<std::string> mRan;
std::vector<std::pair<uint32_t, uint64_t>> mCodes;  // progress values with their file handle
EFI_GUID mPpiX = {0x0A0A0A0A, 1, 1, {1}};
EFI_GUID mPpiY = {0x0B0B0B0B, 1, 1, {1}};
// Both descriptors point here only to have an interface address to publish; its value is not read.
int mInterface;
// InstallPpi goes through descriptors until it meets the terminate flag, so a single one must
// carry it. The PPI database keeps the descriptor's address, hence static storage and not a local
// in the module function.
EFI_PEI_PPI_DESCRIPTOR mInstallX = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mPpiX,
                                    &mInterface};
EFI_PEI_PPI_DESCRIPTOR mInstallY = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mPpiY,
                                    &mInterface};

// The number given to MakeFile sits in the low 16 bits of the file GUID's first field: 0x5E570001
// gives "file1".
std::string NameOf(EFI_PEI_FILE_HANDLE File) {
  return "file" + std::to_string(static_cast<EFI_FFS_FILE_HEADER *>(File)->Name.Data1 & 0xFFFF);
}

EFI_STATUS EFIAPI Plain(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mRan.push_back(NameOf(File));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InstallsX(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mRan.push_back(NameOf(File));
  return (*PeiServices)->InstallPpi(PeiServices, &mInstallX);
}
EFI_STATUS EFIAPI InstallsY(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mRan.push_back(NameOf(File));
  return (*PeiServices)->InstallPpi(PeiServices, &mInstallY);
}
// Registers three times: itself, itself again, and an address 8 bytes into its own header that is
// no file handle. "registered" is recorded only when the three answers are success, already
// started and not found, so one string covers all of them.
EFI_STATUS EFIAPI Shadows(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mRan.push_back(NameOf(File));
  EFI_STATUS First = (*PeiServices)->RegisterForShadow(File);
  EFI_STATUS Second = (*PeiServices)->RegisterForShadow(File);
  EFI_STATUS Other = (*PeiServices)->RegisterForShadow(reinterpret_cast<uint8_t *>(File) + 8);
  mRan.push_back(First == EFI_SUCCESS && Second == EFI_ALREADY_STARTED && Other == EFI_NOT_FOUND ? "registered"
                                                                                                 : "refused");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                             CONST EFI_STATUS_CODE_DATA *Data) {
  uint64_t Handle = 0;
  if (Data != nullptr && Data->Size == sizeof(Handle)) {
    // The payload follows a 20-byte header, so the 8-byte handle may be unaligned and is copied
    // instead of being read through a pointer. Data of another size leaves the handle at 0.
    std::memcpy(&Handle, reinterpret_cast<const uint8_t *>(Data) + Data->HeaderSize, sizeof(Handle));
  }
  // Other status code types are dropped, so a test can compare mCodes with an exact list.
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE) {
    mCodes.push_back({Value, Handle});
  }
  return EFI_SUCCESS;
}

// A native module: its marker raw section names the function registered under Label.
fv::File Module(uint32_t N, const char *Entry, fv::Bytes Depex = {}) {
  fv::Bytes Marker(reinterpret_cast<const uint8_t *>(&testbed::pei::kNativeModuleMarkerGuid),
                   reinterpret_cast<const uint8_t *>(&testbed::pei::kNativeModuleMarkerGuid) + sizeof(EFI_GUID));
  // The + 1 copies the label's terminating zero into the section as well.
  Marker.insert(Marker.end(), Entry, Entry + std::strlen(Entry) + 1);
  std::vector<fv::Section> Sections;
  // Without a Depex argument the file gets no dependency section at all, which differs from an
  // expression that evaluates to FALSE.
  if (!Depex.empty()) {
    fv::Section D;
    D.Kind = fv::SectionKind::Depex;
    D.RawDepex = true;
    D.Data = Depex;
    Sections.push_back(D);
  }
  Sections.push_back(RawSection(Marker));
  return MakeFile(N, EFI_FV_FILETYPE_PEIM, Sections);
}

fv::Bytes DepexOn(const EFI_GUID &Guid) {
  // PUSH with the GUID's 16 bytes, then END: 18 bytes, true once a PPI with that GUID is
  // installed.
  fv::Bytes Out = {0x02};
  Out.insert(Out.end(), reinterpret_cast<const uint8_t *>(&Guid), reinterpret_cast<const uint8_t *>(&Guid) + 16);
  Out.push_back(0x08);
  return Out;
}

class Dispatch : public VolumeFoundation {
 protected:
  // Also called in the middle of a test to start over. The base class goes first because it
  // provides Private and its services table; the module registry, the verdicts and the two records
  // outlive a fixture, so they are cleared here.
  void SetUp() override {
    VolumeFoundation::SetUp();
    mRan.clear();
    mCodes.clear();
    testbed::pei::ClearNativeModules();
    testbed::pei::ClearSecurityVerdicts();
    testbed::pei::RegisterNativeModule("plain", reinterpret_cast<const void *>(Plain));
    testbed::pei::RegisterNativeModule("installs-x", reinterpret_cast<const void *>(InstallsX));
    testbed::pei::RegisterNativeModule("installs-y", reinterpret_cast<const void *>(InstallsY));
    testbed::pei::RegisterNativeModule("shadows", reinterpret_cast<const void *>(Shadows));
    EFI_PEI_SERVICES &T = Private->ServicesTable;
    // Modules reach the foundation through this table, so the slots must be filled before Run: the
    // recorder takes the status codes, and Shadows needs the real registration function.
    T.ReportStatusCode = RecordCode;
    T.RegisterForShadow = PeiRegisterForShadow;
    SetUpSecurity(Services(), nullptr);
    SetUpImageServices(Private, nullptr);
    // Static because the PPI database refers to the descriptor after SetUp has returned. It is a
    // copy, so the terminate flag is added without changing the testbed's own descriptor.
    static EFI_PEI_PPI_DESCRIPTOR Native;
    Native = *testbed::pei::NativeLoadFileDescriptor();
    Native.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    ASSERT_EQ(PeiInstallPpi(Services(), &Native), EFI_SUCCESS);
  }

  // Records the volume as the boot volume and dispatches.
  void Run(const fv::Volume &Volume) {
    // SetUpDispatcher and DispatchModules both receive SecCoreData, so the base and size of the
    // volume are filled in first.
    uint8_t *Base = Build(Volume);
    SecCoreData.BootFirmwareVolumeBase = Base;
    SecCoreData.BootFirmwareVolumeSize = Volume.Size;
    SetUpDispatcher(Private, nullptr, &SecCoreData);
    DispatchModules(&SecCoreData, Private);
  }
  // Belongs between SetUp and Run: SetUp starts a new foundation, and the notifications are run
  // here so that the PPI is known before the first module is checked.
  void InstallSecurity() {
    static EFI_PEI_PPI_DESCRIPTOR Security;
    Security = *testbed::pei::SecurityDescriptor();
    Security.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    ASSERT_EQ(PeiInstallPpi(Services(), &Security), EFI_SUCCESS);
    RunDispatchNotifications(Private);
  }
};

using Names = std::vector<std::string>;

TEST_F(Dispatch, AprioriFilesRunFirstInTheirOrder) {
  fv::Volume V = MakeVolume({Module(1, "plain"), Module(2, "plain"), Module(3, "plain", {0x07, 0x08})});
  // File 9 is dropped and the second 3 adds nothing, so the list 3, 9, 1, 3 leaves two entries: 3,
  // then 1. File 2 follows as an ordinary file.
  V.Apriori = std::vector<EFI_GUID>{TestGuid(3), TestGuid(9), TestGuid(1), TestGuid(3)};
  Run(V);
  // File 3's expression is FALSE, but an apriori file runs whatever it says; file 9 does not exist.
  EXPECT_EQ(mRan, (Names{"file3", "file1", "file2"}));
  EXPECT_EQ(Private->Fv[0].AprioriCount, 2u);
}

TEST_F(Dispatch, DependenciesAcrossPasses) {
  // File 1 is passed over while X is absent; file 2 then installs X, and the next pass runs file
  // 1.
  Run(MakeVolume({Module(1, "plain", DepexOn(mPpiX)), Module(2, "installs-x")}));
  EXPECT_EQ(mRan, (Names{"file2", "file1"}));
  SetUp();
  Run(MakeVolume({Module(1, "installs-x", DepexOn(mPpiY)), Module(2, "installs-y", DepexOn(mPpiX)),
                  Module(3, "plain")}));
  EXPECT_EQ(mRan, (Names{"file3"}));  // the two that wait for each other never run
  // State 0 marks a file that has not been dispatched.
  EXPECT_EQ(Private->Fv[0].PeimState[0], 0);
  EXPECT_EQ(Private->Fv[0].PeimState[1], 0);
}

TEST_F(Dispatch, OnlyTheFirst32FilesOfAVolume) {
  std::vector<fv::File> Files;
  for (uint32_t N = 1; N <= 33; N++) {
    Files.push_back(Module(N, "plain"));
  }
  // Created before Run so that it is in force while the volume is scanned and the 33rd file trips
  // the limit.
  testbed::devices::AssertionCatcher Catcher;
  Run(MakeVolume(Files));
  ASSERT_EQ(mRan.size(), 32u);
  EXPECT_EQ(mRan.back(), "file32");
#if !QOR_RELEASE_OLDER
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("(Status != 0) || (PeimCount < _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeimPerFv)"),
            std::string::npos);
#endif
}

TEST_F(Dispatch, StatusCodesAroundEachModuleAndRegisterForShadow) {
  Run(MakeVolume({Module(1, "plain"), Module(2, "shadows")}));
  EXPECT_EQ(mRan, (Names{"file1", "file2", "registered"}));
  EFI_PEI_FILE_HANDLE First = Private->Fv[0].FvFileHandles[0], Second = Private->Fv[0].FvFileHandles[1];
  // Two codes per module, one before and one after its entry, both with its file handle. Comparing
  // the whole list also shows that no other progress code is reported during the dispatch.
  const std::vector<std::pair<uint32_t, uint64_t>> Expected = {{0x03020002, uint64_t(First)},
                                                               {0x03020003, uint64_t(First)},
                                                               {0x03020002, uint64_t(Second)},
                                                               {0x03020003, uint64_t(Second)}};
  EXPECT_EQ(mCodes, Expected);
  EXPECT_EQ(Private->Fv[0].PeimState[1], 2);  // waits for permanent memory
}

// A signed image that was not tested (a GUID-defined section with its authentication status).
fv::File SignedImage(uint32_t N) {
  std::ifstream In(std::string(QOR_IMAGES_CURRENT_DIR) + "/SkeletonPeim.efi", std::ios::binary);
  fv::Section Image;
  Image.Kind = fv::SectionKind::Pe32;
  Image.Data = fv::Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  Image.Source = "SkeletonPeim";
  fv::Section Guided = Encapsulation(fv::SectionKind::GuidDefined, {Image});
  Guided.Definition = TestGuid(500);
  // The attribute does not ask for processing, so the image can be read in place without an
  // extraction PPI for this GUID; what remains is the status "signed, not tested" that the
  // security check sees.
  Guided.GuidedAttributes = EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
  return MakeFile(N, EFI_FV_FILETYPE_PEIM, {Guided});
}

TEST_F(Dispatch, TheSecurityCheckRefusesAndDefers) {
  // No security PPI: signed and not tested is refused and stays pending.
  Run(MakeVolume({SignedImage(1), Module(2, "plain")}));
  EXPECT_EQ(mRan, (Names{"file2"}));
  EXPECT_EQ(Private->Fv[0].PeimState[0], 0);
  EXPECT_TRUE(Private->PeimPending);
  // A security PPI that defers a native module: it does not run.
  SetUp();
  InstallSecurity();
  // Verdicts go by file GUID and must be set after SetUp, which clears them. Files 1 and 3 are
  // held back in different ways, and file 2 between them still runs.
  testbed::pei::SetSecurityVerdict(TestGuid(1), testbed::pei::SecurityVerdict::Defer);
  testbed::pei::SetSecurityVerdict(TestGuid(3), testbed::pei::SecurityVerdict::Refuse);
  Run(MakeVolume({Module(1, "plain"), Module(2, "plain"), Module(3, "plain")}));
  EXPECT_EQ(mRan, (Names{"file2"}));
  EXPECT_EQ(Private->SecurityPpi, testbed::pei::SecurityDescriptor()->Ppi);
}

TEST_F(Dispatch, VolumeImagesAreDispatchedAsFiles) {
  fv::Volume Inner = MakeVolume({Module(20, "plain")}, 0x2000);
  Inner.Label = "Inner";
  fv::Section Image;
  Image.Kind = fv::SectionKind::VolumeImage;
  Image.Inner = {Inner};
  fv::File VolumeFile = MakeFile(10, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Image});
  Run(MakeVolume({Module(1, "plain"), VolumeFile}));
  // File 10 has no code of its own, so it is missing from the list, yet its state becomes 1 once
  // its inner volume has been recorded as the second one and file 20 can run.
  EXPECT_EQ(mRan, (Names{"file1", "file20"}));
  EXPECT_EQ(Private->FvCount, 2u);
  EXPECT_EQ(Private->Fv[0].PeimState[1], 1);
}

}  // namespace

