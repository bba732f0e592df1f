// Multi-instance matching, variable writes that report failure as a status code and the
// memory-type information upkeep (the image search is tested over the real expansion, in
// BmFullPathTest.cpp).
#include "BmTestSupport.h"

#include <Guid/HobList.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/StatusCode.h>
#include <Testbed/Devices.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

// Kept at global scope, where the C struct itself is declared: comparing two vectors finds this
// operator through the namespace of their element type, so moving it into bmtest would stop
// EXPECT_EQ on whole tables from compiling.
bool operator==(const EFI_MEMORY_TYPE_INFORMATION &A, const EFI_MEMORY_TYPE_INFORMATION &B) {
  return A.Type == B.Type && A.NumberOfPages == B.NumberOfPages;
}

namespace bmtest {
namespace {

class BmMiscTest : public BmTest {};

TEST_F(BmMiscTest, MatchingInstancesOfMultiInstancePaths) {
  EFI_DEVICE_PATH_PROTOCOL *Multi = Path(u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0),PciRoot(0x0)/Pci(0x3,0x0)");
  // Second equals the middle instance of Multi node for node, while Prefix is that same instance
  // without its last Pci node. The pair separates a whole-instance comparison from one over the
  // shorter length.
  EFI_DEVICE_PATH_PROTOCOL *Second = Path(u"PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Prefix = Path(u"PciRoot(0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Other = Path(u"PciRoot(0x0)/Pci(0x9,0x0)");
  EXPECT_TRUE(BmHasMatchingInstance(Multi, Second));
  EXPECT_FALSE(BmHasMatchingInstance(Multi, Prefix));  // whole instances only
  EXPECT_FALSE(BmHasMatchingInstance(Multi, nullptr));

  // Deleting compares over the shorter length: the prefix takes the second instance away.
  EFI_DEVICE_PATH_PROTOCOL *Left = BmDeleteMatchingInstance(Multi, Prefix);
  EFI_DEVICE_PATH_PROTOCOL *Expected = Path(u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x3,0x0)");
  EXPECT_EQ(PathBytes(Left), PathBytes(Expected));
  // No instance starts with Pci(0x9,0x0) under the root, so the result has the same bytes as
  // Multi. It is still a separate buffer, which is why it is freed below along with Multi.
  EFI_DEVICE_PATH_PROTOCOL *Same = BmDeleteMatchingInstance(Multi, Other);
  EXPECT_EQ(PathBytes(Same), PathBytes(Multi));
  // A null instance hands back the very pointer passed in, not a copy, so this result must not be
  // added to the list of buffers to free.
  EXPECT_EQ(BmDeleteMatchingInstance(Multi, nullptr), Multi);
  EFI_DEVICE_PATH_PROTOCOL *Root = Path(u"PciRoot(0x0)");
  // All three instances begin with PciRoot(0x0), so the one-node path removes each of them and the
  // result is null rather than an empty path.
  EXPECT_EQ(BmDeleteMatchingInstance(Multi, Root), nullptr);  // every instance matched
  // The fixture's TearDown counts pool buffers still held. Deleting instances leaves its input
  // alone, so Multi and the results derived from it are released separately.
  for (EFI_DEVICE_PATH_PROTOCOL *P : {Multi, Second, Prefix, Other, Left, Expected, Same, Root}) {
    FreePoolBuffer(P);
  }
}

// The status-code protocol, recording every report.
struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  EFI_GUID DataType;
  Bytes Data;
};
// Global, so it outlives a test; a test that counts reports has to clear it first.
std::vector<Report> gReports;
EFI_STATUS EFIAPI RecordReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  Report R = {Type, Value, {}, {}};
  if (Data != nullptr) {
    R.DataType = Data->Type;
    // The payload starts HeaderSize bytes into the structure and is Size bytes long. It is copied,
    // so the record does not depend on the caller's buffer after the call returns.
    const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize;
    R.Data.assign(Raw, Raw + Data->Size);
  }
  gReports.push_back(R);
  return EFI_SUCCESS;
}
EFI_STATUS_CODE_PROTOCOL gStatusCode = {RecordReport};

TEST_F(BmMiscTest, AFailedWriteIsReportedWithTheVariableRecord) {
  gReports.clear();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, &gStatusCode),
            EFI_SUCCESS);
  UINT8 Data[] = {1, 2, 3};
  CHAR16 Good[] = u"Fine";
  EXPECT_EQ(BmSetVariableAndReportFailure(Good, &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, Data),
            EFI_SUCCESS);
  // A successful write must stay silent. This also shows that the single report counted further
  // down comes from the refused write.
  EXPECT_TRUE(gReports.empty());
  // Runtime access without boot-service access is refused by the variable service.
  CHAR16 Name[] = u"Refused";
  EFI_STATUS Status = BmSetVariableAndReportFailure(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_RUNTIME_ACCESS, 3, Data);
  ASSERT_TRUE(EFI_ERROR(Status));
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].Type, static_cast<EFI_STATUS_CODE_TYPE>(EFI_ERROR_CODE));
  EXPECT_EQ(gReports[0].Value, 0x03058002u);
  EXPECT_TRUE(CompareGuid(&gReports[0].DataType, &gStatusCodeDataTypeVariableGuid));
  // The payload is 48 bytes of fixed fields, then the name with its terminator, then the data.
  // "Refused" takes 8 characters of 2 bytes, so the total is 48 + 16 + 3 = 67 bytes. This check
  // stops the test before the copies below could read past a shorter payload.
  ASSERT_EQ(gReports[0].Data.size(), 48u + sizeof(Name) + 3);
  VARIABLE_SET_STATUS_DATA Record;
  std::memcpy(&Record, gReports[0].Data.data(), sizeof(Record));
  EXPECT_TRUE(CompareGuid(&Record.Guid, &gEfiGlobalVariableGuid));
  EXPECT_EQ(Record.NameSize, sizeof(Name));
  EXPECT_EQ(Record.DataSize, 3u);
  // The record carries the same status that the caller received, so the two ways of learning about
  // the failure must agree.
  EXPECT_EQ(Record.SetStatus, Status);
  EXPECT_EQ(Record.Attributes, static_cast<UINT32>(EFI_VARIABLE_RUNTIME_ACCESS));
  EXPECT_EQ(std::memcmp(gReports[0].Data.data() + 48, Name, sizeof(Name)), 0);
  EXPECT_EQ(std::memcmp(gReports[0].Data.data() + 48 + sizeof(Name), Data, 3), 0);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &gEfiStatusCodeRuntimeProtocolGuid, &gStatusCode), EFI_SUCCESS);
}

