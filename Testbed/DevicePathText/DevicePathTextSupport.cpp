// Pool, byte access, and the text formatting and parsing helpers of the device-path services.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DevicePathTextInternal.h"

namespace testbed::dptext {

namespace {

// Supplies the memory and the text primitives that the node converters build on. Result buffers go
// through one replaceable pair of functions, the C heap until SetPool changes it, and arrive
// zeroed. Output helpers append to a caller's UCS-2 string through a small printf buffer. Input
// helpers reduce text to digits with HexDigit, mostly by way of ParseDigits, and report bad text
// by returning false. The pool pair is the only state kept between calls, so a buffer has to be
// freed while the pair that allocated it is still set.
void *HeapAllocate(UINTN Size) { return std::calloc(1, Size == 0 ? 1 : Size); }
void HeapFree(void *Buffer) { std::free(Buffer); }

PoolAllocateFn mAllocate = HeapAllocate;
PoolFreeFn mFree = HeapFree;

int HexDigit(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return -1;
}

// Digits of one base, all of Text, at most 64 bits.
bool ParseDigits(const CHAR16 *Text, UINTN Count, unsigned Base, UINT64 &Value) {
  // An empty digit run is an error, so "1..2.3" fails as an address and an empty parameter fails
  // as a number.
  if (Count == 0) {
    return false;
  }
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    int Digit = HexDigit(Text[Index]);
    // HexDigit also accepts letters in base 10; the range check refuses them, as F gives 15.
    if (Digit < 0 || static_cast<unsigned>(Digit) >= Base) {
      return false;
    }
    // Tests before multiplying, because the product would wrap. In base 10, 1844674407370955161
    // may still take the digit 5, which gives the largest 64-bit value, but not 6.
    if (Result > (~0ULL - static_cast<UINT64>(Digit)) / Base) {
      return false;
    }
    Result = Result * Base + static_cast<UINT64>(Digit);
  }
  Value = Result;
  return true;
}

}  // namespace

void SetPool(PoolAllocateFn Allocate, PoolFreeFn Free) {
  // A null argument brings back the heap function for that half alone, so pass both or neither to
  // keep the pair matched.
  mAllocate = Allocate != nullptr ? Allocate : HeapAllocate;
  mFree = Free != nullptr ? Free : HeapFree;
}

void *PoolAllocate(UINTN Size) {
  void *Buffer = mAllocate(Size);
  if (Buffer != nullptr) {
    // AllocatePool does not clear memory, and CreateDeviceNode relies on a zero payload.
    std::memset(Buffer, 0, Size);
  }
  return Buffer;
}

void PoolFree(void *Buffer) {
  if (Buffer != nullptr) {
    mFree(Buffer);
  }
}

