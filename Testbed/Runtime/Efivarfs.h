// A copy of the variable store in the layout of Linux's efivarfs: one file "Name-guid" per
// variable (the GUID in lower-case 8-4-4-4-12 form), holding the 4-byte attributes and then the
// data. Debian's efivar and efibootmgr read it when EFIVARFS_PATH names the directory (with a
// trailing '/').
#pragma once

#include <Uefi.h>

#include <map>
#include <string>
#include <vector>

#include "VariableStore.h"

namespace testbed {

std::string GuidToString(const EFI_GUID &Guid);
// The efivarfs file name of a variable; empty when its name cannot be a file name ('/', or a
// character beyond ASCII).
std::string EfivarfsFileName(const Variable &Var);

// The variables of the efivarfs-form files of Directory (what efibootmgr or efivar left there):
// the name before the GUID, the 4-byte attributes, then the data. Files shorter than 4 bytes or
// with a name that is not of that form are skipped. EFI_NOT_FOUND when the directory cannot be read.
EFI_STATUS ReadEfivarfsDirectory(const std::string &Directory, std::vector<Variable> *Variables);

// Keeps a directory holding exactly the store's variables. The first Sync removes every file of
// the efivarfs name form that belongs to no variable (left from an earlier run); later ones
// rewrite only what changed. Other files are left alone.
class EfivarfsMirror {
 public:
  explicit EfivarfsMirror(std::string Directory) : Directory_(std::move(Directory)) {}
  EFI_STATUS Sync(const VariableStore &Store);

 private:
  std::string Directory_;
  bool Scanned_ = false;
  std::map<std::string, std::vector<uint8_t>> Written_;
};

}  // namespace testbed
