// Driver health: the reports of every driver-health driver about itself, its controllers and
// their children; and the repair before a boot: repairs, the configuration form set offered,
// controllers reconnected, a warm reset when one demands it. The repair passes are capped also
// where the setting leaves them unlimited, so a driver that never stops asking ends the loop.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>

// Health reports are gathered from the drivers into one pool array, acted on, and thrown away,
// because a repair or reconnect makes them out of date. BmRepairAllControllers drives this: an
// inner loop repairs and offers configuration until no report asks for either, then a fresh list
// decides on reconnects, which start the inner loop again. A demanded reset is only remembered on
// the way and carried out at the very end. EfiBootManagerGetDriverHealthInfo and
// EfiBootManagerFreeDriverHealthInfo must be paired, since the records own their message lists.
// The GUID names the form set that is offered for configuration.
EFI_GUID mBmDriverHealthConfigureFormSetGuid = DRIVER_HEALTH_CONFIGURE_FORMSET_GUID;

namespace {

// The build setting (0: unlimited) and the cap that holds when it is 0.
constexpr UINTN kBmMaxRepairCount = 0;
// Bounds both the repair passes within one run and the runs started by reconnects, so the worst
// case is 16 times 16, or 256, repair passes.
constexpr UINTN kBmRepairPassLimit = 16;

#if !QOR_RELEASE_OLDER
// The status names the debug list of the health instances shows.
constexpr CONST CHAR16 *kHealthStatusText[] = {u"Healthy",           u"Repair Required", u"Configuration Required",
                                               u"Failed",            u"Reconnect Required", u"Reboot Required"};

// The status is used directly as index, so the texts must follow the order of the enumeration.
// With six texts, a value of 6 or more gives Unknown, and so does a negative one, which the cast
// makes huge.
CONST CHAR16 *BmHealthStatusText(EFI_DRIVER_HEALTH_STATUS Status) {
  return (UINTN)Status < ARRAY_SIZE(kHealthStatusText) ? kHealthStatusText[Status] : u"Unknown";
}
#endif

// Appends a record; FALSE when pool ran out (the message list is then freed).
BOOLEAN BmAppendHealthInfo(BOOT_MANAGER_DRIVER_HEALTH_INFO **Info, UINTN *Count,
                           CONST BOOT_MANAGER_DRIVER_HEALTH_INFO *Record) {
  // The first call passes a NULL array of size 0, which makes this a plain allocation. On failure
  // the old array stays valid and Info and Count are left as they were, so the caller merely lacks
  // this record.
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Larger = (BOOT_MANAGER_DRIVER_HEALTH_INFO *)ReallocatePoolBuffer(
      *Count * sizeof(**Info), (*Count + 1) * sizeof(**Info), *Info);
  if (Larger == NULL) {
    if (Record->MessageList != NULL) {
      FreePoolBuffer(Record->MessageList);
    }
    return FALSE;
  }
  // The copy takes over the message list pointer; from here on EfiBootManagerFreeDriverHealthInfo
  // releases it.
  Larger[*Count] = *Record;
  *Info = Larger;
  (*Count)++;
  return TRUE;
}

// Progress callback handed to the driver's Repair call. The values are narrowed to 32 bits because
// the format uses %d.
EFI_STATUS EFIAPI BmRepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_INFO, "[BDS]RepairNotify: %d/%d\n", (INT32)Value, (INT32)Limit));
  ConsolePrint(u"[BDS]RepairNotify: %d/%d\n", (INT32)Value, (INT32)Limit);
  return EFI_SUCCESS;
}

