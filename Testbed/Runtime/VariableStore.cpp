// UEFI variable rules over an in-memory list in creation order, indexed by name and GUID.
#include "VariableStore.h"

#include <cstddef>
#include <cstring>

namespace testbed {
namespace {

// Keeps variables in a vector, with an index from name and GUID to vector position and running
// byte totals for volatile and non-volatile storage. These three must agree after every change, so
// Insert, Erase and Reindex update them together, and Set adjusts the total itself when it
// replaces data in place. Set also records how to reverse its change before making it, and
// UndoLastChange uses that record once. Changes end in Changed, which advances the generation
// counters.
constexpr UINT32 kAccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kHardwareErrorAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Authenticated writes (with the deprecated count-based form and the enhanced form, 0x80).
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | 0x80;
constexpr UINT32 kKnownAttributes = 0xFF;


// Length of a NUL-terminated name of at most MaxChars characters; MaxChars when unterminated.
size_t BoundedLength(const CHAR16 *Name, size_t MaxChars) {
  size_t Length = 0;
  while (Length < MaxChars && Name[Length] != 0) {
    Length++;
  }
  return Length;
}

// BoundedLength returns this same value for a name with no terminator within the limit, so callers
// treat a length equal to it as too long.
constexpr size_t kMaximumNameChars = kMaximumVariableSize / sizeof(CHAR16);

// The index key of a variable: its name, a NUL (never inside a name) and the GUID's bytes.
std::u16string IndexKey(const std::u16string &Name, const EFI_GUID &Guid) {
  std::u16string Key = Name;
  Key.push_back(0);
  char16_t GuidChars[sizeof(EFI_GUID) / sizeof(char16_t)];
  std::memcpy(GuidChars, &Guid, sizeof(EFI_GUID));
  Key.append(GuidChars, sizeof(GuidChars) / sizeof(char16_t));
  return Key;
}

bool IsNonVolatile(const Variable &Var) { return (Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0; }

}  // namespace

// Bytes a variable takes from its storage: header, name with its terminator, and data. A
// two-character name with 4 data bytes costs the header plus 6 plus 4.
uint64_t VariableFootprint(const Variable &Var) {
  return kVariableHeaderSize + (Var.Name.size() + 1) * sizeof(CHAR16) + Var.Data.size();
}

// The pointer leads into the vector, so it holds only until the next insertion, removal or
// replacement.
const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto Found = Index_.find(IndexKey(Name, Guid));
  return Found == Index_.end() ? nullptr : &Variables_[Found->second];
}

std::vector<Variable>::iterator VariableStore::FindMutable(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = Index_.find(IndexKey(Name, Guid));
  return Found == Index_.end() ? Variables_.end() : Variables_.begin() + static_cast<std::ptrdiff_t>(Found->second);
}

// Rebuilds the index and both totals from the vector alone. Used_ is indexed by the non-volatile
// flag: 0 is volatile, 1 is non-volatile.
void VariableStore::Reindex() {
  Index_.clear();
  Used_[0] = Used_[1] = 0;
  for (size_t Position = 0; Position < Variables_.size(); Position++) {
    Index_[IndexKey(Variables_[Position].Name, Variables_[Position].Guid)] = Position;
    Used_[IsNonVolatile(Variables_[Position])] += VariableFootprint(Variables_[Position]);
  }
}

// Creation order is kept: what follows the place moves by one, and its index with it.
void VariableStore::Insert(size_t Position, Variable Var) {
  // Counted before Var is moved into the vector, since its name and data are gone from it
  // afterwards.
  Used_[IsNonVolatile(Var)] += VariableFootprint(Var);
  Variables_.insert(Variables_.begin() + static_cast<std::ptrdiff_t>(Position), std::move(Var));
  for (size_t Later = Position; Later < Variables_.size(); Later++) {
    Index_[IndexKey(Variables_[Later].Name, Variables_[Later].Guid)] = Later;
  }
}

void VariableStore::Erase(size_t Position) {
  // Var refers to the element about to be removed, so the total and the index entry are settled
  // before the vector shifts another variable into its place.
  const Variable &Var = Variables_[Position];
  Used_[IsNonVolatile(Var)] -= VariableFootprint(Var);
  Index_.erase(IndexKey(Var.Name, Var.Guid));
  Variables_.erase(Variables_.begin() + static_cast<std::ptrdiff_t>(Position));
  for (size_t Later = Position; Later < Variables_.size(); Later++) {
    Index_[IndexKey(Variables_[Later].Name, Variables_[Later].Guid)] = Later;
  }
}

// Takes the new list as it is, without the checks and size limits of Set. The undo record is
// dropped because its position refers to the old list, and the change counts as non-volatile
// whatever the list holds.
void VariableStore::Replace(std::vector<Variable> Variables) {
  Variables_ = std::move(Variables);
  Reindex();
  Undo_ = {};
  Changed(true);
}

// Reverses the last recorded change in two steps: remove what is stored under the key now, then
// put the old variable back at its old position. A creation needs only the first step, a deletion
// only the second, an update both. The record is cleared at the end, so a second call does
// nothing. The generations move forward here too, as an undo is itself a change.
void VariableStore::UndoLastChange() {
  if (!Undo_.Valid) {
    return;
  }
  bool NonVolatile = false;
  auto Now = Index_.find(Undo_.Key);
  if (Now != Index_.end()) {
    NonVolatile = IsNonVolatile(Variables_[Now->second]);
    Erase(Now->second);
  }
  if (Undo_.Existed) {
    NonVolatile = NonVolatile || IsNonVolatile(Undo_.Old);
    Insert(Undo_.Position, std::move(Undo_.Old));
  }
  Undo_ = {};
  Changed(NonVolatile);
}

void VariableStore::Changed(bool NonVolatile) {
  Generation_++;
  if (NonVolatile) {
    NonVolatileGeneration_++;
  }
}

uint64_t VariableStore::UsedBytes(bool NonVolatile) const { return Used_[NonVolatile]; }

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty name and one that is not terminated within the limit cannot match a stored variable
  // that Set accepted, so both answer as not found.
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
  // This test comes before the one for a null Data, so a caller can pass size 0 and no buffer to
  // learn the size needed. A null Data with a sufficient size is an error unless the variable is
  // empty.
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

// Walks the list in creation order without keeping a cursor: the caller's name and GUID are looked
// up and the entry after them is returned. An empty name starts the walk, and its GUID is then
// ignored. If the named variable has been deleted in between, the walk cannot go on and the answer
// is EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's name must be terminated inside the buffer it says it has.
  size_t MaxChars = *NameSize / sizeof(CHAR16);
  size_t Length = BoundedLength(Name, MaxChars);
  // This also catches a size of 0 or 1 byte, where both values are 0.
  if (Length == MaxChars) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Next = 0;
  if (Length != 0) {
    auto Current = Index_.find(IndexKey(std::u16string(Name, Length), *Guid));
    if (Current == Index_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Current->second + 1;
  }
  if (Next >= Variables_.size()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Var = Variables_[Next];
  UINTN Needed = (Var.Name.size() + 1) * sizeof(CHAR16);
  // Name and Guid are left untouched here, so the caller can repeat the call with a larger buffer
  // holding the same name.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Var.Name.c_str(), Needed);
  *Guid = Var.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

// Validates the arguments first, then deletes, does nothing, or writes. Failures leave the store,
// the undo record and the generations as they were.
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
  // The append bit describes this one write and is never stored, so an append can match the
  // attributes of a variable created without it.
  UINT32 Stored = Attributes & ~UINT32(EFI_VARIABLE_APPEND_WRITE);

  // No access attributes, or no data without append: delete.
  if ((Attributes & kAccessAttributes) == 0 || (DataSize == 0 && !Append)) {
    if (Existing == Variables_.end()) {
      return EFI_NOT_FOUND;
    }
    // Deleting by empty data requires matching attributes; deleting by leaving out the access bits
    // does not.
    if ((Attributes & kAccessAttributes) != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    bool NonVolatile = IsNonVolatile(*Existing);
    size_t Position = static_cast<size_t>(Existing - Variables_.begin());
    // The copy and position are taken before Erase, which invalidates Existing.
    Undo_ = {true, true, Position, *Existing, IndexKey(Key, *Guid)};
    Erase(Position);
    Changed(NonVolatile);
    return EFI_SUCCESS;
  }
  if (Existing != Variables_.end() && Stored != Existing->Attributes) {
    return EFI_INVALID_PARAMETER;  // attributes of an existing variable cannot change
  }
  // This holds for a missing variable too: success is returned and nothing is created.
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;  // appending nothing changes nothing
  }

  const auto *Bytes = static_cast<const uint8_t *>(Data);
  Variable Updated{Key, *Guid, Stored, {}};
  // An append to a missing variable starts from empty data and so acts as a creation.
  if (Existing != Variables_.end() && Append) {
    Updated.Data = Existing->Data;
  }
  Updated.Data.insert(Updated.Data.end(), Bytes, Bytes + DataSize);
  // The earlier check saw only the bytes passed in; an append has to fit together with the data
  // already stored.
  if (NameBytes + Updated.Data.size() > kMaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t Used = UsedBytes(NonVolatile);
  if (Existing != Variables_.end()) {
    // Writing identical data keeps the generations still and leaves the previous undo record in
    // force.
    if (Existing->Data == Updated.Data) {
      return EFI_SUCCESS;
    }
    // The old version gives its space back, so an update needs room only for its growth. With 100
    // bytes free, a variable may grow from 50 data bytes to 150.
    Used -= VariableFootprint(*Existing);
  }
  if (Used + VariableFootprint(Updated) > kVariableStorageSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Existing != Variables_.end()) {
    size_t Position = static_cast<size_t>(Existing - Variables_.begin());
    Undo_ = {true, true, Position, *Existing, IndexKey(Key, *Guid)};
    // Header, name and attributes stay the same in an update, so only the data sizes change the
    // total, and position and index remain valid.
    Used_[NonVolatile] += Updated.Data.size();
    Used_[NonVolatile] -= Existing->Data.size();
    Existing->Data = std::move(Updated.Data);
  } else {
    // Position and old value are placeholders, since undoing a creation only removes the key.
    Undo_ = {true, false, 0, {}, IndexKey(Key, *Guid)};
    Insert(Variables_.size(), std::move(Updated));
  }
  Changed(NonVolatile);
  return EFI_SUCCESS;
}

// Applies the attribute rules of Set, except that the append bit is refused and an access bit is
// required. Volatile and non-volatile variables each have a full kVariableStorageSize of their
// own, so the answer depends on that one attribute. The remaining size is before overhead: a new
// variable's header and name come out of it too.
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
  // Replace can load more than the limit, so the remainder is held at 0 instead of wrapping around
  // as an unsigned value.
  uint64_t Used = UsedBytes(NonVolatile);
  *MaximumStorageSize = kVariableStorageSize;
  *RemainingStorageSize = Used >= kVariableStorageSize ? 0 : kVariableStorageSize - Used;
  *MaximumVariableSize = kMaximumVariableSize;
  return EFI_SUCCESS;
}

}  // namespace testbed
