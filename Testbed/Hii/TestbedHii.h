// One instance of the testbed's HII services: the database, string and configuration-routing
// protocols over one shared database. InstallHii makes the machine's instance; native tests make
// their own and call the protocol tables directly, without a machine. Host code.
#pragma once

#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/UefiSpec.h>

#include <memory>
#include <vector>

#include "HiiPackageList.h"

namespace testbed::hii {

struct Notification {
  UINT8 PackageType;
  EFI_GUID PackageGuid;
  EFI_HII_DATABASE_NOTIFY Function;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
};

struct HiiState {
  std::vector<std::unique_ptr<PackageList>> Lists;  // registration order
  std::vector<std::unique_ptr<Notification>> Notifications;
  // Buffers handed to callers (BlockToConfig's response): the pool of the machine, or the heap
  // in tests.
  void *(*Allocate)(UINTN Size) = nullptr;
  // The device path on a driver handle (nullptr: none); a new package list of a handle that has
  // one gets it as a device-path package (UEFI). Unset in tests without a machine.
  const EFI_DEVICE_PATH_PROTOCOL *(*DevicePathOf)(EFI_HANDLE Handle) = nullptr;
  // The machine's boot services, through which configuration is routed to the drivers'
  // configuration access (nullptr in tests without a machine: nothing is routed).
  EFI_BOOT_SERVICES *(*BootServices)() = nullptr;

  PackageList *Find(EFI_HII_HANDLE Handle) const;
};

inline constexpr UINT64 kHiiSignature = 0x5444424949485154ull;  // "TQHIIBDT"

// The protocol records, standard layout so that each protocol function finds its instance.
struct HiiInstance {
  UINT64 Signature;
  EFI_HII_DATABASE_PROTOCOL Database;
  EFI_HII_STRING_PROTOCOL String;
  EFI_HII_CONFIG_ROUTING_PROTOCOL ConfigRouting;
  HiiState *State;
};

struct HiiInstanceDeleter {
  void operator()(HiiInstance *Instance) const;
};
using HiiInstancePtr = std::unique_ptr<HiiInstance, HiiInstanceDeleter>;

HiiInstancePtr CreateHiiInstance(void *(*Allocate)(UINTN Size));

// The protocol tables (filled in where the functions are defined).
extern const EFI_HII_DATABASE_PROTOCOL kHiiDatabaseProtocol;
extern const EFI_HII_STRING_PROTOCOL kHiiStringProtocol;
extern const EFI_HII_CONFIG_ROUTING_PROTOCOL kHiiConfigRoutingProtocol;

HiiState &StateOf(const EFI_HII_DATABASE_PROTOCOL *This);
HiiState &StateOf(const EFI_HII_STRING_PROTOCOL *This);
HiiState &StateOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This);

// The machine's instance (nullptr before InstallHii).
HiiInstance *MachineHii();

}  // namespace testbed::hii
