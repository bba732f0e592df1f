// The fixture of the boot manager's native tests of its load-option files.
#include "BmTestSupport.h"

#include <Library/BaseMemoryLib.h>

#include <cstring>
#include <set>

namespace bmtest {
namespace {

// Addresses handed out by the tracked pool service and not yet freed. Being a local static, the
// set is built on first use.
std::set<void *> &Live() {
  static std::set<void *> Buffers;
  return Buffers;
}
EFI_ALLOCATE_POOL gAllocatePool;
EFI_FREE_POOL gFreePool;

EFI_STATUS EFIAPI TrackedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status = gAllocatePool(Type, Size, Buffer);
  if (!EFI_ERROR(Status)) {
    // Recorded only on success, since a failed call gives no buffer that someone would have to
    // free.
    Live().insert(*Buffer);
  }
  return Status;
}

EFI_STATUS EFIAPI TrackedFreePool(VOID *Buffer) {
  // Erasing an address that is not in the set does nothing, so buffers allocated before the
  // tracking began can be freed here too.
  Live().erase(Buffer);
  return gFreePool(Buffer);
}

}  // namespace

void BmTest::SetUp() {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.VirtualClock = true;
  // Runs after the defaults and before the machine is created, so a derived fixture can override
  // either setting.
  Configure(Config);
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_HANDLE Image = testbed::FirmwareImageHandle();
  EFI_SYSTEM_TABLE *St = testbed::SystemTable();
  // This constructor sets gBS, which the lines that install the tracking below depend on.
  ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, St), EFI_SUCCESS);
  ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, St), EFI_SUCCESS);
  ASSERT_EQ(UefiDevicePathLibConstructor(Image, St), EFI_SUCCESS);
  ASSERT_EQ(DxeHobLibConstructor(Image, St), EFI_SUCCESS);
  ASSERT_EQ(DxeReportStatusCodeLibConstructor(Image, St), EFI_SUCCESS);
  // Emptied after the constructors have run, so that leftovers of an earlier machine do not count
  // as leaks of this test.
  Live().clear();
  gAllocatePool = gBS->AllocatePool;
  gFreePool = gBS->FreePool;
  gBS->AllocatePool = TrackedAllocatePool;
  gBS->FreePool = TrackedFreePool;
}

void BmTest::TearDown() {
  gBS->AllocatePool = gAllocatePool;
  gBS->FreePool = gFreePool;
  EXPECT_EQ(Live().size(), 0u) << "pool buffers were not freed";
}

size_t BmTest::LivePool() { return Live().size(); }

void BmTest::SetGlobal(const std::u16string &Name, const Bytes &Data, UINT32 Attributes) {
  // An empty Data gives a size of zero, which UEFI takes as a request to delete the variable.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, Attributes, Data.size(),
                             const_cast<UINT8 *>(Data.data())),
            EFI_SUCCESS);
}

bool BmTest::GetGlobal(const std::u16string &Name, Bytes &Data, UINT32 *Attributes) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  // The size query doubles as the existence test. When it fails, Data is emptied and Attributes
  // keeps its old value.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Data.clear();
    return false;
  }
  Data.resize(Size);
  return gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, Attributes, &Size,
                          Data.data()) == EFI_SUCCESS;
}

void BmTest::SetOrder(const std::u16string &Name, const std::vector<UINT16> &Numbers) {
  Bytes Raw(Numbers.size() * 2);
  std::memcpy(Raw.data(), Numbers.data(), Raw.size());
  SetGlobal(Name, Raw);
}

std::vector<UINT16> BmTest::Order(const std::u16string &Name) {
  Bytes Raw;
  if (!GetGlobal(Name, Raw)) {
    return {};
  }
  // An odd trailing byte is dropped: 5 bytes give 2 numbers.
  std::vector<UINT16> Numbers(Raw.size() / 2);
  std::memcpy(Numbers.data(), Raw.data(), Numbers.size() * 2);
  return Numbers;
}

EFI_DEVICE_PATH_PROTOCOL *BmTest::Path(const std::u16string &Text) {
  // The path comes from the pool and belongs to the caller, who must free it before TearDown
  // counts the buffers.
  EFI_DEVICE_PATH_PROTOCOL *Result = TextToDevicePath(Text.c_str());
  EXPECT_NE(Result, nullptr);
  return Result;
}

Bytes BmTest::PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Path);
  return Bytes(Raw, Raw + GetDevicePathSize(Path));
}

Bytes BmTest::LoadOptionBytes(UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath,
                              const Bytes &OptionalData) {
  Bytes Raw(6);
  std::memcpy(Raw.data(), &Attributes, 4);
  UINT16 Length = UINT16(FilePath.size());
  std::memcpy(Raw.data() + 4, &Length, 2);
  const UINT8 *Text = reinterpret_cast<const UINT8 *>(Description.c_str());
  // Adds one character for the terminator, as it is what separates the description from the file
  // path. With "Boot" the text takes 10 bytes, so the file path starts at offset 16, without
  // padding.
  Raw.insert(Raw.end(), Text, Text + (Description.size() + 1) * 2);
  Raw.insert(Raw.end(), FilePath.begin(), FilePath.end());
  // No length is stored for the optional data: it is whatever follows the file path.
  Raw.insert(Raw.end(), OptionalData.begin(), OptionalData.end());
  return Raw;
}

}  // namespace bmtest
