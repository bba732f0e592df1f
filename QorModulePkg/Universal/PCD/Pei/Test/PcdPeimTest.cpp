// knobseed natively: its entry over a firmware file holding a generated database, then every
// member through the installed PPIs (both releases): values of each kind and SKU, stores with
// their size refusals and callbacks, the callback table's limits, enumerations, names, backing
// variables read through the read-only variable PPI, the SKU selection, and the answers for token
// numbers and pairs outside the database.
#include <gtest/gtest.h>

#include "FakePeiServices.h"
#include "ModuleFile.h"
#include "PcdPeim.h"
#include "PcdDeclarations.h"
#include "PcdImageBuilder.h"

#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Testbed/Devices.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qor::pcddb;
using namespace pcdpeimtest;

// The three space GUIDs repeat the ones spelled out in the declaration text below, so both places
// must change together; otherwise a lookup by GUID and number finds no token.
constexpr EFI_GUID kSpaceA = {0x6B0E5C3A, 0x2F41, 0x4D8E, {0x9A, 0x7B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
constexpr EFI_GUID kSpaceB = {0x7C1F6D4B, 0x3052, 0x4E9F, {0x8B, 0x8C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};
constexpr EFI_GUID kSpaceC = {0x1D2E3F40, 0x5162, 0x4738, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};
// Owner of the variables behind tokens 8 and 9, and the one GUID GetVariable below accepts. No
// token space has this GUID, so the tests also pass it as an unknown space.
constexpr EFI_GUID kVendor = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Early tokens: 1 PcdByte, 2 PcdFlag, 3 PcdZero, 4 PcdBuffer, 5 PcdPerSku, 6 PcdBufferPerSku,
// 7 PcdText, 8 PcdWindow (variable "Window" at offset 2), 9 PcdTitle (variable, string default);
// external: 10 PcdExA1 (A 0x10), 11 PcdExB1 (B 0x10), 12 PcdExA2 (A 0x20), 13 PcdExC1 (C 1).
constexpr const char *kDeclarations = R"(
[space gFixtureSpaceA = 6B0E5C3A-2F41-4D8E-9A7B-1C2D3E4F5061]
[space gFixtureSpaceB = 7C1F6D4B-3052-4E9F-8B8C-2D3E4F506172]
[space gFixtureSpaceC = 1D2E3F40-5162-4738-899A-ABBCCDDEEFF0]
[PcdByte]
space: gFixtureSpaceA
type: UINT8
phase: early
default: 0x5A
[PcdFlag]
space: gFixtureSpaceA
type: BOOLEAN
phase: early
default: 1
[PcdZero]
space: gFixtureSpaceA
type: UINT32
phase: early
[PcdBuffer]
space: gFixtureSpaceA
type: pointer 8
phase: early
default: 01 02 03
[PcdPerSku]
space: gFixtureSpaceA
type: UINT32
phase: early
default: 100
sku: 2 = 200
sku: 3 = 300
[PcdBufferPerSku]
space: gFixtureSpaceA
type: pointer 6
phase: early
default: 0a 0b
sku: 3 = 0c 0d 0e 0f
[PcdText]
space: gFixtureSpaceA
type: pointer 16
phase: early
string
default: L"Qor"
[PcdWindow]
space: gFixtureSpaceA
type: UINT16
phase: early
default: 0x1234
variable: Window 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 2 7
[PcdTitle]
space: gFixtureSpaceA
type: pointer 8
phase: early
string
default: "abc"
variable: Title 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0 0
[PcdExA1]
space: gFixtureSpaceA
type: UINT16
phase: early
default: 7
ex: 0x10
[PcdExB1]
space: gFixtureSpaceB
type: UINT64
phase: early
default: 0x123456789
ex: 0x10
[PcdExA2]
space: gFixtureSpaceA
type: UINT8
phase: early
default: 8
ex: 0x20
[PcdExC1]
space: gFixtureSpaceC
type: UINT32
phase: early
default: 9
ex: 1
[PcdDxeWord]
space: gFixtureSpaceB
type: UINT16
phase: dxe
default: 0x29C0
)";

// Its one token belongs to the DXE phase, so the early database built from this text is valid but
// holds no tokens.
constexpr const char *kDxeOnly = R"(
[space gFixtureSpaceB = 7C1F6D4B-3052-4E9F-8B8C-2D3E4F506172]
[PcdDxeWord]
space: gFixtureSpaceB
type: UINT16
phase: dxe
default: 1
)";

// The read-only variable PPI over a map of (name, GUID) to bytes, counting its calls.
struct Variables {
  // Static, because GetVariable is a plain function that reads no instance. The contents outlive a
  // test, so EarlyPhase's constructor clears them.
  static inline std::map<std::u16string, std::vector<uint8_t>> Store;
  static inline unsigned Calls = 0;
  // Follows the usual two-call size protocol: a buffer that is too small gets the needed size back
  // in DataSize and EFI_BUFFER_TOO_SMALL, so the caller can come again with enough room.
  static EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name,
                                       CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
    Calls++;
    auto At = Store.find(std::u16string((const char16_t *)Name));
    // A wrong vendor GUID looks the same as a missing variable, so a backed token then yields its
    // default and the value checks in BackingVariables fail.
    if (At == Store.end() || std::memcmp(Guid, &kVendor, sizeof(EFI_GUID)) != 0) return EFI_NOT_FOUND;
    if (Attributes != nullptr) *Attributes = 7;
    // A null Data counts as too small whatever DataSize says, which lets a caller ask for the size
    // alone.
    if (*DataSize < At->second.size() || Data == nullptr) {
      *DataSize = At->second.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *DataSize = At->second.size();
    std::memcpy(Data, At->second.data(), At->second.size());
    return EFI_SUCCESS;
  }
  // The enumeration member stays null, so code under test may call GetVariable through this PPI
  // but not the member that walks variable names.
  static inline EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi = {GetVariable, nullptr};
  // Static storage keeps the descriptor valid after installation, since the PPI database holds
  // pointers to descriptors. The terminate flag makes this a list of one entry.
  static inline EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReadOnlyVariable2PpiGuid, &Ppi};
};

