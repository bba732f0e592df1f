// Decoders for the emulator boot tests, written from the processor manuals, the configuration
// database's format and the emulator's monitor output, apart from the code under test: the DXE
// stand-in's machine dump ("MACHINE <KIND> key=value ..." lines), the effective memory type of an
// address from the MTRR registers, the configuration database HOB's tokens by name, and the
// monitor's TLB, local-APIC, register and memory-tree listings. Host test code (header only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Testbed/HobDump.h>

namespace emulator_test {

using testbed::HobDumpLine;

inline std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    while (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines.push_back(Line);
    At = End == std::string::npos ? Text.size() : End + 1;
  }
  return Lines;
}

inline std::vector<std::string> SplitWords(const std::string &Line) {
  std::vector<std::string> Words;
  size_t At = 0;
  while (At < Line.size()) {
    size_t Space = Line.find_first_of(" \t", At);
    if (Space == std::string::npos) {
      Space = Line.size();
    }
    if (Space > At) {
      Words.push_back(Line.substr(At, Space - At));
    }
    At = Space + 1;
  }
  return Words;
}

inline std::optional<uint64_t> Hex(const std::string &Text) {
  HobDumpLine Line;
  Line.Fields["v"] = Text.rfind("0x", 0) == 0 ? Text : "0x" + Text;
  return Line.Number("v");
}

// ---- The machine dump ----

struct PageEntry {
  uint64_t Address = 0, Entry = 0;
  std::string Size;  // "4k", "2m", "1g", "none"
};

struct E820Entry {
  uint64_t Base = 0, Length = 0;
  uint32_t Type = 0;
};

struct MachineDump {
  bool Complete = false;                 // BEGIN ... END found
  std::map<uint32_t, uint64_t> Msrs;     // index -> value
  uint64_t Cr0 = 0, Cr3 = 0, Cr4 = 0;
  std::vector<PageEntry> Pages;          // the stack's pages and one on either side, ascending
  std::vector<E820Entry> E820;
  std::optional<HobDumpLine> MpData;     // count=, bsp=
  std::vector<HobDumpLine> Cpus;         // index=, initial-apic=, apic=, health=, stack-top=
  std::optional<uint64_t> BistCount;
  std::vector<HobDumpLine> Bist;         // index=, location=, health=
  std::vector<uint8_t> PcdDatabase;      // the configuration database HOB's bytes
  bool PagingAsked = false;

  std::optional<uint64_t> Msr(uint32_t Index) const {
    auto It = Msrs.find(Index);
    return It == Msrs.end() ? std::nullopt : std::optional<uint64_t>(It->second);
  }
};

inline MachineDump ParseMachineDump(const std::string &Log) {
  MachineDump Dump;
  bool Inside = false;
  for (const std::string &Line : SplitLines(Log)) {
    if (Line == "MACHINE BEGIN") {
      Dump = MachineDump();
      Inside = true;
      continue;
    }
    if (!Inside || Line.rfind("MACHINE ", 0) != 0) {
      continue;
    }
    if (Line == "MACHINE END") {
      Dump.Complete = true;
      Inside = false;
      continue;
    }
    std::vector<std::string> Words = SplitWords(Line);
    if (Words.size() < 2) {
      continue;
    }
    HobDumpLine Record;
    Record.Kind = Words[1];
    for (size_t W = 2; W < Words.size(); W++) {
      size_t Equals = Words[W].find('=');
      if (Equals != std::string::npos) {
        Record.Fields[Words[W].substr(0, Equals)] = Words[W].substr(Equals + 1);
      }
    }
    auto Number = [&](const char *Key) { return Record.Number(Key).value_or(0); };
    if (Record.Kind == "MSR") {
      Dump.Msrs[static_cast<uint32_t>(Number("index"))] = Number("value");
    } else if (Record.Kind == "CONTROL") {
      Dump.Cr0 = Number("cr0");
      Dump.Cr3 = Number("cr3");
      Dump.Cr4 = Number("cr4");
    } else if (Record.Kind == "PTE") {
      Dump.Pages.push_back({Number("address"), Number("entry"), Record.Fields["size"]});
    } else if (Record.Kind == "E820") {
      Dump.E820.push_back({Number("base"), Number("length"), static_cast<uint32_t>(Number("type"))});
    } else if (Record.Kind == "MPDATA") {
      Dump.MpData = Record;
    } else if (Record.Kind == "CPU") {
      Dump.Cpus.push_back(Record);
    } else if (Record.Kind == "BISTRECORD") {
      Dump.BistCount = Number("count");
    } else if (Record.Kind == "BIST") {
      Dump.Bist.push_back(Record);
    } else if (Record.Kind == "PCDDB") {
      const std::string &Bytes = Record.Fields["bytes"];
      for (size_t At = 0; At + 1 < Bytes.size(); At += 2) {
        Dump.PcdDatabase.push_back(static_cast<uint8_t>(Hex(Bytes.substr(At, 2)).value_or(0)));
      }
    } else if (Record.Kind == "PAGING") {
      Dump.PagingAsked = Number("asked") != 0;
    }
  }
  return Dump;
}

