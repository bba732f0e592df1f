// Package lists as the testbed's HII database keeps them: the list's GUID and driver handle and
// its packages in order, string packages parsed (HiiStringPackage.h), every other package kept
// as the bytes it was given.
#pragma once

#include <Uefi.h>

#include <memory>
#include <vector>

#include "HiiStringPackage.h"

namespace testbed::hii {

inline constexpr UINT8 kPackageTypeGuid = EFI_HII_PACKAGE_TYPE_GUID;
inline constexpr UINT8 kPackageTypeStrings = EFI_HII_PACKAGE_STRINGS;
inline constexpr UINT8 kPackageTypeEnd = EFI_HII_PACKAGE_END;
inline constexpr size_t kPackageListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
inline constexpr size_t kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);
inline constexpr UINT32 kMaxPackageLength = 0xFFFFFF;

struct Package {
  UINT8 Type = 0;
  std::vector<UINT8> Bytes;                // every type but strings: the package as given
  std::unique_ptr<StringPackage> Strings;  // string packages
  std::vector<UINT8> Serialize() const;
  // A GUID package's GUID (the 16 bytes after its header); false for other packages.
  bool GuidOf(EFI_GUID &Guid) const;
};

struct PackageList {
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<Package> Packages;

  std::vector<StringPackage *> StringPackages();
  StringPackage *FindLanguage(const char *Language);
  // The highest string id any of its string packages covers (0 without strings).
  UINT16 LastStringId() const;
  bool HasPackage(UINT8 Type, const EFI_GUID *Guid) const;
  // Header, every package, the end package.
  std::vector<UINT8> Export() const;
};

// Parses the packages of a package list (the bytes after its 20-byte header, up to and
// including the end package). EFI_INVALID_PARAMETER when a package length is malformed, runs
// past Length, or the end package is missing; a malformed string package also fails the list.
EFI_STATUS ParsePackages(const UINT8 *Bytes, size_t Length, std::vector<Package> &Out);

}  // namespace testbed::hii
