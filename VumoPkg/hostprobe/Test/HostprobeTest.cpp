// hostprobe natively, in the test's release: whole dispatches after knobseed on the host-compiled
// foundation (start-up order, boot mode, S3, processor count, chipset, SEV, feature control, the
// hypervisor, memory sizing and its safe forms), the parsers, and golden HOB dumps.
#include "HostprobeNative.h"

#include <cstdio>
#include <cstring>

#include <Ppi/MpServices.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace hostprobetest;
using testbed::pei::EndKind;
using testbed::test::Has;

const char *kRelease = QOR_RELEASE_OLDER ? "older" : "current";
constexpr bool kOlder = QOR_RELEASE_OLDER != 0;

std::string Log() { return testbed::test::UnixLineEnds(testbed::devices::DebugPortText()); }

testbed::pei::RunEnd Dispatch(const MachineSpec &Spec, uint8_t ShutdownStatus = 0) {
  CreateMachine(Spec);
  testbed::devices::SetCmosByte(0x0F, ShutdownStatus);
  return RunNative();
}

testbed::pei::RunEnd DispatchStepping(const MachineSpec &Spec) {
  CreateMachine(Spec);
  testbed::pei::RunOptions Options = NativeOptions();
  Options.ContinueAfterAssertions = true;
  return testbed::pei::Run(Options, PeiFoundationImageEntry);
}

// ---- Start-up and boot mode ----

TEST(HostprobeStartUp, BootModeAndS3Table) {
  const std::string States5("\x80\x00\x00\x81\x00", 5), States7("\x80\x00\x00\x81\x00\x80\x00", 7),
      StatesClear("\x80\x00\x00\x01\x00\x80", 6);
  struct Case {
    const char *Name;
    uint8_t Cmos0F;
    bool S3Machine;
    std::vector<testbed::FwCfgItemConfig> Files;
    uint32_t BootMode;
    bool S3;
    EndKind Kind;
  };
  const Case Cases[] = {
      {"0xFE on an S3 machine resumes", 0xFE, true, {}, BOOT_ON_S3_RESUME, true, EndKind::S3Resume},
      {"another value boots", 0x5A, true, {}, BOOT_WITH_FULL_CONFIGURATION, true, EndKind::DxeIpl},
      {"no S3 offered", 0, false, {}, BOOT_WITH_FULL_CONFIGURATION, false, EndKind::DxeIpl},
      {"system-states of 5 bytes", 0, false, {File("etc/system-states", States5)}, 0, false, EndKind::DxeIpl},
      {"system-states of 7 bytes", 0, false, {File("etc/system-states", States7)}, 0, false, EndKind::DxeIpl},
      {"system-states with bit 7 of byte 3 clear", 0, false, {File("etc/system-states", StatesClear)}, 0, false,
       EndKind::DxeIpl},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    MachineSpec Spec;
    Spec.S3 = C.S3Machine;
    Spec.Files = C.Files;
    testbed::pei::RunEnd End = Dispatch(Spec, C.Cmos0F);
    ASSERT_EQ(End.Kind, C.Kind) << End.Text << Log();
    EXPECT_EQ(testbed::devices::CmosByte(0x0F), 0);
    EXPECT_EQ(mPlatformBootMode, C.BootMode);
    EXPECT_EQ(mS3Capable != FALSE, C.S3);
    EXPECT_EQ(Has(Log(), "S3 support was detected on TOVI"), C.S3 && !kOlder) << Log();
    if (PCD_PPI *Pcd = PcdOf(End)) {
      EXPECT_EQ(Pcd->GetBool(PcdToken(PcdAcpiS3Enable)) != FALSE, C.S3 && !kOlder);
    }
  }
}

