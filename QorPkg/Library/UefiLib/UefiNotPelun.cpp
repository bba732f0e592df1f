// Events in the legacy-boot and ready-to-boot groups, which exist from UEFI 2.0 on.
#include <Uefi.h>
#include <Guid/EventGroup.h>
#include <Guid/EventLegacyBios.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Creates events that belong to the legacy-boot or ready-to-boot group and signals the
// ready-to-boot group. Both creating functions check the system table revision first, because
// CreateEventEx is part of the boot services only from UEFI 2.0 on. They put EmptyEventNotify in
// place of a null notify function, since an event of type EVT_NOTIFY_SIGNAL must have one.
// SignalReadyToBoot goes through the default variant to get an event of its own to signal.
VOID EFIAPI EmptyEventNotify(EFI_EVENT Event, VOID *Context) {}

EFI_STATUS EFIAPI CreateLegacyBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *Event) {
  ASSERT (Event != NULL);
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    DEBUG ((DEBUG_ERROR, "EFI1.1 can't support LegacyBootEvent!"));
    // Stops debug builds here; with assertions off, the caller gets EFI_UNSUPPORTED and Event is
    // not written.
    ASSERT (FALSE);
    return EFI_UNSUPPORTED;
  }
  // The caller owns the new event and closes it when notifications are no longer wanted.
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction != NULL ? NotifyFunction : EmptyEventNotify,
                            NotifyContext, &gEfiEventLegacyBootGuid, Event);
}

EFI_STATUS EFIAPI CreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                         EFI_EVENT *Event) {
  ASSERT (Event != NULL);
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    DEBUG ((DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!"));
    ASSERT (FALSE);
    return EFI_UNSUPPORTED;
  }
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction != NULL ? NotifyFunction : EmptyEventNotify,
                            NotifyContext, &gEfiEventReadyToBootGuid, Event);
}

EFI_STATUS EFIAPI CreateReadyToBootEventDefault(EFI_EVENT *Event) {
  // The null function becomes EmptyEventNotify, so the event does nothing itself but can signal
  // the group.
  return CreateReadyToBootEvent(TPL_CALLBACK, NULL, NULL, Event);
}

// Signalling one member of the group runs the notify functions of every member.
VOID EFIAPI SignalReadyToBoot(VOID) {
  EFI_EVENT ReadyToBootEvent = NULL;
  EFI_STATUS Status = CreateReadyToBootEventDefault(&ReadyToBootEvent);
  // If the event cannot be created, the group is not signalled and the caller is not told.
  if (!EFI_ERROR (Status)) {
    gBS->SignalEvent(ReadyToBootEvent);
    // The event was needed just for this signal; closing it keeps repeated calls from piling up
    // group members.
    gBS->CloseEvent(ReadyToBootEvent);
  }
}