// One early phase: the services table, the module's file and its entry run.
struct EarlyPhase {
  peitest::FakePeiServices Services;
  Databases Db;
  // Its address is the file handle given to the entry. As a member it lives as long as the phase,
  // and it must not be resized once the entry has run.
  std::vector<uint8_t> File;
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;

  // Turns declaration text into a running module: parse, build the databases, wrap the early one
  // in a firmware file, install the variable PPI, run the entry. Failures are reported with EXPECT
  // because gtest's ASSERT macros return from the function and cannot be used in a constructor.
  // The entry's result is kept in EntryStatus for the test to judge.
  explicit EarlyPhase(const char *Text = kDeclarations, uint64_t Sku = 0) {
    Declarations Parsed;
    std::string Error;
    EXPECT_TRUE(ParseDeclarations(Text, Parsed, Error)) << Error;
    BuildOptions Options;
    // The image layout differs between releases, so the builder must follow the same macro the
    // module is compiled with.
    Options.Release = QOR_RELEASE_OLDER ? kReleaseOlder : kReleaseCurrent;
    Options.SystemSkuId = Sku;
    EXPECT_TRUE(BuildDatabases(Parsed, Options, Db, Error)) << Error;
    File = FirmwareFile(Db.Early.Bytes);
    // Both services must be in the table before the entry runs. FindSectionData starts at byte 24
    // of the file, meets the raw section that FirmwareFile wrote there, and returns the image at
    // byte 28.
    Services.Table().FfsFindSectionData = FindSectionData;
    Services.Table().FfsGetFileInfo = GetFileInfo;
    // Variables and the call count are static and would otherwise carry over from an earlier phase
    // in the same process.
    Variables::Store.clear();
    Variables::Calls = 0;
    // Installed ahead of the entry, so this descriptor takes index 0 in the services' list and the
    // module's own start at index 1.
    EXPECT_EQ(Services.Table().InstallPpi(Services.TablePointer(), &Variables::Descriptor), EFI_SUCCESS);
    EntryStatus = PcdPeimInit(File.data(), Services.TablePointer());
  }
  // Finds the first instance of a PPI the way another module would. A failed lookup is recorded
  // but still returns null, so the caller's next member call would then crash.
  template <typename T>
  T *Ppi(const EFI_GUID &Guid) {
    VOID *Found = nullptr;
    EXPECT_EQ(Services.Table().LocatePpi(Services.TablePointer(), &Guid, 0, nullptr, &Found), EFI_SUCCESS);
    return (T *)Found;
  }
  PCD_PPI *Pcd() { return Ppi<PCD_PPI>(gPcdPpiGuid); }
  EFI_PEI_PCD_PPI *PiPcd() { return Ppi<EFI_PEI_PCD_PPI>(gEfiPeiPcdPpiGuid); }
  GET_PCD_INFO_PPI *Info() { return Ppi<GET_PCD_INFO_PPI>(gGetPcdInfoPpiGuid); }
  // Counts the GUID HOBs of one name. The search resumes at the HOB after the match; resuming at
  // the match itself would find it again without end.
  unsigned HobCount(const EFI_GUID &Guid) {
    unsigned N = 0;
    for (VOID *Hob = FindFirstGuidHob(&Guid); Hob != nullptr; Hob = FindNextGuidHob(&Guid, GET_NEXT_HOB(Hob))) N++;
    return N;
  }
};