TEST(HostprobeStartUp, OrderOfTheStepsAndTheCmosDump) {
  MachineSpec Spec;
  Spec.S3 = true;
  Spec.Processors = 2;
  testbed::pei::RunEnd End = Dispatch(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  const std::string Text = Log();
  if (kOlder) {
    // The older release's module prints nothing.
    EXPECT_FALSE(Has(Text, "Platform PEIM Loaded")) << Text;
    EXPECT_FALSE(Has(Text, "CMOS:")) << Text;
    return;
  }
  const char *Order[] = {"Platform PEIM Loaded\n", "CMOS:\n", "S3 support was detected on TOVI\n",
                         "GetFirstNonAddress: disabling 64-bit PCI host aperture\n",
                         "MaxCpuCountInitialization: TOVI reports 2 processor(s)\n",
                         "PublishPeiMemory: mPhysMemAddressWidth=36", "ToviInitializeRam called\n",
                         "Reserved variable store memory: 0x", "; size: 528kb\n",
                         "Platform PEI Firmware Volume Initialization\n"};
  size_t At = 0;
  for (const char *Line : Order) {
    size_t Found = Text.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "\"" << Line << "\" missing after " << At << ":\n" << Text;
    At = Found;
  }
  // Eight rows of sixteen registers; the size registers where the dump shows them.
  std::vector<std::string> Rows = testbed::test::Lines(testbed::test::TextAfter(Text, "CMOS:\n"));
  ASSERT_GE(Rows.size(), 8u) << Text;
  Rows.resize(8);
  for (size_t Row = 0; Row < 8; Row++) {
    char Prefix[8];
    std::snprintf(Prefix, sizeof(Prefix), "%02X:", unsigned(Row * 16));
    EXPECT_EQ(Rows[Row].rfind(Prefix, 0), 0u) << Rows[Row];
    EXPECT_EQ(Rows[Row].size(), 3u + 16 * 3) << Rows[Row];
  }
  char Sizes[16];
  std::snprintf(Sizes, sizeof(Sizes), " %02X %02X", testbed::devices::CmosByte(0x34), testbed::devices::CmosByte(0x35));
  EXPECT_EQ(Rows[3].substr(3 + 4 * 3, 6), Sizes) << Rows[3];
}

// The start-up order as the machine sees it: the host bridge id read (0:0.0 offset 2), the
// chipset writes of MiscInitialization, against the memory install and the resource and volume
// HOBs, which hostprobe's entry notes through the services table it is given.
struct StartUpEvents {
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory = nullptr;
  EFI_PEI_CREATE_HOB CreateHob = nullptr;
  std::vector<std::pair<size_t, std::string>> Notes;  // at that length of the configuration log

  static StartUpEvents &Of() {
    static StartUpEvents Instance;
    return Instance;
  }
  static void Note(const char *What) { Of().Notes.push_back({testbed::devices::PciConfigLog().size(), What}); }
  static EFI_STATUS EFIAPI NotedInstallPeiMemory(CONST EFI_PEI_SERVICES **Services, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
    Note("memory");
    return Of().InstallPeiMemory(Services, Base, Length);
  }
  static EFI_STATUS EFIAPI NotedCreateHob(CONST EFI_PEI_SERVICES **Services, UINT16 Type, UINT16 Length, VOID **Hob) {
    if (Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) Note("resource");
    if (Type == EFI_HOB_TYPE_FV) Note("volume");
    return Of().CreateHob(Services, Type, Length, Hob);
  }
  static EFI_STATUS EFIAPI Entry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
    auto *Table = const_cast<EFI_PEI_SERVICES *>(*Services);
    Of().InstallPeiMemory = Table->InstallPeiMemory;
    Of().CreateHob = Table->CreateHob;
    Table->InstallPeiMemory = NotedInstallPeiMemory;
    Table->CreateHob = NotedCreateHob;
    EFI_STATUS Status = NativeHostprobeEntry(FileHandle, Services);
    Table->InstallPeiMemory = Of().InstallPeiMemory;
    Table->CreateHob = Of().CreateHob;
    return Status;
  }

  // The events in order, each run of equal ones once.
  std::vector<std::string> Sequence() const {
    const std::vector<testbed::devices::PciConfigAccess> &Log = testbed::devices::PciConfigLog();
    std::vector<std::string> Events;
    auto Add = [&](const std::string &What) {
      if (Events.empty() || Events.back() != What) Events.push_back(What);
    };
    size_t Next = 0;
    for (size_t At = 0; At <= Log.size(); At++) {
      for (; Next < Notes.size() && Notes[Next].first == At; Next++) Add(Notes[Next].second);
      if (At == Log.size()) break;
      const testbed::devices::PciConfigAccess &A = Log[At];
      if (A.Write) {
        Add("chipset write");
      } else if (A.Bus == 0 && A.Device == 0 && A.Function == 0 && A.Register == 2) {
        Add("bridge id");
      }
    }
    return Events;
  }
};

TEST(HostprobeStartUp, OrderAgainstMemoryAndHobs) {
  for (uint16_t Bridge : {0x1237, 0x29C0}) {
    SCOPED_TRACE(Bridge);
    MachineSpec Spec;
    Spec.Bridge = Bridge;
    CreateMachine(Spec);
    StartUpEvents::Of().Notes.clear();
    testbed::pei::RunOptions Options = NativeOptions();
    testbed::pei::RegisterNativeModule("hostprobe", reinterpret_cast<const void *>(StartUpEvents::Entry));
    testbed::pei::RunEnd End = testbed::pei::Run(Options, PeiFoundationImageEntry);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    // RAM described after the memory install, then (not on S3) the DXE volume and the MMIO and I/O
    // space; the chipset last. The older release reads the host bridge id only once memory is in.
    const std::vector<std::string> Expected =
        kOlder ? std::vector<std::string>{"memory", "resource", "bridge id", "volume", "resource", "chipset write"}
               : std::vector<std::string>{"bridge id", "memory", "resource", "volume", "resource", "chipset write"};
    EXPECT_EQ(StartUpEvents::Of().Sequence(), Expected);
  }
}

TEST(HostprobeStartUp, ProcessorCount) {
  // The older release reads no processor count: the configured maximum always stays.
  for (uint32_t Processors : {0u, 4u}) {
    SCOPED_TRACE(Processors);
    MachineSpec Spec;
    Spec.Processors = Processors;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    PCD_PPI *Pcd = PcdOf(End);
    ASSERT_NE(Pcd, nullptr);
    // 0: the configured maximum stays, and nothing is set.
    const bool Set = Processors != 0 && !kOlder;
    EXPECT_EQ(Pcd->Get32(PcdToken(PcdMaxLogicalProcessors)), Set ? Processors : 64u);
    EXPECT_EQ(Pcd->Get32(PcdToken(PcdApInitTimeoutMicroseconds)), Set ? 0xFFFFFFFFu : 50000u);
    if (!kOlder) EXPECT_EQ(mCpuCountLimit, Set ? Processors : 64u);
  }
}

// ---- The chipset ----

uint32_t Config32(uint8_t Device, uint8_t Function, uint16_t Register) {
  return testbed::devices::PciConfigRead(0, Device, Function, Register, 4);
}

