// knobvault natively over both images: the early image in a GUID HOB of the machine's HOB list
// (its values and SKU carry over, DXE stores land in the HOB) and the DXE image; enumeration across
// both, token spaces, names, backing variables missing, short, present and created with composed
// defaults (older: zeros), callbacks, the SKU selection, a late variable-lock protocol, and the
// answers outside the database.
#include <gtest/gtest.h>

#include "PcdDeclarations.h"
#include "PcdDxe.h"
#include "PcdImageBuilder.h"

#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>
#include <TestSupport/LibraryTest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qor::pcddb;

constexpr EFI_GUID kSpaceA = {0x6B0E5C3A, 0x2F41, 0x4D8E, {0x9A, 0x7B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
constexpr EFI_GUID kSpaceB = {0x7C1F6D4B, 0x3052, 0x4E9F, {0x8B, 0x8C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};
constexpr EFI_GUID kSpaceD = {0x2E3F4051, 0x6273, 0x4849, {0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0, 0x01}};
EFI_GUID kVendor = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Early: 1 PcdByte, 2 PcdPerSku, 3 PcdExA1 (A 0x10), 4 PcdExB1 (B 0x10). DXE: 5 PcdDxeWord,
// 6 PcdSetupA ("Setup" offset 0), 7 PcdSetupB ("Setup" offset 4), 8 PcdLang ("QorLang", locked),
// 9 PcdDxeExA (A 0x30), 10 PcdDxeExD (D 1).
constexpr const char *kDeclarations = R"(
[space gSpaceA = 6B0E5C3A-2F41-4D8E-9A7B-1C2D3E4F5061]
[space gSpaceB = 7C1F6D4B-3052-4E9F-8B8C-2D3E4F506172]
[space gSpaceD = 2E3F4051-6273-4849-9AAB-BCCDDEEFF001]
[PcdByte]
space: gSpaceA
type: UINT8
phase: early
default: 0x5A
[PcdPerSku]
space: gSpaceA
type: UINT32
phase: early
default: 100
sku: 3 = 300
[PcdExA1]
space: gSpaceA
type: UINT16
phase: early
default: 7
ex: 0x10
[PcdExB1]
space: gSpaceB
type: UINT64
phase: early
default: 9
ex: 0x10
[PcdDxeWord]
space: gSpaceB
type: UINT16
phase: dxe
default: 0x29C0
[PcdSetupA]
space: gSpaceB
type: UINT16
phase: dxe
default: 0x1111
variable: Setup 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0 0
[PcdSetupB]
space: gSpaceB
type: UINT32
phase: dxe
default: 0x22222222
variable: Setup 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 4 0
[PcdLang]
space: gSpaceB
type: pointer 12
phase: dxe
string
default: "en-US"
variable: QorLang 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0 3 lock
[PcdDxeExA]
space: gSpaceA
type: UINT8
phase: dxe
default: 4
ex: 0x30
[PcdDxeExD]
space: gSpaceD
type: UINT32
phase: dxe
default: 5
ex: 1
)";

// The declarations without their early tokens: a build whose early image is not there.
std::string WithoutEarlyTokens(const std::string &Text) {
  std::string Out;
  for (size_t At = 0; At < Text.size();) {
    size_t Next = Text.find("\n[", At + 1);
    if (Next == std::string::npos) Next = Text.size();
    std::string Block = Text.substr(At, Next - At);
    if (Block.find("phase: early") == std::string::npos) Out += Block;
    At = Next;
  }
  return Out;
}

struct DxePhase {
  Databases Db;
  std::vector<uint64_t> HobList;  // 8-aligned: hand-off HOB, the early database HOB, end HOB
  EFI_HANDLE Handle = nullptr;

  UINT8 *EarlyImage() { return (UINT8 *)HobList.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GUID_TYPE); }

  // With WithHob the early database is in the HOB list, as the early phase left it (with
  // EarlySku in force), else DXE starts without it.
  explicit DxePhase(bool WithHob = true, uint64_t EarlySku = 0,
                    const testbed::MachineConfig &Config = testbed::test::LibraryMachineConfig()) {
    Declarations Parsed;
    std::string Error;
    EXPECT_TRUE(ParseDeclarations(WithHob ? std::string(kDeclarations) : WithoutEarlyTokens(kDeclarations), Parsed, Error))
        << Error;
    BuildOptions Options;
    Options.Release = QOR_RELEASE_OLDER ? kReleaseOlder : kReleaseCurrent;
    Options.SystemSkuId = EarlySku;
    EXPECT_TRUE(BuildDatabases(Parsed, Options, Db, Error)) << Error;
    // The DXE image as built: its own SKU is 0 until the early one is taken over.
    Options.SystemSkuId = 0;
    Databases Plain;
    EXPECT_TRUE(BuildDatabases(Parsed, Options, Plain, Error)) << Error;
    Db.Dxe = Plain.Dxe;
    // The database lives as long as the driver, so the pool guard (which counts leaks) stays off.
    EXPECT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor,
                                                    UefiRuntimeServicesTableLibConstructor}));
    size_t Data = WithHob ? (Db.Early.Bytes.size() + Db.Early.UninitSize + 7) / 8 * 8 : 0;
    size_t Bytes = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + (WithHob ? sizeof(EFI_HOB_GUID_TYPE) + Data : 0) + 8;
    HobList.assign(Bytes / 8, 0);
    auto *Handoff = (EFI_HOB_HANDOFF_INFO_TABLE *)HobList.data();
    Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
    Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    UINT8 *At = (UINT8 *)HobList.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    if (WithHob) {
      auto *Guid = (EFI_HOB_GUID_TYPE *)At;
      Guid->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
      Guid->Header.HobLength = (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + Data);
      Guid->Name = gPcdDataBaseHobGuid;
      std::memcpy(At + sizeof(EFI_HOB_GUID_TYPE), Db.Early.Bytes.data(), Db.Early.Bytes.size());
      At += sizeof(EFI_HOB_GUID_TYPE) + Data;
    }
    ((EFI_HOB_GENERIC_HEADER *)At)->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    ((EFI_HOB_GENERIC_HEADER *)At)->HobLength = 8;
    Handoff->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(UINTN)At;
    EXPECT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, HobList.data()), EFI_SUCCESS);
    EXPECT_EQ(DxeHobLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    std::vector<uint8_t> Section = Db.Dxe.Bytes;
    EXPECT_EQ(PcdDxeBuildDatabase(Section.data(), Section.size()), EFI_SUCCESS);
    EXPECT_EQ(PcdDxeInstallProtocols(&Handle), EFI_SUCCESS);
  }
  template <typename T>
  T *Protocol(EFI_GUID &Guid) {
    VOID *Found = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&Guid, nullptr, &Found), EFI_SUCCESS);
    return (T *)Found;
  }
  PCD_PROTOCOL *Pcd() { return Protocol<PCD_PROTOCOL>(gPcdProtocolGuid); }
  GET_PCD_INFO_PROTOCOL *Info() { return Protocol<GET_PCD_INFO_PROTOCOL>(gGetPcdInfoProtocolGuid); }
  std::vector<uint8_t> Variable(const char16_t *Name, UINT32 *Attributes = nullptr) {
    std::vector<uint8_t> Data(256);
    UINTN Size = Data.size();
    if (gRT->GetVariable((CHAR16 *)Name, &kVendor, Attributes, &Size, Data.data()) != EFI_SUCCESS) return {};
    Data.resize(Size);
    return Data;
  }
};

