// Test image: a driver-health driver over four controllers of its own, each on a handle with the
// path VenHw(8D3C5E71-...,N) and managed through its driver binding, with component name 2 ("en")
// naming the driver and the controllers. Their states follow a table:
//   0 "Health Probe Repaired Controller"      repair required until repaired, then healthy
//   1 "Health Probe Configured Controller"    configuration required for its first 3 status
//                                             queries, then healthy; its answers name the
//                                             driver's package list, whose form set
//                                             4296D9F4-F6FC-4DDE-8685-8CE2D79D90F0 (one form,
//                                             "Health Probe Configuration") the boot manager
//                                             shows each time
//   2 "Health Probe Reconnected Controller"   reconnect required until it has been started a
//                                             second time (one disconnect and connect), then
//                                             healthy
//   3 "Health Probe Rebooting Controller"     reboot required, always
// The driver as a whole answers healthy, so that each controller is asked; children are unknown.
#include <Uefi.h>

#include <Library/HiiLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverHealth.h>

#include "DriverHealthProbeForms.h"
#include "DriverHealthProbeStrings.h"

namespace {

// Firmware reaches this driver through three protocol tables whose functions share these globals
// and the controller table. The entry point fills them before publishing the tables, then connects
// the controllers so that Start runs on each. Find maps a handle to its row, and StatusOf turns
// the row's state, moved on by Start, Repair and the queries themselves, into an answer.
EFI_BOOT_SERVICES *mBs;
EFI_HANDLE mImage;
EFI_HII_HANDLE mHii;  // the configuration form's package list

// The package list's own GUID: the driver's file name.
constexpr EFI_GUID kPackageListGuid = {0x6F2A9C14, 0x5E3B, 0x4D87, {0xA0, 0xC6, 0x91, 0xB7, 0xE2, 0x4D, 0x3F, 0x58}};

constexpr UINTN kConfigurationTimes = 3;

enum ControllerKind { kRepaired, kConfigured, kReconnected, kRebooting };

// Packed so that the nodes lie end to end, since code walking a path steps by each node's length.
// The vendor node is 20 bytes plus the Index byte, 21 in all, so End must begin at offset 21.
struct QOR_PACKED ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Index;
  EFI_DEVICE_PATH_PROTOCOL End;
};

struct Controller {
  const CHAR16 *Name;
  ControllerKind Kind;
  ControllerPath Path;
  EFI_HANDLE Handle;
  BOOLEAN Repaired;
  UINTN ConfigurationQueries;
  // Successful starts since load. Stop leaves it alone, or a reconnect could not bring it to 2.
  UINTN Starts;
};

constexpr ControllerPath PathOf(UINT8 Index) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH) + 1, 0}},
           {0x8D3C5E71, 0x2B4A, 0x4F60, {0xA1, 0x9E, 0x37, 0xC2, 0x5D, 0x08, 0xB4, 0x6F}}},
          Index,
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
}

Controller mControllers[] = {
    {u"Health Probe Repaired Controller", kRepaired, PathOf(0), nullptr, FALSE, 0, 0},
    {u"Health Probe Configured Controller", kConfigured, PathOf(1), nullptr, FALSE, 0, 0},
    {u"Health Probe Reconnected Controller", kReconnected, PathOf(2), nullptr, FALSE, 0, 0},
    {u"Health Probe Rebooting Controller", kRebooting, PathOf(3), nullptr, FALSE, 0, 0},
};

// The null test matters while handles are still being created: without it a null handle would
// match the first row not yet installed.
Controller *Find(EFI_HANDLE Handle) {
  for (Controller &C : mControllers) {
    if (Handle != nullptr && C.Handle == Handle) {
      return &C;
    }
  }
  return nullptr;
}

