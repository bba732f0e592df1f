// Test image: a driver-health driver for repairdesk's image test, over controllers of its own
// (each on a handle with the path VenHw(5E8B2A47-...,N)) managed through its driver binding.
// Their reports follow a table, one of every state:
//   0 "Healthy Controller"     healthy; its child "Healthy Child" (a handle of its own) too
//   1 "Repair Controller"      repair required, two messages, until Repair ran (which reports
//                              progress 1/2 and 2/2), then healthy
//   2 "Configure Controller"   configuration required, one message, the form set of the
//                              driver-health class in the driver's package list
//   3 "Failed Controller"      failed, one message
//   4 "Reconnect Controller"   reconnect required until started a second time, then healthy
//   5 "Stuck Controller"       reconnect required; its Stop fails, so it cannot be disconnected
//   6 "Reboot Controller"      reboot required, always
// The messages are strings of the driver's own package list (which also holds the form set, on
// a handle of its own with the path VenHw(7C2E4B19-...)). The driver as a whole answers healthy.
// Names: component name 2 ("en") by default; with the load option "iso639" component name
// ("eng") alone; with "nameless" neither, and the driver health goes on a handle of its own with
// the path VenHw(5E8B2A47-...,FF), so the manager names the driver and the controllers by their
// paths.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/LoadedImage.h>

#include "HealthTestDriverForms.h"
#include "HealthTestDriverStrings.h"

namespace {

EFI_HANDLE mImage;
EFI_HII_HANDLE mHii;

enum ControllerKind { kHealthy, kRepair, kConfigure, kFailed, kReconnect, kStuck, kReboot };

struct QOR_PACKED ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Index;
  EFI_DEVICE_PATH_PROTOCOL End;
};

struct QOR_PACKED FormPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

struct Controller {
  const CHAR16 *Name;
  ControllerKind Kind;
  ControllerPath Path;
  EFI_HANDLE Handle;
  BOOLEAN Repaired;
  UINTN Starts;
};

constexpr EFI_GUID kControllerVendor = {0x5E8B2A47, 0x1C3D, 0x4E5F, {0x86, 0x97, 0xA8, 0xB9, 0xCA, 0xDB, 0xEC, 0x01}};

constexpr ControllerPath PathOf(UINT8 Index) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH) + 1, 0}}, kControllerVendor},
          Index,
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
}

Controller mControllers[] = {
    {u"Healthy Controller", kHealthy, PathOf(0), nullptr, FALSE, 0},
    {u"Repair Controller", kRepair, PathOf(1), nullptr, FALSE, 0},
    {u"Configure Controller", kConfigure, PathOf(2), nullptr, FALSE, 0},
    {u"Failed Controller", kFailed, PathOf(3), nullptr, FALSE, 0},
    {u"Reconnect Controller", kReconnect, PathOf(4), nullptr, FALSE, 0},
    {u"Stuck Controller", kStuck, PathOf(5), nullptr, FALSE, 0},
    {u"Reboot Controller", kReboot, PathOf(6), nullptr, FALSE, 0},
};
ControllerPath mChildPath = PathOf(0x10);
EFI_HANDLE mChild;
ControllerPath mHealthPath = PathOf(0xFF);

FormPath mFormPath = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, HEALTH_TEST_CONFIGURE},
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
EFI_HANDLE mFormHandle;

Controller *Find(EFI_HANDLE Handle) {
  for (Controller &C : mControllers) {
    if (Handle != nullptr && C.Handle == Handle) {
      return &C;
    }
  }
  return nullptr;
}

