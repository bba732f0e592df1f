// The protocol-handler slots of the boot services table: thin EFIAPI entries over the workers.
#include "BootInternal.h"

namespace testbed::boot {
namespace {

// An enumeration argument as the caller passed it, which may be no valid enumerator.
template <typename Enum>
UINT32 Raw(const Enum &Value) {
  // Copies the bits without relying on the value being a declared enumerator. It compiles only
  // while the enumeration is as wide as UINT32.
  return __builtin_bit_cast(UINT32, Value);
}

// In these entries the parameter names Handle, Interface, Event and Registration hide the database
// types of the same names, so the bodies can only pass them on as opaque values.
EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  // Compared as a plain integer, so an out-of-range type is refused like any other non-native one.
  if (Raw(InterfaceType) != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallInterfaceWorker(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface) {
  return ReinstallInterfaceWorker(Handle, Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  return UninstallInterfaceWorker(Handle, Protocol, Interface);
}

// The caller must end the list with a NULL GUID, as nothing else tells the worker where it stops.
// An empty list installs nothing and succeeds.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE *Handle, ...) {
  VA_LIST Args;
  // The VA_ macros of the UEFI headers go with EFIAPI. Where that convention differs from the
  // host's, the standard va_list would read the arguments from the wrong places.
  VA_START(Args, Handle);
  EFI_STATUS Status = InstallMultipleWorker(Handle, Args);
  VA_END(Args);
  return Status;
}

// Takes the handle by value, unlike the install entry, so the caller's variable still holds the
// old value even when the last interface goes and the handle is destroyed.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  EFI_STATUS Status = UninstallMultipleWorker(Handle, Args);
  VA_END(Args);
  return Status;
}

// HandleProtocol is an opening BY_HANDLE on behalf of the firmware itself.
EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  // This mode does not check the agent, so the call also works while FirmwareAgent is still the
  // fixed token. The controller is null, so repeated calls for one interface under the same agent
  // only raise the OpenCount of one entry.
  return OpenProtocolWorker(Handle, Protocol, Interface, FirmwareAgent(), nullptr,
                            EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return RegisterProtocolNotifyWorker(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  // A search type outside the enumeration reaches the end of Search and comes back as
  // EFI_INVALID_PARAMETER.
  return LocateHandleWorker(Raw(SearchType), Protocol, SearchKey, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateDevicePathEntry(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device) {
  return LocateDevicePathWorker(Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  // Here the caller names the agent, so the entry can later be found and closed under that agent,
  // unlike an opening through HandleProtocol.
  return OpenProtocolWorker(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  return CloseProtocolWorker(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                               UINTN *EntryCount) {
  return OpenProtocolInformationWorker(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  return ProtocolsPerHandleWorker(Handle, ProtocolBuffer, ProtocolBufferCount);
}

EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return LocateHandleBufferWorker(Raw(SearchType), Protocol, SearchKey, NoHandles, Buffer);
}

EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  // A null Registration is the common case and asks for the first interface of the protocol.
  return LocateProtocolWorker(Protocol, Registration, Interface);
}

}  // namespace

// Handles, events and registration keys obtained before this call must not be used after it. The
// slots of a boot services table are not touched here.
void ResetBootServices() {
  // Registrations point at their notify events, so the database is reset before the events.
  ResetProtocolDatabase();
  ResetEvents();
  ResetTpl();
  ResetTimers();
}

}  // namespace testbed::boot

namespace testbed {

// Writes only the protocol slots and leaves the rest of the table as it is. Bs must not be null.
void InstallProtocolServices(EFI_BOOT_SERVICES *Bs) {
  using namespace boot;
  // The buffers that LocateHandleBuffer, ProtocolsPerHandle and OpenProtocolInformation return
  // depend on this table, so its AllocatePool slot must be filled before any of them is called.
  RememberPoolTable(Bs);
  // Each slot has an exact function pointer type, so an entry whose signature differs fails to
  // compile here. That is why the entries take a non-const EFI_GUID pointer while the workers take
  // a const one.
  Bs->InstallProtocolInterface = InstallProtocolInterfaceEntry;
  Bs->ReinstallProtocolInterface = ReinstallProtocolInterfaceEntry;
  Bs->UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  Bs->HandleProtocol = HandleProtocolEntry;
  Bs->RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  Bs->LocateHandle = LocateHandleEntry;
  Bs->LocateDevicePath = LocateDevicePathEntry;
  Bs->OpenProtocol = OpenProtocolEntry;
  Bs->CloseProtocol = CloseProtocolEntry;
  Bs->OpenProtocolInformation = OpenProtocolInformationEntry;
  Bs->ProtocolsPerHandle = ProtocolsPerHandleEntry;
  Bs->LocateHandleBuffer = LocateHandleBufferEntry;
  Bs->LocateProtocol = LocateProtocolEntry;
  Bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  Bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
}

}  // namespace testbed