// A HOB list with the boot mode and the previous memory-type information, and the current
// usage as a configuration table.
class BmMemoryTypeTest : public BmTest {
 protected:
  // Made of UINT64 so that the HOB structures are 8-byte aligned. It is a member because the
  // configuration table keeps only a pointer: the storage has to outlive Install.
  std::vector<UINT64> HobList;
  // A copy of the caller's table, held for the same reason: the system table points straight into
  // it.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> CurrentTable;
  void Install(EFI_BOOT_MODE BootMode, const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Previous,
               const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Current) {
    size_t DataSize = Previous.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION);
    // Rounds the GUID HOB up to a multiple of 8 so that the next header is aligned. Four entries
    // of 8 bytes after the 24-byte GUID header give 56, which is already a multiple.
    size_t GuidHobSize = (sizeof(EFI_HOB_GUID_TYPE) + DataSize + 7) & ~size_t(7);
    // The extra 8 bytes hold the end marker. Zero filling gives the handoff fields that are not
    // set below a defined value.
    HobList.assign((sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + GuidHobSize + 8) / 8, 0);
    auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList.data());
    Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
    Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    Handoff->BootMode = BootMode;
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Handoff + 1);
    Guid->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    Guid->Header.HobLength = UINT16(sizeof(EFI_HOB_GUID_TYPE) + DataSize);
    Guid->Name = gEfiMemoryTypeInformationGuid;
    std::memcpy(Guid + 1, Previous.data(), DataSize);
    auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Guid) + GuidHobSize);
    End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    End->HobLength = 8;
    // A reader reaches the next HOB by adding HobLength to the current one, so the length left in
    // the list must be the padded size at which the end marker was placed.
    Guid->Header.HobLength = UINT16(GuidHobSize);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, HobList.data()), EFI_SUCCESS);
    CurrentTable = Current;
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, CurrentTable.data()), EFI_SUCCESS);
    // The fixture's SetUp ran this constructor before the list above was installed, so it runs
    // again for the library to pick up the new list.
    ASSERT_EQ(DxeHobLibConstructor(gImageHandle, gST), EFI_SUCCESS);
  }
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Saved() {
    UINTN Size = 0;
    CHAR16 *Name = const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME);
    // Asking with a size of zero makes an existing variable answer "buffer too small" and fill in
    // its size. Another status yields an empty vector, which the tests read as nothing written.
    if (gRT->GetVariable(Name, &gEfiMemoryTypeInformationGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Out(Size / sizeof(EFI_MEMORY_TYPE_INFORMATION));
    gRT->GetVariable(Name, &gEfiMemoryTypeInformationGuid, nullptr, &Size, Out.data());
    return Out;
  }
};

