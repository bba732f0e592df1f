// A testbed machine with the table, device-path, HOB and status-code libraries constructed on
// it, for the native tests of the boot manager's load-option functions; helpers for variables
// and paths. The tests link the whole library: no part of it is replaced.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include "InternalBm.h"

#include <string>
#include <vector>

EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace bmtest {

using Bytes = std::vector<UINT8>;

class BmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Tests that need more of the machine add it here.
  virtual void Configure(testbed::MachineConfig &Config) {}

 public:

  // Variables of the global GUID.
  static void SetGlobal(const std::u16string &Name, const Bytes &Data,
                        UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS);
  static bool GetGlobal(const std::u16string &Name, Bytes &Data, UINT32 *Attributes = nullptr);
  static bool Exists(const std::u16string &Name) {
    Bytes Ignored;
    return GetGlobal(Name, Ignored);
  }
  static void SetOrder(const std::u16string &Name, const std::vector<UINT16> &Numbers);
  static std::vector<UINT16> Order(const std::u16string &Name);

  // A new pool path from text (the caller frees it) and a path's bytes.
  static EFI_DEVICE_PATH_PROTOCOL *Path(const std::u16string &Text);
  static Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);
  // The variable form of a load option, built by hand.
  static Bytes LoadOptionBytes(UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath,
                               const Bytes &OptionalData = {});

  // Pool buffers handed out by the boot services and not given back.
  static size_t LivePool();
};

}  // namespace bmtest
