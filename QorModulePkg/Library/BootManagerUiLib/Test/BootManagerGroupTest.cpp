// Grouping the legacy options of "BootOrder" on a testbed machine's variables: every legacy
// option behind the first of its device type's group, the others in place, "BootOrder" written
// back each time; an unreadable option staying where it is, an odd trailing byte kept; the
// group of each BBS device type, and paths that hold no type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryTest.h>

#include "BootManagerInternal.h"

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A BBS node of DeviceType (NodeLength below 6 cuts it before the type) and the end node.
std::vector<UINT8> BbsPath(UINT16 DeviceType, UINT16 NodeLength = 9) {
  std::vector<UINT8> Path = {BBS_DEVICE_PATH, BBS_BBS_DP, static_cast<UINT8>(NodeLength), 0,
                             static_cast<UINT8>(DeviceType), static_cast<UINT8>(DeviceType >> 8), 0, 0, 0};
  Path.resize(NodeLength);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A firmware-volume file path (a UEFI option).
std::vector<UINT8> UefiPath() {
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0};
  Path.resize(20, 0x11);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

class BootManagerGroupTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor}));
  }

  static void WriteOption(UINT16 Number, const std::vector<UINT8> &Path) {
    BOOT_MANAGER_LOAD_OPTION Option = {};
    ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, Number, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                           const_cast<CHAR16 *>(u"Option"),
                                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path.data())),
                                           nullptr, 0),
              EFI_SUCCESS);
    EXPECT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    EfiBootManagerFreeLoadOption(&Option);
  }

  static void WriteOrder(const std::string &Bytes) {
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid, kAttributes, Bytes.size(),
                               const_cast<char *>(Bytes.data())),
              EFI_SUCCESS);
  }

  static std::string Order(const std::vector<UINT16> &Numbers) {
    return std::string(reinterpret_cast<const char *>(Numbers.data()), Numbers.size() * 2);
  }

  // "BootOrder" as it is, and its attributes.
  static std::string ReadOrder(UINT32 *Attributes = nullptr) {
    std::string Bytes(64, '\0');
    UINTN Size = Bytes.size();
    UINT32 Got = 0;
    if (gRT->GetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid, &Got, &Size, Bytes.data()) !=
        EFI_SUCCESS) {
      return "<none>";
    }
    if (Attributes != nullptr) *Attributes = Got;
    Bytes.resize(Size);
    return Bytes;
  }
};

// 0001 (legacy hard drive), 0002 (UEFI), 0003 (legacy hard drive), 0004 (legacy CD) become
// 0001, 0003, 0002, 0004; a longer order with three groups; orders without legacy options and
// with a number whose option is missing stay as they are and are written back.
TEST_F(BootManagerGroupTest, GathersEachDeviceType) {
  WriteOption(1, BbsPath(2));
  WriteOption(2, UefiPath());
  WriteOption(3, BbsPath(2));
  WriteOption(4, BbsPath(3));
  WriteOption(5, BbsPath(0x80));
  WriteOption(6, BbsPath(3));
  WriteOption(7, BbsPath(0x82));  // low four bits 2: the hard-drive group
  WriteOption(8, BbsPath(0xFF));
  struct Case {
    std::vector<UINT16> Before;
    std::vector<UINT16> After;
  } Cases[] = {
      {{1, 2, 3, 4}, {1, 3, 2, 4}},
      {{5, 1, 2, 4, 3, 5, 6, 7, 8}, {5, 5, 1, 3, 7, 2, 4, 6, 8}},
      {{4, 2, 2, 6}, {4, 6, 2, 2}},
      {{2, 2}, {2, 2}},
      {{1, 0x0777, 3}, {1, 3, 0x0777}},  // 0777 cannot be read: it stays, 3 moves before it
      {{0x0777, 2, 1}, {0x0777, 2, 1}},
  };
  for (const Case &C : Cases) {
    WriteOrder(Order(C.Before));
    BootManagerGroupLegacyOptions();
    UINT32 Attributes = 0;
    EXPECT_EQ(ReadOrder(&Attributes), Order(C.After)) << "order of " << C.Before.size();
    EXPECT_EQ(Attributes, kAttributes);
  }
}

// An odd-sized "BootOrder" groups its whole entries and keeps the trailing byte; no "BootOrder",
// nothing written.
TEST_F(BootManagerGroupTest, OddSizeAndNoOrder) {
  WriteOption(1, BbsPath(2));
  WriteOption(2, UefiPath());
  WriteOption(3, BbsPath(2));
  BootManagerGroupLegacyOptions();
  EXPECT_EQ(ReadOrder(), "<none>");
  WriteOrder(Order({1, 2, 3}) + "\x03");
  BootManagerGroupLegacyOptions();
  EXPECT_EQ(ReadOrder(), Order({1, 3, 2}) + "\x03");
}

// The group of each device type, and the type read only from a BBS node that holds it.
TEST_F(BootManagerGroupTest, DeviceTypes) {
  struct Case {
    UINT16 Type;
    UINTN Group;
  } Cases[] = {{0, 0}, {1, 1}, {6, 6}, {7, 7}, {0x80, 0}, {0x85, 5}, {0xFF, 7}, {0x000F, 7}};
  for (const Case &C : Cases) EXPECT_EQ(BootManagerDeviceTypeIndex(C.Type), C.Group) << C.Type;
  UINT16 Type = 0;
  std::vector<UINT8> Full = BbsPath(0x80);
  EXPECT_TRUE(BootManagerLegacyDeviceType(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), &Type));
  EXPECT_EQ(Type, 0x80);
  std::vector<UINT8> TypeOnly = BbsPath(0x1234, 6);
  EXPECT_TRUE(BootManagerLegacyDeviceType(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(TypeOnly.data()), &Type));
  EXPECT_EQ(Type, 0x1234);
  std::vector<UINT8> Cut = BbsPath(0x80, 5);
  EXPECT_FALSE(BootManagerLegacyDeviceType(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Cut.data()), &Type));
  std::vector<UINT8> Uefi = UefiPath();
  EXPECT_FALSE(BootManagerLegacyDeviceType(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Uefi.data()), &Type));
}

}  // namespace