// Usage of 0x80 pages against 0x40 reserved grows to 0xA0, a quarter above the usage. Usage of
// 0x20 against 0x100 leaves 0x100 on a full-configuration boot and drops to 0x28 when defaults are
// restored. The entry of 2 pages is expected to become 4 in both modes, although its usage equals
// its reservation.
TEST_F(BmMemoryTypeTest, GrowsWhatWasShortAndShrinksOnlyWhenDefaultsAreRestored) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Previous = {
      {EfiACPIReclaimMemory, 0x40}, {EfiRuntimeServicesData, 0x100}, {EfiBootServicesCode, 2}, {EfiMaxMemoryType, 0}};
  // Listed in a different order from Previous, so entries have to be paired by type and not by
  // index. The expected tables follow the order of Previous.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Current = {
      {EfiRuntimeServicesData, 0x20}, {EfiACPIReclaimMemory, 0x80}, {EfiBootServicesCode, 2}, {EfiMaxMemoryType, 0}};
  struct Case {
    const char *Name;
    EFI_BOOT_MODE Mode;
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Expected;  // empty: nothing written
  } const Cases[] = {
      {"full configuration", BOOT_WITH_FULL_CONFIGURATION,
       {{EfiACPIReclaimMemory, 0xA0}, {EfiRuntimeServicesData, 0x100}, {EfiBootServicesCode, 4}, {EfiMaxMemoryType, 0}}},
      {"defaults restored", BOOT_WITH_DEFAULT_SETTINGS,
       {{EfiACPIReclaimMemory, 0xA0}, {EfiRuntimeServicesData, 0x28}, {EfiBootServicesCode, 4}, {EfiMaxMemoryType, 0}}},
      {"recovery", BOOT_IN_RECOVERY_MODE, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Builds a new machine for each case. Without it, the variable written by an earlier case
    // would still be there when the recovery case expects none.
    SetUp();
    Install(C.Mode, Previous, Current);
    testbed::devices::ClearDebugPortText();
    BmUpdateMemoryTypeInformation(TRUE);
    EXPECT_EQ(Saved(), C.Expected);
    if (!QOR_RELEASE_OLDER && !C.Expected.empty()) {
      EXPECT_NE(testbed::devices::DebugPortText().find("Memory Type Information settings change."), std::string::npos);
      // The row for type 9, EfiACPIReclaimMemory, shows the previous, current and next page counts
      // in hexadecimal.
      EXPECT_NE(testbed::devices::DebugPortText().find("  09    00000040  00000080  000000A0"), std::string::npos)
          << testbed::devices::DebugPortText();
    }
  }
}

TEST_F(BmMemoryTypeTest, AnUnchangedTableIsWrittenOnlyWhenTheVariableIsMissing) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Same = {{EfiACPIReclaimMemory, 0x40}, {EfiMaxMemoryType, 0}};
  Install(BOOT_WITH_FULL_CONFIGURATION, Same, Same);
  BmUpdateMemoryTypeInformation(FALSE);
  EXPECT_EQ(Saved(), Same);
  // Now it exists: a change elsewhere is what makes the next write.
  CHAR16 *Name = const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME);
  // One page away from the 0x40 in the installed tables, so a second write would replace it and be
  // noticed.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Marker = {{EfiACPIReclaimMemory, 0x41}, {EfiMaxMemoryType, 0}};
  ASSERT_EQ(gRT->SetVariable(Name, &gEfiMemoryTypeInformationGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             Marker.size() * 8, Marker.data()),
            EFI_SUCCESS);
  BmUpdateMemoryTypeInformation(FALSE);
  EXPECT_EQ(Saved(), Marker);
}

}  // namespace
}  // namespace bmtest
