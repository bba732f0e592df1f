// Reads the HOB checker's dump (written by Testbed/Emulator/HobCheckLib) back into records, for
// tests. Written apart from the checker: it knows only the text form,
//   HOBDUMP BEGIN
//   HOB <index> <KIND> key=value ...          one line per HOB, indices from 0
//   HOBDUMP END n=<count> ok | fail:<reason>
// with "\r\n" or "\n" line ends; other lines around the dump (debug output) are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testbed {

struct HobDumpLine {
  unsigned Index = 0;
  std::string Kind;                            // "HANDOFF", "ALLOCATION", "GUID", ...
  std::map<std::string, std::string> Fields;   // "len" -> "56", ...
  std::vector<std::string> Words;              // items without '=' (decoded extras)
  // A field as a number (decimal, or hexadecimal with 0x); nullopt when absent or not a number.
  std::optional<uint64_t> Number(const std::string &Key) const {
    auto It = Fields.find(Key);
    if (It == Fields.end() || It->second.empty()) {
      return std::nullopt;
    }
    const std::string &Text = It->second;
    bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    uint64_t Value = 0;
    for (size_t At = Hex ? 2 : 0; At < Text.size(); At++) {
      char C = Text[At];
      unsigned Digit;
      if (C >= '0' && C <= '9') {
        Digit = static_cast<unsigned>(C - '0');
      } else if (Hex && C >= 'a' && C <= 'f') {
        Digit = static_cast<unsigned>(C - 'a' + 10);
      } else if (Hex && C >= 'A' && C <= 'F') {
        Digit = static_cast<unsigned>(C - 'A' + 10);
      } else {
        return std::nullopt;
      }
      uint64_t Radix = Hex ? 16 : 10;
      if (Value > (UINT64_MAX - Digit) / Radix) {
        return std::nullopt;
      }
      Value = Value * Radix + Digit;
    }
    return Value;
  }
};

struct HobDump {
  bool Complete = false;      // BEGIN, lines and a well-formed END were found
  bool Ok = false;            // END said "ok"
  std::string Reason;         // END's "fail:" text
  unsigned Count = 0;         // END's n
  std::vector<HobDumpLine> Lines;
  std::string Error;          // why the text is not a well-formed dump

  const HobDumpLine *First(const std::string &Kind) const {
    for (const HobDumpLine &Line : Lines) {
      if (Line.Kind == Kind) {
        return &Line;
      }
    }
    return nullptr;
  }
};

// Parses the last dump in Text.
inline HobDump ParseHobDump(const std::string &Text) {
  HobDump Dump;
  std::vector<std::string> Lines;
  for (size_t At = 0; At < Text.size();) {
    size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    while (!Line.empty() && (Line.back() == '\r')) {
      Line.pop_back();
    }
    Lines.push_back(Line);
    if (End == std::string::npos) {
      break;
    }
    At = End + 1;
  }
  size_t Begin = Lines.size();
  for (size_t Index = Lines.size(); Index > 0; Index--) {
    if (Lines[Index - 1] == "HOBDUMP BEGIN") {
      Begin = Index - 1;
      break;
    }
  }
  if (Begin == Lines.size()) {
    Dump.Error = "no HOBDUMP BEGIN";
    return Dump;
  }
  auto Split = [](const std::string &Line) {
    std::vector<std::string> Words;
    size_t At = 0;
    while (At < Line.size()) {
      size_t Space = Line.find(' ', At);
      if (Space == std::string::npos) {
        Space = Line.size();
      }
      if (Space > At) {
        Words.push_back(Line.substr(At, Space - At));
      }
      At = Space + 1;
    }
    return Words;
  };
  for (size_t Index = Begin + 1; Index < Lines.size(); Index++) {
    const std::string &Line = Lines[Index];
    if (Line.rfind("HOBDUMP END ", 0) == 0) {
      std::vector<std::string> Words = Split(Line.substr(12));
      if (Words.size() < 2 || Words[0].rfind("n=", 0) != 0) {
        Dump.Error = "malformed HOBDUMP END";
        return Dump;
      }
      HobDumpLine Count;
      Count.Fields["n"] = Words[0].substr(2);
      std::optional<uint64_t> N = Count.Number("n");
      if (!N || *N != Dump.Lines.size()) {
        Dump.Error = "HOBDUMP END count differs from the lines";
        return Dump;
      }
      Dump.Count = static_cast<unsigned>(*N);
      if (Words[1] == "ok" && Words.size() == 2) {
        Dump.Ok = true;
      } else if (Words[1].rfind("fail:", 0) == 0) {
        Dump.Reason = Line.substr(Line.find("fail:") + 5);
      } else {
        Dump.Error = "HOBDUMP END without ok or fail";
        return Dump;
      }
      Dump.Complete = true;
      return Dump;
    }
    if (Line.rfind("HOB ", 0) != 0) {
      continue;  // other debug output between the dump's lines
    }
    std::vector<std::string> Words = Split(Line);
    if (Words.size() < 3) {
      Dump.Error = "short HOB line";
      return Dump;
    }
    HobDumpLine Record;
    HobDumpLine IndexField;
    IndexField.Fields["i"] = Words[1];
    std::optional<uint64_t> Number = IndexField.Number("i");
    if (!Number || *Number != Dump.Lines.size()) {
      Dump.Error = "HOB lines out of order";
      return Dump;
    }
    Record.Index = static_cast<unsigned>(*Number);
    Record.Kind = Words[2];
    for (size_t W = 3; W < Words.size(); W++) {
      size_t Equals = Words[W].find('=');
      if (Equals == std::string::npos) {
        Record.Words.push_back(Words[W]);
      } else {
        Record.Fields[Words[W].substr(0, Equals)] = Words[W].substr(Equals + 1);
      }
    }
    Dump.Lines.push_back(std::move(Record));
  }
  Dump.Error = "no HOBDUMP END";
  return Dump;
}

}  // namespace testbed
