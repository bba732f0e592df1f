// What a network driver or command needs from the handles it serves: service-binding children,
// the simple-network protocol below a service handle (media, MAC address, its text), VLAN ids
// and handles from device paths, the NIC handle behind a protocol, and a driver's default
// unload.
#include <Library/NetLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

// The service is opened with GET_PROTOCOL, which needs no matching close. ChildHandle is input as
// well as output: by the service-binding contract a NULL handle asks for a new one, while an
// existing handle gets the child protocol added, so the caller must set it before the call.
EFI_STATUS EFIAPI NetCreateServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                        EFI_HANDLE *ChildHandle) {
  ASSERT(ServiceBindingGuid != NULL && ChildHandle != NULL);
  EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, ServiceBindingGuid, reinterpret_cast<VOID **>(&Service), Image,
                                        Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->CreateChild(Service, ChildHandle);
}

// Controller and ServiceBindingGuid must be the ones the child was created with, since the child
// belongs to that service instance.
EFI_STATUS EFIAPI NetDestroyServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                         EFI_HANDLE ChildHandle) {
  ASSERT(ServiceBindingGuid != NULL);
  EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, ServiceBindingGuid, reinterpret_cast<VOID **>(&Service), Image,
                                        Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->DestroyChild(Service, ChildHandle);
}

// The handle itself is tried first, then its device path. LocateDevicePath picks the handle whose
// path is the longest leading match and carries the protocol, so a VLAN handle whose path is the
// NIC's path plus one node resolves to the NIC. Snp may be NULL if only the handle is wanted, and
// it is left unwritten when NULL is returned.
EFI_HANDLE EFIAPI NetGetSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = NULL;
  EFI_HANDLE SnpHandle = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ServiceHandle, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Found)))) {
    SnpHandle = ServiceHandle;
  } else {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(ServiceHandle);
    // LocateDevicePath advances the pointer it is given to the unmatched rest of the path.
    // DevicePath is a local copy of the pointer, so the path on the handle is not affected.
    if (DevicePath == NULL ||
        EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &DevicePath, &SnpHandle)) ||
        EFI_ERROR(gBS->HandleProtocol(SnpHandle, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Found)))) {
      return NULL;
    }
  }
  if (Snp != NULL) {
    *Snp = Found;
  }
  return SnpHandle;
}