// Records every callback call.
struct Call {
  // The pointer as received, not a copy of the GUID. Tests compare it with the address of kSpaceA,
  // so the module has to hand the caller's own pointer through.
  const EFI_GUID *Guid;
  // The number in the caller's terms: the local token number when Guid is null, the external one
  // otherwise. Token 10 therefore shows up as 0x10 with kSpaceA.
  UINTN Token;
  // Copied during the callback, so the record stays valid after the caller's value is gone.
  std::vector<uint8_t> Data;
};
// Global because a callback receives no context argument. It persists between tests, so a test
// clears it before counting.
std::vector<Call> gCalls;
VOID EFIAPI Record(CONST EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  gCalls.push_back({Guid, Token, std::vector<uint8_t>((uint8_t *)Data, (uint8_t *)Data + Size)});
}
// Differs from Record by address and leaves no trace in gCalls, so a slot that holds it can be
// told from one that holds Record.
VOID EFIAPI Other(CONST EFI_GUID *, UINTN, VOID *, UINTN) {}

// Substitutes a text for a null name, because building a std::string from a null pointer is
// undefined.
std::string Name(EFI_PCD_INFO &Info) {
  std::string Text = Info.PcdName != nullptr ? Info.PcdName : "(null)";
  return Text;
}

TEST(PcdPeim, EntryBuildsTheHobsAndInstallsFourPpis) {
  EarlyPhase Phase;
  ASSERT_EQ(Phase.EntryStatus, EFI_SUCCESS);
  auto &Ppis = Phase.Services.Ppis;
  ASSERT_EQ(Ppis.size(), 5u);  // the variable PPI, then the module's two lists
  // The module installs two lists of two descriptors. The first entry of a list has the plain PPI
  // flag 0x10; the second adds the terminate bit 0x80000000, without which the installer would
  // read past the end of the list.
  EXPECT_EQ(Ppis[1]->Flags, 0x10u);
  EXPECT_TRUE(CompareGuid(Ppis[1]->Guid, &gPcdPpiGuid));
  EXPECT_EQ(Ppis[2]->Flags, 0x80000010u);
  EXPECT_TRUE(CompareGuid(Ppis[2]->Guid, &gEfiPeiPcdPpiGuid));
  EXPECT_TRUE(CompareGuid(Ppis[3]->Guid, &gGetPcdInfoPpiGuid));
  EXPECT_EQ(Ppis[4]->Flags, 0x80000010u);
  EXPECT_TRUE(CompareGuid(Ppis[4]->Guid, &gEfiGetPcdInfoPpiGuid));

  VOID *Hob = FindFirstGuidHob(&gPcdDataBaseHobGuid);
  ASSERT_NE(Hob, nullptr);
  const auto &Image = Phase.Db.Early;
  // At least, not exactly: HOB lengths are rounded up to a multiple of 8, so a few padding bytes
  // may follow the data.
  ASSERT_GE(GET_GUID_HOB_DATA_SIZE(Hob), Image.Bytes.size() + Image.UninitSize);
  EXPECT_EQ(std::memcmp(GET_GUID_HOB_DATA(Hob), Image.Bytes.data(), Image.Bytes.size()), 0);
  // The image file does not contain the uninitialized part; it follows the image in the HOB and
  // has to be zeroed by the entry. PcdZero, declared without a default, must read as 0.
  const uint8_t *Uninit = (const uint8_t *)GET_GUID_HOB_DATA(Hob) + Image.Bytes.size();
  EXPECT_EQ(std::count(Uninit, Uninit + Image.UninitSize, 0), (long)Image.UninitSize);
  VOID *Table = FindFirstGuidHob(&gPcdPeimFileGuid);
  ASSERT_NE(Table, nullptr);
  // One row per token, external ones included: 13 tokens times 8 slots times 8 bytes per function
  // pointer is 832 bytes. All of them start as zero, meaning a free slot.
  ASSERT_GE(GET_GUID_HOB_DATA_SIZE(Table), 13u * 8 * 8);
  const uint8_t *Slots = (const uint8_t *)GET_GUID_HOB_DATA(Table);
  EXPECT_EQ(std::count(Slots, Slots + 13 * 8 * 8, 0), 13 * 8 * 8);
}

