// efivarfs-layout dump of the variable store.
#include "Efivarfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "StateFile.h"

namespace testbed {
namespace {

// "...-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": the form this dump writes.
bool HasEfivarfsForm(const std::string &File) {
  constexpr size_t kGuidText = 36;
  // The shortest name accepted has 38 characters: one of the variable's name, the dash and the 36
  // of the GUID.
  if (File.size() < kGuidText + 2 || File[File.size() - kGuidText - 1] != '-') {
    return false;
  }
  for (size_t Index = 0; Index < kGuidText; Index++) {
    char C = File[File.size() - kGuidText + Index];
    bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    // Capital hex digits are refused because GuidToString writes small ones.
    if (Dash ? C != '-' : !((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) {
      return false;
    }
  }
  return true;
}

// std::stoul throws on text without a leading number, so callers pass only digits that
// HasEfivarfsForm has checked.
uint32_t HexValue(const std::string &Text) { return static_cast<uint32_t>(std::stoul(Text, nullptr, 16)); }

EFI_GUID GuidFromText(const std::string &Text) {
  EFI_GUID Guid;
  Guid.Data1 = HexValue(Text.substr(0, 8));
  Guid.Data2 = static_cast<UINT16>(HexValue(Text.substr(9, 4)));
  Guid.Data3 = static_cast<UINT16>(HexValue(Text.substr(14, 4)));
  // The offsets step over the dashes at 18 and 23.
  const size_t ByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = static_cast<UINT8>(HexValue(Text.substr(ByteAt[Index], 2)));
  }
  return Guid;
}

}  // namespace

EFI_STATUS ReadEfivarfsDirectory(const std::string &Directory, std::vector<Variable> *Variables) {
  Variables->clear();
  DIR *Dir = opendir(Directory.c_str());
  if (Dir == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<std::string> Files;
  while (dirent *Entry = readdir(Dir)) {
    if (HasEfivarfsForm(Entry->d_name)) {
      Files.push_back(Entry->d_name);
    }
  }
  closedir(Dir);
  std::sort(Files.begin(), Files.end());  // one order, whatever the directory's
  for (const std::string &File : Files) {
    std::ifstream In(Directory + "/" + File, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A file that could not be opened has the fail bit without the end-of-file bit; it is left out
    // and the others are still read.
    if (!In.eof() && In.fail()) {
      continue;
    }
    // Four bytes of attributes come before the data, so exactly four bytes make a variable with
    // empty data.
    if (Bytes.size() < 4) {
      continue;
    }
    Variable Var;
    // 37 is the GUID's 36 characters and the dash before them; dashes within the variable's name
    // stay.
    for (char C : File.substr(0, File.size() - 37)) {
      Var.Name.push_back(static_cast<char16_t>(static_cast<unsigned char>(C)));
    }
    Var.Guid = GuidFromText(File.substr(File.size() - 36));
    Var.Attributes = static_cast<uint32_t>(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24);
    Var.Data.assign(Bytes.begin() + 4, Bytes.end());
    Variables->push_back(std::move(Var));
  }
  return EFI_SUCCESS;
}

std::string GuidToString(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// The empty result means the name cannot be a file name here: it has a slash or a character
// outside printable ASCII. Sync leaves such variables out.
std::string EfivarfsFileName(const Variable &Var) {
  std::string Name;
  for (char16_t C : Var.Name) {
    if (C < 0x20 || C >= 0x7F || C == '/') {
      return {};
    }
    Name.push_back(static_cast<char>(C));
  }
  return Name + "-" + GuidToString(Var.Guid);
}

// Builds the wanted content of every file first, writes those that differ from the last Sync, and
// then removes files whose variable is gone.
EFI_STATUS EfivarfsMirror::Sync(const VariableStore &Store) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Scanned_) {
    mkdir(Directory_.c_str(), 0755);
  }
  std::map<std::string, std::vector<uint8_t>> Wanted;
  for (const Variable &Var : Store.Variables()) {
    std::string File = EfivarfsFileName(Var);
    if (File.empty()) {
      continue;
    }
    std::vector<uint8_t> Bytes(4);
    for (int Index = 0; Index < 4; Index++) {
      // Little-endian, as ReadEfivarfsDirectory reads it back: attributes 7 become 07 00 00 00.
      Bytes[Index] = static_cast<uint8_t>(Var.Attributes >> (8 * Index));
    }
    Bytes.insert(Bytes.end(), Var.Data.begin(), Var.Data.end());
    Wanted.emplace(std::move(File), std::move(Bytes));
  }
  for (const auto &[File, Bytes] : Wanted) {
    auto Old = Written_.find(File);
    if (Old == Written_.end() || Old->second != Bytes) {
      if (EFI_ERROR(ReplaceFile(Directory_ + "/" + File, Bytes, false))) {
        Status = EFI_DEVICE_ERROR;
      }
    }
  }
  // Until a scan has succeeded, files left from before this object may be there, so the directory
  // itself is listed. Only names of the dump's own form are removed. Later calls need only compare
  // with Written_.
  if (!Scanned_) {
    if (DIR *Dir = opendir(Directory_.c_str())) {
      while (dirent *Entry = readdir(Dir)) {
        std::string File = Entry->d_name;
        if (HasEfivarfsForm(File) && Wanted.count(File) == 0) {
          unlink((Directory_ + "/" + File).c_str());
        }
      }
      closedir(Dir);
      // Set only once the directory could be opened, so a failed scan is tried again at the next
      // Sync.
      Scanned_ = true;
    } else {
      Status = EFI_DEVICE_ERROR;
    }
  } else {
    for (const auto &Entry : Written_) {
      if (Wanted.count(Entry.first) == 0) {
        unlink((Directory_ + "/" + Entry.first).c_str());
      }
    }
  }
  Written_ = std::move(Wanted);
  return Status;
}

}  // namespace testbed