VOID BmPrintDriverHealthMessages(CONST BOOT_MANAGER_DRIVER_HEALTH_INFO *Info) {
  // The message list ends at an entry whose HII handle is NULL. An empty list returns early, so no
  // controller line is printed without messages below it.
  if (Info->MessageList == NULL || Info->MessageList[0].HiiHandle == NULL) {
    return;
  }
  CHAR16 *Name = BmGetControllerName(Info->DriverHealthHandle, Info->ControllerHandle, Info->ChildHandle);
  DEBUG((DEBUG_INFO, "Controller: %s\n", Name));
  ConsolePrint(u"Controller: %s\n", Name);
  FreePoolBuffer(Name);
  for (UINTN Index = 0; Info->MessageList[Index].HiiHandle != NULL; Index++) {
    // With NULL as language the string comes in the best match for the platform language. It is a
    // pool copy that has to be freed here.
    CHAR16 *Message = HiiGetString(Info->MessageList[Index].HiiHandle, Info->MessageList[Index].StringId, NULL);
    if (Message != NULL) {
      DEBUG((DEBUG_INFO, "  %s\n", Message));
      ConsolePrint(u"  %s\n", Message);
      FreePoolBuffer(Message);
    }
  }
}

// Offers the configuration form set on each HII handle in turn until one shows it.
VOID BmSendConfigurationForm(EFI_FORM_BROWSER2_PROTOCOL *FormBrowser) {
  // NULL asks for the handles of all package lists; the returned array ends with a NULL handle and
  // belongs to the caller.
  EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
  if (Handles == NULL) {
    return;
  }
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // SendForm fails on a handle that lacks the form set, and the loop then tries the next. The
    // browser's action request is received but not acted on.
    if (!EFI_ERROR(FormBrowser->SendForm(FormBrowser, &Handles[Index], 1, &mBmDriverHealthConfigureFormSetGuid, 0,
                                         NULL, &Request))) {
      break;
    }
  }
  FreePoolBuffer(Handles);
}

}  // namespace

// Asks the driver's component name protocol first, then falls back to the device path as text, and
// last to an empty string. All three come from pool, so callers free the result the same way
// whichever was used.
CHAR16 *EFIAPI BmGetControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = NULL;
  BOOLEAN Iso639 = FALSE;
  if (EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid, (VOID **)&ComponentName))) {
    ComponentName = NULL;
    // The older protocol has the same layout, with ISO 639-2 codes.
    if (!EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid, (VOID **)&ComponentName))) {
      Iso639 = TRUE;
    } else {
      ComponentName = NULL;
    }
  }
  if (ComponentName != NULL) {
    CHAR8 *Wanted = NULL;
    UINTN Size = 0;
    // The two protocols use different code formats, so the variable and the default must match:
    // Lang with eng for the older one, PlatformLang with en-US for the newer.
    ReadGlobalVariableAlloc(Iso639 ? u"Lang" : u"PlatformLang", (VOID **)&Wanted, &Size);
    // NULL closes the argument list. A variable that could not be read is therefore replaced by an
    // empty string, as a NULL in its place would cut off the default language behind it.
    CHAR8 *Language = PickBestLanguage(ComponentName->SupportedLanguages, Iso639,
                                       Wanted != NULL ? Wanted : (CHAR8 *)"", Iso639 ? "eng" : "en-US", NULL);
    if (Wanted != NULL) {
      FreePoolBuffer(Wanted);
    }
    CHAR16 *Name = NULL;
    EFI_STATUS Status = Language == NULL ? EFI_UNSUPPORTED
                                         : ComponentName->GetControllerName(ComponentName, ControllerHandle,
                                                                            ChildHandle, Language, &Name);
    if (Language != NULL) {
      FreePoolBuffer(Language);
    }
    if (!EFI_ERROR(Status) && Name != NULL) {
      // The name returned by the driver remains the driver's property, so the caller gets a copy
      // it may free.
      return (CHAR16 *)AllocateCopyPool(StrSize(Name), Name);
    }
  }
  // The child is the more specific device and goes first. A record for the driver as a whole has
  // neither handle, which leaves no path and ends in the empty string.
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(ChildHandle != NULL ? ChildHandle : ControllerHandle);
  CHAR16 *Text = Path != NULL ? DevicePathToText(Path, FALSE, FALSE) : NULL;
  return Text != NULL ? Text : (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
}

