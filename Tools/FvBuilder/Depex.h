// Dependency expressions of early-phase modules: a small text language compiled to the PI
// opcodes, and a raw form that writes opcodes byte for byte (for negative tests).
//
//   expression := or ;  or := and { "OR" and } ;  and := not { "AND" not } ;
//   not := "NOT" not | "(" or ")" | "TRUE" | "FALSE" | GUID literal | GUID name
//
// A trailing "END" is allowed and implied. The output is postfix: "A AND NOT B" gives
// PUSH A, PUSH B, NOT, AND, END.
//
// Raw form: opcode names (BEFORE, AFTER and PUSH take a GUID; AND, OR, NOT, TRUE, FALSE, END,
// SOR) and bytes written as 0xNN, in any order; nothing is added.
#pragma once

#include <string>
#include <string_view>

#include "Bytes.h"
#include "Guid.h"

namespace qor::fvbuild {

inline constexpr uint8_t kDepexBefore = 0x00;
inline constexpr uint8_t kDepexAfter = 0x01;
inline constexpr uint8_t kDepexPush = 0x02;
inline constexpr uint8_t kDepexAnd = 0x03;
inline constexpr uint8_t kDepexOr = 0x04;
inline constexpr uint8_t kDepexNot = 0x05;
inline constexpr uint8_t kDepexTrue = 0x06;
inline constexpr uint8_t kDepexFalse = 0x07;
inline constexpr uint8_t kDepexEnd = 0x08;
inline constexpr uint8_t kDepexSor = 0x09;

// False (with Error naming the token) on a syntax error or an unknown name.
bool CompileDepex(std::string_view text, const GuidNames &names, Bytes &out, std::string &error);
bool CompileRawDepex(std::string_view text, const GuidNames &names, Bytes &out, std::string &error);

// True when the opcodes, read in order, end with END exactly at the end of the bytes (GUID
// operands skipped). What every non-raw dependency section must satisfy.
bool DepexEndsWithEnd(const Bytes &expression);

}  // namespace qor::fvbuild