// The configuration writes of the run, in order: "D.F register/width = value" (bus 0).
std::vector<std::string> ChipsetWrites() {
  std::vector<std::string> Writes;
  for (const testbed::devices::PciConfigAccess &A : testbed::devices::PciConfigLog()) {
    char Line[48];
    std::snprintf(Line, sizeof(Line), "%X.%X 0x%X/%u = 0x%X", A.Device, A.Function, A.Register, A.Width, A.Value);
    if (A.Write) Writes.push_back(Line);
  }
  return Writes;
}

TEST(HostprobeChipset, PowerManagementPciExpressWindowAndRootComplexOnEachBridge) {
  struct Case {
    uint16_t Bridge;
    uint8_t Device, Function;
    uint16_t Enable;
    uint32_t EnableBit;
    uint32_t Base;
    std::vector<std::string> Writes;  // base, command, enable; then on 0x29C0 RCBA and PCIEXBAR
  };
  const Case Cases[] = {
      {0x1237, 1, 3, 0x80, 0x01, 0xB001, {"1.3 0x40/4 = 0xB001", "1.3 0x4/1 = 0x1", "1.3 0x80/1 = 0x1"}},
      {0x29C0, 0x1F, 0, 0x44, 0x80, kOlder ? 0xB001u : 0x601u,
       kOlder ? std::vector<std::string>{"1F.0 0x40/4 = 0xB001", "1F.0 0x4/1 = 0x1", "1F.0 0x44/1 = 0x80",
                                         "1F.0 0xF0/4 = 0xFED1C001"}
              : std::vector<std::string>{"1F.0 0x40/4 = 0x601", "1F.0 0x4/1 = 0x1", "1F.0 0x44/1 = 0x80",
                                         "1F.0 0xF0/4 = 0xFED1C001", "0.0 0x60/4 = 0x0", "0.0 0x64/4 = 0x0",
                                         "0.0 0x60/4 = 0x80000001"}}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Bridge);
    MachineSpec Spec;
    Spec.Bridge = C.Bridge;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(ChipsetWrites(), C.Writes);
    EXPECT_EQ(Config32(C.Device, C.Function, 0x40) & 0xFFFF, C.Base);
    EXPECT_EQ(Config32(C.Device, C.Function, 0x04) & 1, 1u);
    EXPECT_EQ(Config32(C.Device, C.Function, C.Enable) & C.EnableBit, C.EnableBit);
    EXPECT_EQ(testbed::devices::SystemControlPortA() & 2, 2);
    PCD_PPI *Pcd = PcdOf(End);
    ASSERT_NE(Pcd, nullptr);
    EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), C.Bridge);
    if (C.Bridge == 0x29C0) {
      EXPECT_EQ(Config32(0x1F, 0, 0xF0), 0xFED1C001u);
      // The current release opens the 256 MiB window at 2 GiB: the host bridge answers there.
      EXPECT_EQ(Config32(0, 0, 0x60), kOlder ? 0u : 0x80000001u);
      EXPECT_EQ(Config32(0, 0, 0x64), 0u);
      EXPECT_EQ(testbed::devices::MmioClaims(0x80000000), !kOlder);
      if (!kOlder) EXPECT_EQ(testbed::devices::MmioRead(0x80000000, 2), 0x8086u);
    }
  }
}

TEST(HostprobeChipset, AnEnabledPowerManagementBlockIsLeftAlone) {
  MachineSpec Spec;
  CreateMachine(Spec);
  testbed::devices::PciConfigWrite(0, 1, 3, 0x80, 1, 0x01);
  testbed::pei::RunEnd End = RunNative();
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_EQ(Config32(1, 3, 0x40) & 0xFFFF, 1u);  // bit 0 always reads 1: never programmed
  EXPECT_EQ(Config32(1, 3, 0x04) & 1, 0u);
}

TEST(HostprobeChipset, AnUnknownHostBridge) {
  MachineSpec Spec;
  Spec.Bridge = 0x7190;
  testbed::pei::RunEnd End = DispatchStepping(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  if (kOlder) {
    EXPECT_TRUE(End.Assertions.empty());
  } else {
    EXPECT_TRUE(Has(Log(), "MiscInitialization: Unknown Host Bridge Device ID: 0x7190\n")) << Log();
    ASSERT_EQ(End.Assertions.size(), 1u);
    EXPECT_TRUE(Has(End.Assertions[0], "Platform.cpp")) << End.Assertions[0];
  }
  PCD_PPI *Pcd = PcdOf(End);
  ASSERT_NE(Pcd, nullptr);
  EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), 0);
  EXPECT_EQ(Config32(0, 0, 0x60), 0u);
}

// ---- SEV and feature control (current release) ----

TEST(HostprobeEncryption, TheSevMask) {
  // The older release has no encryption mask.
  MachineSpec Spec;
  CreateMachine(Spec);
  testbed::devices::SetCpuid(0x80000000, 0, {0x8000001F, 0, 0, 0});
  testbed::devices::SetCpuid(0x8000001F, 0, {0x3, 47, 0, 0});
  testbed::devices::WriteMsr(0xC0010131, 1);
  testbed::pei::RunEnd End = RunNative();
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdEncryptionCBitMask)), kOlder ? 0 : 1ull << 47);
  if (kOlder) return;
  EXPECT_TRUE(Has(Log(), "SEV is enabled (mask 0x800000000000)\n")) << Log();
  EXPECT_TRUE(Has(Log(), "SEV: ToviFwCfg fallback to IO Port interface.")) << Log();

  // SEV supported but not active: no mask.
  CreateMachine(Spec);
  testbed::devices::SetCpuid(0x80000000, 0, {0x8000001F, 0, 0, 0});
  testbed::devices::SetCpuid(0x8000001F, 0, {0x2, 47, 0, 0});
  End = RunNative();
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdEncryptionCBitMask)), 0u);
  EXPECT_FALSE(Has(Log(), "SEV is enabled"));
}

