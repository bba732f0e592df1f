// The library's own device-path expansion and RAM-disk helpers (the other tests put doubles in
// their place): a full path is its own one expansion and a short form has none; a RAM disk is
// named by the path up to and including its node, and given back through the RAM disk protocol.
#include <gtest/gtest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/RamDisk.h>
#include <TestSupport/LibraryTest.h>

#include <initializer_list>
#include <vector>

#include "../InternalBm.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes Node(UINT8 Type, UINT8 SubType, UINT16 Length, UINT8 Fill = 0) {
  Bytes B(Length, Fill);
  B[0] = Type;
  B[1] = SubType;
  B[2] = static_cast<UINT8>(Length);
  B[3] = static_cast<UINT8>(Length >> 8);
  return B;
}

Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  Bytes End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

EFI_DEVICE_PATH_PROTOCOL *Dp(Bytes &B) { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(B.data()); }

// A pool path's bytes, the path freed.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *P) {
  if (P == nullptr) return {};
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(P);
  Bytes Out(Raw, Raw + GetDevicePathSize(P));
  FreePoolBuffer(P);
  return Out;
}

const Bytes kRoot = Node(ACPI_DEVICE_PATH, ACPI_DP, 12, 0x11);
const Bytes kPci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0x22);
const Bytes kRamDisk = Node(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, 0x33);
const Bytes kFile = Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 8, 0x44);

class BmFullPathTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor}));
  }
};

TEST_F(BmFullPathTest, AFullPathIsItsOwnOneExpansion) {
  for (Bytes Full : {Path({kRoot, kPci, kFile}), Path({kPci, kFile})}) {
    EFI_DEVICE_PATH_PROTOCOL *First = BmExpandToFullPath(Dp(Full), nullptr);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(BmExpandToFullPath(Dp(Full), First), nullptr) << "one candidate only";
    EXPECT_EQ(Take(First), Full);
  }
  Bytes Short = Path({Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42), kFile});
  EXPECT_EQ(BmExpandToFullPath(Dp(Short), nullptr), nullptr) << "short forms are not expanded";
  EXPECT_EQ(BmExpandToFullPath(nullptr, nullptr), nullptr);
}

TEST_F(BmFullPathTest, ARamDiskIsNamedByThePathUpToItsNode) {
  Bytes OnRamDisk = Path({kRoot, kRamDisk, kFile});
  EXPECT_EQ(Take(BmRamDiskDevicePathPrefix(Dp(OnRamDisk))), Path({kRoot, kRamDisk}));
  Bytes Elsewhere = Path({kRoot, kPci, kFile});
  EXPECT_EQ(BmRamDiskDevicePathPrefix(Dp(Elsewhere)), nullptr);
  Bytes Damaged = Path({kRoot, Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4)});
  Damaged[kRoot.size() + 2] = 0;  // a node of length 0 cannot be stepped over
  EXPECT_EQ(BmRamDiskDevicePathPrefix(Dp(Damaged)), nullptr);
}

Bytes gUnregistered;

EFI_STATUS EFIAPI RecordUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(DevicePath);
  gUnregistered.assign(Raw, Raw + GetDevicePathSize(DevicePath));
  return EFI_SUCCESS;
}

TEST_F(BmFullPathTest, ARamDiskIsGivenBackThroughItsProtocol) {
  Bytes Disk = Path({kRoot, kRamDisk});
  gUnregistered.clear();
  BmRemoveRamDisk(Dp(Disk));  // no RAM disk protocol: nothing to do
  EXPECT_TRUE(gUnregistered.empty());
  EFI_RAM_DISK_PROTOCOL RamDisk = {nullptr, RecordUnregister};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiRamDiskProtocolGuid, EFI_NATIVE_INTERFACE, &RamDisk),
            EFI_SUCCESS);
  BmRemoveRamDisk(Dp(Disk));
  EXPECT_EQ(gUnregistered, Disk);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &gEfiRamDiskProtocolGuid, &RamDisk), EFI_SUCCESS);
}

}  // namespace
