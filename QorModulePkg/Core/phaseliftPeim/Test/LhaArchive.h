// Members of an LHA archive of header level 2 (what `jlha c2` writes), in the UEFI
// compression format's framing. Host code without GoogleTest (the benchmark uses it too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lhacorpus {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get16(const Bytes &B, size_t At) { return B[At] | (B[At + 1] << 8); }
inline uint32_t Get32(const Bytes &B, size_t At) { return Get16(B, At) | (Get16(B, At + 2) << 16); }

// A member of a level-2 archive: its name, method, original size and the UEFI form of its
// data (compressed size, original size, then the data).
struct RawMember {
  std::string Name, Method;
  uint32_t OriginalSize = 0;
  Bytes UefiStream;
};

// Level-2 headers: u16 header size, method at 2, packed size at 7, original size at 11, level at
// 20, the extended headers from 24 (u16 size of the first; each: type, data, u16 next size), the
// file name in the one of type 1; the member's data follows the header; a 0 byte ends the
// archive. False with a message for anything else.
inline bool ReadMembers(const Bytes &A, std::vector<RawMember> &Members, std::string &Error) {
  size_t At = 0;
  while (At < A.size() && A[At] != 0) {
    if (At + 26 > A.size()) return Error = "a header runs past the archive", false;
    size_t HeaderSize = Get16(A, At);
    if (A[At + 20] != 2 || HeaderSize < 26 || At + HeaderSize > A.size()) return Error = "not a level-2 header", false;
    RawMember M;
    M.Method.assign(A.begin() + At + 2, A.begin() + At + 7);
    uint32_t Packed = Get32(A, At + 7);
    M.OriginalSize = Get32(A, At + 11);
    size_t Ext = At + 24, Next = Get16(A, Ext);
    Ext += 2;
    while (Next >= 3 && Ext + Next <= At + HeaderSize) {
      if (A[Ext] == 1) M.Name.assign(A.begin() + Ext + 1, A.begin() + Ext + Next - 2);
      size_t Size = Next;
      Next = Get16(A, Ext + Size - 2);
      Ext += Size;
    }
    if (At + HeaderSize + Packed > A.size()) return Error = "member " + M.Name + " runs past the archive", false;
    for (uint32_t Value : {Packed, M.OriginalSize}) {
      for (int Shift = 0; Shift < 32; Shift += 8) M.UefiStream.push_back(uint8_t(Value >> Shift));
    }
    M.UefiStream.insert(M.UefiStream.end(), A.begin() + At + HeaderSize, A.begin() + At + HeaderSize + Packed);
    Members.push_back(std::move(M));
    At += HeaderSize + Packed;
  }
  return true;
}

}  // namespace lhacorpus