// Returns a pool array with its length in Count, or NULL with 0 when nothing was reported. Healthy
// controllers and children are listed too, so callers must look at HealthStatus.
BOOT_MANAGER_DRIVER_HEALTH_INFO *EFIAPI EfiBootManagerGetDriverHealthInfo(UINTN *Count) {
  *Count = 0;
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, NULL, &DriverCount, &Drivers))) {
    return NULL;
  }
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = NULL;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  for (UINTN Driver = 0; Driver < DriverCount; Driver++) {
    EFI_DRIVER_HEALTH_PROTOCOL *Health = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Drivers[Driver], &gEfiDriverHealthProtocolGuid, (VOID **)&Health))) {
      continue;
    }
    // Fields not named here start as zero, so a record for the driver as a whole carries no
    // controller, child or message list.
    BOOT_MANAGER_DRIVER_HEALTH_INFO Record = {Health, Drivers[Driver]};
    // The driver as a whole first: unhealthy, it is one record and nothing else is asked.
    if (EFI_ERROR(Health->GetHealthStatus(Health, NULL, NULL, &Record.HealthStatus, NULL, NULL))) {
      continue;
    }
    if (Record.HealthStatus != EfiDriverHealthStatusHealthy) {
      BmAppendHealthInfo(&Info, Count, &Record);
      continue;
    }
    // The handle list is fetched once, for the first healthy driver, and reused for the others. If
    // that fails, the records gathered so far are still returned.
    if (Handles == NULL &&
        EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles))) {
      break;
    }
    for (UINTN Controller = 0; Controller < HandleCount; Controller++) {
      // The record is rebuilt before each query; otherwise a message list already owned by the
      // array could be stored a second time and freed twice.
      Record = {Health, Drivers[Driver], Handles[Controller]};
      if (EFI_ERROR(Health->GetHealthStatus(Health, Handles[Controller], NULL, &Record.HealthStatus,
                                            &Record.MessageList, &Record.HiiHandle))) {
        // A driver answers with an error for a handle it does not manage, which also saves the
        // child loop. With 200 handles and 3 managed controllers, that is 200 + 3 * 200 = 800
        // queries instead of over 40,000.
        continue;
      }
      BmAppendHealthInfo(&Info, Count, &Record);
      for (UINTN Child = 0; Child < HandleCount; Child++) {
        Record = {Health, Drivers[Driver], Handles[Controller], Handles[Child]};
        if (!EFI_ERROR(Health->GetHealthStatus(Health, Handles[Controller], Handles[Child], &Record.HealthStatus,
                                               &Record.MessageList, &Record.HiiHandle))) {
          BmAppendHealthInfo(&Info, Count, &Record);
        }
      }
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  FreePoolBuffer(Drivers);
  return Info;
}

// Count must be the value returned along with the array, since it bounds the walk over the message
// lists. NULL is accepted, so an empty result can be passed on unchecked.
EFI_STATUS EFIAPI EfiBootManagerFreeDriverHealthInfo(BOOT_MANAGER_DRIVER_HEALTH_INFO *DriverHealthInfo,
                                                     UINTN Count) {
  if (DriverHealthInfo == NULL) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (DriverHealthInfo[Index].MessageList != NULL) {
      FreePoolBuffer(DriverHealthInfo[Index].MessageList);
    }
  }
  return gBS->FreePool(DriverHealthInfo);
}