// An MP services stand-in whose StartupAllAPs runs the procedure on three application processors
// and answers as the case says.
EFI_STATUS mStartupAnswer;
unsigned mApRuns;
EFI_STATUS EFIAPI StandInStartupAllAps(CONST EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, EFI_AP_PROCEDURE Procedure,
                                       BOOLEAN SingleThread, UINTN Timeout, VOID *Argument) {
  if (SingleThread || Timeout != 0) return EFI_INVALID_PARAMETER;
  if (mStartupAnswer == EFI_SUCCESS) {
    for (unsigned Ap = 0; Ap < 3; Ap++, mApRuns++) Procedure(Argument);
  }
  return mStartupAnswer;
}

unsigned InstallMpServices(const testbed::pei::RunEnd &End, EFI_STATUS Answer) {
  static EFI_PEI_MP_SERVICES_PPI Ppi;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor;
  Ppi = {};
  Ppi.StartupAllAPs = StandInStartupAllAps;
  Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid, &Ppi};
  mStartupAnswer = Answer;
  mApRuns = 0;
  auto Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  EXPECT_EQ((*Services)->InstallPpi(Services, &Descriptor), EFI_SUCCESS);
  return mApRuns;
}

TEST(HostprobeFeatureControl, ProgrammedOnEveryProcessorOnceTheMpServicesArrive) {
  struct Case {
    EFI_STATUS Answer;
    unsigned ApRuns;
    bool Programmed;
  };
  const Case Cases[] = {{EFI_SUCCESS, 3, true}, {EFI_NOT_STARTED, 0, true}, {EFI_DEVICE_ERROR, 0, false}};
  for (const Case &C : Cases) {
    if (kOlder) break;  // no feature-control step: the file alone below
    SCOPED_TRACE(C.Answer);
    MachineSpec Spec;
    Spec.Files = {File("etc/msr_feature_control", Le64(0x100005))};
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(mFeatureControlMsrValue, 0x100005u);
    EXPECT_EQ(testbed::devices::ReadMsr(0x3A), 0u);  // nothing before the PPI
    EXPECT_EQ(InstallMpServices(End, C.Answer), C.ApRuns);
    EXPECT_EQ(testbed::devices::ReadMsr(0x3A), C.Programmed ? 0x100005u : 0u);
    EXPECT_EQ(Has(Log(), "OnMpServicesAvailable: StartupAllAps(): Device Error"), C.Answer == EFI_DEVICE_ERROR) << Log();
  }
  // A file of another size (or the older release): no notification at all.
  MachineSpec Spec;
  Spec.Files = {File("etc/msr_feature_control", kOlder ? Le64(0x100005) : "1234567")};
  testbed::pei::RunEnd End = Dispatch(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_EQ(InstallMpServices(End, EFI_SUCCESS), 0u);
  EXPECT_EQ(testbed::devices::ReadMsr(0x3A), 0u);
}

// ---- The Vyr hypervisor ----

testbed::pei::RunEnd DispatchUnderVyr(const testbed::devices::VyrHypervisor &Vyr,
                                      const std::vector<testbed::pei::E820Entry> &Map,
                                      const char *Signature = "VyrHVMVUMO") {
  MachineSpec Spec;
  CreateMachine(Spec);
  testbed::devices::SetVyrHypervisor(Vyr);
  testbed::pei::PlaceVyrInfoTable(Map, Signature);
  testbed::pei::RunOptions Options = NativeOptions();
  Options.ContinueAfterAssertions = true;
  return testbed::pei::Run(Options, PeiFoundationImageEntry);
}

const std::vector<testbed::pei::E820Entry> kVyrMap = {{0, 0xA0000, 1},
                                                      {0xA0000, 0x60000, 2},
                                                      {0x100000, 512 * kMiB - 0x100000, 1},
                                                      {0xFEC00000, 0x1000, 2},
                                                      {0x100000000ull, 0x40000000, 1}};

TEST(HostprobeVyr, FoundAtLeaf0x40000100WithItsPagesVersionAndRam) {
  testbed::devices::VyrHypervisor Vyr;
  Vyr.Leaf = 0x40000100;
  Vyr.Major = 4;
  Vyr.Minor = 11;
  Vyr.HypercallPages = 3;
  Vyr.HypercallMsr = 0x40000001;
  testbed::pei::RunEnd End = DispatchUnderVyr(Vyr, kVyrMap);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_TRUE(End.Assertions.empty()) << End.Assertions[0];
  EXPECT_TRUE(mVyrPresent);
  EXPECT_EQ(mVyrCpuidBase, 0x40000100u);
  if (!kOlder) EXPECT_TRUE(Has(Log(), "Detected Vyr version 4.11\n")) << Log();
  const EFI_HOB_GUID_TYPE *Info = GuidHob(End, gHypervisorInfoGuid);
  ASSERT_NE(Info, nullptr);
  HYPERVISOR_INFO Data;
  std::memcpy(&Data, Info + 1, sizeof(Data));
  EXPECT_EQ(Info->Header.HobLength, sizeof(EFI_HOB_GUID_TYPE) + 24);
  EXPECT_EQ(Data.VersionMajor, 4);
  EXPECT_EQ(Data.VersionMinor, 11);
  EXPECT_EQ(Data.Reserved, 0u);
  EXPECT_NE(Data.HypercallPages, 0u);
  // Each page's address with its index in the low bits.
  const std::vector<uint64_t> Expected = {Data.HypercallPages, Data.HypercallPages + 0x1001,
                                          Data.HypercallPages + 0x2002};
  EXPECT_EQ(testbed::devices::VyrHypercallMsrWrites(), Expected);
  // RAM as the map gives it (above 4 GiB untested in the older release); the hole reserved.
  const uint32_t High = kOlder ? 0x3C03 : 0x3C07;
  const std::vector<Resource> Ram = {{0, 0x3C07, 0, 0xA0000},
                                     {0, 0x3C07, 0x100000, 512 * kMiB - 0x100000},
                                     {0, High, 0x100000000ull, 0x40000000}};
  EXPECT_EQ(Resources(End, EFI_RESOURCE_SYSTEM_MEMORY), Ram);
  const std::vector<Resource> Reserved = {{5, 0x407, 0xFC000000, 0x1000000}};
  EXPECT_EQ(Resources(End, EFI_RESOURCE_MEMORY_RESERVED), Reserved);
  // Under the hypervisor only the I/O aperture; the DXE phase enumerates no PCI bus.
  const std::vector<Resource> Io = {{2, 3, 0xC000, 0x4000}};
  EXPECT_EQ(Resources(End, EFI_RESOURCE_IO), Io);
  EXPECT_TRUE(PcdOf(End)->GetBool(PcdToken(PcdPciBusEnumerationDisabled)));
}

TEST(HostprobeVyr, TheSearchRunsOnce) {
  MachineSpec Spec;
  CreateMachine(Spec);
  ResetPlatformState();
  testbed::devices::VyrHypervisor Vyr;
  testbed::devices::SetVyrHypervisor(Vyr);
  EXPECT_TRUE(FindVyrCpuidLeaf());
  EXPECT_EQ(mVyrCpuidBase, 0x40000000u);
  // The hypervisor gone: the answer stands without a second search, until the state is reset.
  testbed::devices::ResetProcessor();
  EXPECT_TRUE(FindVyrCpuidLeaf());
  EXPECT_EQ(mVyrCpuidBase, 0x40000000u);
  ResetPlatformState();
  EXPECT_FALSE(FindVyrCpuidLeaf());
  EXPECT_EQ(mVyrCpuidBase, 0u);
  EXPECT_FALSE(mVyrPresent);
}

TEST(HostprobeVyr, OnlyRamEntriesBecomeHobsAndWriteBack) {
  testbed::devices::VyrHypervisor Vyr;
  // A reserved entry and a wrapping one are skipped; the map is read for its first 128 entries.
  std::vector<testbed::pei::E820Entry> Map = {
      {0x100000, 512 * kMiB - 0x100000, 1}, {0x20000000, 0x1000, 3}, {0xFFFFFFFFFFFFF000ull, 0x2000, 1}};
  while (Map.size() < 200) Map.push_back({0x200000000ull + Map.size() * 0x100000, 0x100000, 1});
  testbed::pei::RunEnd End = DispatchUnderVyr(Vyr, Map);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  std::vector<Resource> Ram = Resources(End, EFI_RESOURCE_SYSTEM_MEMORY);
  ASSERT_EQ(Ram.size(), 1u + 125u);
  for (const Resource &R : Ram) {
    EXPECT_NE(R.Start, 0x20000000u);
    EXPECT_NE(R.Start, 0xFFFFFFFFFFFFF000ull);
  }
  EXPECT_TRUE(testbed::devices::MtrrFaults().empty());
}

TEST(HostprobeVyr, AWrongTableAndNoPages) {
  testbed::devices::VyrHypervisor Vyr;
  Vyr.HypercallPages = 0;
  testbed::pei::RunEnd End = DispatchUnderVyr(Vyr, kVyrMap, "VyrHVMVUMX");
  if (!kOlder) {
    ASSERT_FALSE(End.Assertions.empty()) << Log();
    EXPECT_TRUE(Has(Log(), "ASSERT_EFI_ERROR (Status = Not Found)")) << Log();
  }
  EXPECT_TRUE(Resources(End, EFI_RESOURCE_SYSTEM_MEMORY).empty());
  // No pages: no MSR write and no information HOB; the hole and the PCI value all the same.
  EXPECT_TRUE(testbed::devices::VyrHypercallMsrWrites().empty());
  EXPECT_EQ(GuidHob(End, gHypervisorInfoGuid), nullptr);
  EXPECT_EQ(Resources(End, EFI_RESOURCE_MEMORY_RESERVED).size(), 1u);
  EXPECT_TRUE(PcdOf(End)->GetBool(PcdToken(PcdPciBusEnumerationDisabled)));
}

// ---- Memory and address space ----

TEST(HostprobeMemory, TheCmosSizeAndThePciWindow) {
  struct Case {
    uint64_t Memory;
    uint8_t Cmos35;
    uint64_t WindowBase;
  };
  const Case Cases[] = {{2 * kGiB, 0x7F, 0x80000000}, {0x90000000, 0x8F, 0x90000000}, {512 * kMiB, 0x1F, 0x80000000}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Memory);
    MachineSpec Spec;
    Spec.Memory = C.Memory;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(testbed::devices::CmosByte(0x34), 0);
    EXPECT_EQ(testbed::devices::CmosByte(0x35), C.Cmos35);
    bool Found = false;
    for (const Resource &R : Resources(End, EFI_RESOURCE_MEMORY_MAPPED_IO)) {
      Found |= R.Start == C.WindowBase && R.Length == 0xFC000000 - C.WindowBase;
    }
    EXPECT_TRUE(Found) << End.Dump;
    if (!kOlder) {
      EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio32Base)), C.WindowBase);
      EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio32Size)), 0xFC000000 - C.WindowBase);
    }
  }
}

