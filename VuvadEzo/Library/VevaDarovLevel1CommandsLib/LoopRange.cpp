// The range of a "for %x run (start end [step])" loop and the numbers in it.
#include "Level1Commands.h"

namespace {

// The number at *Walker, which moves to the blank after it. FALSE when it is not a valid loop
// number.
BOOLEAN TakeLoopNumber(CONST CHAR16 **Walker, INTN *Value) {
  if (!IsValidLoopNumber(*Walker)) {
    return FALSE;
  }
  *Value = LoopNumberValue(*Walker);
  while (**Walker != u'\0' && **Walker != u' ') {
    (*Walker)++;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS ParseRunRange(CONST CHAR16 *CONST *Words, UINTN Count, CHAR16 **Joined, INTN *Start, INTN *End, INTN *Step) {
  UINTN Size = 0;
  *Joined = NULL;
  for (UINTN Index = 3; Index < Count; Index++) {
    if (StrStr(Words[Index], u")") != NULL && Index + 1 != Count) {
      return EFI_ABORTED;
    }
    if ((Index > 3 && ShellStrAppendGrow(Joined, &Size, u" ", 0) == NULL) ||
        ShellStrAppendGrow(Joined, &Size, Words[Index], 0) == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  CHAR16 *Text = *Joined;
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;  // no words after "run"
  }
  CHAR16 *Close = StrStr(Text, u")");
  if (Text[0] != u'(' || Close == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (CONST CHAR16 *After = Close + 1; *After != u'\0'; After++) {
    if (*After != u' ') {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Parse a copy cut at the ')', so the message shows the text as given.
  UINTN InnerLength = static_cast<UINTN>(Close - Text) - 1;
  CHAR16 *Inner = static_cast<CHAR16 *>(AllocateZeroedPool((InnerLength + 1) * sizeof(CHAR16)));
  if (Inner == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Inner, Text + 1, InnerLength * sizeof(CHAR16));
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  CONST CHAR16 *Walker = Inner;
  while (*Walker == u' ') {
    Walker++;
  }
  if (TakeLoopNumber(&Walker, Start)) {
    while (*Walker == u' ') {
      Walker++;
    }
    if (TakeLoopNumber(&Walker, End)) {
      while (*Walker == u' ') {
        Walker++;
      }
      *Step = *Start < *End ? 1 : -1;
      if (*Walker == u'\0') {
        Status = EFI_SUCCESS;
      } else if (TakeLoopNumber(&Walker, Step) && *Walker == u'\0' && *Step != 0) {
        // A step must be the last text; a step of 0 would never end the loop.
        Status = EFI_SUCCESS;
      }
    }
  }
  FreePoolBuffer(Inner);
  return Status;
}

BOOLEAN IsValidLoopNumber(CONST CHAR16 *Text) {
  if (Text == NULL || *Text == u'\0') {
    return FALSE;
  }
  if (*Text == u'-') {
    Text++;
    if (*Text == u'\0') {
      return FALSE;
    }
  }
  if (StrnLenS(Text, 7) > 6) {
    BOOLEAN Blank = FALSE;
    for (UINTN Index = 0; Index < 7; Index++) {
      Blank = Blank || Text[Index] == u' ';
    }
    if (!Blank) {
      return FALSE;
    }
  }
  return *Text >= u'0' && *Text <= u'9';
}

INTN LoopNumberValue(CONST CHAR16 *Text) {
  BOOLEAN Negative = *Text == u'-';
  if (Negative) {
    Text++;
  }
  UINT64 Value = 0;
  BOOLEAN Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  if (Hex) {
    Text += 2;
  }
  UINTN Digits = 0;
  for (; *Text != u'\0' && *Text != u' '; Text++, Digits++) {
    UINT64 Digit;
    if (*Text >= u'0' && *Text <= u'9') {
      Digit = *Text - u'0';
    } else if (Hex && IsHexDigitChar(*Text)) {
      Digit = HexCharToValue(*Text);
    } else {
      return static_cast<INTN>(MAX_UINT64);
    }
    Value = Value * (Hex ? 16 : 10) + Digit;
  }
  if (Digits == 0) {
    return static_cast<INTN>(MAX_UINT64);
  }
  return Negative ? -static_cast<INTN>(Value) : static_cast<INTN>(Value);
}