// A link already reported as present is answered without touching the interface. Otherwise the
// interface is initialised again, by a route that depends on its state: an initialized one goes
// through a full restart with its filters saved, while a started or stopped one is initialised
// briefly and shut down again. MediaPresent is meaningful only when EFI_SUCCESS is returned.
EFI_STATUS EFIAPI NetDetectMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent) {
  ASSERT(MediaPresent != NULL);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = NULL;
  if (NetGetSnpHandle(ServiceHandle, &Snp) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 InterruptStatus;
  // With NULL for the transmit buffer, GetStatus does not take a recycled buffer out of the queue,
  // so the owner of the interface can still collect it.
  EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Snp->Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }

  // The state of the link is only refreshed by reinitialising the interface; put it back as it
  // was afterwards.
  UINT32 OldState = Snp->Mode->State;
  // The states are ordered stopped, started, initialized, so one comparison rejects a value beyond
  // the known ones before anything is restarted.
  if (OldState > EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }
  // An initialized interface is in use, and a restart loses its receive filters. The setting, the
  // mask and the multicast list are therefore read before Shutdown; the list needs a real copy
  // because the array in the mode data can be overwritten.
  if (OldState == EfiSimpleNetworkInitialized) {
    UINT32 FilterSetting = Snp->Mode->ReceiveFilterSetting;
    UINT32 FilterMask = Snp->Mode->ReceiveFilterMask;
    UINTN MCastCount = Snp->Mode->MCastFilterCount;
    if (MCastCount > MAX_MCAST_FILTER_CNT) {
      return EFI_DEVICE_ERROR;  // more than the mode can hold: the list cannot be saved
    }
    EFI_MAC_ADDRESS *MCastFilter = NULL;
    if (MCastCount != 0) {
      MCastFilter = static_cast<EFI_MAC_ADDRESS *>(
          AllocateCopyPool(MCastCount * sizeof(EFI_MAC_ADDRESS), Snp->Mode->MCastFilter));
      if (MCastFilter == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // Each step runs only if the one before it succeeded, so Status ends up as the first failure.
    // The saved list is released below on either outcome.
    Status = Snp->Shutdown(Snp);
    if (!EFI_ERROR(Status)) {
      Status = Snp->Stop(Snp);
    }
    if (!EFI_ERROR(Status)) {
      Status = Snp->Start(Snp);
    }
    if (!EFI_ERROR(Status)) {
      Status = Snp->Initialize(Snp, 0, 0);
    }
    if (!EFI_ERROR(Status)) {
      *MediaPresent = Snp->Mode->MediaPresent;
      // The old setting is enabled and the remaining supported bits are disabled: with mask 0x1F
      // and setting 0x05 the disable value is 0x1A. The multicast list is reset only if none was
      // saved; otherwise the saved addresses are loaded again.
      Status = Snp->ReceiveFilters(Snp, FilterSetting, FilterMask & ~FilterSetting, MCastCount == 0 ? TRUE : FALSE,
                                   MCastCount, MCastFilter);
    }
    if (MCastFilter != NULL) {
      FreePoolBuffer(MCastFilter);
    }
    return Status;
  }

  // Initialize needs a started interface. One that was already started skips this step and, for
  // the same reason, is not stopped at the end.
  if (OldState == EfiSimpleNetworkStopped) {
    Status = Snp->Start(Snp);
    if (EFI_ERROR(Status)) {
      Snp->Stop(Snp);
      return Status;
    }
  }
  Status = Snp->Initialize(Snp, 0, 0);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  *MediaPresent = Snp->Mode->MediaPresent;
  // Shutdown brings the interface back to started, and Stop follows only if it was stopped on
  // entry.
  Snp->Shutdown(Snp);
  if (OldState == EfiSimpleNetworkStopped) {
    Snp->Stop(Snp);
  }
  return EFI_SUCCESS;
}

// The address comes from the simple network's mode data if one is reachable, otherwise from a
// temporary managed-network child. In both cases the reported length is checked against the size
// of the Addr array before copying. AddressSize receives the number of bytes used and is not
// written on failure.
EFI_STATUS EFIAPI NetGetMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  ASSERT(MacAddress != NULL && AddressSize != NULL);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = NULL;
  if (NetGetSnpHandle(ServiceHandle, &Snp) != NULL) {
    if (Snp->Mode->HwAddressSize > sizeof(MacAddress->Addr)) {
      return EFI_DEVICE_ERROR;  // no hardware address is that long: do not copy past the record
    }
    *AddressSize = Snp->Mode->HwAddressSize;
    CopyMem(MacAddress->Addr, Snp->Mode->CurrentAddress.Addr, *AddressSize);
    return EFI_SUCCESS;
  }

  // No simple network reachable: ask a managed-network child of the service handle.
  EFI_SERVICE_BINDING_PROTOCOL *MnpSb = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ServiceHandle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&MnpSb));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Child = NULL;
  Status = MnpSb->CreateChild(MnpSb, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NULL;
  Status = gBS->HandleProtocol(Child, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Mnp));
  if (!EFI_ERROR(Status)) {
    EFI_SIMPLE_NETWORK_MODE *Mode = static_cast<EFI_SIMPLE_NETWORK_MODE *>(AllocateZeroedPool(sizeof(*Mode)));
    if (Mode == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // A newly created child has not been configured, so EFI_NOT_STARTED is the expected answer
      // here. The mode data is filled in even then, which is why that status is treated like
      // success in the checks below.
      Status = Mnp->GetModeData(Mnp, NULL, Mode);
      if ((!EFI_ERROR(Status) || Status == EFI_NOT_STARTED) && Mode->HwAddressSize > sizeof(MacAddress->Addr)) {
        Status = EFI_DEVICE_ERROR;
      } else if (!EFI_ERROR(Status) || Status == EFI_NOT_STARTED) {
        *AddressSize = Mode->HwAddressSize;
        CopyMem(MacAddress->Addr, Mode->CurrentAddress.Addr, *AddressSize);
        Status = EFI_SUCCESS;
      }
      FreePoolBuffer(Mode);
    }
  }
  // From here on both success and failure pass through this call, so the temporary child does not
  // outlive the function. The address has already been copied out.
  MnpSb->DestroyChild(MnpSb, Child);
  return Status;
}

namespace {
// Value must be below 16. Digits map directly and larger values continue from A: 11 gives 'A' + 11
// - 10, which is 'B'.
CHAR16 NetHexChar(UINTN Value) { return (CHAR16)(Value < 10 ? u'0' + Value : u'A' + Value - 10); }
}  // namespace

// The caller owns the returned string and releases it with FreePoolBuffer. Once the two handles
// have passed their check, MacString is set to NULL, so a later failure leaves no stale pointer. A
// six-byte address takes 18 characters of buffer, whether or not a VLAN suffix is written.
EFI_STATUS EFIAPI NetGetMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16 **MacString) {
  ASSERT(MacString != NULL);
  if (ServiceHandle == NULL || ImageHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MacString = NULL;
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetGetMacAddress(ServiceHandle, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Two digits per byte, "\" and four digits for a VLAN id, the terminator.
  CHAR16 *String = static_cast<CHAR16 *>(AllocateZeroedPool((Size * 2 + 1 + 4 + 1) * sizeof(CHAR16)));
  if (String == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Cursor = String;
  for (UINTN Index = 0; Index < Size; Index++) {
    *Cursor++ = NetHexChar(Mac.Addr[Index] >> 4);
    *Cursor++ = NetHexChar(Mac.Addr[Index] & 0xF);
  }
  UINT16 VlanId = NetGetVlanId(ServiceHandle);
  // Id 0 means no VLAN node was found, so no suffix is added. Otherwise four digits are written
  // from the top nibble down: 4094 is 0x0FFE and becomes "\0FFE".
  if (VlanId != 0) {
    *Cursor++ = u'\\';
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *Cursor++ = NetHexChar((VlanId >> Shift) & 0xF);
    }
  }
  *Cursor = u'\0';
  *MacString = String;
  return EFI_SUCCESS;
}

UINT16 EFIAPI NetGetVlanId(EFI_HANDLE ServiceHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(ServiceHandle);
  if (Node == NULL) {
    return 0;
  }
  for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // A node shorter than its own header must end the walk: with a length of 0 the next node would
    // be the same node again, and the loop would not finish.
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;  // a malformed path has no VLAN node worth trusting
    }
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
        DevicePathNodeLength(Node) >= sizeof(VLAN_DEVICE_PATH)) {
      // Device path nodes are packed byte by byte, so the id may sit at an odd address and is read
      // without assuming alignment.
      return ReadUnaligned16(&reinterpret_cast<VLAN_DEVICE_PATH *>(Node)->VlanId);
    }
  }
  return 0;
}

