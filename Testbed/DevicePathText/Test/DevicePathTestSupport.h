// Builders for device-path bytes in tests: nodes from typed fields, GUIDs in their memory layout.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dptest {

using Bytes = std::vector<uint8_t>;

// Composes device-path bytes from small vectors: integers, GUIDs and strings become payloads, Node
// puts a header in front of them, and Path joins nodes and closes them with an end node. Byte
// order comes from shifts, so the result does not depend on the host.
inline Bytes Le(uint64_t Value, int Size) {
  Bytes Out;
  for (int Index = 0; Index < Size; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
  return Out;
}
inline Bytes U8(uint64_t V) { return Le(V, 1); }
inline Bytes U16(uint64_t V) { return Le(V, 2); }
inline Bytes U32(uint64_t V) { return Le(V, 4); }
inline Bytes U64(uint64_t V) { return Le(V, 8); }
inline Bytes Zeros(int Count) { return Bytes(Count, 0); }
inline Bytes Raw(std::initializer_list<uint8_t> List) { return Bytes(List); }

// "DFA66065-B419-11D3-9A2D-0090273FC14D" as the 16 bytes of an EFI_GUID.
inline Bytes Guid(const std::string &Text) {
  auto Hex = [&](size_t At, size_t Count) { return std::stoull(Text.substr(At, Count), nullptr, 16); };
  Bytes Out = Le(Hex(0, 8), 4);
  for (uint8_t B : Le(Hex(9, 4), 2)) Out.push_back(B);
  for (uint8_t B : Le(Hex(14, 4), 2)) Out.push_back(B);
  // From here the bytes keep their text order: "9A2D" gives 9A 2D, while "B419" above gives 19 B4.
  Out.push_back(static_cast<uint8_t>(Hex(19, 2)));
  Out.push_back(static_cast<uint8_t>(Hex(21, 2)));
  for (size_t Index = 0; Index < 6; Index++) Out.push_back(static_cast<uint8_t>(Hex(24 + 2 * Index, 2)));
  return Out;
}

// Leave Terminated false where the node length alone ends the string, as in a Uri node.
inline Bytes Ascii(const std::string &Text, bool Terminated) {
  Bytes Out(Text.begin(), Text.end());
  if (Terminated) Out.push_back(0);
  return Out;
}

inline Bytes Ucs2(const std::u16string &Text) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

// A node: header with its length, then the fields in order.
inline Bytes Node(uint8_t Type, uint8_t SubType, std::initializer_list<Bytes> Fields) {
  Bytes Out = {Type, SubType, 0, 0};
  for (const Bytes &F : Fields) Out.insert(Out.end(), F.begin(), F.end());
  // Set after the fields are in, since the length includes the header: two one-byte fields give 6.
  Out[2] = static_cast<uint8_t>(Out.size());
  Out[3] = static_cast<uint8_t>(Out.size() >> 8);
  return Out;
}

inline Bytes End() { return {0x7F, 0xFF, 4, 0}; }
inline Bytes EndInstance() { return {0x7F, 0x01, 4, 0}; }

// Callers do not list the final end node; an empty list gives that node alone.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  Bytes E = End();
  Out.insert(Out.end(), E.begin(), E.end());
  return Out;
}

}  // namespace dptest