// ---- Memory types from the MTRR registers ----

enum MemoryType : int { kUncacheable = 0, kWriteCombining = 1, kWriteThrough = 4, kWriteProtected = 5,
                        kWriteBack = 6, kMixed = -1 };

// The effective type of the byte at Address (Intel SDM vol. 3, 11.11): MTRRs off -> UC; the
// fixed ranges below 1 MiB when enabled; else the variable ranges that match (UC wins, WT wins
// over WB, equal types agree, anything else is undefined: kMixed); else the default type.
inline int EffectiveMemoryType(const MachineDump &Dump, uint64_t Address, unsigned PhysicalBits) {
  uint64_t Capabilities = Dump.Msr(0xFE).value_or(0), Default = Dump.Msr(0x2FF).value_or(0);
  if ((Default & (1u << 11)) == 0) {
    return kUncacheable;
  }
  if (Address < 0x100000 && (Default & (1u << 10)) != 0 && (Capabilities & (1u << 8)) != 0) {
    uint32_t Msr;
    unsigned Byte;
    if (Address < 0x80000) {
      Msr = 0x250, Byte = static_cast<unsigned>(Address >> 16);
    } else if (Address < 0xC0000) {
      Msr = 0x258 + static_cast<uint32_t>((Address - 0x80000) >> 17);
      Byte = static_cast<unsigned>(((Address - 0x80000) >> 14) & 7);
    } else {
      Msr = 0x268 + static_cast<uint32_t>((Address - 0xC0000) >> 15);
      Byte = static_cast<unsigned>(((Address - 0xC0000) >> 12) & 7);
    }
    return static_cast<int>((Dump.Msr(Msr).value_or(0) >> (8 * Byte)) & 0xFF);
  }
  const uint64_t AddressMask = ((uint64_t{1} << PhysicalBits) - 1) & ~uint64_t{0xFFF};
  int Found = -2;
  for (unsigned Pair = 0; Pair < (Capabilities & 0xFF); Pair++) {
    uint64_t Base = Dump.Msr(0x200 + 2 * Pair).value_or(0), Mask = Dump.Msr(0x201 + 2 * Pair).value_or(0);
    if ((Mask & (1u << 11)) == 0 || ((Address ^ Base) & Mask & AddressMask) != 0) {
      continue;
    }
    int Type = static_cast<int>(Base & 0xFF);
    if (Found == -2 || Found == Type) {
      Found = Type;
    } else if (Found == kUncacheable || Type == kUncacheable) {
      Found = kUncacheable;
    } else if ((Found == kWriteThrough && Type == kWriteBack) || (Found == kWriteBack && Type == kWriteThrough)) {
      Found = kWriteThrough;
    } else {
      Found = kMixed;
    }
  }
  return Found == -2 ? static_cast<int>(Default & 0xFF) : Found;
}

// The first 4 KiB page of [Base, Base + Length) whose type is not Type, or nullopt.
inline std::optional<uint64_t> FirstPageNotOfType(const MachineDump &Dump, uint64_t Base, uint64_t Length, int Type,
                                                  unsigned PhysicalBits) {
  for (uint64_t Page = Base; Page < Base + Length; Page += 0x1000) {
    if (EffectiveMemoryType(Dump, Page, PhysicalBits) != Type) {
      return Page;
    }
  }
  return std::nullopt;
}

// ---- The configuration database HOB ----

