// A tiny configuration database for the client libraries' tests: four tokens of the four widths
// the client reads and writes, the database's size check on set, and a count of reads. The PPI
// and the protocol share the table of functions. Host code.
#pragma once

#include <Protocol/Pcd.h>

#include <cstring>

namespace pcdtest {

enum Token : UINTN { kToken16 = 1, kToken32 = 2, kToken64 = 3, kTokenBool = 4, kTokenCount = 5 };

struct Database {
  UINT64 Values[kTokenCount] = {};
  UINTN Sizes[kTokenCount] = {0, 2, 4, 8, 1};
  UINTN Reads = 0;
};

inline Database &Db() {
  static Database Instance;
  return Instance;
}

inline EFI_STATUS Store(UINTN Token, UINTN Size, UINT64 Value) {
  if (Token >= kTokenCount || Db().Sizes[Token] != Size) {
    return EFI_INVALID_PARAMETER;
  }
  Db().Values[Token] = Value;
  return EFI_SUCCESS;
}

inline UINT16 EFIAPI Get16(UINTN Token) { return (UINT16) (Db().Reads++, Db().Values[Token]); }
inline UINT32 EFIAPI Get32(UINTN Token) { return (UINT32) (Db().Reads++, Db().Values[Token]); }
inline UINT64 EFIAPI Get64(UINTN Token) { return (Db().Reads++, Db().Values[Token]); }
// The stored byte comes back unchanged.
inline BOOLEAN EFIAPI GetBool(UINTN Token) {
  Db().Reads++;
  BOOLEAN Value;
  UINT8 Byte = (UINT8) Db().Values[Token];
  std::memcpy(&Value, &Byte, 1);
  return Value;
}
inline EFI_STATUS EFIAPI Set16(UINTN Token, UINT16 Value) { return Store(Token, 2, Value); }
inline EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) { return Store(Token, 4, Value); }
inline EFI_STATUS EFIAPI Set64(UINTN Token, UINT64 Value) { return Store(Token, 8, Value); }
inline EFI_STATUS EFIAPI SetBool(UINTN Token, BOOLEAN Value) {
  UINT8 Byte;
  std::memcpy(&Byte, &Value, 1);
  return Store(Token, 1, Byte);
}

// A fresh database behind the table.
inline PCD_PROTOCOL &Interface() {
  static PCD_PROTOCOL Table = {};
  Db() = Database();
  Table.Get16 = Get16;
  Table.Get32 = Get32;
  Table.Get64 = Get64;
  Table.GetBool = GetBool;
  Table.Set16 = Set16;
  Table.Set32 = Set32;
  Table.Set64 = Set64;
  Table.SetBool = SetBool;
  return Table;
}

// A BOOLEAN holding an arbitrary byte, as a caller may pass one.
inline BOOLEAN BooleanOfByte(UINT8 Byte) {
  BOOLEAN Value;
  std::memcpy(&Value, &Byte, 1);
  return Value;
}
inline UINT8 ByteOfBoolean(BOOLEAN Value) {
  UINT8 Byte;
  std::memcpy(&Byte, &Value, 1);
  return Byte;
}

}  // namespace pcdtest
