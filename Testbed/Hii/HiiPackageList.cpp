// Package lists: parsing, lookups and export.
#include "HiiPackageList.h"

#include <cstring>

namespace testbed::hii {

// Turns package-list bytes into Package objects and back, and answers lookups over them.
// ParsePackages hands string packages to ParseStringPackage and keeps other types as raw bytes;
// Export serializes the packages in order and fills in the total length last. A package with
// Strings set is rebuilt from them, so changed strings show up in the next export. Lookups scan in
// package order, so the first match wins.
std::vector<UINT8> Package::Serialize() const {
  return Strings ? SerializeStringPackage(*Strings) : Bytes;
}

bool Package::GuidOf(EFI_GUID &Guid) const {
  if (Type != kPackageTypeGuid || Bytes.size() < kPackageHeader + sizeof(EFI_GUID)) return false;
  std::memcpy(&Guid, Bytes.data() + kPackageHeader, sizeof Guid);
  return true;
}

// The pointers go to heap objects owned by each package, so they survive growth of Packages but
// not removal of their package.
std::vector<StringPackage *> PackageList::StringPackages() {
  std::vector<StringPackage *> out;
  for (auto &p : Packages) {
    if (p.Strings) out.push_back(p.Strings.get());
  }
  return out;
}

StringPackage *PackageList::FindLanguage(const char *Language) {
  for (auto *s : StringPackages()) {
    if (SameLanguage(s->Primary(), Language)) return s;
  }
  return nullptr;
}

UINT16 PackageList::LastStringId() const {
  UINT16 last = 0;
  for (const auto &p : Packages) {
    if (p.Strings && p.Strings->LastId() > last) last = p.Strings->LastId();
  }
  return last;
}

// Guid is read only when Type is the GUID type; for other types it may be null.
bool PackageList::HasPackage(UINT8 Type, const EFI_GUID *Guid) const {
  for (const auto &p : Packages) {
    if (Type == kPackageTypeGuid) {
      EFI_GUID g;
      if (p.GuidOf(g) && std::memcmp(&g, Guid, sizeof g) == 0) return true;
    } else if (p.Type == Type) {
      return true;
    }
  }
  return false;
}

std::vector<UINT8> PackageList::Export() const {
  std::vector<UINT8> out(kPackageListHeader);
  std::memcpy(out.data(), &Guid, sizeof Guid);
  for (const auto &p : Packages) {
    std::vector<UINT8> b = p.Serialize();
    out.insert(out.end(), b.begin(), b.end());
  }
  const UINT32 end = 4u | (UINT32{kPackageTypeEnd} << 24);
  out.resize(out.size() + 4);
  std::memcpy(out.data() + out.size() - 4, &end, 4);
  // The total counts the header and the end package: an empty list gives 20 + 4 = 24.
  UINT32 length = static_cast<UINT32>(out.size());
  std::memcpy(out.data() + 16, &length, 4);
  return out;
}

EFI_STATUS ParsePackages(const UINT8 *Bytes, size_t Length, std::vector<Package> &Out) {
  Out.clear();
  size_t at = 0;
  while (at + kPackageHeader <= Length) {
    UINT32 head;
    std::memcpy(&head, Bytes + at, 4);
    UINT32 len = head & kMaxPackageLength;
    UINT8 type = static_cast<UINT8>(head >> 24);
    // A length of at least one header keeps the loop moving forward, and the loop condition keeps
    // Length - at from wrapping.
    if (len < kPackageHeader || len > Length - at) return EFI_INVALID_PARAMETER;
    if (type == kPackageTypeEnd) return EFI_SUCCESS;
    Package p;
    p.Type = type;
    if (type == kPackageTypeStrings) {
      p.Strings = std::make_unique<StringPackage>();
      EFI_STATUS s = ParseStringPackage(Bytes + at, len, *p.Strings);
      if (EFI_ERROR(s)) return s;
      // DUPLICATE blocks are written back as copies: the result must still fit a package.
      if (SerializedStringPackageLength(*p.Strings) > kMaxPackageLength) return EFI_OUT_OF_RESOURCES;
    } else {
      p.Bytes.assign(Bytes + at, Bytes + at + len);
    }
    Out.push_back(std::move(p));
    at += len;
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace testbed::hii
