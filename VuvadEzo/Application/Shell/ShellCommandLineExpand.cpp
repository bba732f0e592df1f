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

// The texts that stand between two '%' signs of a line, as places in it: every name that "%name%"
// could match is one of them (escaped or not). Lines with more signs than this are not sieved.
constexpr UINTN mMostSieveSigns = 32;

struct NAME_SIEVE {
  UINTN Count;  // MAX_UINTN: too many signs, every name must be tried
  struct {
    UINTN Start;
    UINTN Length;
  } Between[mMostSieveSigns * (mMostSieveSigns - 1) / 2];
};

VOID FillSieve(CONST CHAR16 *Text, NAME_SIEVE *Sieve) {
  UINTN Signs[mMostSieveSigns];
  UINTN SignCount = 0;
  for (UINTN At = 0; Text[At] != 0; At++) {
    if (Text[At] == u'%') {
      if (SignCount == mMostSieveSigns) {
        Sieve->Count = MAX_UINTN;
        return;
      }
      Signs[SignCount++] = At;
    }
  }
  Sieve->Count = 0;
  for (UINTN First = 0; First < SignCount; First++) {
    for (UINTN Second = First + 1; Second < SignCount; Second++) {
      Sieve->Between[Sieve->Count].Start = Signs[First] + 1;
      Sieve->Between[Sieve->Count].Length = Signs[Second] - Signs[First] - 1;
      Sieve->Count++;
    }
  }
}

// FALSE only when "%Name%" cannot occur in Text (the sieve was filled from Text).
inline BOOLEAN MayOccur(CONST NAME_SIEVE *Sieve, CONST CHAR16 *Text, CONST CHAR16 *Name) {
  if (Sieve->Count == MAX_UINTN) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < Sieve->Count; Index++) {
    CONST CHAR16 *Between = Text + Sieve->Between[Index].Start;
    UINTN Length = Sieve->Between[Index].Length;
    UINTN At = 0;
    while (At < Length && Name[At] != 0 && Name[At] == Between[At]) {
      At++;
    }
    if (At == Length && Name[At] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Replaces every unescaped "%Name%" of *Text by Value (when it occurs), and fills the sieve
// again after a change. FALSE when memory runs out (*Text is then freed).
BOOLEAN ReplaceVariable(CHAR16 **Text, NAME_SIEVE *Sieve, CONST CHAR16 *Name, CONST CHAR16 *Value) {
  if (!MayOccur(Sieve, *Text, Name)) {
    return TRUE;
  }
  UINTN Length = StrLen(Name);
  CHAR16 *Closed = (CHAR16 *) AllocatePoolBuffer((Length + 3) * sizeof (CHAR16));
  if (Closed == NULL) {
    FreePoolBuffer(*Text);
    *Text = NULL;
    return FALSE;
  }
  Closed[0] = u'%';
  CopyMem(Closed + 1, Name, Length * sizeof (CHAR16));
  Closed[Length + 1] = u'%';
  Closed[Length + 2] = 0;
  BOOLEAN Replaced = TRUE;
  if (CountUnescaped(*Text, Closed) != 0) {
    Replaced = ReplaceAll(Text, Closed, (Value != NULL) ? Value : u"");
    if (Replaced) {
      FillSieve(*Text, Sieve);
    }
  }
  FreePoolBuffer(Closed);
  return Replaced;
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
  // Every step below replaces or removes text between '%' signs (or an escaped '%'): a line
  // without any is its own expansion, whatever the number of variables.
  if (StrStr(Text, u"%") == NULL) {
    return Text;
  }
  // Every environment variable in the order GetEnv lists them, each tried against the line as
  // the ones before it left it. With the shell's own protocol only the variables the line names
  // are tried: each text between two '%' signs is looked up by name in the in-memory list's
  // index, and the one first in the list after the last replaced goes next (a value may bring
  // names of its own), so a line costs the same with a thousand variables as with ten. A line with
  // more signs than the sieve holds, and another protocol, try every variable (another protocol
  // through GetEnv), passing over the names the sieve rules out.
  NAME_SIEVE *Sieve = (NAME_SIEVE *) AllocatePoolBuffer(sizeof (NAME_SIEVE));
  if (Sieve == NULL) {
    FreePoolBuffer(Text);
    return NULL;
  }
  FillSieve(Text, Sieve);
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  BOOLEAN Replaced = TRUE;
  if (Shell == &ShellProtocolInstance && Sieve->Count != MAX_UINTN) {
    CONST SHELL_ENV_ENTRY *Last = NULL;
    UINTN LastPlace = 0;
    while (Replaced && Sieve->Count != MAX_UINTN) {
      CONST SHELL_ENV_ENTRY *Next = NULL;
      UINTN NextPlace = 0;
      for (UINTN Index = 0; Index < Sieve->Count; Index++) {
        UINTN Place = 0;
        CONST SHELL_ENV_ENTRY *Entry =
            ShellEnvCacheFind(Text + Sieve->Between[Index].Start, Sieve->Between[Index].Length, &Place);
        if (Entry != NULL && (Last == NULL || Place > LastPlace) && (Next == NULL || Place < NextPlace)) {
          Next = Entry;
          NextPlace = Place;
        }
      }
      if (Next == NULL) {
        break;
      }
      Last = Next;
      LastPlace = NextPlace;
      Replaced = ReplaceVariable(&Text, Sieve, Next->Key, Next->Value);
    }
    if (Replaced && Sieve->Count == MAX_UINTN) {
      // A value brought more signs than the sieve holds: the rest of the list, in order.
      CONST LIST_LINK *Head = ShellEnvCacheList();
      for (LIST_LINK *Link = Last->Link.ForwardLink; Replaced && Link != Head; Link = Link->ForwardLink) {
        CONST SHELL_ENV_ENTRY *Entry = BASE_CR(Link, SHELL_ENV_ENTRY, Link);
        Replaced = ReplaceVariable(&Text, Sieve, Entry->Key, Entry->Value);
      }
    }
  } else if (Shell == &ShellProtocolInstance) {
    CONST LIST_LINK *Head = ShellEnvCacheList();
    for (LIST_LINK *Link = GetFirstNode(Head); Replaced && Link != Head; Link = Link->ForwardLink) {
      CONST SHELL_ENV_ENTRY *Entry = BASE_CR(Link, SHELL_ENV_ENTRY, Link);
      Replaced = !MayOccur(Sieve, Text, Entry->Key) || ReplaceVariable(&Text, Sieve, Entry->Key, Entry->Value);
    }
  } else if (Shell != NULL) {
    CONST CHAR16 *Names = Shell->GetEnv(NULL);
    for (CONST CHAR16 *Name = Names; Replaced && Name != NULL && *Name != 0; Name += StrLen(Name) + 1) {
      Replaced = !MayOccur(Sieve, Text, Name) || ReplaceVariable(&Text, Sieve, Name, Shell->GetEnv(Name));
    }
  }
  FreePoolBuffer(Sieve);
  if (!Replaced) {
    return NULL;
  }

  // Loop variables of the running script, as written ("%a").
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  if (Script != NULL) {
    for (LIST_LINK *Link = GetFirstNode(&Script->SubstitutionList); Link != &Script->SubstitutionList;
         Link = Link->ForwardLink) {  // checked once, as the walk starts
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