std::vector<std::pair<const EFI_GUID *, UINTN>> gCalls;
VOID EFIAPI Record(CONST EFI_GUID *Guid, UINTN Token, VOID *, UINTN) { gCalls.push_back({Guid, Token}); }

TEST(PcdDxe, EarlyValuesAndSkuCarryOverAndStoresLandInTheHob) {
  DxePhase Phase(true, 3);
  PCD_PROTOCOL *Pcd = Phase.Pcd();
  EXPECT_EQ(Phase.Info()->GetSku(), 3u);
  EXPECT_EQ(Pcd->Get32(2), 300u);
  EXPECT_EQ(Pcd->Get8(1), 0x5A);
  EXPECT_EQ(Pcd->Set8(1, 0x78), EFI_SUCCESS);
  // The early image is the HOB's: PcdByte is its first plain token, stored at its table's end.
  PCD_DATABASE_VIEW View;
  ASSERT_EQ(PcdDatabaseCheck(Phase.EarlyImage(), Phase.Db.Early.Bytes.size() + Phase.Db.Early.UninitSize, 1, &View),
            RETURN_SUCCESS);
  EXPECT_EQ(*(UINT8 *)PcdDatabaseValueAddress(&View, PcdDatabaseResolveToken(&View, 0, 3)), 0x78);
  EXPECT_EQ(Pcd->Get16Ex(&kSpaceA, 0x10), 7);
  EXPECT_EQ(Pcd->Get8Ex(&kSpaceA, 0x30), 4);
  EXPECT_EQ(Pcd->Get16(5), 0x29C0);
  EXPECT_EQ(Pcd->Set16(5, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get16(5), 0x1234);
}

TEST(PcdDxe, EnumerationAcrossBothImages) {
  for (bool WithHob : {true, false}) {
    DxePhase Phase(WithHob);
    PCD_PROTOCOL *Pcd = Phase.Pcd();
    UINTN P = WithHob ? 4 : 0;
    std::vector<UINTN> Walk;
    UINTN Token = 0;
    while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
    std::vector<UINTN> Expected;
    if (WithHob) Expected = {1, 2};
    for (UINTN T = P + 1; T <= P + 4; T++) Expected.push_back(T);
    EXPECT_EQ(Walk, Expected) << WithHob;
    EXPECT_EQ(Token, 0u);
    // Space A continues from the early image into the DXE one.
    std::vector<UINTN> Space;
    Token = 0;
    while (Pcd->GetNextToken(&kSpaceA, &Token) == EFI_SUCCESS) Space.push_back(Token);
    EXPECT_EQ(Space, (WithHob ? std::vector<UINTN>{0x10, 0x30} : std::vector<UINTN>{0x30}));
    std::vector<const EFI_GUID *> Spaces;
    const EFI_GUID *Guid = nullptr;
    while (Pcd->GetNextTokenSpace(&Guid) == EFI_SUCCESS) Spaces.push_back(Guid);
    ASSERT_EQ(Spaces.size(), 3u - (WithHob ? 0 : 1));
    if (WithHob) {
      EXPECT_TRUE(CompareGuid(Spaces[0], &kSpaceA));
      EXPECT_TRUE(CompareGuid(Spaces[1], &kSpaceB));
      EXPECT_TRUE(CompareGuid(Spaces[2], &kSpaceD));
    }
    EFI_PCD_INFO Info;
    ASSERT_EQ(Phase.Info()->GetInfo(P + 1, &Info), EFI_SUCCESS);
    EXPECT_STREQ(Info.PcdName, "gSpaceB.PcdDxeWord");
    ASSERT_EQ(Phase.Info()->GetInfoEx(&kSpaceD, 1, &Info), EFI_SUCCESS);
    EXPECT_STREQ(Info.PcdName, "gSpaceD.PcdDxeExD");
    EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_32);
    EXPECT_EQ(Phase.Info()->GetInfo(P + 5, &Info), EFI_NOT_FOUND);
  }
}

