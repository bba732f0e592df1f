// Growing strings and copying a text with a word replaced.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

CHAR16 *EFIAPI ShellStrAppendGrow(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count) {
  ASSERT (Destination != NULL);
  if (Destination == NULL) {
    return NULL;
  }
  if (Source == NULL) {
    return *Destination;
  }
  UINTN SourceLength = StrLen(Source);
  if (Count == 0) {
    Count = SourceLength;
  }
  UINTN Take = MIN (Count, SourceLength);
  if (Count > MAX_UINTN / 8) {
    return NULL;
  }

  if (CurrentSize == NULL) {
    // An exact new buffer: the current string (if any) followed by Count characters of Source.
    UINTN OldLength = (*Destination != NULL) ? StrLen(*Destination) : 0;
    CHAR16 *Result = (CHAR16 *) AllocateZeroedPool((OldLength + Count + 1) * sizeof (CHAR16));
    if (Result == NULL) {
      return NULL;
    }
    if (*Destination != NULL) {
      CopyMem(Result, *Destination, OldLength * sizeof (CHAR16));
      FreePoolBuffer(*Destination);
    }
    CopyMem(Result + OldLength, Source, Take * sizeof (CHAR16));
    *Destination = Result;
    return Result;
  }

  if (*CurrentSize == 0) {
    *Destination = NULL;
  }
  UINTN OldLength = (*Destination != NULL) ? StrLen(*Destination) : 0;
  UINTN Needed = (OldLength + 1) * sizeof (CHAR16) + Count * sizeof (CHAR16);
  UINTN OldSize = (*Destination != NULL) ? *CurrentSize : 0;
  UINTN NewSize = OldSize;
  while (NewSize < Needed) {
    // Steps of four times the appended size, so that a string built by many small appends is
    // reallocated seldom; an empty Source still needs room for the terminator.
    NewSize += (Count != 0) ? Count * 4 : Needed - NewSize;
  }
  if (NewSize != OldSize || *Destination == NULL) {
    CHAR16 *Grown = (CHAR16 *) ReallocatePoolBuffer(OldSize, NewSize, *Destination);
    if (Grown == NULL) {
      // The caller's pointer is cleared with the string it held, so that neither the usual
      // "Str = ShellStrAppendGrow(&Str, ...)" nor a caller that only looks at Str leaks it.
      if (*Destination != NULL) {
        FreePoolBuffer(*Destination);
      }
      *Destination = NULL;
      *CurrentSize = 0;
      return NULL;
    }
    *Destination = Grown;
    *CurrentSize = NewSize;
  }
  CopyMem(*Destination + OldLength, Source, Take * sizeof (CHAR16));
  (*Destination)[OldLength + Take] = 0;
  return *Destination;
}

namespace {

// Appends Length characters of Text to New (Used characters so far) within NewSize bytes,
// keeping room for the terminator.
EFI_STATUS AppendText(CHAR16 *New, UINTN NewSize, UINTN *Used, CONST CHAR16 *Text, UINTN Length) {
  if ((*Used + Length + 1) > NewSize / sizeof (CHAR16)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(New + *Used, Text, Length * sizeof (CHAR16));
  *Used += Length;
  New[*Used] = 0;
  return EFI_SUCCESS;
}

// TRUE when Text begins with the Length characters of Target (which holds no terminator among
// them), read only as far as they agree: no walk to Text's end, as the string compares of the
// base library check their arguments' whole lengths.
BOOLEAN StartsWith(CONST CHAR16 *Text, CONST CHAR16 *Target, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != Target[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI ShellStrReplaceCopy(CONST CHAR16 *SourceString, CHAR16 *NewString, UINTN NewSize,
                                      CONST CHAR16 *FindTarget, CONST CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret,
                                      BOOLEAN ParameterReplacing) {
  if (SourceString == NULL || NewString == NULL || FindTarget == NULL || ReplaceWith == NULL ||
      *SourceString == 0 || *FindTarget == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A replacement with a space stays one parameter when it is quoted.
  BOOLEAN Quote = ParameterReplacing && StrStr(ReplaceWith, u" ") != NULL;
  UINTN TargetLength = StrLen(FindTarget);
  UINTN ReplaceLength = StrLen(ReplaceWith);
  SetMem(NewString, NewSize, 0);
  UINTN Used = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CONST CHAR16 *At = SourceString; *At != 0 && !EFI_ERROR (Status);) {
    BOOLEAN Found = StartsWith(At, FindTarget, TargetLength) &&
                    !(SkipPreCaret && At != SourceString && At[-1] == u'^');
    if (!Found) {
      Status = AppendText(NewString, NewSize, &Used, At, 1);
      At++;
      continue;
    }
    if (Quote) {
      if ((Used + ReplaceLength + 3) > NewSize / sizeof (CHAR16)) {
        Status = EFI_BUFFER_TOO_SMALL;
        break;
      }
      AppendText(NewString, NewSize, &Used, u"\"", 1);
      AppendText(NewString, NewSize, &Used, ReplaceWith, ReplaceLength);
      Status = AppendText(NewString, NewSize, &Used, u"\"", 1);
    } else {
      Status = AppendText(NewString, NewSize, &Used, ReplaceWith, ReplaceLength);
    }
    At += TargetLength;
  }
  return Status;
}
