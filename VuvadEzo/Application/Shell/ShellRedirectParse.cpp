// Finding the redirection operators of a command line and their targets. Each operator is
// written with a space on both sides; operators inside double quotes are text. The table order
// matters: longer forms come before the shorter forms they contain.
#include "ShellProtocolInternal.h"
#include "ShellRedirectInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

using namespace shellprotocol;

namespace {

enum class Stream : UINT8 { Out, Err, In };

struct Operator {
  CONST CHAR16 *Text;
  Stream Target;
  BOOLEAN Variable;
  BOOLEAN Append;
  BOOLEAN Ascii;
};

constexpr Operator kOperators[] = {
    {u" 2>>v ", Stream::Err, TRUE, TRUE, FALSE},    {u" 1>>v ", Stream::Out, TRUE, TRUE, FALSE},
    {u" >>v ", Stream::Out, TRUE, TRUE, FALSE},     {u" >v ", Stream::Out, TRUE, FALSE, FALSE},
    {u" 1>>a ", Stream::Out, FALSE, TRUE, TRUE},    {u" 1>> ", Stream::Out, FALSE, TRUE, FALSE},
    {u" >> ", Stream::Out, FALSE, TRUE, FALSE},     {u" >>a ", Stream::Out, FALSE, TRUE, TRUE},
    {u" 1>a ", Stream::Out, FALSE, FALSE, TRUE},    {u" >a ", Stream::Out, FALSE, FALSE, TRUE},
    {u" 2>> ", Stream::Err, FALSE, TRUE, FALSE},    {u" 2>v ", Stream::Err, TRUE, FALSE, FALSE},
    {u" 1>v ", Stream::Out, TRUE, FALSE, FALSE},    {u" 2>a ", Stream::Err, FALSE, FALSE, TRUE},
    {u" 2> ", Stream::Err, FALSE, FALSE, FALSE},    {u" 1> ", Stream::Out, FALSE, FALSE, FALSE},
    {u" > ", Stream::Out, FALSE, FALSE, FALSE},     {u" < ", Stream::In, FALSE, FALSE, FALSE},
    {u" <a ", Stream::In, FALSE, FALSE, TRUE},      {u" <v ", Stream::In, TRUE, FALSE, FALSE},
};
// Whether every operator holds a '>' or a '<' (a line without either is not searched).
constexpr bool EveryOperatorHoldsAnAngle() {
  for (const Operator &Op : kOperators) {
    bool Holds = false;
    for (const CHAR16 *Char = Op.Text; *Char != u'\0'; Char++) {
      Holds = Holds || *Char == u'>' || *Char == u'<';
    }
    if (!Holds) {
      return false;
    }
  }
  return true;
}
static_assert(EveryOperatorHoldsAnAngle(), "the quick test for redirections looks for '>' and '<'");
// The first five take their target without checking; " >>v " only when " 1>>v " was not found,
// " >v " only when neither was.
constexpr UINTN kDirectOperators = 5;
constexpr UINTN kOneAppendVariable = 1;
constexpr UINTN kAppendVariable = 2;
constexpr UINTN kOverwriteVariable = 3;

// Blanks every character between a pair of double quotes (a '^' before a quote makes it text).
VOID BlankQuoted(CHAR16 *Text) {
  BOOLEAN Inside = FALSE;
  for (CHAR16 *At = Text; *At != u'\0'; At++) {
    if (At[0] == u'^' && At[1] == u'"') {
      if (Inside) {
        At[0] = At[1] = u' ';
      }
      At++;
      continue;
    }
    if (*At == u'"') {
      Inside = !Inside;
    } else if (Inside) {
      *At = u' ';
    }
  }
}

// The name that starts at Text: leading spaces skipped, up to the next space, or between double
// quotes; a variable's name may be written between two '%'.
CHAR16 *TargetName(CONST CHAR16 *Text, BOOLEAN Variable) {
  while (*Text == u' ') {
    Text++;
  }
  CONST CHAR16 *End;
  if (*Text == u'"') {
    Text++;
    End = Text;
    while (*End != u'\0' && *End != u'"') {
      End++;
    }
  } else {
    End = Text;
    while (*End != u'\0' && *End != u' ') {
      End++;
    }
  }
  UINTN Length = static_cast<UINTN>(End - Text);
  if (Variable && Length >= 2 && Text[0] == u'%' && Text[Length - 1] == u'%') {
    Text++;
    Length -= 2;
  }
  return CopyText(Text, Length);
}

// The six targets in a fixed order: output, error, input; file before variable.
constexpr UINTN SlotIndex(Stream Target, BOOLEAN Variable) { return static_cast<UINTN>(Target) * 2 + (Variable ? 1 : 0); }

CHAR16 **Slot(SHELL_REDIRECTIONS *Redirections, UINTN Index) {
  CHAR16 **Slots[6] = {&Redirections->OutFile, &Redirections->OutVar, &Redirections->ErrFile,
                       &Redirections->ErrVar,  &Redirections->InFile, &Redirections->InVar};
  return Slots[Index];
}

// Case-insensitive search of a plain ASCII word in Text.
BOOLEAN ContainsNoCase(CONST CHAR16 *Text, CONST CHAR16 *Word) {
  UINTN Length = StrLen(Word);
  for (; *Text != u'\0'; Text++) {
    UINTN Index = 0;
    while (Index < Length && Text[Index] != u'\0' && CharToUpperCase(Text[Index]) == CharToUpperCase(Word[Index])) {
      Index++;
    }
    if (Index == Length) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

VOID ShellRedirectFree(SHELL_REDIRECTIONS *Redirections) {
  for (UINTN Index = 0; Index < 6; Index++) {
    FreeIfSet(*Slot(Redirections, Index));
  }
  SetMem(Redirections, sizeof(*Redirections), 0);
  Redirections->FirstOperator = (UINTN)-1;
}

EFI_STATUS ShellRedirectParse(CONST CHAR16 *CommandLine, SHELL_REDIRECTIONS *Redirections) {
  SetMem(Redirections, sizeof(*Redirections), 0);
  Redirections->FirstOperator = (UINTN)-1;
  CHAR16 *Copy = CopyText(CommandLine);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BlankQuoted(Copy);
  // Every operator holds a '>' or a '<': a line without either has none, and the searches for
  // each operator over the whole line are not made.
  BOOLEAN MayRedirect = FALSE;
  for (CONST CHAR16 *Walker = Copy; *Walker != u'\0' && !MayRedirect; Walker++) {
    MayRedirect = *Walker == u'>' || *Walker == u'<';
  }

  // Where each operator's target starts, found on the blanked copy.
  UINTN TargetAt[ARRAY_SIZE(kOperators)];
  BOOLEAN Found[ARRAY_SIZE(kOperators)] = {};
  BOOLEAN Taken[6] = {};
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ARRAY_SIZE(kOperators) && !EFI_ERROR(Status) && MayRedirect; Index++) {
    if ((Index == kAppendVariable && Found[kOneAppendVariable]) ||
        (Index == kOverwriteVariable && (Found[kOneAppendVariable] || Found[kAppendVariable]))) {
      continue;
    }
    CONST Operator &Op = kOperators[Index];
    CHAR16 *At = StrStr(Copy, Op.Text);
    if (At == NULL) {
      continue;
    }
    UINTN Length = StrLen(Op.Text);
    SetMem16(At, Length * sizeof(CHAR16), u' ');
    if (StrStr(Copy, Op.Text) != NULL) {
      Status = EFI_NOT_FOUND;
      break;
    }
    UINTN Position = static_cast<UINTN>(At - Copy);
    Redirections->FirstOperator = MIN(Redirections->FirstOperator, Position);
    UINTN Target = SlotIndex(Op.Target, Op.Variable);
    if (Index >= kDirectOperators && Taken[Target]) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    Found[Index] = TRUE;
    TargetAt[Index] = Position + Length;
    Taken[Target] = TRUE;
    switch (Op.Target) {
      case Stream::Out:
        Redirections->OutAppend = Op.Append;
        Redirections->OutAscii = Op.Ascii;
        break;
      case Stream::Err:
        Redirections->ErrAppend = Op.Append;
        Redirections->ErrAscii = Op.Ascii;
        break;
      case Stream::In:
        Redirections->InAscii = Op.Ascii;
        break;
    }
  }
  // The names come from the caller's text (quoted names keep what the blanking removed).
  for (UINTN Index = 0; Index < ARRAY_SIZE(kOperators); Index++) {
    if (!Found[Index] || EFI_ERROR(Status)) {
      continue;
    }
    CHAR16 **Target = Slot(Redirections, SlotIndex(kOperators[Index].Target, kOperators[Index].Variable));
    FreeIfSet(*Target);  // a direct operator may have replaced an earlier target of its stream
    *Target = TargetName(CommandLine + TargetAt[Index], kOperators[Index].Variable);
    if (*Target == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else if ((*Target)[0] == u'\0') {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  FreePoolBuffer(Copy);
  if (EFI_ERROR(Status)) {
    ShellRedirectFree(Redirections);
  }
  return Status;
}

EFI_STATUS ShellRedirectCheck(CONST SHELL_REDIRECTIONS *Redirections, CONST CHAR16 *CommandLine, BOOLEAN PipeIn,
                              BOOLEAN PipeOut) {
  CONST SHELL_REDIRECTIONS &R = *Redirections;
  auto Same = [](CONST CHAR16 *First, CONST CHAR16 *Second) {
    return First != NULL && Second != NULL && NamesEqual(First, Second);
  };
  if (Same(R.OutFile, R.ErrFile) || Same(R.OutFile, R.InFile) || Same(R.ErrFile, R.InFile) ||
      Same(R.OutVar, R.ErrVar) || Same(R.OutVar, R.InVar) || Same(R.ErrVar, R.InVar)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((R.OutFile != NULL && R.OutVar != NULL) || (R.ErrFile != NULL && R.ErrVar != NULL) ||
      (R.InFile != NULL && R.InVar != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((PipeIn && (R.InFile != NULL || R.InVar != NULL)) || (PipeOut && (R.OutFile != NULL || R.OutVar != NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Output = R.OutFile != NULL || R.OutVar != NULL || R.ErrFile != NULL || R.ErrVar != NULL;
  if (Output && CommandLine != NULL && ContainsNoCase(CommandLine, u"connect -r")) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