TEST(PcdDxe, BackingVariables) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  std::string Dump = testing::TempDir() + "/efivars-backing";
  std::filesystem::remove_all(Dump);
  std::filesystem::create_directories(Dump);
  Config.EfivarfsDirectory = Dump;
  DxePhase Phase(true, 0, Config);
  PCD_PROTOCOL *Pcd = Phase.Pcd();
  EXPECT_EQ(Pcd->Get32(7), 0x22222222u);  // missing: the default
  // A store creates the variable: composed defaults of every token in it (older: zeros).
  EXPECT_EQ(Pcd->Set32(7, 0x33), EFI_SUCCESS);
  UINT32 Attributes = 0;
  std::vector<uint8_t> Setup = Phase.Variable(u"Setup", &Attributes);
  EXPECT_EQ(Attributes, 7u);
  std::vector<uint8_t> Expected = {QOR_RELEASE_OLDER ? 0 : 0x11, QOR_RELEASE_OLDER ? 0 : 0x11, 0, 0, 0x33, 0, 0, 0};
  EXPECT_EQ(Setup, Expected);
  // Debian's efivar reads the same bytes from the machine's efivarfs dump.
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efivar"}));
  std::string Printed =
      testbed::test::HostCommandOutput("EFIVARFS_PATH='" + Dump + "/' efivar -p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-Setup 2>&1");
  EXPECT_NE(Printed.find(QOR_RELEASE_OLDER ? "00 00 00 00 33 00 00 00" : "11 11 00 00 33 00 00 00"), std::string::npos)
      << Printed;
  EXPECT_EQ(Pcd->Get32(7), 0x33u);
  // A store into an existing variable keeps the rest of it.
  EXPECT_EQ(Pcd->Set16(6, 0xABCD), EFI_SUCCESS);
  Expected[0] = 0xCD;
  Expected[1] = 0xAB;
  EXPECT_EQ(Phase.Variable(u"Setup"), Expected);
  // Too short for the value: the last value read stays.
  UINT8 Short[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"Setup", &kVendor, 7, sizeof(Short), Short), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(7), 0x33u);
  EXPECT_EQ(Pcd->Get16(6), 0x0201);
  // A string default, with attributes named by the head.
  EXPECT_STREQ((const char *)Pcd->GetPtr(8), "en-US");
  UINTN Size = 3;
  EXPECT_EQ(Pcd->SetPtr(8, &Size, (VOID *)"fr"), EFI_SUCCESS);
  EXPECT_EQ(Phase.Variable(u"QorLang", &Attributes), (std::vector<uint8_t>{'f', 'r', 0}));
  EXPECT_EQ(Attributes, 3u);
  EXPECT_STREQ((const char *)Pcd->GetPtr(8), "fr");
}

