// What the device drivers with one child share: the PCI class test, the child's device path and
// installing and removing the child with its protocols (the PCI I/O opened BY_CHILD_CONTROLLER).
#include <cstring>

#include "DriversInternal.h"

namespace testbed::drivers {

// Manages the single child handle of a driver bound to a PCI controller. The class test opens the
// PCI I/O only for a moment; a start builds the child's path, installs path and protocols on a new
// handle and records the child as a user of the controller's PCI I/O. Stopping runs in two rounds,
// first the child and then the controller. ChildDevice carries the state between them: a null
// Handle means no child, a null Controller means not started.
EFI_STATUS SupportedOnPciClass(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINT16 Class) {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo), This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Matches = (PciClassCode(PciIo) >> 8) == Class;
  CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
  return Matches ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_DEVICE_PATH_PROTOCOL *ChildPath(EFI_HANDLE Controller, const void *Node, size_t NodeSize) {
  PathBytes Path = HandlePath(Controller);
  if (Path.empty()) {
    return nullptr;
  }
  // Drops the end node so that the child's node can follow the parent's last one; a new end node
  // closes the path.
  Path.resize(Path.size() - END_DEVICE_PATH_LENGTH);
  const auto *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end(), Bytes, Bytes + NodeSize);
  PathBytes End = EndPath();
  Path.insert(Path.end(), End.begin(), End.end());
  return KeepPath(Path);
}

EFI_STATUS AddChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, ChildDevice &Child) {
  // A null handle makes the first installation create a new one.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      BootServices()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Child.Path);
  for (size_t Index = 0; !EFI_ERROR(Status) && Index < Child.Protocols.size(); Index++) {
    Status = BootServices()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Child.Protocols[Index].first),
                                                      EFI_NATIVE_INTERFACE, Child.Protocols[Index].second);
  }
  if (EFI_ERROR(Status)) {
    if (Handle != nullptr) {
      // RemoveChildDevice does nothing while Handle is null, so it is set before the cleanup.
      // Protocols that were not installed yet answer EFI_NOT_FOUND there, which is tolerated.
      Child.Handle = Handle;
      RemoveChildDevice(This, Child);
    }
    return Status;
  }
  Child.Handle = Handle;
  return OpenByChild(Child.Controller, gEfiPciIoProtocolGuid, Handle, This);
}

// Expects the caller to hold the PCI I/O open for This already; when adding the child fails, that
// open is closed here.
EFI_STATUS StartOnlyChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, ChildDevice &Child,
                          const void *Node, size_t NodeSize) {
  Child.Controller = Controller;
  Child.Path = ChildPath(Controller, Node, NodeSize);
  EFI_STATUS Status = AddChildDevice(This, Child);
  if (EFI_ERROR(Status)) {
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    Child.Controller = nullptr;
  }
  return Status;
}

const CHAR16 *OnlyChildName(const ChildDevice &Device, EFI_HANDLE Controller, EFI_HANDLE Child,
                            const CHAR16 *ControllerName, const CHAR16 *ChildName) {
  // The null test is needed because an idle device has a null Controller, which a null argument
  // would match.
  if (Controller != Device.Controller || Controller == nullptr) {
    return nullptr;
  }
  if (Child == nullptr) {
    return ControllerName;
  }
  return Child == Device.Handle ? ChildName : nullptr;
}

EFI_STATUS RemoveChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, ChildDevice &Child) {
  if (Child.Handle == nullptr) {
    return EFI_SUCCESS;
  }
  CloseByDriver(Child.Controller, gEfiPciIoProtocolGuid, This, Child.Handle);
  // Takes the protocols off in reverse order. If the second of three refuses, Index is 2 and only
  // the third, at position 2, is put back.
  for (size_t Index = Child.Protocols.size(); Index > 0; Index--) {
    EFI_STATUS Status = BootServices()->UninstallProtocolInterface(
        Child.Handle, const_cast<EFI_GUID *>(Child.Protocols[Index - 1].first), Child.Protocols[Index - 1].second);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      // Someone keeps the child: put back what was taken off.
      for (size_t Again = Index; Again < Child.Protocols.size(); Again++) {
        BootServices()->InstallProtocolInterface(&Child.Handle, const_cast<EFI_GUID *>(Child.Protocols[Again].first),
                                                 EFI_NATIVE_INTERFACE, Child.Protocols[Again].second);
      }
      OpenByChild(Child.Controller, gEfiPciIoProtocolGuid, Child.Handle, This);
      return Status;
    }
  }
  // The path goes last. With no protocol left the handle stops existing, so the stored value is
  // cleared.
  BootServices()->UninstallProtocolInterface(Child.Handle, &gEfiDevicePathProtocolGuid, Child.Path);
  Child.Handle = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS StopChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                           EFI_HANDLE *Children, ChildDevice &Child) {
  if (Controller != Child.Controller) {
    return EFI_DEVICE_ERROR;
  }
  // A call without children is the final round, which releases the controller itself.
  if (Count == 0) {
    if (Child.Handle != nullptr) {
      return EFI_DEVICE_ERROR;  // the child goes first
    }
    CloseByDriver(Controller, gEfiPciIoProtocolGuid, This);
    Child.Controller = nullptr;
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Checks the whole list before anything is removed, so a foreign handle leaves the child
    // untouched.
    if (Children[Index] != Child.Handle) {
      return EFI_DEVICE_ERROR;
    }
  }
  return RemoveChildDevice(This, Child);
}

}  // namespace testbed::drivers