// The value of the plain-data token named Name in the early database image (both header forms),
// found through the image's name table; nullopt when the image has no such token or it is not
// plain data.
inline std::optional<uint64_t> PcdTokenValue(const std::vector<uint8_t> &Image, bool Older, const std::string &Name) {
  auto Read = [&](size_t At, size_t Width) -> std::optional<uint64_t> {
    if (At + Width > Image.size()) {
      return std::nullopt;
    }
    uint64_t Value = 0;
    for (size_t Index = 0; Index < Width; Index++) {
      Value |= uint64_t{Image[At + Index]} << (8 * Index);
    }
    return Value;
  };
  // Offsets of LocalTokenNumberTableOffset, StringTableOffset, PcdNameTableOffset, LocalTokenCount.
  const size_t TokenTableAt = Older ? 0x1C : 0x24, StringsAt = Older ? 0x28 : 0x30, NamesAt = Older ? 0x34 : 0x3C,
               CountAt = Older ? 0x38 : 0x40;
  auto TokenTable = Read(TokenTableAt, 4), Strings = Read(StringsAt, 4), Names = Read(NamesAt, 4);
  auto Count = Read(CountAt, 2);
  if (!TokenTable || !Strings || !Names || !Count || *Names == 0) {
    return std::nullopt;
  }
  for (uint64_t Token = 0; Token < *Count; Token++) {
    auto NameIndex = Read(*Names + 8 * Token + 4, 4);
    if (!NameIndex) {
      return std::nullopt;
    }
    std::string TokenName;
    for (size_t At = *Strings + *NameIndex; At < Image.size() && Image[At] != 0; At++) {
      TokenName += static_cast<char>(Image[At]);
    }
    if (TokenName != Name) {
      continue;
    }
    auto Number = Read(*TokenTable + 4 * Token, 4);
    if (!Number || (*Number >> 28) != 0) {
      return std::nullopt;  // strings, SKUs, VPD and variables are not plain data
    }
    uint64_t Offset = *Number & 0x000FFFFF;
    unsigned Size = (*Number & 0x00100000) != 0 ? 1 : static_cast<unsigned>((*Number >> 24) & 0xF);
    if (Size != 1 && Size != 2 && Size != 4 && Size != 8) {
      return std::nullopt;
    }
    return Read(Offset, Size);
  }
  return std::nullopt;
}

// ---- The monitor's listings ----

struct TlbEntry {
  uint64_t Virtual = 0, Physical = 0;
  bool NoExecute = false;
};

// "info tlb": "<virtual>: <physical> <flags>", the first flag 'X' for no-execute.
inline std::vector<TlbEntry> ParseTlb(const std::string &Text) {
  std::vector<TlbEntry> Entries;
  for (const std::string &Line : SplitLines(Text)) {
    std::vector<std::string> Words = SplitWords(Line);
    if (Words.size() < 3 || Words[0].empty() || Words[0].back() != ':') {
      continue;
    }
    auto Virtual = Hex(Words[0].substr(0, Words[0].size() - 1)), Physical = Hex(Words[1]);
    if (!Virtual || !Physical) {
      continue;
    }
    Entries.push_back({*Virtual, *Physical, Words[2][0] == 'X'});
  }
  return Entries;
}

// The line of a listing that starts (after blanks) with Name, or "".
inline std::string ListingLine(const std::string &Text, const std::string &Name) {
  for (const std::string &Line : SplitLines(Text)) {
    size_t First = Line.find_first_not_of(" \t");
    if (First != std::string::npos && Line.compare(First, Name.size(), Name) == 0) {
      return Line;
    }
  }
  return "";
}

// "info mtree": whether a region that starts at Base, is Length bytes long and whose name holds
// NamePart is in the tree ("<start>-<end> (prio N, <kind>): <name>" lines).
inline bool MemoryTreeHas(const std::string &Tree, uint64_t Base, uint64_t Length, const std::string &NamePart) {
  for (const std::string &Line : SplitLines(Tree)) {
    size_t Dash = Line.find('-');
    size_t Colon = Line.find("): ");
    if (Dash == std::string::npos || Colon == std::string::npos || Dash > Colon) {
      continue;
    }
    std::vector<std::string> Words = SplitWords(Line.substr(0, Dash));
    size_t EndText = Line.find(' ', Dash);
    if (Words.empty() || EndText == std::string::npos) {
      continue;
    }
    auto Start = Hex(Words.back());
    auto End = Hex(Line.substr(Dash + 1, EndText - Dash - 1));
    if (Start && End && *Start == Base && *End == Base + Length - 1 &&
        Line.find(NamePart, Colon) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace emulator_test