CHAR16 *PoolString(const std::u16string &Text) {
  // The extra unit holds the terminator, so empty text still yields a real two-byte buffer and
  // nullptr means only that memory ran out.
  auto *Copy = static_cast<CHAR16 *>(PoolAllocate((Text.size() + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    std::memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  }
  return Copy;
}

UINT64 ReadUnsigned(const UINT8 *Node, UINTN Offset, UINTN Size) {
  UINT64 Value = 0;
  // Size must be at most 8. The bytes land in the low end of Value, which relies on a
  // little-endian host.
  std::memcpy(&Value, Node + Offset, Size);
  return Value;
}

// Stores the low Size bytes and drops the rest: 0x1234 with Size 1 writes 0x34. Range checks
// belong before the call.
void WriteUnsigned(UINT8 *Node, UINTN Offset, UINTN Size, UINT64 Value) { std::memcpy(Node + Offset, &Value, Size); }

void Append(std::u16string &Out, const char *Format, ...) {
  char Buffer[256];
  va_list Args;
  va_start(Args, Format);
  int Count = std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
  va_end(Args);
  // vsnprintf returns the length the full text would have had, or a negative value on error. The
  // second bound therefore cuts long output at 255 characters, so text of unbounded length must be
  // appended another way.
  for (int Index = 0; Index < Count && Index < static_cast<int>(sizeof(Buffer)) - 1; Index++) {
    // The cast keeps a byte of 0x80 or more from being sign-extended into a 0xFFxx unit.
    Out.push_back(static_cast<UINT8>(Buffer[Index]));
  }
}

void AppendGuid(std::u16string &Out, const EFI_GUID &Guid) {
  Append(Out, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0],
         Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
}

void AppendHexBytes(std::u16string &Out, const UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Append(Out, "%02X", Bytes[Index]);
  }
}

void AppendIpv4(std::u16string &Out, const UINT8 *Address) {
  Append(Out, "%u.%u.%u.%u", Address[0], Address[1], Address[2], Address[3]);
}

void AppendIpv6(std::u16string &Out, const UINT8 *Address) {
  for (int Group = 0; Group < 8; Group++) {
    // Zero groups are written out in full, never as "::", so the result has 39 characters.
    Append(Out, Group == 0 ? "%02X%02X" : ":%02X%02X", Address[Group * 2], Address[Group * 2 + 1]);
  }
}

void AppendAscii(std::u16string &Out, const UINT8 *Bytes, UINTN MaxCount) {
  // The count is tested before the byte is read, so an unterminated string stops at MaxCount.
  for (UINTN Index = 0; Index < MaxCount && Bytes[Index] != 0; Index++) {
    Out.push_back(Bytes[Index]);
  }
}

bool ParseNumber(const std::u16string &Text, UINT64 &Value) {
  // A bare "0x" falls through to the decimal parse, where the x is refused.
  if (Text.size() > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    return ParseDigits(Text.c_str() + 2, Text.size() - 2, 16, Value);
  }
  return ParseDigits(Text.c_str(), Text.size(), 10, Value);
}

bool ParseGuid(const std::u16string &Text, EFI_GUID &Guid) {
  // The length test comes first, which keeps the fixed dash positions inside the text.
  if (Text.size() != 36 || Text[8] != u'-' || Text[13] != u'-' || Text[18] != u'-' || Text[23] != u'-') {
    return false;
  }
  UINT64 Parts[5];
  const UINTN Starts[5] = {0, 9, 14, 19, 24};
  const UINTN Lengths[5] = {8, 4, 4, 4, 12};
  for (int Index = 0; Index < 5; Index++) {
    if (!ParseDigits(Text.c_str() + Starts[Index], Lengths[Index], 16, Parts[Index])) {
      return false;
    }
  }
  Guid.Data1 = static_cast<UINT32>(Parts[0]);
  Guid.Data2 = static_cast<UINT16>(Parts[1]);
  Guid.Data3 = static_cast<UINT16>(Parts[2]);
  // The last two groups are stored in text order, high byte first: "9A2D" becomes 9A, 2D.
  Guid.Data4[0] = static_cast<UINT8>(Parts[3] >> 8);
  Guid.Data4[1] = static_cast<UINT8>(Parts[3]);
  for (int Index = 0; Index < 6; Index++) {
    Guid.Data4[2 + Index] = static_cast<UINT8>(Parts[4] >> (8 * (5 - Index)));
  }
  return true;
}

bool ParseHexBytes(const std::u16string &Text, std::vector<UINT8> &Bytes) {
  if (Text.size() % 2 != 0) {
    return false;
  }
  // Empty text succeeds with no bytes. After a bad digit the vector still holds the pairs before
  // it.
  Bytes.clear();
  for (UINTN Index = 0; Index < Text.size(); Index += 2) {
    int High = HexDigit(Text[Index]);
    int Low = HexDigit(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      return false;
    }
    Bytes.push_back(static_cast<UINT8>(High << 4 | Low));
  }
  return true;
}

bool ParseIpv4(const std::u16string &Text, UINT8 *Address) {
  UINTN Start = 0;
  for (int Part = 0; Part < 4; Part++) {
    UINTN End = Text.find(u'.', Start);
    // The first three parts need a dot after them and the fourth must have none, which refuses
    // both "1.2.3" and "1.2.3.4.5".
    if ((Part < 3) == (End == std::u16string::npos)) {
      return false;
    }
    if (End == std::u16string::npos) {
      End = Text.size();
    }
    UINT64 Value;
    if (End - Start > 3 || !ParseDigits(Text.c_str() + Start, End - Start, 10, Value) || Value > 255) {
      return false;
    }
    Address[Part] = static_cast<UINT8>(Value);
    Start = End + 1;
  }
  return true;
}

// Up to eight groups of 1-4 hexadecimal digits, at most one "::" for a run of zero groups.
bool ParseIpv6(const std::u16string &Text, UINT8 *Address) {
  std::vector<UINT16> Head, Tail;
  bool SeenGap = false;
  UINTN Index = 0;
  // A leading gap is taken here because the loop expects a group first; a single leading ':' then
  // fails as an empty group.
  if (Text.compare(0, 2, u"::") == 0) {
    SeenGap = true;
    Index = 2;
  }
  while (Index < Text.size()) {
    UINTN End = Text.find(u':', Index);
    if (End == std::u16string::npos) {
      End = Text.size();
    }
    UINT64 Group;
    if (End - Index > 4 || !ParseDigits(Text.c_str() + Index, End - Index, 16, Group)) {
      return false;
    }
    (SeenGap ? Tail : Head).push_back(static_cast<UINT16>(Group));
    Index = End;
    if (Index < Text.size()) {
      Index++;
      if (Index < Text.size() && Text[Index] == u':') {
        if (SeenGap) {
          return false;
        }
        SeenGap = true;
        Index++;
      } else if (Index == Text.size()) {
        return false;  // a lone trailing ':'
      }
    }
  }
  UINTN Count = Head.size() + Tail.size();
  // A gap must stand for at least one group, so at most seven may be written beside it.
  if (SeenGap ? Count > 7 : Count != 8) {
    return false;
  }
  UINT16 Groups[8] = {};
  for (UINTN Position = 0; Position < Head.size(); Position++) {
    Groups[Position] = Head[Position];
  }
  for (UINTN Position = 0; Position < Tail.size(); Position++) {
    // Groups after the gap are aligned to the end: for "::1" Tail holds one entry, which goes to
    // Groups[7].
    Groups[8 - Tail.size() + Position] = Tail[Position];
  }
  for (int Group = 0; Group < 8; Group++) {
    Address[Group * 2] = static_cast<UINT8>(Groups[Group] >> 8);
    Address[Group * 2 + 1] = static_cast<UINT8>(Groups[Group]);
  }
  return true;
}

std::string ToAscii(const std::u16string &Text) {
  std::string Result;
  for (CHAR16 Char : Text) {
    // One character out for each one in, so positions and length match the source text.
    Result.push_back(Char < 0x80 ? static_cast<char>(Char) : '?');
  }
  return Result;
}

}  // namespace testbed::dptext
