// The machine's UEFI variables in memory, with the rules of GetVariable, GetNextVariableName,
// SetVariable and QueryVariableInfo. No file I/O here: RuntimeServices.cpp persists the
// non-volatile part (StateFile.h) and dumps the store (Efivarfs.h) after each change.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace testbed {

struct Variable {
  std::u16string Name;   // without the terminating NUL
  EFI_GUID Guid;
  uint32_t Attributes;   // as stored: never EFI_VARIABLE_APPEND_WRITE
  std::vector<uint8_t> Data;
};

// Storage the store offers; QueryVariableInfo reports these figures.
inline constexpr uint64_t kVariableStorageSize = 0x40000;   // per kind: non-volatile, volatile
inline constexpr uint64_t kMaximumVariableSize = 0x10000;   // name (with NUL) plus data, in bytes
inline constexpr uint64_t kVariableHeaderSize = 0x3C;       // bookkeeping charged per variable

class VariableStore {
 public:
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                 VOID *Data) const;
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                 const VOID *Data);
  EFI_STATUS QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize, UINT64 *RemainingStorageSize,
                       UINT64 *MaximumVariableSize) const;

  // In creation order (GetNextVariableName walks this order).
  const std::vector<Variable> &Variables() const { return Variables_; }
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  void Replace(std::vector<Variable> Variables);
  // Takes back the last change Set made (a change that could not be stored durably).
  void UndoLastChange();

  // Bumped by every change; the non-volatile one only by changes to non-volatile variables.
  uint64_t Generation() const { return Generation_; }
  uint64_t NonVolatileGeneration() const { return NonVolatileGeneration_; }

 private:
  // What the last change replaced, for UndoLastChange: the variable as it was (if it was) at its
  // place in creation order.
  struct Undo {
    bool Valid = false;
    bool Existed = false;
    size_t Position = 0;
    Variable Old;
    std::u16string Key;
  };

  uint64_t UsedBytes(bool NonVolatile) const;
  std::vector<Variable>::iterator FindMutable(const std::u16string &Name, const EFI_GUID &Guid);
  void Changed(bool NonVolatile);
  void Reindex();
  void Insert(size_t Position, Variable Var);
  void Erase(size_t Position);

  std::vector<Variable> Variables_;
  // Name and GUID to place in Variables_, and the bytes each kind occupies.
  std::unordered_map<std::u16string, size_t> Index_;
  uint64_t Used_[2] = {0, 0};  // volatile, non-volatile
  Undo Undo_;
  uint64_t Generation_ = 0;
  uint64_t NonVolatileGeneration_ = 0;
};

// Bytes a variable occupies in the store's accounting.
uint64_t VariableFootprint(const Variable &Var);

}  // namespace testbed
