// UEFI variable rules over an in-memory list.
#include "VariableStore.h"

#include <cstring>

namespace testbed {
namespace {

constexpr UINT32 kAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kHardwareErrorAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Authenticated writes (with the deprecated count-based form and the enhanced form, 0x80).
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | 0x80;
constexpr UINT32 kKnownAttributes = 0xFF;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Length of a NUL-terminated name of at most MaxChars characters; MaxChars when unterminated.
size_t BoundedLength(const CHAR16 *Name, size_t MaxChars) {
  size_t Length = 0;
  while (Length < MaxChars && Name[Length] != 0) {
    Length++;
  }
  return Length;
}

constexpr size_t kMaximumNameChars = kMaximumVariableSize / sizeof(CHAR16);

}  // namespace

uint64_t VariableFootprint(const Variable &Var) {
  return kVariableHeaderSize + (Var.Name.size() + 1) * sizeof(CHAR16) + Var.Data.size();
}

const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const Variable &Var : Variables_) {
    if (Var.Name == Name && SameGuid(Var.Guid, Guid)) {
      return &Var;
    }
  }
  return nullptr;
}

std::vector<Variable>::iterator VariableStore::FindMutable(const std::u16string &Name, const EFI_GUID &Guid) {
  for (auto It = Variables_.begin(); It != Variables_.end(); ++It) {
    if (It->Name == Name && SameGuid(It->Guid, Guid)) {
      return It;
    }
  }
  return Variables_.end();
}

void VariableStore::Replace(std::vector<Variable> Variables) {
  Variables_ = std::move(Variables);
  Changed(true);
}

void VariableStore::Changed(bool NonVolatile) {
  Generation_++;
  if (NonVolatile) {
    NonVolatileGeneration_++;
  }
}

uint64_t VariableStore::UsedBytes(bool NonVolatile) const {
  uint64_t Used = 0;
  for (const Variable &Var : Variables_) {
    if (((Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Used += VariableFootprint(Var);
    }
  }
  return Used;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length = BoundedLength(Name, kMaximumNameChars);
  if (Length == 0 || Length == kMaximumNameChars) {
    return EFI_NOT_FOUND;
  }
  const Variable *Var = Find(std::u16string(Name, Length), *Guid);
  if (Var == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The attributes are returned with a too-small buffer too, so callers can size and copy in one
  // probe.
  if (Attributes != nullptr) {
    *Attributes = Var->Attributes;
  }
  if (*DataSize < Var->Data.size()) {
    *DataSize = Var->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !Var->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Var->Data.empty()) {
    std::memcpy(Data, Var->Data.data(), Var->Data.size());
  }
  *DataSize = Var->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's name must be terminated inside the buffer it says it has.
  size_t MaxChars = *NameSize / sizeof(CHAR16);
  size_t Length = BoundedLength(Name, MaxChars);
  if (Length == MaxChars) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Next = 0;
  if (Length != 0) {
    std::u16string Current(Name, Length);
    size_t Index = 0;
    while (Index < Variables_.size() && !(Variables_[Index].Name == Current && SameGuid(Variables_[Index].Guid, *Guid))) {
      Index++;
    }
    if (Index == Variables_.size()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Index + 1;
  }
  if (Next >= Variables_.size()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Var = Variables_[Next];
  UINTN Needed = (Var.Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Var.Name.c_str(), Needed);
  *Guid = Var.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              const VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAuthenticatedAttributes) != 0) {
    return EFI_UNSUPPORTED;  // no authenticated variables on this machine
  }
  // Runtime access needs boot-service access.
  if ((Attributes & kAccessAttributes) == EFI_VARIABLE_RUNTIME_ACCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & kHardwareErrorAttributes) != kHardwareErrorAttributes) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length = BoundedLength(Name, kMaximumNameChars);
  uint64_t NameBytes = (Length + 1) * sizeof(CHAR16);
  if (Length == kMaximumNameChars || NameBytes + DataSize > kMaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }

  std::u16string Key(Name, Length);
  auto Existing = FindMutable(Key, *Guid);
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  UINT32 Stored = Attributes & ~UINT32(EFI_VARIABLE_APPEND_WRITE);

  // No access attributes, or no data without append: delete.
  if ((Attributes & kAccessAttributes) == 0 || (DataSize == 0 && !Append)) {
    if (Existing == Variables_.end()) {
      return EFI_NOT_FOUND;
    }
    if ((Attributes & kAccessAttributes) != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    bool NonVolatile = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    Variables_.erase(Existing);
    Changed(NonVolatile);
    return EFI_SUCCESS;
  }
  if (Existing != Variables_.end() && Stored != Existing->Attributes) {
    return EFI_INVALID_PARAMETER;  // attributes of an existing variable cannot change
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;  // appending nothing changes nothing
  }

  const auto *Bytes = static_cast<const uint8_t *>(Data);
  Variable Updated{Key, *Guid, Stored, {}};
  if (Existing != Variables_.end() && Append) {
    Updated.Data = Existing->Data;
  }
  Updated.Data.insert(Updated.Data.end(), Bytes, Bytes + DataSize);
  if (NameBytes + Updated.Data.size() > kMaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t Used = UsedBytes(NonVolatile);
  if (Existing != Variables_.end()) {
    if (Existing->Data == Updated.Data) {
      return EFI_SUCCESS;
    }
    Used -= VariableFootprint(*Existing);
  }
  if (Used + VariableFootprint(Updated) > kVariableStorageSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Existing != Variables_.end()) {
    Existing->Data = std::move(Updated.Data);
  } else {
    Variables_.push_back(std::move(Updated));
  }
  Changed(NonVolatile);
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize, UINT64 *RemainingStorageSize,
                                    UINT64 *MaximumVariableSize) const {
  if (MaximumStorageSize == nullptr || RemainingStorageSize == nullptr || MaximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kKnownAttributes) != 0 || (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAuthenticatedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & kAccessAttributes) == 0 || (Attributes & kAccessAttributes) == EFI_VARIABLE_RUNTIME_ACCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & kHardwareErrorAttributes) != kHardwareErrorAttributes) {
    return EFI_INVALID_PARAMETER;
  }
  bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t Used = UsedBytes(NonVolatile);
  *MaximumStorageSize = kVariableStorageSize;
  *RemainingStorageSize = Used >= kVariableStorageSize ? 0 : kVariableStorageSize - Used;
  *MaximumVariableSize = kMaximumVariableSize;
  return EFI_SUCCESS;
}

}  // namespace testbed
