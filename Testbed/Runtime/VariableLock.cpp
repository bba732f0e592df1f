// The variable-lock protocol of the testbed's variable service: RequestToLock records a name and
// GUID until the end of the DXE phase (the end-of-DXE event group) and answers EFI_ACCESS_DENIED
// from then on; from then on too, a write to a recorded variable answers EFI_WRITE_PROTECTED.
// The protocol comes with the machine unless its configuration leaves it for later
// (`InstallVariableLock`, which a test or a late driver stand-in calls).
#include <Guid/EventGroup.h>
#include <Protocol/VariableLock.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <Testbed/Machine.h>

#include "TestbedRuntime.h"

namespace testbed {
namespace {

struct LockState {
  EFI_BOOT_SERVICES *Bs = nullptr;
  bool EndOfDxe = false;
  bool Installed = false;
  EFI_EVENT EndOfDxeEvent = nullptr;
  std::set<std::pair<std::u16string, std::string>> Locked;  // name, GUID bytes
};

LockState &Locks() {
  static LockState State;
  return State;
}

std::pair<std::u16string, std::string> Key(const CHAR16 *Name, const EFI_GUID *Guid) {
  return {reinterpret_cast<const char16_t *>(Name), std::string(reinterpret_cast<const char *>(Guid), sizeof(EFI_GUID))};
}

EFI_STATUS EFIAPI RequestToLock(CONST VARIABLE_LOCK_PROTOCOL *This, CONST CHAR16 *VariableName,
                                CONST EFI_GUID *VendorGuid) {
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Locks().EndOfDxe) {
    return EFI_ACCESS_DENIED;
  }
  Locks().Locked.insert(Key(VariableName, VendorGuid));
  return EFI_SUCCESS;
}

VARIABLE_LOCK_PROTOCOL mVariableLock = {RequestToLock};

VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID *Context) { Locks().EndOfDxe = true; }

}  // namespace

void ResetVariableLocks(EFI_BOOT_SERVICES *Bs) {
  Locks() = LockState{};
  Locks().Bs = Bs;
  // A machine whose boot part is not there (the runtime part's own tests) reaches no end of DXE.
  if (Bs != nullptr && Bs->CreateEventEx != nullptr &&
      EFI_ERROR(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr, &gEfiEndOfDxeEventGroupGuid,
                                  &Locks().EndOfDxeEvent))) {
    Locks().EndOfDxeEvent = nullptr;
  }
}

bool VariableWriteProtected(const CHAR16 *Name, const EFI_GUID *Guid) {
  return Locks().EndOfDxe && Name != nullptr && Guid != nullptr && Locks().Locked.count(Key(Name, Guid)) != 0;
}

EFI_STATUS InstallVariableLock() {
  EFI_BOOT_SERVICES *Bs = Locks().Bs;
  if (Bs == nullptr || Bs->InstallProtocolInterface == nullptr) {
    return EFI_NOT_READY;
  }
  if (Locks().Installed) {
    return EFI_ALREADY_STARTED;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &gVariableLockProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &mVariableLock);
  Locks().Installed = !EFI_ERROR(Status);
  return Status;
}

bool EndOfDxeReached() { return Locks().EndOfDxe; }

}  // namespace testbed
