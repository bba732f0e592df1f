// What formpkg writes: the header of ids and field offsets, the package array, and the package
// list (forms and string packages) for an image's HII resource. Host code.
#pragma once

#include <string>

#include "FormSource.h"
#include "PackageBuilder.h"

namespace qor::formpkg {

// "<Name>Forms.h": one constant per named form set, form, question, label, default store,
// variable store and field, and the declaration of `const UINT8 <Name>Forms[]`.
std::string WriteFormsHeader(const FormPackage &Forms, const std::string &Name, const std::string &SourceName);

// "<Name>Forms.cpp": `<Name>Forms[]`, a 32-bit total size (its own 4 bytes counted) and the forms
// package, as HiiAddPackageList takes it. Constant data only.
std::string WriteFormsSource(const Bytes &Package, const std::string &Name);

// A package list: GUID, length, the forms package, the string packages of Strings, the end
// package.
bool BuildFormsPackageList(const Bytes &FormsPackage, const strpkg::StringTable &Strings, const strpkg::Guid &ListGuid,
                           Bytes &Out, std::string &Error);

}  // namespace qor::formpkg