TEST(PcdDxe, Callbacks) {
  DxePhase Phase;
  PCD_PROTOCOL *Pcd = Phase.Pcd();
  gCalls.clear();
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 5, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 5, Record), EFI_SUCCESS);  // kept once
  EXPECT_EQ(Pcd->CallbackOnSet(&kSpaceD, 1, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 5, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(&kSpaceD, 2, Record), EFI_NOT_FOUND);
  EXPECT_EQ(Pcd->Set16(5, 1), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(5, 1), EFI_INVALID_PARAMETER);  // refused before the callbacks
  EXPECT_EQ(Pcd->Set32Ex(&kSpaceD, 1, 2), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0], std::make_pair((const EFI_GUID *)nullptr, UINTN(5)));
  EXPECT_EQ(gCalls[1].second, 1u);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 5, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 5, Record), EFI_INVALID_PARAMETER);
  gCalls.clear();
  EXPECT_EQ(Pcd->Set16(5, 2), EFI_SUCCESS);
  EXPECT_TRUE(gCalls.empty());
}

VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// The machine's own variable-lock protocol, installed after knobvault started: the locked
// token's variable is named to it then, and is write-protected from the end of DXE on.
TEST(PcdDxe, ALateLockProtocolGetsTheLockedVariables) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VariableLock = false;
  DxePhase Phase(true, 0, Config);
  PCD_PROTOCOL *Pcd = Phase.Pcd();
  ASSERT_EQ(testbed::InstallVariableLock(), EFI_SUCCESS);
  UINTN Size = 3;
  EXPECT_EQ(Pcd->SetPtr(8, &Size, (VOID *)"de"), EFI_SUCCESS);  // before the end of DXE
  EFI_EVENT EndOfDxe = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr,
                               &gEfiEndOfDxeEventGroupGuid, &EndOfDxe),
            EFI_SUCCESS);
  gBS->SignalEvent(EndOfDxe);
  gBS->CloseEvent(EndOfDxe);
  EXPECT_EQ(gRT->SetVariable((CHAR16 *)u"QorLang", &kVendor, 3, 3, (VOID *)"it"), EFI_WRITE_PROTECTED);
  EXPECT_NE(Pcd->SetPtr(8, &Size, (VOID *)"it"), EFI_SUCCESS);
  EXPECT_STREQ((const char *)Pcd->GetPtr(8), "de");
  EXPECT_EQ(Pcd->Set32(7, 0x44), EFI_SUCCESS);  // "Setup" was never locked
}

TEST(PcdDxe, SkuSelectionAndTokensOutside) {
  DxePhase Phase;
  PCD_PROTOCOL *Pcd = Phase.Pcd();
  Pcd->SetSku(3);  // only the early image lists SKU 3: the DXE image's list decides
  EXPECT_EQ(Phase.Info()->GetSku(), 0u);
  testbed::devices::AssertionCatcher Catcher;
  for (UINTN Token : {UINTN(0), UINTN(11)}) {
    EXPECT_EQ(Pcd->Get32(Token), 0u);
    EXPECT_EQ(Pcd->GetPtr(Token), nullptr);
    EXPECT_EQ(Pcd->GetSize(Token), 0u);
    EXPECT_EQ(Pcd->Set8(Token, 1), EFI_NOT_FOUND);
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, Token, Record), EFI_NOT_FOUND);
  }
  EXPECT_EQ(Pcd->Get32Ex(&kSpaceD, 7), 0u);
  EXPECT_EQ(Pcd->GetPtrEx(&kVendor, 1), nullptr);
  EXPECT_EQ(Pcd->GetSizeEx(&kSpaceD, 7), 0u);
  EXPECT_EQ(Pcd->Set8Ex(&kSpaceD, 7, 1), EFI_NOT_FOUND);
}

}  // namespace
