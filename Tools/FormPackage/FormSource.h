// Form sources: the text files from which the build makes an image's IFR forms package (format
// in README.md). The compiler reads a whole source, resolves string names through the image's
// string table (the same release's, so the ids are the image's), and produces the forms
// package's opcodes and the constants of the generated header. Host code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "StringSource.h"

namespace qor::formpkg {

using Bytes = std::vector<uint8_t>;

// One constant of the generated header.
struct Constant {
  std::string Name;
  enum Kind { kUint16, kGuid } Type = kUint16;
  uint16_t Value = 0;
  uint8_t Guid[16] = {};
  std::string What;  // "form", "question", "field offset", ...: the header's comment
};

struct FormPackage {
  Bytes OpCodes;                   // the forms package's body: every opcode, in source order
  std::vector<Constant> Constants; // in source order
};

// Compiles Text (the source) for one release ("current" or "older"; empty: every line), string
// names resolved in Strings. False on the first error, with Error "<line>: <what>".
bool CompileFormSource(std::string_view Text, const strpkg::StringTable &Strings, FormPackage &Out,
                       std::string &Error, std::string_view Release = {});

// The forms package: header (24-bit length, type 0x02) and the opcodes. False with Error when it
// exceeds the length field.
bool BuildFormsPackage(const FormPackage &Forms, Bytes &Out, std::string &Error);

// An expression (the text after a condition's keys) as IFR opcodes in postfix order; Resolve
// gives a question's id by name or number. False with Error on a syntax error.
struct QuestionResolver {
  virtual bool Resolve(std::string_view Name, uint16_t &Id, std::string &Error) const = 0;
};
bool CompileExpression(std::string_view Text, const QuestionResolver &Questions, Bytes &Out, std::string &Error);

}  // namespace qor::formpkg