// The width and the permanent memory's cap for an emulator map whose RAM ends at End (the
// aperture turned off, so the RAM's end is the first address past everything).
TEST(HostprobeMemory, WidthAndCap) {
  if (kOlder) {
    // The older release sizes from CMOS only (64 GiB above 4 GiB here), the E820 map unread.
    MachineSpec Spec;
    Spec.Files = {File("etc/e820", E820(0x100000000ull, 0x6000000000ull, 1))};
    CreateMachine(Spec);
    testbed::devices::SetCmosByte(0x5D, 0x10);
    testbed::pei::RunEnd End = RunNative();
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(mPhysMemAddressWidth, 37);
    const std::vector<Resource> High = {{0, 0x3C03, 0x100000000ull, 0x1000000000ull}};
    std::vector<Resource> Ram = Resources(End, EFI_RESOURCE_SYSTEM_MEMORY);
    ASSERT_EQ(Ram.size(), 3u);
    EXPECT_EQ(Ram[2], High[0]);
    return;
  }
  struct Case {
    uint64_t End;
    unsigned Width;
    unsigned CapKb;
  };
  const Case Cases[] = {{0x1000000000ull, 36, (65 + 1) * 4 + 65536},
                        {0x1000000001ull, 37, (129 + 1) * 4 + 65536},
                        {0x200000000ull, 36, (65 + 1) * 4 + 65536},
                        {0x6000000000ull, 39, (512 + 2) * 4 + 65536},
                        {0xC000000000ull, 40, (513 * 2 + 1) * 4 + 65536}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.End);
    MachineSpec Spec;
    Spec.Files = {File("opt/vumo/X-PciMmio64Mb", "0"),
                  File("etc/e820", E820(0, 0xA0000, 1) + E820(0x100000, 512 * kMiB - 0x100000, 1) +
                                       E820(0x100000000ull, C.End - 0x100000000ull, 1))};
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(mPhysMemAddressWidth, C.Width);
    char Line[96];
    std::snprintf(Line, sizeof(Line), "PublishPeiMemory: mPhysMemAddressWidth=%u PeiMemoryCap=%u KB\n", C.Width, C.CapKb);
    EXPECT_TRUE(Has(Log(), Line)) << Line << Log();
    // "0" turns the aperture off.
    EXPECT_TRUE(Has(Log(), "GetFirstNonAddress: disabling 64-bit PCI host aperture\n")) << Log();
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Size)), 0u);
  }
}

