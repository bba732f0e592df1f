// What driver-model drivers need around their own code: installing the driver binding with its
// component-name protocols, and telling whether a handle is a child of a controller.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// One InstallMultipleProtocolInterfaces call with the binding and whichever names are given, so
// that either all of them are installed or none.
EFI_STATUS EFIAPI InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                               EFI_HANDLE DriverBindingHandle,
                                               CONST EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                               CONST EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  ASSERT (DriverBinding != NULL);
  // Both handles are filled in before the install, so the binding is already complete when other
  // code can find it.
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  // The install call gets the address of the field inside the binding. If the caller passed a null
  // handle, the boot services create a new one and store it straight into DriverBindingHandle.
  EFI_HANDLE *Handle = &DriverBinding->DriverBindingHandle;
  EFI_STATUS Status;
  // The argument list is GUID and interface pairs ended by a null GUID. A missing name needs its
  // pair left out altogether, since a null interface would still install that protocol, hence one
  // call for each combination.
  if (ComponentName == NULL && ComponentName2 == NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gEfiDriverBindingProtocolGuid, DriverBinding, NULL);
  } else if (ComponentName2 == NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentNameProtocolGuid, ComponentName, NULL);
  } else if (ComponentName == NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentName2ProtocolGuid, ComponentName2, NULL);
  } else {
    Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                    &gEfiComponentNameProtocolGuid, ComponentName,
                                                    &gEfiComponentName2ProtocolGuid, ComponentName2, NULL);
  }
  // Stops debug builds on a failed install; where assertions are compiled out, the caller has to
  // check the returned status.
  ASSERT_EFI_ERROR (Status);
  return Status;
}

// Looks through the open records of ProtocolGuid on the controller for one made on behalf of
// ChildHandle. Success means a child; everything else, including a failed query, is
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI IsChildOfController(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                      EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  // The boot services allocate the entry array from pool and leave freeing it to this function.
  EFI_STATUS Status = gBS->OpenProtocolInformation(ControllerHandle, ProtocolGuid, &Entries, &Count);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }
  Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Both parts must hold: a record can name the same handle but come from another kind of open,
    // such as BY_DRIVER, which does not make it a child.
    if (Entries[Index].ControllerHandle == ChildHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
      // Leaves the loop rather than returning, so that the array is freed below.
      break;
    }
  }
  if (Entries != NULL) {
    FreePoolBuffer(Entries);
  }
  return Status;
}
