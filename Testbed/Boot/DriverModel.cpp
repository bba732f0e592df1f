// The driver model: ConnectController and DisconnectController over the driver binding
// protocols in the database, and the slots they fill.
#include "BootInternal.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>

namespace testbed::boot {
namespace {

// Children of children are connected this deep at most; a deeper chain is a loop.
constexpr unsigned kMaxConnectDepth = 64;

struct Binding {
  EFI_HANDLE Handle;
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
};

// Every driver binding protocol in the database, in the order they were installed.
std::vector<Binding> AllBindings() {
  std::vector<Binding> Bindings;
  if (ProtocolEntry *P = FindProtocol(gEfiDriverBindingProtocolGuid, false)) {
    for (Interface *I : P->Interfaces) {
      if (I->Pointer != nullptr) {
        Bindings.push_back({I->Owner, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(I->Pointer)});
      }
    }
  }
  return Bindings;
}

// A binding is tried only while it is still installed: an earlier Start or Stop may have
// taken it away.
bool StillInstalled(const Binding &B) {
  Handle *H = FindHandle(B.Handle);
  Interface *I = H != nullptr ? FindInterface(H, gEfiDriverBindingProtocolGuid) : nullptr;
  return I != nullptr && I->Pointer == B.Protocol;
}

// The order drivers are offered a controller: those the caller named, in its order, then all
// others by descending binding version (installation order among equal versions).
std::vector<Binding> CandidateOrder(EFI_HANDLE *DriverImageHandles) {
  std::vector<Binding> All = AllBindings();
  std::vector<Binding> Order;
  auto Taken = [&Order](const Binding &B) {
    return std::any_of(Order.begin(), Order.end(), [&B](const Binding &O) { return O.Protocol == B.Protocol; });
  };
  for (EFI_HANDLE *Named = DriverImageHandles; Named != nullptr && *Named != nullptr; ++Named) {
    for (const Binding &B : All) {
      if ((B.Handle == *Named || B.Protocol->ImageHandle == *Named) && !Taken(B)) {
        Order.push_back(B);
      }
    }
  }
  std::vector<Binding> Rest;
  for (const Binding &B : All) {
    if (!Taken(B)) {
      Rest.push_back(B);
    }
  }
  std::stable_sort(Rest.begin(), Rest.end(),
                   [](const Binding &A, const Binding &B) { return A.Protocol->Version > B.Protocol->Version; });
  Order.insert(Order.end(), Rest.begin(), Rest.end());
  return Order;
}

// Offers the controller to each driver in turn; after each driver that supports it starts,
// the offer begins again from the first driver not yet tried.
EFI_STATUS ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  std::vector<Binding> Order = CandidateOrder(DriverImageHandles);
  std::vector<bool> Tried(Order.size(), false);
  bool Started = false;
  for (bool Again = true; Again;) {
    Again = false;
    for (size_t Index = 0; Index < Order.size() && FindHandle(Controller) != nullptr; ++Index) {
      if (Tried[Index]) {
        continue;
      }
      const Binding &B = Order[Index];
      if (!StillInstalled(B)) {
        Tried[Index] = true;
        continue;
      }
      if (B.Protocol->Supported(B.Protocol, Controller, Remaining) != EFI_SUCCESS) {
        continue;
      }
      Tried[Index] = true;
      if (B.Protocol->Start(B.Protocol, Controller, Remaining) == EFI_SUCCESS) {
        Started = true;
      }
      Again = true;
      break;
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Connect(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                   BOOLEAN Recursive, unsigned Depth) {
  if (FindHandle(Controller) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectSingle(Controller, DriverImageHandles, Remaining);
  if (Recursive && Depth < kMaxConnectDepth) {
    Handle *H = FindHandle(Controller);
    std::vector<EFI_HANDLE> Children = H != nullptr ? ChildrenOf(H, nullptr) : std::vector<EFI_HANDLE>{};
    for (EFI_HANDLE Child : Children) {
      if (FindHandle(Child) != nullptr) {
        Connect(Child, nullptr, nullptr, TRUE, Depth + 1);
      }
    }
  }
  return Status;
}

EFI_DRIVER_BINDING_PROTOCOL *BindingOf(EFI_HANDLE Driver) {
  Handle *H = FindHandle(Driver);
  Interface *I = H != nullptr ? FindInterface(H, gEfiDriverBindingProtocolGuid) : nullptr;
  return I != nullptr ? static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(I->Pointer) : nullptr;
}

}  // namespace

EFI_STATUS ConnectControllerWorker(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return Connect(Controller, DriverImageHandles, RemainingDevicePath, Recursive, 0);
}

EFI_STATUS DisconnectControllerWorker(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  Handle *H = FindHandle(Controller);
  if (H == nullptr || (Driver != nullptr && FindHandle(Driver) == nullptr) ||
      (Child != nullptr && FindHandle(Child) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Drivers = DriversOf(H);
  if (Driver != nullptr) {
    bool Manages = std::find(Drivers.begin(), Drivers.end(), Driver) != Drivers.end();
    Drivers.assign(Manages ? 1 : 0, Driver);
  }
  bool AnyStopped = false;
  bool AnyFailed = false;
  for (EFI_HANDLE D : Drivers) {
    H = FindHandle(Controller);
    EFI_DRIVER_BINDING_PROTOCOL *B = BindingOf(D);
    if (H == nullptr) {
      break;
    }
    if (B == nullptr) {
      AnyFailed = true;
      continue;
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(H, D);
    std::vector<EFI_HANDLE> ToStop = Children;
    if (Child != nullptr) {
      if (std::find(Children.begin(), Children.end(), Child) == Children.end()) {
        continue;
      }
      ToStop.assign(1, Child);
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!ToStop.empty()) {
      Status = B->Stop(B, Controller, ToStop.size(), ToStop.data());
    }
    // Once the driver has no children left it lets go of the controller as well.
    if (!EFI_ERROR(Status) && ToStop.size() == Children.size()) {
      Status = B->Stop(B, Controller, 0, nullptr);
    }
    if (EFI_ERROR(Status)) {
      AnyFailed = true;
    } else {
      AnyStopped = true;
    }
  }
  return AnyStopped || !AnyFailed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

namespace {

EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return ConnectControllerWorker(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive);
}

EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  return DisconnectControllerWorker(ControllerHandle, DriverImageHandle, ChildHandle);
}

}  // namespace
}  // namespace testbed::boot

namespace testbed {

void InstallDriverModelServices(EFI_BOOT_SERVICES *Bs) {
  boot::RememberPoolTable(Bs);
  Bs->ConnectController = boot::ConnectControllerEntry;
  Bs->DisconnectController = boot::DisconnectControllerEntry;
}

}  // namespace testbed
