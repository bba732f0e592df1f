// Text to IPv4 and IPv6 addresses with an optional prefix length ("/P").
#include "SafeStringInternals.h"

// «D.D.D.D» with four decimal octets, optionally followed by "/P" (P at most 32).
RETURN_STATUS EFIAPI StrToIp4Address(CONST CHAR16 *String, CHAR16 **EndPointer, IPv4_ADDRESS *Address,
                                     UINT8 *PrefixLength) {
  // String and Address are required, while EndPointer and PrefixLength may be null and are then
  // skipped at the end.
  SAFE_STRING_CONSTRAINT_CHECK ((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Address != NULL), RETURN_INVALID_PARAMETER);
  // Octets are collected here and copied out after the last check, so a refused text leaves the
  // caller's Address as it was.
  IPv4_ADDRESS Local;
  // MAX_UINT8 (255) is what the caller gets when no prefix was read; it cannot be mistaken for a
  // real one, which is at most 32.
  UINT8 LocalPrefixLength = MAX_UINT8;
  UINTN Octets = 0;
  CHAR16 *Pointer = (CHAR16 *)String;
  // Five passes at most: four octets and then the prefix.
  for (UINTN Numbers = 0; Numbers < ARRAY_SIZE(Local.Addr) + 1; Numbers++) {
    if (!IsDecimalDigitChar(*Pointer)) {
      break;
    }
    UINTN Value;
    if (RETURN_ERROR(StrDecimalToUintnS(Pointer, &Pointer, &Value))) {
      return RETURN_UNSUPPORTED;
    }
    // With four octets stored, a further number can only be the prefix.
    if (Octets == ARRAY_SIZE(Local.Addr)) {
      if (Value > 32) {
        return RETURN_UNSUPPORTED;
      }
      LocalPrefixLength = (UINT8)Value;
    } else {
      if (Value > MAX_UINT8) {
        return RETURN_UNSUPPORTED;
      }
      Local.Addr[Octets++] = (UINT8)Value;
    }
    if (Octets < ARRAY_SIZE(Local.Addr)) {
      if (*Pointer != u'.') {
        return RETURN_UNSUPPORTED;
      }
      Pointer++;
    } else if (*Pointer == u'/') {
      Pointer++;
    } else {
      break;
    }
  }
  // Reached with too few octets when a digit was missing: "1..2.3" stops at the second dot with
  // one octet stored.
  if (Octets < ARRAY_SIZE(Local.Addr)) {
    return RETURN_UNSUPPORTED;
  }
  *Address = Local;
  if (PrefixLength != NULL) {
    *PrefixLength = LocalPrefixLength;
  }
  if (EndPointer != NULL) {
    *EndPointer = Pointer;
  }
  return RETURN_SUCCESS;
}

// Up to eight groups of 1-4 hexadecimal digits separated by ":", at most one "::" standing for
// one or more zero groups, optionally followed by "/P" (P at most 128).
RETURN_STATUS EFIAPI StrToIp6Address(CONST CHAR16 *String, CHAR16 **EndPointer, IPv6_ADDRESS *Address,
                                     UINT8 *PrefixLength) {
  SAFE_STRING_CONSTRAINT_CHECK ((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Address != NULL), RETURN_INVALID_PARAMETER);
  // Filled, CompressStart and Full count bytes, not groups; a group adds two.
  constexpr UINTN Full = sizeof(IPv6_ADDRESS);
  IPv6_ADDRESS Local;
  UINT8 LocalPrefixLength = MAX_UINT8;
  // Full means that no "::" was seen; otherwise this is the byte offset at which the zeros go in.
  UINTN CompressStart = Full;
  BOOLEAN ExpectPrefix = FALSE;
  UINTN Filled = 0;
  CHAR16 *Pointer = (CHAR16 *)String;
  while (Filled <= Full) {
    // The first ":" after a group is skipped at the end of the previous pass. In "1::2" this pass
    // therefore starts at the second ":", with Filled at 2. A single ":" or a "/" with nothing
    // after it is refused here.
    if (!IsHexDigitChar(*Pointer)) {
      // A ":" here is the second of "::" (or the first at the very start).
      if (*Pointer != u':' || ExpectPrefix) {
        return RETURN_UNSUPPORTED;
      }
      if (CompressStart != Full || Filled == Full) {
        return RETURN_UNSUPPORTED;
      }
      CompressStart = Filled;
      Pointer++;
      // At the very start no ":" has been skipped yet, so both are taken here; ":1::2" fails this
      // test.
      if (CompressStart == 0) {
        if (*Pointer != u':') {
          return RETURN_UNSUPPORTED;
        }
        Pointer++;
      }
    }
    // Nothing has to follow "::", so "1::" ends here, while "::/128" goes on to its prefix.
    if (!IsHexDigitChar(*Pointer)) {
      if (*Pointer != u'/') {
        break;
      }
      // "/P" right after "::".
      if (CompressStart != Filled) {
        return RETURN_UNSUPPORTED;
      }
    } else if (!ExpectPrefix) {
      CHAR16 *End;
      UINTN Group;
      // The width test counts characters, not the value, so "00000" is refused although it is
      // zero.
      if (RETURN_ERROR(StrHexToUintnS(Pointer, &End, &Group)) || End - Pointer > 4 || Filled + 2 > Full) {
        return RETURN_UNSUPPORTED;
      }
      Pointer = End;
      // The high byte goes first: the group fe80 is stored as 0xFE, 0x80.
      Local.Addr[Filled] = (UINT8)(Group >> 8);
      Local.Addr[Filled + 1] = (UINT8)Group;
      Filled += 2;
    } else {
      CHAR16 *End;
      UINTN Prefix;
      // The letters a to f pass the hexadecimal test above, but the decimal converter reads
      // nothing from them and still succeeds with 0. Comparing End with Pointer refuses such a
      // prefix.
      if (RETURN_ERROR(StrDecimalToUintnS(Pointer, &End, &Prefix)) || End == Pointer || Prefix > 128) {
        return RETURN_UNSUPPORTED;
      }
      LocalPrefixLength = (UINT8)Prefix;
      Pointer = End;
      break;
    }
    if (*Pointer == u'/') {
      ExpectPrefix = TRUE;
    } else if (*Pointer != u':' || Filled == Full) {
      break;
    }
    Pointer++;
  }
  // Eight groups must come without "::" and fewer must come with it, so "1:2:3:4::5:6:7:8" and
  // "1:2:3" are both refused. Address is not written before this point.
  if ((Filled == Full && CompressStart != Full) || (Filled != Full && CompressStart == Full)) {
    return RETURN_UNSUPPORTED;
  }
  // The groups before "::", zeros for the missing groups, then the groups read after it.
  UINTN Tail = Filled - MIN(CompressStart, Filled);
  // For "fe80::1:2" CompressStart is 2, Filled 6 and Tail 4: bytes 0-1 are copied, bytes 2-11
  // become zero, and bytes 12-15 come from Local bytes 2-5.
  for (UINTN Index = 0; Index < Full; Index++) {
    if (Index < CompressStart) {
      Address->Addr[Index] = Local.Addr[Index];
    } else if (Index < Full - Tail) {
      Address->Addr[Index] = 0;
    } else {
      Address->Addr[Index] = Local.Addr[CompressStart + Index - (Full - Tail)];
    }
  }
  if (PrefixLength != NULL) {
    *PrefixLength = LocalPrefixLength;
  }
  if (EndPointer != NULL) {
    *EndPointer = Pointer;
  }
  return RETURN_SUCCESS;
}