VOID EFIAPI BmRepairAllControllers(VOID) {
  // An all-zero form set GUID ends the method before any repair or reset, not just before the
  // configuration step.
  if (IsZeroGuid(&mBmDriverHealthConfigureFormSetGuid)) {
    return;
  }
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&FormBrowser))) {
    FormBrowser = NULL;  // no configuration forms can be shown: that step is skipped
  }
  // With the setting at 0 this gives 16; any other setting would be used as it is.
  CONST UINTN Limit = kBmMaxRepairCount != 0 ? kBmMaxRepairCount : kBmRepairPassLimit;
  // Declared outside the loops so that a demand seen in one run is still known after a reconnect
  // has started another.
  BOOLEAN RebootRequired = FALSE;
  // A reconnect starts the whole repair again, under the same cap.
  for (UINTN Run = 0; Run < Limit; Run++) {
    UINTN Pass = 0;
    BOOLEAN RepairDone;
    BOOLEAN ConfigurationRequired;
    do {
      RepairDone = FALSE;
      ConfigurationRequired = FALSE;
      UINTN Count = 0;
      // Statuses are read anew in each pass, because a repair may have changed them or brought up
      // a further demand.
      BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
      for (UINTN Index = 0; Index < Count; Index++) {
        if (Info[Index].HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
          ConfigurationRequired = TRUE;
        }
        if (Info[Index].HealthStatus == EfiDriverHealthStatusRepairRequired) {
          BmPrintDriverHealthMessages(&Info[Index]);
          EFI_STATUS Status = Info[Index].DriverHealth->Repair(Info[Index].DriverHealth, Info[Index].ControllerHandle,
                                                               Info[Index].ChildHandle, BmRepairNotify);
          // A repaired controller may now ask for configuration. Checking at once lets the form
          // appear in this pass; the query is skipped when the form is due anyway.
          if (!EFI_ERROR(Status) && !ConfigurationRequired) {
            EFI_DRIVER_HEALTH_STATUS Now = EfiDriverHealthStatusHealthy;
            Status = Info[Index].DriverHealth->GetHealthStatus(Info[Index].DriverHealth, Info[Index].ControllerHandle,
                                                               Info[Index].ChildHandle, &Now, NULL, NULL);
            if (!EFI_ERROR(Status) && Now == EfiDriverHealthStatusConfigurationRequired) {
              ConfigurationRequired = TRUE;
            }
          }
          // Set even when Repair failed, so a failing controller is tried again in the next pass
          // until the cap is reached.
          RepairDone = TRUE;
        }
      }
      if (ConfigurationRequired && FormBrowser != NULL) {
        BmSendConfigurationForm(FormBrowser);
      }
      EfiBootManagerFreeDriverHealthInfo(Info, Count);
      Pass++;
    } while ((RepairDone || ConfigurationRequired) && Pass < Limit);

    BOOLEAN ReconnectRequired = FALSE;
    UINTN Count = 0;
    // The inner loop freed its list, and its last pass may have repaired something, so reconnects
    // are decided on a new one.
    BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      BmPrintDriverHealthMessages(&Info[Index]);
      if (Info[Index].HealthStatus == EfiDriverHealthStatusReconnectRequired) {
        // A controller that cannot be disconnected cannot be restarted in place, so the demand is
        // turned into a reset.
        if (EFI_ERROR(gBS->DisconnectController(Info[Index].ControllerHandle, NULL, NULL))) {
          RebootRequired = TRUE;
        } else {
          gBS->ConnectController(Info[Index].ControllerHandle, NULL, NULL, TRUE);
          // Reconnected drivers start afresh and may report new demands, so another run follows.
          // If run 0 reconnects and run 1 does not, the loop ends after run 1.
          ReconnectRequired = TRUE;
        }
      }
      if (Info[Index].HealthStatus == EfiDriverHealthStatusRebootRequired) {
        RebootRequired = TRUE;
      }
    }
    EfiBootManagerFreeDriverHealthInfo(Info, Count);
    if (!ReconnectRequired) {
      break;
    }
  }

  // The final list is gathered only where debug code is enabled, and before the reset below, which
  // would otherwise keep it from being shown.
  DEBUG_CODE_BEGIN();
  UINTN Count = 0;
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = BmGetControllerName(Info[Index].DriverHealthHandle, Info[Index].ControllerHandle,
                                       Info[Index].ChildHandle);
    DEBUG((DEBUG_INFO, "%02d: %s - %s\n", (INT32)Index, Name, BmHealthStatusText(Info[Index].HealthStatus)));
    FreePoolBuffer(Name);
  }
  EfiBootManagerFreeDriverHealthInfo(Info, Count);
  DEBUG_CODE_END();

  // The reset waits until repairs and reconnects of all controllers are through, so one reset
  // serves every demand. ResetSystem does not return.
  if (RebootRequired) {
    DEBUG((DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, NULL);
  }
}