TEST(HostprobeMemory, E820EntriesAboveFourGiB) {
  if (kOlder) {
    // The older release reads no E820 file: RAM above 4 GiB comes from CMOS, untested.
    MachineSpec Spec;
    Spec.Memory = 4 * kGiB;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    std::vector<Resource> Ram = Resources(End, EFI_RESOURCE_SYSTEM_MEMORY);
    ASSERT_EQ(Ram.size(), 3u);
    EXPECT_EQ(Ram[2], (Resource{0, 0x3C03, 0x100000000ull, 4 * kGiB - 0xB0000000ull}));
    return;
  }
  MachineSpec Spec;
  // One page 2 KiB above a page boundary (rounded to nothing), a wrapping entry, RAM that starts
  // below 4 GiB and reaches above it, reserved space, and one good range.
  Spec.Files = {File("etc/e820", E820(0, 0xA0000, 1) + E820(0x100000, 512 * kMiB - 0x100000, 1) +
                                     E820(0x100000800ull, 0x1000, 1) + E820(0xFFFFFFFFFFFFF000ull, 0x2000, 1) +
                                     E820(0xF0000000, 0x20000000, 1) + E820(0x300000000ull, 0x1000, 2) +
                                     E820(0x200000000ull, 0x10000000, 1)),
                File("opt/vumo/X-PciMmio64Mb", "1024")};
  testbed::pei::RunEnd End = Dispatch(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  const std::vector<Resource> Ram = {{0, 0x3C07, 0, 0xA0000},
                                     {0, 0x3C07, 0x100000, 512 * kMiB - 0x100000},
                                     {0, 0x3C07, 0x200000000ull, 0x10000000}};
  EXPECT_EQ(Resources(End, EFI_RESOURCE_SYSTEM_MEMORY), Ram);
  // The highest RAM address is the good range's end (the wrapping entry raised nothing): the
  // aperture of 1 GiB starts there.
  EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Base)), 0x240000000u);

  // A map whose size is no multiple of 20 is as none: RAM above 4 GiB from CMOS.
  Spec.Memory = 4 * kGiB;
  Spec.Files = {File("etc/e820", std::string(30, '\0'))};
  End = Dispatch(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  std::vector<Resource> Found = Resources(End, EFI_RESOURCE_SYSTEM_MEMORY);
  ASSERT_EQ(Found.size(), 3u);
  EXPECT_EQ(Found[2], (Resource{0, 0x3C07, 0x100000000ull, 4 * kGiB - 0xB0000000ull}));
}

