// Declarations of the configuration database's tokens: the text file the generator reads (the
// format is in README.md). Host code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiBaseType.h>

namespace qor::pcddb {

enum class DatumType { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };
enum class PcdPhase { Early, Dxe };

struct TokenSpace {
  std::string Name;  // "gVumoPkgTokenSpaceGuid"
  EFI_GUID Guid{};
};

struct VariableBacking {
  std::u16string Name;  // UCS-2 variable name
  EFI_GUID Guid{};
  uint16_t Offset = 0;
  uint32_t Attributes = 0;
  bool Lock = false;
};

struct SkuValue {
  uint64_t SkuId = 0;
  std::vector<uint8_t> Value;  // little-endian bytes (numbers) or the buffer (pointers)
};

struct Token {
  std::string Name;
  size_t Space = 0;             // index into Declarations::Spaces
  DatumType Type = DatumType::Uint8;
  uint32_t MaxSize = 0;         // pointers: the maximum size
  PcdPhase Phase = PcdPhase::Early;
  std::vector<uint8_t> Default; // in the datum's width (pointers: the buffer, at most MaxSize)
  bool String = false;          // pointers: the value lies in the string table
  std::vector<SkuValue> Skus;   // values for SKUs other than 0 (the default is SKU 0's)
  std::optional<VariableBacking> Variable;
  std::optional<uint32_t> ExNumber;
  bool Vpd = false;             // stored in VPD: refused while the VPD base is 0
  unsigned Releases = 3;        // kReleaseCurrent | kReleaseOlder
  int Line = 0;
};

inline constexpr unsigned kReleaseCurrent = 1;
inline constexpr unsigned kReleaseOlder = 2;

struct Declarations {
  std::vector<TokenSpace> Spaces;
  std::vector<Token> Tokens;  // in file order
};

// Size of a datum in bytes (pointers: 0).
uint32_t DatumSize(DatumType type);

// Parses a whole declaration file. False (with Error "<line>: <what>" naming the token) on a
// malformed line, an unknown token space or a duplicate name.
bool ParseDeclarations(std::string_view text, Declarations &out, std::string &error);

}  // namespace qor::pcddb