TEST(PcdPeim, ARefusedImageInstallsNothing) {
  // Used just for its well-formed image, which is copied and then damaged in one field.
  EarlyPhase Good;
  std::vector<uint8_t> Bad = Good.Db.Early.Bytes;
  // The local token table pointing past the image.
  uint32_t Far = 0xFFF0;
  // The table's offset field sits at a different place in each release's header. 0xFFF0 is 65520,
  // far beyond the end of this small image.
  std::memcpy(&Bad[QOR_RELEASE_OLDER ? 0x1C : 0x24], &Far, 4);
  // A fresh table without the variable PPI, so an empty list afterwards proves that the entry
  // installed nothing.
  peitest::FakePeiServices Services;
  Services.Table().FfsFindSectionData = FindSectionData;
  Services.Table().FfsGetFileInfo = GetFileInfo;
  std::vector<uint8_t> File = FirmwareFile(Bad);
  testbed::devices::AssertionCatcher Catcher;
  EXPECT_EQ(PcdPeimInit(File.data(), Services.TablePointer()), EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(Services.Ppis.empty());
  // Both releases refuse the image with the same status; the current one also raises one
  // assertion.
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
}

TEST(PcdPeim, ValuesOfEveryKindAndSku) {
  // The SKU is fixed when the database is built, so a new phase is needed for each id.
  for (uint64_t Sku : {0, 2, 3}) {
    EarlyPhase Phase(kDeclarations, Sku);
    PCD_PPI *Pcd = Phase.Pcd();
    EXPECT_EQ(Pcd->Get8(1), 0x5A);
    EXPECT_TRUE(Pcd->GetBool(2));
    EXPECT_EQ(Pcd->Get32(3), 0u);
    // A pointer token reports the size of its present value, here 3 bytes, not the declared
    // maximum of 8.
    EXPECT_EQ(Pcd->GetSize(4), 3u);
    EXPECT_EQ(std::memcmp(Pcd->GetPtr(4), "\x01\x02\x03", 3), 0);
    EXPECT_EQ(Pcd->Get32(5), Sku == 0 ? 100u : Sku == 2 ? 200u : 300u);
    // SKU 2 is not in PcdBufferPerSku's list: its SKU 0 copy, with SKU 0's size.
    EXPECT_EQ(Pcd->GetSize(6), Sku == 3 ? 4u : 2u);
    EXPECT_EQ(((uint8_t *)Pcd->GetPtr(6))[0], Sku == 3 ? 0x0C : 0x0A);
    EXPECT_EQ(std::u16string((const char16_t *)Pcd->GetPtr(7)), u"Qor");
    // External numbers are unique only within a space: 0x10 is the 16-bit 7 in space A and the
    // 64-bit 0x123456789 in space B.
    EXPECT_EQ(Pcd->Get16Ex(&kSpaceA, 0x10), 7);
    EXPECT_EQ(Pcd->Get64Ex(&kSpaceB, 0x10), 0x123456789u);
    EXPECT_EQ(Pcd->Get8Ex(&kSpaceA, 0x20), 8);
    // The PI-defined PPI has GUID-keyed members only, without the Ex suffix, and answers from the
    // same database.
    EXPECT_EQ(Phase.PiPcd()->Get32(&kSpaceC, 1), 9u);
    EXPECT_EQ(Phase.PiPcd()->GetSize(&kSpaceB, 0x10), 8u);
    EXPECT_EQ(Phase.Info()->GetSku(), Sku);
  }
}

TEST(PcdPeim, StoresWithSizeRefusalsAndCallbacks) {
  EarlyPhase Phase(kDeclarations, 3);
  PCD_PPI *Pcd = Phase.Pcd();
  gCalls.clear();
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 1, Record), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(&kSpaceA, 0x10, Record), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 4, Record), EFI_SUCCESS);

  // A plain token with the wrong size: refused before any callback.
  EXPECT_EQ(Pcd->Set16(1, 1), EFI_INVALID_PARAMETER);
  // PeiPcdStoreValue compares the sizes, 2 asked against 1 stored, and returns before it reaches
  // the callbacks.
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(Pcd->Set8(1, 0x77), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].Guid, nullptr);
  EXPECT_EQ(gCalls[0].Token, 1u);
  EXPECT_EQ(gCalls[0].Data, std::vector<uint8_t>{0x77});
  EXPECT_EQ(Pcd->Get8(1), 0x77);

  // Through a GUID-keyed member the callbacks run first, even when the size is then refused.
  gCalls.clear();
  EXPECT_EQ(Pcd->Set32Ex(&kSpaceA, 0x10, 1), EFI_INVALID_PARAMETER);
  // Exactly one call: PeiPcdStoreExValue runs the callbacks itself, and PeiPcdStoreValue skips
  // them for token 10 because it lies above the 9 plain tokens. It then refuses 4 bytes for a
  // 2-byte token.
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].Guid, &kSpaceA);
  EXPECT_EQ(gCalls[0].Token, 0x10u);
  EXPECT_EQ(Pcd->Get16Ex(&kSpaceA, 0x10), 7);
  EXPECT_EQ(Phase.PiPcd()->Set16(&kSpaceA, 0x10, 0x4242), EFI_SUCCESS);
  // Local number 10 is the same token as the pair of space A and 0x10, so the store is visible
  // through either key.
  EXPECT_EQ(Pcd->Get16(10), 0x4242);

  // Pointers: a size above the maximum (or all ones) gives the maximum back and keeps the value.
  gCalls.clear();
  // One byte more than the 8 that token 4 can hold.
  uint8_t Bytes[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (UINTN Asked : {UINTN(9), ~UINTN(0)}) {
    // The size is both input and output and comes back as 8, so each round needs its own copy.
    UINTN Size = Asked;
    EXPECT_EQ(Pcd->SetPtr(4, &Size, Bytes), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Size, 8u);
    EXPECT_EQ(Pcd->GetSize(4), 3u);
  }
  // The maximum is checked before the callbacks run, so token 4's registered callback sees neither
  // attempt.
  EXPECT_TRUE(gCalls.empty());
  UINTN Size = 5;
  EXPECT_EQ(Pcd->SetPtr(4, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSize(4), 5u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(4), Bytes, 5), 0);
  EXPECT_EQ(gCalls.size(), 1u);

  // SKU-enabled plain data is stored by its datum kind into the copy of the SKU in force.
  EXPECT_EQ(Pcd->Set32(5, 333), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(5), 333u);
  Size = 6;
  EXPECT_EQ(Pcd->SetPtr(6, &Size, Bytes), EFI_SUCCESS);
  // 6 is exactly the declared maximum and is accepted; it replaces the 4 bytes of SKU 3's copy.
  EXPECT_EQ(Pcd->GetSize(6), 6u);
  // A string value: into the string table, with its size.
  Size = 4;
  // Sizes are in bytes and include the terminator: two characters of 2 bytes each make 4.
  EXPECT_EQ(Pcd->SetPtr(7, &Size, (VOID *)u"A"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Pcd->GetPtr(7)), u"A");
  // A pointer member on a number, a number member on a pointer: refused.
  EXPECT_EQ(Pcd->SetPtr(3, &Size, Bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set32(4, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->SetBool(2, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Pcd->GetBool(2));
  EXPECT_EQ(Pcd->Set64Ex(&kSpaceB, 0x10, 0xABCDEF), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get64(11), 0xABCDEFu);
}

TEST(PcdPeim, VariableBackedTokensAreReadOnly) {
  EarlyPhase Phase;
  testbed::devices::AssertionCatcher Catcher;
  // The size of 2 is right for this token, so the refusal comes from the storage type: the store
  // reaches the default branch of the switch, after the size check and the callbacks.
  EXPECT_EQ(Phase.Pcd()->Set16(8, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
}

TEST(PcdPeim, CallbackTableLimits) {
  EarlyPhase Phase;
  PCD_PPI *Pcd = Phase.Pcd();
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 1, Record), EFI_INVALID_PARAMETER);  // not registered
  // Registering the same function again is not merged; it takes another slot, so eight calls fill
  // the row of token 1.
  for (int I = 0; I < 8; I++) EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 1, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 1, Other), EFI_OUT_OF_RESOURCES);  // the ninth
  gCalls.clear();
  EXPECT_EQ(Pcd->Set8(1, 3), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 8u);  // the same function in every slot
  // Cancelling frees a single slot, not all that hold the function. Other then fits in, and the
  // next store records 8 - 1 = 7 calls.
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 1, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 1, Other), EFI_SUCCESS);
  gCalls.clear();
  EXPECT_EQ(Pcd->Set8(1, 4), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 7u);
  EXPECT_EQ(Pcd->CallbackOnSet(&kSpaceA, 0x99, Record), EFI_NOT_FOUND);
  // The statuses tell two cases apart: an unknown pair is not found, while a known pair without
  // that callback is an invalid parameter.
  EXPECT_EQ(Pcd->CancelCallback(&kSpaceC, 1, Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(&kSpaceC, 1, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(&kSpaceC, 1, Record), EFI_SUCCESS);
}

TEST(PcdPeim, TokenEnumeration) {
  EarlyPhase Phase;
  PCD_PPI *Pcd = Phase.Pcd();
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  // With a null GUID the walk covers the plain tokens only and leaves out the external tokens 10
  // to 13.
  EXPECT_EQ(Walk, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The step after the last token fails and resets the cursor to 0, so the same variable could
  // start a new walk.
  EXPECT_EQ(Token, 0u);
  Token = 10;  // a GUID-keyed token: above the plain ones, unchanged
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 10u);

  // One step of a walk inside a space: the cursor before it, the expected status and the cursor
  // after it.
  struct Case {
    const EFI_GUID *Space;
    UINTN From;
    EFI_STATUS Status;
    UINTN Next;
  } Cases[] = {
      {&kSpaceA, 0, EFI_SUCCESS, 0x10},     {&kSpaceA, 0x10, EFI_SUCCESS, 0x20},
      {&kSpaceA, 0x20, EFI_NOT_FOUND, 0},   {&kSpaceA, 0x30, EFI_NOT_FOUND, 0x30},
      {&kSpaceB, 0, EFI_SUCCESS, 0x10},     {&kSpaceB, 0x10, EFI_NOT_FOUND, 0},
      {&kVendor, 0, EFI_NOT_FOUND, 0},
  };
  // Stepping from 0x10 in space A gives 0x20 although space B's token 11 lies between them. Both
  // ends fail, but the last token resets the cursor to 0, while a number not in the space, 0x30,
  // leaves it alone.
  for (const Case &C : Cases) {
    Token = C.From;
    EXPECT_EQ(Pcd->GetNextToken(C.Space, &Token), C.Status) << C.From;
    EXPECT_EQ(Token, C.Next) << C.From;
  }

  // Token spaces in the order of first appearance, each once.
  std::vector<std::string> Spaces;
  // Null starts the walk, and the cursor is null again after the last space. Space A owns tokens
  // 10 and 12 but must be reported once.
  const EFI_GUID *Space = nullptr;
  while (Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS) Spaces.push_back(std::string((const char *)Space, 16));
  EXPECT_EQ(Space, nullptr);
  ASSERT_EQ(Spaces.size(), 3u);
  EXPECT_EQ(std::memcmp(Spaces[0].data(), &kSpaceA, 16), 0);
  EXPECT_EQ(std::memcmp(Spaces[1].data(), &kSpaceB, 16), 0);
  EXPECT_EQ(std::memcmp(Spaces[2].data(), &kSpaceC, 16), 0);
  Space = &kVendor;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

TEST(PcdPeim, AnImageWithoutTokens) {
  EarlyPhase Phase(kDxeOnly);
  ASSERT_EQ(Phase.EntryStatus, EFI_SUCCESS);
  PCD_PPI *Pcd = Phase.Pcd();
  UINTN Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  // With no first token to move to, the cursor keeps its starting value.
  EXPECT_EQ(Token, 0u);
  EXPECT_EQ(Pcd->GetNextToken(&kSpaceB, &Token), EFI_NOT_FOUND);
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  EFI_PCD_INFO Info;
  // Number 0 asks about the space itself, yet a space is known only through its early tokens, and
  // here there are none.
  EXPECT_EQ(Phase.Info()->GetInfoEx(&kSpaceB, 0, &Info), EFI_NOT_FOUND);
}

TEST(PcdPeim, InformationAndNames) {
  EarlyPhase Phase(kDeclarations, 3);
  GET_PCD_INFO_PPI *Info = Phase.Info();
  EFI_PCD_INFO Got;
  ASSERT_EQ(Info->GetInfo(1, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got.PcdType, EFI_PCD_TYPE_8);
  EXPECT_EQ(Got.PcdSize, 1u);
  EXPECT_EQ(Name(Got), "gFixtureSpaceA.PcdByte");
  ASSERT_EQ(Info->GetInfo(2, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got.PcdType, EFI_PCD_TYPE_BOOL);
  ASSERT_EQ(Info->GetInfo(5, &Got), EFI_SUCCESS);  // SKU-enabled: its own type, not a pointer
  EXPECT_EQ(Got.PcdType, EFI_PCD_TYPE_32);
  ASSERT_EQ(Info->GetInfo(6, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got.PcdType, EFI_PCD_TYPE_PTR);
  // The size follows the SKU in force: SKU 3's value is the four bytes 0c to 0f, while the default
  // has two.
  EXPECT_EQ(Got.PcdSize, 4u);
  // Number 0 is a valid question about the plain token space, which has no name and no size.
  ASSERT_EQ(Info->GetInfo(0, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got.PcdSize, 0u);
  EXPECT_EQ(Got.PcdName, nullptr);
  EXPECT_EQ(Info->GetInfo(10, &Got), EFI_NOT_FOUND);  // GUID-keyed
  ASSERT_EQ(Info->GetInfoEx(&kSpaceB, 0x10, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got.PcdType, EFI_PCD_TYPE_64);
  EXPECT_EQ(Name(Got), "gFixtureSpaceB.PcdExB1");
  // Number 0 with a GUID returns the name of the space alone, without a token part.
  ASSERT_EQ(Info->GetInfoEx(&kSpaceA, 0, &Got), EFI_SUCCESS);
  EXPECT_EQ(Name(Got), "gFixtureSpaceA");
  EXPECT_EQ(Info->GetInfoEx(&kSpaceA, 0x30, &Got), EFI_NOT_FOUND);
  EXPECT_EQ(Info->GetInfoEx(&kVendor, 0, &Got), EFI_NOT_FOUND);
  EFI_GET_PCD_INFO_PPI *Pi = Phase.Ppi<EFI_GET_PCD_INFO_PPI>(gEfiGetPcdInfoPpiGuid);
  ASSERT_EQ(Pi->GetInfo(&kSpaceC, 1, &Got), EFI_SUCCESS);
  EXPECT_EQ(Name(Got), "gFixtureSpaceC.PcdExC1");
  EXPECT_EQ(Pi->GetSku(), 3u);
}

TEST(PcdPeim, BackingVariables) {
  EarlyPhase Phase;
  PCD_PPI *Pcd = Phase.Pcd();
  // Missing: the defaults.
  EXPECT_EQ(Pcd->Get16(8), 0x1234);
  EXPECT_EQ(std::string((const char *)Pcd->GetPtr(9)), "abc");
  // Too short for offset 2 + 2: the default.
  Variables::Store[u"Window"] = {1, 2, 3};
  // The token needs bytes 2 and 3, so a variable of three bytes is ignored as a whole, not read in
  // part.
  EXPECT_EQ(Pcd->Get16(8), 0x1234);
  // Present: the value at the offset, copied into the default slot.
  Variables::Store[u"Window"] = {1, 2, 0x78, 0x56};
  // Bytes 0x78 and 0x56 at offset 2 form 0x5678 in little-endian order.
  EXPECT_EQ(Pcd->Get16(8), 0x5678);
  Variables::Store.erase(u"Window");
  // Reading the variable overwrote the declared 0x1234 in the database, so that default does not
  // return when the variable goes away.
  EXPECT_EQ(Pcd->Get16(8), 0x5678);  // the last value read
  // A pointer is cut to what the variable holds.
  Variables::Store[u"Title"] = {'x', 'y'};
  // The two bytes replace the start of the default "abc" and the third byte stays.
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(9), "xyc", 3), 0);
  // One scratch buffer for every read; a larger variable grows it once.
  unsigned Scratch = Phase.HobCount(gPcdPeimScratchHobGuid);
  EXPECT_EQ(Scratch, 1u);
  for (int I = 0; I < 5; I++) Pcd->GetPtr(9);
  EXPECT_EQ(Phase.HobCount(gPcdPeimScratchHobGuid), 1u);
  // 200 bytes exceed what the first scratch buffer holds, although the token itself takes at most
  // 8.
  Variables::Store[u"Title"] = std::vector<uint8_t>(200, 'z');
  EXPECT_EQ(((char *)Pcd->GetPtr(9))[0], 'z');
  for (int I = 0; I < 5; I++) Pcd->GetPtr(9);
  // The outgrown buffer remains in the HOB list beside the larger one, hence 2. The later reads
  // reuse the larger one; otherwise the count would keep rising.
  EXPECT_EQ(Phase.HobCount(gPcdPeimScratchHobGuid), 2u);
}

TEST(PcdPeim, SkuSelection) {
  {
    EarlyPhase Phase;
    testbed::devices::AssertionCatcher Catcher;
    testbed::devices::ClearDebugPortText();
    PCD_PPI *Pcd = Phase.Pcd();
    Pcd->SetSku(7);  // not listed
    // An id the database does not list leaves the default SKU in force and does not use up the
    // current release's single change, as the next call shows.
    EXPECT_EQ(Phase.Info()->GetSku(), 0u);
    Pcd->SetSku(3);
    EXPECT_EQ(Phase.Info()->GetSku(), 3u);
    EXPECT_EQ(Pcd->Get32(5), 300u);
    Pcd->SetSku(3);  // the same again: silent
    std::string Log = testbed::devices::DebugPortText();  // an assertion's report clears the port's text
    Pcd->SetSku(2);
    Log += testbed::devices::DebugPortText();
#if QOR_RELEASE_OLDER
    EXPECT_EQ(Phase.Info()->GetSku(), 2u);  // any listed id, any number of times
    Pcd->SetSku(7);
    // In the older release an unlisted id drops the selection back to 0 and does not keep the 2
    // chosen before.
    EXPECT_EQ(Phase.Info()->GetSku(), 0u);
    EXPECT_EQ(Catcher.Count(), 0u);
    EXPECT_EQ(Log, "");
#else
    EXPECT_EQ(Phase.Info()->GetSku(), 3u);
    // The one assertion comes from the attempt to go from 3 to 2; the unlisted 7 is just logged.
    EXPECT_EQ(Catcher.Count(), 1u);
    EXPECT_NE(Log.find("knobseed - Invalid input SkuId, the default SKU Id will be still used.\r\n"), std::string::npos);
    EXPECT_NE(Log.find("knobseed - Set current SKU Id to 0x3.\r\n"), std::string::npos);
    EXPECT_NE(Log.find("knobseed - The SKU Id could be changed only once."), std::string::npos);
    EXPECT_NE(Log.find("knobseed - The SKU Id was set to 0x3 already, it could not be set to 0x2 any more."),
              std::string::npos);
    EXPECT_EQ(Log.find("Set current SKU Id to 0x3.\n", Log.find("Set current SKU Id to 0x3.\n") + 1),
              std::string::npos);
#endif
  }
}

// Token numbers outside 1..P and pairs that are not in the database.
TEST(PcdPeim, TokensOutsideTheDatabase) {
  EarlyPhase Phase;
  PCD_PPI *Pcd = Phase.Pcd();
  testbed::devices::AssertionCatcher Catcher;
  // 14 is the first number past the 13 tokens: less one it is 13, which is not below the count.
  // The other two probe both ends of the UINTN range.
  for (UINTN Token : {UINTN(0), UINTN(14), ~UINTN(0)}) {
    // Getters return no status, so an unknown token reads as zero, FALSE or null, which a caller
    // cannot tell from a stored zero.
    EXPECT_EQ(Pcd->Get8(Token), 0);
    EXPECT_EQ(Pcd->Get32(Token), 0u);
    EXPECT_EQ(Pcd->GetPtr(Token), nullptr);
    EXPECT_FALSE(Pcd->GetBool(Token));
    EXPECT_EQ(Pcd->GetSize(Token), 0u);
    EXPECT_EQ(Pcd->Set8(Token, 1), EFI_NOT_FOUND);
    UINTN Size = 1;
    EXPECT_EQ(Pcd->SetPtr(Token, &Size, &Size), EFI_NOT_FOUND);
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, Token, Record), EFI_NOT_FOUND);
  }
  // A getter of another width than the token's reads nothing.
  EXPECT_EQ(Pcd->Get64(1), 0u);
  gCalls.clear();
  // Covers both ways to miss: a known space with an unknown number, and a space that is not in the
  // database at all.
  for (const EFI_GUID *Space : {&kSpaceA, &kVendor}) {
    EXPECT_EQ(Pcd->Get8Ex(Space, 0x77), 0);
    EXPECT_EQ(Pcd->Get64Ex(Space, 0x77), 0u);
    EXPECT_EQ(Pcd->GetPtrEx(Space, 0x77), nullptr);
    EXPECT_FALSE(Pcd->GetBoolEx(Space, 0x77));
    EXPECT_EQ(Pcd->GetSizeEx(Space, 0x77), 0u);
    EXPECT_EQ(Pcd->Set16Ex(Space, 0x77, 1), EFI_NOT_FOUND);
  }
  // PeiPcdStoreExValue returns as soon as the pair maps to token 0, before running callbacks.
  EXPECT_TRUE(gCalls.empty());
  // Checks only whether assertions were raised, not how many: some in the current release, none in
  // the older one.
  EXPECT_EQ(Catcher.Count() > 0, !QOR_RELEASE_OLDER);
}

}  // namespace