TEST(HostprobeMemory, TheApertureAndTheHotPlugEnd) {
  if (kOlder) {
    // The older release sets no aperture value and reads none of these files.
    MachineSpec Spec;
    Spec.Files = {File("opt/vumo/X-PciMmio64Mb", "2048"), File("etc/reserved-memory-end", Le64(0x1000000000ull))};
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Base)), 0u);
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Size)), 0u);
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio32Base)), 0u);
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciIoBase)), 0u);
    EXPECT_EQ(mPhysMemAddressWidth, 36);
    return;
  }
  struct Case {
    const char *Name;
    std::vector<testbed::FwCfgItemConfig> Files;
    uint64_t Base, Size;
    const char *Warning;  // nullptr: none
  };
  const std::string Ram = E820(0, 0xA0000, 1) + E820(0x100000, 512 * kMiB - 0x100000, 1);
  const char *Malformed = "GetFirstNonAddress: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n";
  const Case Cases[] = {
      {"the default: none", {}, 0, 0, nullptr},
      {"2048 MiB", {File("opt/vumo/X-PciMmio64Mb", "2048")}, 0x100000000, 0x80000000, nullptr},
      {"3 GiB on a 4 GiB-aligned base", {File("opt/vumo/X-PciMmio64Mb", " \t3072\n")}, 0x100000000, 0xC0000000, nullptr},
      {"more than 7 bytes", {File("opt/vumo/X-PciMmio64Mb", "12345678")}, 0, 0, Malformed},
      {"an aperture that would end above 2^48",
       {File("opt/vumo/X-PciMmio64Mb", "2097152"),
        File("etc/e820", Ram + E820(0x100000000ull, 0xFF0000000000ull - 0x100000000ull, 1))},
       0, 0, Malformed},
      {"the hot-plug end",
       {File("opt/vumo/X-PciMmio64Mb", "32768"), File("etc/reserved-memory-end", Le64(0x1000000000ull))},
       0x1000000000ull, 0x800000000, nullptr},
      {"a hot-plug end below the RAM",
       {File("opt/vumo/X-PciMmio64Mb", "32768"), File("etc/reserved-memory-end", Le64(0x80000000))}, 0x800000000,
       0x800000000,
       "GetFirstNonAddress: ignoring reserved-memory-end 0x80000000 below 0x100000000\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    MachineSpec Spec;
    Spec.Files = C.Files;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Base)), C.Base);
    EXPECT_EQ(PcdOf(End)->Get64(PcdToken(PcdPciMmio64Size)), C.Size);
    EXPECT_EQ(Has(Log(), "ignoring"), C.Warning != nullptr) << Log();
    if (C.Warning != nullptr) EXPECT_TRUE(Has(Log(), C.Warning)) << Log();
  }
  // The text's own parse: blanks, digits up to the first other character, saturation.
  EXPECT_EQ(ParseDecimalText(" \t42x7"), 42u);
  EXPECT_EQ(ParseDecimalText("x"), 0u);
  EXPECT_EQ(ParseDecimalText(""), 0u);
  EXPECT_EQ(ParseDecimalText("18446744073709551615"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(ParseDecimalText("18446744073709551616"), 0xFFFFFFFFFFFFFFFFull);
}

TEST(HostprobeMemory, BooleanFiles) {
  struct Case {
    std::string Text;
    EFI_STATUS Status;
    bool Value;
  };
  const Case Cases[] = {{"y\r\n", EFI_SUCCESS, true},     {"Y\n", EFI_SUCCESS, true},     {"1", EFI_SUCCESS, true},
                        {"n", EFI_SUCCESS, false},        {"0\n", EFI_SUCCESS, false},    {"N\r\n", EFI_SUCCESS, false},
                        {"yes", EFI_PROTOCOL_ERROR, false}, {"", EFI_PROTOCOL_ERROR, false}, {"y\r", EFI_PROTOCOL_ERROR, false},
                        {"t", EFI_PROTOCOL_ERROR, false},   {"y\n\n", EFI_PROTOCOL_ERROR, false},
                        {"y\r\n\n", EFI_BAD_BUFFER_SIZE, false}};
  for (const Case &C : Cases) {
    BOOLEAN Value = !C.Value;
    EXPECT_EQ(ParseBoolText(reinterpret_cast<const UINT8 *>(C.Text.data()), C.Text.size(), &Value), C.Status) << C.Text;
    if (C.Status == EFI_SUCCESS) EXPECT_EQ(Value != FALSE, C.Value) << C.Text;
  }
  // Through the files: each value set only when its file parses.
  MachineSpec Spec;
  Spec.Files = {File("opt/vumo/PcdSetNxForStack", "y\r\n"), File("opt/vumo/PcdPropertiesTableEnable", "yes")};
  testbed::pei::RunEnd End = Dispatch(Spec);
  ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
  EXPECT_TRUE(PcdOf(End)->GetBool(PcdToken(PcdSetNxForStack)));
  EXPECT_FALSE(PcdOf(End)->GetBool(PcdToken(PcdPropertiesTableEnable)));
}

// A stack of 0x8000 bytes per processor plus 0x80000: with 0xFFFF processors the area is larger
// than the 512 MiB of RAM; with 0x3DA0 it fits (0x1ED80000 bytes) but would start at 0x1280000,
// inside the DXE volume, which ends at 0x1300000.
TEST(HostprobeMemory, AnS3AreaThatDoesNotFitTurnsS3Off) {
  for (uint32_t Processors : {0xFFFFu, 0x3DA0u}) {
    SCOPED_TRACE(Processors);
    MachineSpec Spec;
    Spec.S3 = true;
    Spec.Processors = Processors;
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    if (kOlder) {
      // The older release's S3 area is fixed, whatever the processor count.
      EXPECT_TRUE(mS3Capable);
      const Allocation Area = {0x818000, 0x8000, EfiACPIMemoryNVS};
      EXPECT_EQ(Allocations(End).front(), Area);
      continue;
    }
    char Refusal[128];
    std::snprintf(Refusal, sizeof(Refusal),
                  "PublishPeiMemory: the S3 area (0x%X bytes for %u processors) does not fit below 0x20000000; "
                  "S3 disabled\n",
                  Processors * 0x8000 + 0x80000, Processors);
    EXPECT_TRUE(Has(Log(), Refusal)) << Refusal << Log();
    EXPECT_FALSE(mS3Capable);
    EXPECT_FALSE(PcdOf(End)->GetBool(PcdToken(PcdAcpiS3Enable)));
    EXPECT_EQ(mS3AreaSize, 0u);
    for (const Allocation &A : Allocations(End)) EXPECT_NE(A.Type, static_cast<uint32_t>(EfiACPIMemoryNVS)) << A;
  }
}

TEST(HostprobeMemory, LowRamThatEndsBelowThePermanentMemoryStops) {
  MachineSpec Spec;
  CreateMachine(Spec);
  testbed::devices::SetCmosByte(0x34, 0);
  testbed::devices::SetCmosByte(0x35, 0);
  testbed::pei::RunEnd End = RunNative();
  EXPECT_EQ(End.Kind, EndKind::DeadLoop) << End.Text << Log();
  EXPECT_FALSE(Has(Log(), "PeiInstallPeiMemory")) << Log();
  if (!kOlder) {
    EXPECT_TRUE(Has(Log(), "PublishPeiMemory: low RAM ends at 0x1000000, not above the permanent memory's base 0x1300000\n"))
        << Log();
    EXPECT_TRUE(Has(End.Text, "LowerMemory > Base")) << End.Text;
  }
}

// The S3 round trip: a boot on an S3 machine, then a resume in the same memory (CMOS 0x0F =
// 0xFE): permanent memory is the S3 area the boot kept (the older release's fixed area), and
// neither the variable store nor the volumes nor the address-space HOBs are built.
TEST(HostprobeMemory, TheS3RoundTrip) {
  MachineSpec Spec;
  Spec.S3 = true;
  Spec.Processors = 2;
  testbed::pei::RunEnd Boot = Dispatch(Spec);
  ASSERT_EQ(Boot.Kind, EndKind::DxeIpl) << Boot.Text << Log();
  const uint64_t AreaSize = kOlder ? 0x8000 : 2 * 0x8000 + 0x80000;
  const uint64_t AreaBase = kOlder ? 0x818000 : 512 * kMiB - AreaSize;
  if (!kOlder) {
    EXPECT_EQ(mS3AreaBase, AreaBase);
    EXPECT_EQ(mS3AreaSize, AreaSize);
  }
  // What the resume path needs is ACPI NVS.
  std::vector<Allocation> Nvs;
  for (const Allocation &A : Allocations(Boot)) {
    if (A.Type == EfiACPIMemoryNVS) Nvs.push_back(A);
  }
  const std::vector<Allocation> Expected = {{AreaBase, AreaSize, EfiACPIMemoryNVS},
                                            {0x810000, 0x8000, EfiACPIMemoryNVS},
                                            {0x807000, 0x1000, EfiACPIMemoryNVS},
                                            {0x800000, 0x6000, EfiACPIMemoryNVS},
                                            {0x806000, 0x1000, EfiACPIMemoryNVS},
                                            {0x820000, 0xE0000, EfiACPIMemoryNVS}};
  EXPECT_EQ(Nvs, Expected);

  testbed::devices::ClearDebugPortText();
  testbed::pei::RunEnd Resume = testbed::pei::RerunS3(NativeOptions(), PeiFoundationImageEntry);
  EXPECT_EQ(Resume.Kind, EndKind::S3Resume) << Resume.Text << Log();
  EXPECT_EQ(mPlatformBootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(testbed::devices::CmosByte(0x0F), 0);
  if (!kOlder) {
    char Memory[96];
    std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX",
                  static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
    EXPECT_TRUE(Has(Log(), Memory)) << Memory << Log();
    EXPECT_FALSE(Has(Log(), "Reserved variable store")) << Log();
    EXPECT_FALSE(Has(Log(), "Platform PEI Firmware Volume Initialization")) << Log();
  }
  ExpectNoAddressSpaceOnResume(Resume, AreaBase, kOlder);
}

// ---- Whole dispatches, as the HOB dump shows them ----

TEST(HostprobeDispatch, GoldenHobDumps) {
  ForEachGoldenMachine([](const MachineSpec &Spec, const std::string &Name) {
    testbed::pei::RunEnd End = Dispatch(Spec);
    ASSERT_EQ(End.Kind, EndKind::DxeIpl) << End.Text << Log();
    EXPECT_TRUE(End.HobListOk) << End.Dump;
    EXPECT_TRANSCRIPT(Golden("native-" + std::string(kRelease) + "-" + Name, End.Dump), End.Dump);
  });
}

}  // namespace
