// The text steps of command-line processing that need nothing but the line: trimming, finding
// unescaped characters, splitting off parameters, cutting comments and removing variables that
// were not replaced.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

BOOLEAN InSet(CHAR16 Char, CONST CHAR16 *Set) {
  for (; *Set != 0; Set++) {
    if (*Set == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// Removes the character at At, moving the rest of the text (with its NUL) down by one.
VOID RemoveChar(CHAR16 *At) { CopyMem(At, At + 1, StrSize(At + 1)); }

// The next Char at or after Text not directly preceded by the escape; NULL when none.
CHAR16 *FindUnescapedChar(CHAR16 *Text, CHAR16 Char) {
  CONST CHAR16 Target[2] = {Char, 0};
  return ShellFindUnescaped(Text, Target, TRUE);
}

}  // namespace

EFI_STATUS EFIAPI ShellTrimSpaces(CHAR16 **String) {
  if (String == NULL || *String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = *String;
  UINTN Lead = 0;
  while (Text[Lead] == u' ' || Text[Lead] == u'\t') {
    Lead++;
  }
  if (Lead != 0) {
    CopyMem(Text, Text + Lead, StrSize(Text + Lead));
  }
  UINTN Length = StrLen(Text);
  while (Length > 0 && (Text[Length - 1] == u' ' || Text[Length - 1] == u'\t')) {
    Text[--Length] = 0;
  }
  return EFI_SUCCESS;
}

CHAR16 *EFIAPI ShellFindFirstOf(CONST CHAR16 *String, CONST CHAR16 *Set, CHAR16 EscapeChar) {
  CONST CHAR16 *At = String;
  for (; *At != 0; At++) {
    if (InSet(*At, Set) && !(EscapeChar != 0 && At != String && At[-1] == EscapeChar)) {
      break;
    }
  }
  return const_cast<CHAR16 *>(At);
}

CHAR16 *EFIAPI ShellFindUnescaped(CONST CHAR16 *Source, CONST CHAR16 *Target, BOOLEAN IgnoreEscaped) {
  if (Source == NULL || Target == NULL || *Target == 0) {
    return NULL;
  }
  for (CONST CHAR16 *From = Source;;) {
    CHAR16 *Found = StrStr(From, Target);
    if (Found == NULL) {
      return NULL;
    }
    if (!(IgnoreEscaped && Found != Source && Found[-1] == SHELL_ESCAPE_CHAR)) {
      return Found;
    }
    From = Found + 1;
  }
}

CHAR16 *EFIAPI ShellFindParameterEnd(CONST CHAR16 *String) {
  if (String == NULL) {
    return NULL;
  }
  CONST CHAR16 *At = String;
  for (;;) {
    At = ShellFindFirstOf(At, u" \"", SHELL_ESCAPE_CHAR);
    if (*At != u'"') {
      return const_cast<CHAR16 *>(At);
    }
    // A quoted stretch: the parameter goes on after its closing quote.
    CONST CHAR16 *Closing = ShellFindFirstOf(At + 1, u"\"", SHELL_ESCAPE_CHAR);
    if (*Closing == 0) {
      return NULL;
    }
    At = Closing + 1;
  }
}

EFI_STATUS EFIAPI ShellNextParameter(CHAR16 **Walker, CHAR16 **Buffer, UINTN BufferSize, BOOLEAN StripQuotes) {
  if (Walker == NULL || *Walker == NULL || Buffer == NULL || *Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Start = *Walker;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *End = ShellFindParameterEnd(Start);
  if (End == NULL) {
    return EFI_NOT_FOUND;
  }
  if (BufferSize < sizeof (CHAR16)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Length = MIN ((UINTN) (End - Start), BufferSize / sizeof (CHAR16) - 1);
  CHAR16 *Copy = *Buffer;
  CopyMem(Copy, Start, Length * sizeof (CHAR16));
  Copy[Length] = 0;
  *Walker = End;

  // Escapes and quotes of the copy: "^x" becomes x (kept as text), quotes go when asked.
  for (CHAR16 *At = ShellFindFirstOf(Copy, u"^\"", 0); *At != 0; At = ShellFindFirstOf(At, u"^\"", 0)) {
    if (*At == SHELL_ESCAPE_CHAR) {
      RemoveChar(At);
      if (*At != 0) {
        At++;
      }
    } else if (StripQuotes) {
      RemoveChar(At);
    } else {
      At++;
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ShellStripComments(CHAR16 *Line) {
  if (Line == NULL) {
    return;
  }
  for (CHAR16 *At = Line; *At != 0; At++) {
    if (At[0] == SHELL_ESCAPE_CHAR && At[1] == u'#') {
      At++;  // "^#" stays text; the '^' goes when the line is split into parameters
    } else if (*At == u'#') {
      *At = 0;
      return;
    }
  }
}

BOOLEAN EFIAPI ShellIsValidVariableName(CONST CHAR16 *Name, UINTN Length) {
  if (Name == NULL || Length == 0 || (Name[0] >= u'0' && Name[0] <= u'9')) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Char = Name[Index];
    BOOLEAN Valid = (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') ||
                    (Char >= u'0' && Char <= u'9') || Char == u'_';
    if (!Valid) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID EFIAPI ShellStripUnreplacedVariables(CHAR16 *Line) {
  if (Line == NULL) {
    return;
  }
  CHAR16 *Locator = Line;
  for (;;) {
    CHAR16 *FirstQuote = FindUnescapedChar(Locator, u'"');
    CHAR16 *FirstPercent = FindUnescapedChar(Locator, u'%');
    CHAR16 *SecondPercent = (FirstPercent != NULL) ? FindUnescapedChar(FirstPercent + 1, u'%') : NULL;
    if (FirstPercent == NULL || SecondPercent == NULL) {
      return;
    }
    if (FirstQuote != NULL && FirstQuote < FirstPercent) {
      // Quoted text is never touched: go on after its closing quote. An opening quote that is
      // never closed quotes the rest of the line, so nothing more is removed.
      CHAR16 *Closing = FindUnescapedChar(FirstQuote + 1, u'"');
      if (Closing == NULL) {
        return;
      }
      Locator = Closing + 1;
      continue;
    }
    if (FirstQuote == NULL || SecondPercent < FirstQuote) {
      UINTN NameLength = (UINTN) (SecondPercent - FirstPercent) - 1;
      if (ShellIsValidVariableName(FirstPercent + 1, NameLength)) {
        CopyMem(FirstPercent, SecondPercent + 1, StrSize(SecondPercent + 1));
      } else {
        Locator = SecondPercent + 1;
      }
      continue;
    }
    // A quote between the two percents: the quoted text starts there.
    Locator = FirstQuote;
  }
}
