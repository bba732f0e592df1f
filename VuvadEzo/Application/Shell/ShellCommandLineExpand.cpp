// Expansion of a command line before it is split: the first word's alias, environment variables
// (%name%), the running script's loop variables, and "-?" turned into a help command.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

// Concatenation of Head (HeadLength characters) and Tail into a new allocation.
CHAR16 *Join(CONST CHAR16 *Head, UINTN HeadLength, CONST CHAR16 *Tail) {
  UINTN TailSize = StrSize(Tail);
  CHAR16 *Result = (CHAR16 *) AllocatePoolBuffer(HeadLength * sizeof (CHAR16) + TailSize);
  if (Result != NULL) {
    CopyMem(Result, Head, HeadLength * sizeof (CHAR16));
    CopyMem(Result + HeadLength, Tail, TailSize);
  }
  return Result;
}

// The word "help" in any case.
BOOLEAN IsHelpWord(CONST CHAR16 *Word) {
  CONST CHAR16 *Help = u"HELP";
  for (; *Help != 0; Help++, Word++) {
    if (CharToUpperCase(*Word) != *Help) {
      return FALSE;
    }
  }
  return *Word == 0;
}

UINTN CountUnescaped(CONST CHAR16 *Text, CONST CHAR16 *Pattern) {
  UINTN Count = 0;
  UINTN PatternLength = StrLen(Pattern);
  for (CONST CHAR16 *At = ShellFindUnescaped(Text, Pattern, TRUE); At != NULL;
       At = ShellFindUnescaped(At + PatternLength, Pattern, TRUE)) {
    Count++;
  }
  return Count;
}

// Replaces every unescaped Pattern of *Text by Value, into a new buffer sized for exactly those
// occurrences (so a value can never overrun it). FALSE when memory runs out (*Text is freed).
BOOLEAN ReplaceAll(CHAR16 **Text, CONST CHAR16 *Pattern, CONST CHAR16 *Value) {
  UINTN Count = CountUnescaped(*Text, Pattern);
  if (Count == 0) {
    return TRUE;
  }
  UINTN NewSize = StrSize(*Text) + Count * StrSize(Value);
  CHAR16 *New = (CHAR16 *) AllocateZeroedPool(NewSize);
  if (New == NULL || EFI_ERROR(ShellStrReplaceCopy(*Text, New, NewSize, Pattern, Value, TRUE, FALSE))) {
    if (New != NULL) {
      FreePoolBuffer(New);
    }
    FreePoolBuffer(*Text);
    *Text = NULL;
    return FALSE;
  }
  FreePoolBuffer(*Text);
  *Text = New;
  return TRUE;
}

// Replaces *Line by Replacement (a new allocation) when it is not NULL.
EFI_STATUS Exchange(CHAR16 **Line, CHAR16 *Replacement) {
  if (Replacement == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreePoolBuffer(*Line);
  *Line = Replacement;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellReplaceAlias(CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Space = StrStr(*Line, u" ");
  UINTN WordLength = (Space != NULL) ? (UINTN) (Space - *Line) : StrLen(*Line);
  CHAR16 *Word = Join(*Line, WordLength, u"");
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  // A registered command is never hidden by a user's alias.
  if (!ShellCommandIsOnList(Word) && Shell != NULL) {
    CONST CHAR16 *Alias = Shell->GetAlias(Word, NULL);
    if (Alias != NULL) {
      Status = Exchange(Line, Join(Alias, StrLen(Alias), (Space != NULL) ? Space : u""));
    }
  }
  FreePoolBuffer(Word);
  return Status;
}

CHAR16 *EFIAPI ShellReplaceVariables(CONST CHAR16 *Line) {
  if (Line == NULL) {
    return NULL;
  }
  CHAR16 *Text = (CHAR16 *) AllocateCopyPool(StrSize(Line), Line);
  if (Text == NULL) {
    return NULL;
  }
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CONST CHAR16 *Names = (Shell != NULL) ? Shell->GetEnv(NULL) : NULL;
  for (CONST CHAR16 *Name = Names; Name != NULL && *Name != 0; Name += StrLen(Name) + 1) {
    CHAR16 *Pattern = Join(u"%", 1, Name);
    CHAR16 *Closed = (Pattern != NULL) ? Join(Pattern, StrLen(Pattern), u"%") : NULL;
    if (Pattern != NULL) {
      FreePoolBuffer(Pattern);
    }
    if (Closed == NULL) {
      FreePoolBuffer(Text);
      return NULL;
    }
    BOOLEAN Replaced = TRUE;
    if (CountUnescaped(Text, Closed) != 0) {
      CONST CHAR16 *Value = Shell->GetEnv(Name);
      Replaced = ReplaceAll(&Text, Closed, (Value != NULL) ? Value : u"");
    }
    FreePoolBuffer(Closed);
    if (!Replaced) {
      return NULL;
    }
  }

  // Loop variables of the running script, as written ("%a").
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  if (Script != NULL) {
    for (LIST_LINK *Link = GetFirstNode(&Script->SubstitutionList); !IsHeadNode(&Script->SubstitutionList, Link);
         Link = GetNextNode(&Script->SubstitutionList, Link)) {
      SHELL_ALIAS_ENTRY *Variable = SHELL_ALIAS_ENTRY_FROM_LINK(Link);
      if (Variable->Alias != NULL && *Variable->Alias != 0 &&
          !ReplaceAll(&Text, Variable->Alias, (Variable->CommandString != NULL) ? Variable->CommandString : u"")) {
        return NULL;
      }
    }
  }

  ShellStripUnreplacedVariables(Text);

  // "^%" (not itself escaped) becomes a plain '%'.
  for (CHAR16 *At = Text; *At != 0; At++) {
    if (At[0] == SHELL_ESCAPE_CHAR && At[1] == u'%' && !(At != Text && At[-1] == SHELL_ESCAPE_CHAR)) {
      CopyMem(At, At + 1, StrSize(At + 1));
    }
  }
  return Text;
}

EFI_STATUS EFIAPI ShellHelpRewrite(CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = StrSize(*Line);
  CHAR16 *Parameter = (CHAR16 *) AllocateZeroedPool(Size);
  if (Parameter == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Walker = *Line;
  BOOLEAN IsHelp = FALSE;
  for (UINTN Index = 0; ShellNextParameter(&Walker, &Parameter, Size, TRUE) == EFI_SUCCESS; Index++) {
    if (Index == 0) {
      IsHelp = IsHelpWord(Parameter);
    }
    if (Parameter[0] == u'-' && Parameter[1] == u'?') {
      // "help <subject> -?" already asks for the subject's help: a pipe's side is expanded again
      // after this rewrite, which must not turn it into help on help. "help -?" is help on help.
      if (!IsHelp || Index == 1) {
        Status = Exchange(Line, Join(u"help ", 5, *Line));
      }
      break;
    }
  }
  FreePoolBuffer(Parameter);
  return Status;
}

EFI_STATUS EFIAPI ShellExpandCommandLine(CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ShellTrimSpaces(Line);
  EFI_STATUS Status = ShellReplaceAlias(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellTrimSpaces(Line);
  Status = Exchange(Line, ShellReplaceVariables(*Line));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellTrimSpaces(Line);
  if (StrStr(*Line, u"?") != NULL) {
    Status = ShellHelpRewrite(Line);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ShellTrimSpaces(Line);
  }
  return EFI_SUCCESS;
}