// A message list of the given strings (the caller frees it), ended by a NULL HII handle.
EFI_DRIVER_HEALTH_HII_MESSAGE *Messages(EFI_STRING_ID First, EFI_STRING_ID Second) {
  auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(AllocateZeroedPool(3 * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
  if (List != nullptr) {
    List[0] = {mHii, First, 1};
    if (Second != 0) {
      List[1] = {mHii, Second, 2};
    }
  }
  return List;
}

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle) {
  if (HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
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
  if (C == nullptr || (ChildHandle != nullptr && (C->Kind != kHealthy || ChildHandle != mChild))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STRING_ID First = 0, Second = 0;
  switch (C->Kind) {
    case kHealthy:
      *HealthStatus = EfiDriverHealthStatusHealthy;
      break;
    case kRepair:
      *HealthStatus = C->Repaired ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusRepairRequired;
      if (!C->Repaired) {
        First = STR_MESSAGE_CHECKSUM;
        Second = STR_MESSAGE_REWRITE;
      }
      break;
    case kConfigure:
      *HealthStatus = EfiDriverHealthStatusConfigurationRequired;
      First = STR_MESSAGE_SETTINGS;
      if (FormHiiHandle != nullptr) {
        *FormHiiHandle = mHii;
      }
      break;
    case kFailed:
      *HealthStatus = EfiDriverHealthStatusFailed;
      First = STR_MESSAGE_SILENT;
      break;
    case kReconnect:
      *HealthStatus = C->Starts >= 2 ? EfiDriverHealthStatusHealthy : EfiDriverHealthStatusReconnectRequired;
      break;
    case kStuck:
      *HealthStatus = EfiDriverHealthStatusReconnectRequired;
      break;
    case kReboot:
      *HealthStatus = EfiDriverHealthStatusRebootRequired;
      break;
  }
  if (First != 0 && MessageList != nullptr) {
    *MessageList = Messages(First, Second);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || C->Kind != kRepair || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Step = 1; Step <= 2 && RepairNotify != nullptr; Step++) {
    RepairNotify(Step, 2);
  }
  C->Repaired = TRUE;
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth = {GetHealthStatus, Repair};

// The name of the controller or child, or of the driver when ControllerHandle is NULL.
EFI_STATUS NameOf(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CONST CHAR8 *Language,
                  CONST CHAR8 *Supported, CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (AsciiStrCompare(Language, Supported) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (ControllerHandle == nullptr) {
    *Name = const_cast<CHAR16 *>(u"Health Test Driver");
    return EFI_SUCCESS;
  }
  Controller *C = Find(ControllerHandle);
  if (C == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (ChildHandle != nullptr) {
    if (C->Kind != kHealthy || ChildHandle != mChild) {
      return EFI_UNSUPPORTED;
    }
    *Name = const_cast<CHAR16 *>(u"Healthy Child");
    return EFI_SUCCESS;
  }
  *Name = const_cast<CHAR16 *>(C->Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  return NameOf(nullptr, nullptr, Language, "en", DriverName);
}
EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName) {
  return ControllerHandle == nullptr ? EFI_INVALID_PARAMETER
                                     : NameOf(ControllerHandle, ChildHandle, Language, "en", ControllerName);
}
EFI_STATUS EFIAPI GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  return NameOf(nullptr, nullptr, Language, "eng", DriverName);
}
EFI_STATUS EFIAPI GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName) {
  return ControllerHandle == nullptr ? EFI_INVALID_PARAMETER
                                     : NameOf(ControllerHandle, ChildHandle, Language, "eng", ControllerName);
}

EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName2, GetControllerName2, const_cast<CHAR8 *>("en")};
EFI_COMPONENT_NAME_PROTOCOL mComponentName = {GetDriverName1, GetControllerName1, const_cast<CHAR8 *>("eng")};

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
  EFI_STATUS Status = gBS->OpenProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, &Path, mImage, ControllerHandle,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->Starts++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  Controller *C = Find(ControllerHandle);
  if (C == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (C->Kind == kStuck) {
    return EFI_DEVICE_ERROR;
  }
  return gBS->CloseProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, mImage, ControllerHandle);
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

BOOLEAN HasOption(EFI_HANDLE ImageHandle, CONST CHAR16 *Option) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == nullptr || Loaded->LoadOptionsSize < sizeof(CHAR16)) {
    return FALSE;
  }
  // The options are a terminated UCS-2 text ("RepairdeskHealthDriver.efi nameless").
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Loaded->LoadOptions);
  if (Text[Loaded->LoadOptionsSize / sizeof(CHAR16) - 1] != 0) {
    return FALSE;
  }
  return StrStr(Text, Option) != nullptr;
}

}  // namespace

EFI_STATUS EFIAPI HealthTestDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImage = ImageHandle;
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&mFormHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mFormPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mHii = HiiAddPackageList(&HEALTH_TEST_CONFIGURE, mFormHandle, HealthTestDriverForms, HealthTestDriverStrings, nullptr);
  if (mHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (Controller &C : mControllers) {
    Status = gBS->InstallProtocolInterface(&C.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &C.Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (C.Kind == kHealthy &&
        EFI_ERROR(Status = gBS->InstallProtocolInterface(&mChild, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                         &mChildPath))) {
      return Status;
    }
  }
  Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &mBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HasOption(ImageHandle, u"nameless")) {
    EFI_HANDLE HealthHandle = nullptr;
    Status = gBS->InstallMultipleProtocolInterfaces(&HealthHandle, &gEfiDevicePathProtocolGuid, &mHealthPath,
                                                    &gEfiDriverHealthProtocolGuid, &mHealth, nullptr);
  } else {
    Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE, &mHealth);
  }
  if (!EFI_ERROR(Status) && HasOption(ImageHandle, u"iso639")) {
    Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &mComponentName);
  } else if (!EFI_ERROR(Status) && !HasOption(ImageHandle, u"nameless")) {
    Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &mComponentName2);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (Controller &C : mControllers) {
    gBS->ConnectController(C.Handle, nullptr, nullptr, FALSE);
  }
  return EFI_SUCCESS;
}
