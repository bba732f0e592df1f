// The HII database protocol: package lists in registration order, export, lookups and package
// notifications. Keyboard layouts are not kept (none are ever registered here).
#include <cstddef>
#include <cstring>

#include <Protocol/DevicePath.h>

#include "TestbedHii.h"

namespace testbed::hii {

namespace {

// The notification types a registration may ask for; RegisterPackageNotify refuses any other bit.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kNotifyMask =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
    EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Calls every registration for this package's type (or GUID) that asked for Type.
void Notify(HiiState &S, PackageList &List, const Package &P, EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  EFI_GUID guid{};
  bool hasGuid = P.GuidOf(guid);
  std::vector<UINT8> bytes;
  // Walked by index with the size read anew each time, because a callback may register another
  // notification and make the vector grow. The one it adds is reached in this same pass.
  for (size_t i = 0; i < S.Notifications.size(); i++) {
    const Notification &n = *S.Notifications[i];
    if (!(n.NotifyType & Type)) continue;
    // A registration for the GUID type matches on the package's GUID; any other matches on the
    // type alone.
    if (n.PackageType == EFI_HII_PACKAGE_TYPE_GUID ? !(hasGuid && SameGuid(guid, n.PackageGuid))
                                                   : n.PackageType != P.Type) {
      continue;
    }
    // Serialized for the first registration that matches and reused for the rest, so a package
    // nobody listens for costs no copy.
    if (bytes.empty()) bytes = P.Serialize();
    n.Function(P.Type, hasGuid ? &guid : nullptr, reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(bytes.data()),
               reinterpret_cast<EFI_HII_HANDLE>(&List), Type);
  }
}

// The packages of a package list given by its header; EFI_INVALID_PARAMETER when malformed.
EFI_STATUS ReadList(const EFI_HII_PACKAGE_LIST_HEADER *Header, std::vector<Package> &Out) {
  UINT32 length = Header->PackageLength;
  // The length counts the list header itself, and there must be room for at least one package
  // header after it. Without this test the unsigned subtraction below could wrap to a huge size.
  if (length < kPackageListHeader + kPackageHeader) return EFI_INVALID_PARAMETER;
  return ParsePackages(reinterpret_cast<const UINT8 *>(Header) + kPackageListHeader,
                       length - kPackageListHeader, Out);
}

// The driver handle's device path as a device-path package, unless the list brings its own.
void AddDevicePathPackage(const HiiState &S, PackageList &List) {
  if (S.DevicePathOf == nullptr || List.DriverHandle == nullptr ||
      List.HasPackage(EFI_HII_PACKAGE_DEVICE_PATH, nullptr)) {
    return;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = S.DevicePathOf(List.DriverHandle);
  if (Path == nullptr) {
    return;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Size = 0;
  for (;;) {
    // A node's length is little-endian in its bytes 2 and 3 and includes its own 4-byte header. A
    // smaller value is malformed, and a length of 0 would keep the loop on the same node forever.
    size_t Length = Bytes[Size + 2] | (Bytes[Size + 3] << 8);
    if (Length < 4 || Size + Length > kMaxPackageLength - kPackageHeader) {
      return;  // malformed: no package rather than a wrong one
    }
    Size += Length;
    // Size is already past the node, hence the step back to its type bytes. Only the end of the
    // entire path stops the walk, so a path of several instances is taken whole. A 12-byte node
    // and the 4-byte end node give a Size of 16.
    if (Bytes[Size - Length] == END_DEVICE_PATH_TYPE && Bytes[Size - Length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
  }
  Package P;
  P.Type = EFI_HII_PACKAGE_DEVICE_PATH;
  // A package header holds the length in its low 24 bits and the type in the high 8. A 16-byte
  // path gives length 20 and type 8, so 0x08000014.
  UINT32 Header = static_cast<UINT32>(kPackageHeader + Size) | (UINT32{EFI_HII_PACKAGE_DEVICE_PATH} << 24);
  P.Bytes.resize(kPackageHeader);
  std::memcpy(P.Bytes.data(), &Header, sizeof Header);
  P.Bytes.insert(P.Bytes.end(), Bytes, Bytes + Size);
  List.Packages.push_back(std::move(P));
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 const EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (This == nullptr || PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  HiiState &s = StateOf(This);
  for (const auto &l : s.Lists) {
    // One driver registers one package list under a GUID once.
    if (l->DriverHandle == DriverHandle && SameGuid(l->Guid, PackageList->PackageListGuid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The parameter PackageList hides the type of that name, hence the hii:: qualifier here and in
  // the functions below.
  auto list = std::make_unique<hii::PackageList>();
  // Parsed into a list that is not registered yet, so malformed input leaves the database as it
  // was.
  EFI_STATUS status = ReadList(PackageList, list->Packages);
  if (EFI_ERROR(status)) return status;
  list->Guid = PackageList->PackageListGuid;
  list->DriverHandle = DriverHandle;
  // Done before the notifications, so the added device-path package is announced with the others.
  AddDevicePathPackage(s, *list);
  // The handle is the address of the heap object, which stays put when the vector of lists grows.
  // The list is stored before anyone is notified, so a callback can already look its handle up.
  hii::PackageList &added = *list;
  s.Lists.push_back(std::move(list));
  for (const auto &p : added.Packages) Notify(s, added, p, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  *Handle = reinterpret_cast<EFI_HII_HANDLE>(&added);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  HiiState &s = StateOf(This);
  for (size_t i = 0; i < s.Lists.size(); i++) {
    if (reinterpret_cast<EFI_HII_HANDLE>(s.Lists[i].get()) != Handle) continue;
    // Callbacks run while the list is still registered, so the handle they get can be looked up.
    // The erase then destroys the list, and the handle is stale from there on.
    for (const auto &p : s.Lists[i]->Packages) Notify(s, *s.Lists[i], p, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    s.Lists.erase(s.Lists.begin() + static_cast<std::ptrdiff_t>(i));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Packages of every type the new list carries replace the list's packages of that type.
EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (This == nullptr || PackageList == nullptr) return EFI_INVALID_PARAMETER;
  HiiState &s = StateOf(This);
  hii::PackageList *list = s.Find(Handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::vector<Package> incoming;
  // Parsed in full before anything is removed: a malformed update changes nothing and notifies
  // nobody.
  EFI_STATUS status = ReadList(PackageList, incoming);
  if (EFI_ERROR(status)) return status;
  std::vector<Package> kept;
  for (auto &p : list->Packages) {
    bool replaced = false;
    // The type alone decides, not the number or content of the packages. A list with two string
    // packages and a forms package, updated with one string package, ends up as the forms package
    // followed by the new strings.
    for (const auto &n : incoming) replaced = replaced || n.Type == p.Type;
    if (replaced) {
      Notify(s, *list, p, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    } else {
      kept.push_back(std::move(p));
    }
  }
  list->Packages = std::move(kept);
  for (auto &p : incoming) {
    list->Packages.push_back(std::move(p));
    // Sent as soon as the package is in the list. New packages go after the kept ones and are
    // announced as added, even for a type the list did not have before.
    Notify(s, *list, list->Packages.back(), EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  // A null buffer is accepted only with a length of 0, which is how a caller asks for the size. A
  // GUID must be given for the GUID type and for no other.
  if (This == nullptr || HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr) ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState &s = StateOf(This);
  std::vector<EFI_HII_HANDLE> found;
  for (const auto &l : s.Lists) {
    if (PackageType == EFI_HII_PACKAGE_TYPE_ALL || l->HasPackage(PackageType, PackageGuid)) {
      found.push_back(reinterpret_cast<EFI_HII_HANDLE>(l.get()));
    }
  }
  if (found.empty()) return EFI_NOT_FOUND;
  // The length is in bytes, not handles: three matches with 8-byte handles need 24.
  UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < needed) {
    *HandleBufferLength = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, found.data(), needed);
  *HandleBufferLength = needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (This == nullptr || BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState &s = StateOf(This);
  std::vector<UINT8> out;
  std::vector<hii::PackageList *> exported;
  for (const auto &l : s.Lists) {
    // A null handle exports every list, one after another in registration order.
    if (Handle != nullptr && reinterpret_cast<EFI_HII_HANDLE>(l.get()) != Handle) continue;
    std::vector<UINT8> one = l->Export();
    out.insert(out.end(), one.begin(), one.end());
    exported.push_back(l.get());
  }
  // An unknown handle is an error, but exporting everything from an empty database succeeds with a
  // size of 0.
  if (Handle != nullptr && exported.empty()) return EFI_NOT_FOUND;
  if (*BufferSize < out.size()) {
    *BufferSize = out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!out.empty()) std::memcpy(Buffer, out.data(), out.size());
  *BufferSize = out.size();
  for (auto *l : exported) {
    // Reached only after the data has been copied out, so a call that merely asks for the size
    // sends no export notification.
    for (const auto &p : l->Packages) Notify(s, *l, p, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  // NotifyType is a set of bits: one registration may ask for several events, but it needs at
  // least one.
  if (This == nullptr || PackageNotifyFn == nullptr || NotifyHandle == nullptr ||
      (NotifyType & ~kNotifyMask) != 0 || NotifyType == 0 ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle given out is this object's address, which stays the same while the vector holding
  // its pointer grows or shrinks.
  auto n = std::make_unique<Notification>();
  n->PackageType = PackageType;
  n->PackageGuid = PackageGuid != nullptr ? *PackageGuid : EFI_GUID{};
  n->Function = PackageNotifyFn;
  n->NotifyType = NotifyType;
  *NotifyHandle = n.get();
  StateOf(This).Notifications.push_back(std::move(n));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  auto &all = StateOf(This).Notifications;
  for (size_t i = 0; i < all.size(); i++) {
    // The handle is only compared and not followed, so one already unregistered normally ends in
    // EFI_NOT_FOUND.
    if (all[i].get() == NotificationHandle) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                      EFI_GUID *KeyGuidBuffer) {
  if (This == nullptr || KeyGuidBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                    UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  if (This == nullptr || KeyboardLayoutLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
  if (This == nullptr || KeyGuid == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE *DriverHandle) {
  if (This == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  // A list registered without a driver still succeeds here and yields a null driver handle.
  hii::PackageList *list = StateOf(This).Find(PackageListHandle);
  if (list == nullptr) return EFI_NOT_FOUND;
  *DriverHandle = list->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace

// Copied into each instance like the other protocol records; StateOf works only on such a copy.
const EFI_HII_DATABASE_PROTOCOL kHiiDatabaseProtocol = {
    .NewPackageList = NewPackageList,
    .RemovePackageList = RemovePackageList,
    .UpdatePackageList = UpdatePackageList,
    .ListPackageLists = ListPackageLists,
    .ExportPackageLists = ExportPackageLists,
    .RegisterPackageNotify = RegisterPackageNotify,
    .UnregisterPackageNotify = UnregisterPackageNotify,
    .FindKeyboardLayouts = FindKeyboardLayouts,
    .GetKeyboardLayout = GetKeyboardLayout,
    .SetKeyboardLayout = SetKeyboardLayout,
    .GetPackageListHandle = GetPackageListHandle,
};

// Compares addresses without following the handle, so an unknown or null one gives nullptr. The
// pointer returned is still owned by Lists and is valid until that list is removed.
PackageList *HiiState::Find(EFI_HII_HANDLE Handle) const {
  for (const auto &l : Lists) {
    if (reinterpret_cast<EFI_HII_HANDLE>(l.get()) == Handle) return l.get();
  }
  return nullptr;
}

void HiiInstanceDeleter::operator()(HiiInstance *Instance) const {
  // The state goes first, since it is reached through the instance. The package lists and
  // notifications it owns go with it, and every handle to them becomes stale.
  delete Instance->State;
  delete Instance;
}

HiiInstancePtr CreateHiiInstance(void *(*Allocate)(UINTN Size)) {
  // The values must stay in the order of HiiInstance's fields. Of the state only Allocate is set
  // here; the code that uses BootServices or DevicePathOf tests it for null first.
  HiiInstancePtr i(new HiiInstance{kHiiSignature, kHiiDatabaseProtocol, kHiiStringProtocol,
                                   kHiiConfigRoutingProtocol, new HiiState});
  i->State->Allocate = Allocate;
  return i;
}

// Each protocol function finds its instance from the record it was called through.
HiiState &StateOf(const EFI_HII_DATABASE_PROTOCOL *This) {
  // Steps back from the protocol record to the start of the instance that contains it. This must
  // therefore point at the record inside a HiiInstance; a copy made elsewhere would lead to
  // unrelated memory.
  return *reinterpret_cast<const HiiInstance *>(reinterpret_cast<const UINT8 *>(This) -
                                                offsetof(HiiInstance, Database))->State;
}
HiiState &StateOf(const EFI_HII_STRING_PROTOCOL *This) {
  return *reinterpret_cast<const HiiInstance *>(reinterpret_cast<const UINT8 *>(This) -
                                                offsetof(HiiInstance, String))->State;
}
HiiState &StateOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  // Each overload takes off the offset of its own record, so all three protocols of an instance
  // reach the same state.
  return *reinterpret_cast<const HiiInstance *>(reinterpret_cast<const UINT8 *>(This) -
                                                offsetof(HiiInstance, ConfigRouting))->State;
}

}  // namespace testbed::hii
