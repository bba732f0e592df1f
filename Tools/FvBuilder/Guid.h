// GUIDs as the builder's inputs write them: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" literals, and
// the names the project's headers give (`inline EFI_GUID gName = ...;`).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiBaseType.h>

namespace qor::fvbuild {

bool ParseGuid(std::string_view text, EFI_GUID &guid);  // false when malformed
std::string FormatGuid(const EFI_GUID &guid);            // upper case, registry form
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

// Names of GUIDs, by their variable names ("gEfiPeiMemoryDiscoveredPpiGuid").
using GuidNames = std::map<std::string, EFI_GUID, std::less<>>;

// Adds the GUIDs that the headers below each directory (recursively, "*.h") define as
// `inline EFI_GUID gName = MACRO;` with `#define MACRO { 0x..., ... }`, or with the braces written
// in place. False (with Error) when a directory cannot be read.
bool LoadGuidNames(const std::vector<std::string> &directories, GuidNames &names, std::string &error);

// Parses the registry form of one header text's GUID definitions into Names (what
// LoadGuidNames does per file; exposed for tests).
void ScanGuidDefinitions(std::string_view text, GuidNames &names);

}  // namespace qor::fvbuild