// The path a VLAN handle would have is built by appending a VLAN node to the controller's path,
// then the device path handles are searched for an identical one. NULL covers a missing path, a
// failed allocation and no match alike.
EFI_HANDLE EFIAPI NetGetVlanHandle(EFI_HANDLE ControllerHandle, UINT16 VlanId) {
  EFI_DEVICE_PATH_PROTOCOL *ParentPath = DevicePathFromHandle(ControllerHandle);
  if (ParentPath == NULL) {
    return NULL;
  }
  VLAN_DEVICE_PATH VlanNode;
  VlanNode.Header.Type = MESSAGING_DEVICE_PATH;
  VlanNode.Header.SubType = MSG_VLAN_DP;
  SetDevicePathNodeLength(&VlanNode.Header, sizeof(VlanNode));
  VlanNode.VlanId = VlanId;
  EFI_DEVICE_PATH_PROTOCOL *VlanPath = AppendDevicePathNode(ParentPath, &VlanNode.Header);
  if (VlanPath == NULL) {
    return NULL;
  }
  UINTN VlanPathSize = GetDevicePathSize(VlanPath);
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  EFI_HANDLE Found = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
      // Sizes are compared first, so CompareMem does not read past a shorter path, and a longer
      // path that merely begins with the VLAN path is not taken.
      if (Path != NULL && GetDevicePathSize(Path) == VlanPathSize && CompareMem(Path, VlanPath, VlanPathSize) == 0) {
        Found = Handles[Index];
      }
    }
    gBS->FreePool(Handles);
  }
  FreePoolBuffer(VlanPath);
  return Found;
}

EFI_HANDLE EFIAPI NetGetNicHandle(EFI_HANDLE Controller, EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, ProtocolGuid, &Entries, &Count))) {
    return NULL;
  }
  EFI_HANDLE Nic = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Of the agents that opened the protocol, only a driver opening it BY_DRIVER counts, and the
    // first such entry supplies the handle. Openings for a plain lookup are skipped, and NULL is
    // returned if no driver holds it.
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Nic = Entries[Index].ControllerHandle;
      break;
    }
  }
  gBS->FreePool(Entries);
  return Nic;
}

// The handle list is a snapshot of the whole database, used both to find the driver bindings of
// this image and as the set of controllers to disconnect. Several bindings may belong to one
// image, so the search goes on after a match.
EFI_STATUS EFIAPI NetDefaultUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDriverBindingProtocolGuid,
                                      reinterpret_cast<VOID **>(&DriverBinding))) ||
        DriverBinding->ImageHandle != ImageHandle) {
      continue;
    }
    // Stop the driver on every controller it manages, then take its protocols away.
    for (UINTN Controller = 0; Controller < Count; Controller++) {
      // Disconnecting has to come before the binding protocol is removed, because the boot service
      // finds the driver's Stop function through that protocol on the binding handle. A handle the
      // driver does not manage is simply unaffected.
      gBS->DisconnectController(Handles[Controller], DriverBinding->DriverBindingHandle, NULL);
    }
    // The handle is kept in a local because it is needed for the name protocols after the binding
    // is gone. Either name protocol may be absent, and removing the last protocol also deletes the
    // handle, so each lookup is allowed to fail.
    EFI_HANDLE BindingHandle = DriverBinding->DriverBindingHandle;
    gBS->UninstallProtocolInterface(BindingHandle, &gEfiDriverBindingProtocolGuid, DriverBinding);
    EFI_COMPONENT_NAME_PROTOCOL *ComponentName = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(BindingHandle, &gEfiComponentNameProtocolGuid,
                                       reinterpret_cast<VOID **>(&ComponentName)))) {
      gBS->UninstallProtocolInterface(BindingHandle, &gEfiComponentNameProtocolGuid, ComponentName);
    }
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2 = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(BindingHandle, &gEfiComponentName2ProtocolGuid,
                                       reinterpret_cast<VOID **>(&ComponentName2)))) {
      gBS->UninstallProtocolInterface(BindingHandle, &gEfiComponentName2ProtocolGuid, ComponentName2);
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