// Asking can change the answer, so call it once per query. For the configured controller the count
// goes 0, 1, 2 with configuration required each time; the fourth call finds 3 and answers healthy.
EFI_DRIVER_HEALTH_STATUS StatusOf(Controller &C) {
  switch (C.Kind) {
    case kRepaired:
      return C.Repaired ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusRepairRequired;
    case kConfigured:
      if (C.ConfigurationQueries < kConfigurationTimes) {
        C.ConfigurationQueries++;
        return EfiDriverHealthStatusConfigurationRequired;
      }
      return EfiDriverHealthStatusHealthy;
    case kReconnected:
      // The entry point's own connect makes Starts 1, which still asks for a reconnect; the next
      // successful Start makes it 2.
      return C.Starts >= 2 ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusReconnectRequired;
    default:
      return EfiDriverHealthStatusRebootRequired;
  }
}

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle) {
  if (HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both optional outputs are cleared before any later return, so even EFI_UNSUPPORTED leaves no
  // stale message list or form handle.
  if (MessageList != nullptr) {
    *MessageList = nullptr;
  }
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = nullptr;
  }
  if (ControllerHandle == nullptr) {
    *HealthStatus = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  }
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  *HealthStatus = StatusOf(*C);
  // StatusOf has already counted this query, so a caller that passes no FormHiiHandle still uses
  // up one of the three.
  if (*HealthStatus == EfiDriverHealthStatusConfigurationRequired && FormHiiHandle != nullptr) {
    *FormHiiHandle = mHii;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Reports step 1 of 1, complete in a single call. Repaired is set only afterwards, so a status
  // query from inside the callback still sees the old state.
  if (RepairNotify != nullptr) {
    RepairNotify(1, 1);
  }
  C->Repaired = TRUE;
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth = {GetHealthStatus, Repair};

// An exact match. The comparison stops at the first difference, so "e" is not read past its
// terminator, and "en-US" is refused because its third character is not the terminator.
BOOLEAN IsEnglish(CONST CHAR8 *Language) {
  return Language != nullptr && Language[0] == 'e' && Language[1] == 'n' && Language[2] == 0;
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  if (DriverName == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsEnglish(Language)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = const_cast<CHAR16 *>(u"Driver Health Probe");
  return EFI_SUCCESS;
}

// A null controller is a bad parameter, an unknown one merely unsupported. The name returned is a
// literal, which callers must not free or change.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName) {
  if (ControllerHandle == nullptr || Language == nullptr || ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || ChildHandle != nullptr || !IsEnglish(Language)) {
    return EFI_UNSUPPORTED;
  }
  *ControllerName = const_cast<CHAR16 *>(C->Name);
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName, GetControllerName, const_cast<CHAR8 *>("en")};

// Looks at the handle only, so a controller already started still gets success; OpenProtocol in
// Start then refuses the second start.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return Find(ControllerHandle) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  Controller *C = Find(ControllerHandle);
  if (C == nullptr) {
    return EFI_UNSUPPORTED;
  }
  VOID *Path = nullptr;
  // Opening by driver records this image as the controller's manager, which is how
  // DisconnectController later finds the Stop to call. A failed open returns before the count, so
  // Starts holds real starts only.
  EFI_STATUS Status = mBs->OpenProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, &Path, mImage, ControllerHandle,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->Starts++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  if (Find(ControllerHandle) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Agent and controller must be the pair Start opened with, or the open stays on record and the
  // next Start fails.
  return mBs->CloseProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, mImage, ControllerHandle);
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

}  // namespace

EFI_STATUS EFIAPI DriverHealthProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mImage = ImageHandle;
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  // Created before the health protocol is published, so that GetHealthStatus has a form handle to
  // give with a configuration request.
  mHii = HiiAddPackageList(&kPackageListGuid, ImageHandle, DriverHealthProbeForms, DriverHealthProbeStrings, nullptr);
  if (mHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Each Handle is null at this point, so the call makes a new handle and stores it. This must
  // precede the connects, because Supported recognises controllers by these handles.
  for (Controller &C : mControllers) {
    EFI_STATUS Status =
        mBs->InstallProtocolInterface(&C.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &C.Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = mBs->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding,
                                                             &gEfiDriverHealthProtocolGuid, &mHealth,
                                                             &gEfiComponentName2ProtocolGuid, &mComponentName2, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (Controller &C : mControllers) {
    mBs->ConnectController(C.Handle, nullptr, nullptr, FALSE);
  }
  return EFI_SUCCESS;
}
