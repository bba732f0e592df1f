// if, else and endif. A true if lets the runner go on with the next line; a false one moves the
// script to the line after its else or endif. An else is reached only at the end of a taken
// branch, so it jumps to its endif; endif only checks that it has an owning if.
#include "Level1Commands.h"

#include <Library/BaseLib.h>

// Steers a script through if blocks by changing its CurrentLine. The if handler evaluates its
// words from left to right and, when the result is false, has this function walk forward to the
// line after the else or endif of the same block; a true result leaves the line alone. An else
// that is executed ends a branch that was taken, so its handler searches forward for the endif.
// The handlers first check that their partner tags exist, and the walk must start while
// CurrentLine is still the if line.
EFI_STATUS SkipToElseOrEndif(SCRIPT_RECORD *Script) {
  if (Script == NULL || Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->Lines) {
    return EFI_NOT_FOUND;
  }
  // The depth of open ifs, starting with the current one. With a nested if, else, endif before the
  // outer else, it goes 1, 2, 2, 1: the inner else is passed over at 2 and the outer one is taken
  // at 1.
  UINTN Count = 1;
  // The lines were checked whole as the script's run started: followed link by link.
  for (LIST_LINK *Node = Script->CurrentLine->Link.ForwardLink; Node != &Script->Lines; Node = Node->ForwardLink) {
    CHAR16 Small[kSmallWordChars];
    CHAR16 *Word = FirstWordOfLineInto(LineFromLink(Node)->CommandLine, Small, kSmallWordChars);
    if (Word == NULL) {
      continue;
    }
    BOOLEAN Target = FALSE;
    if (Level1WordsEqual(Word, u"if")) {
      Count++;
    } else if (Count == 1 && Level1WordsEqual(Word, u"else")) {
      Target = TRUE;
    } else if (Level1WordsEqual(Word, u"endif")) {
      Count--;
      Target = Count == 0;
    }
    FreeFirstWord(Word, Small);
    if (Target) {
      // When the tag is on the script's last line, the next link is the list head and not a real
      // line. That is the state the check at the top of this function recognises.
      Script->CurrentLine = LineFromLink(Node->ForwardLink);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// An error means that the condition was false and no else or endif followed; callers report it as
// a syntax error.
EFI_STATUS SkipIfFalse(BOOLEAN Result) {
  if (Result) {
    return EFI_SUCCESS;
  }
  return SkipToElseOrEndif(ShellCommandGetCurrentScript());
}

SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (!Level1InScript(u"if")) {
    return SHELL_UNSUPPORTED;
  }
  CONST CHAR16 *CONST *Words = gShellParametersProtocol->Argv;
  UINTN Count = gShellParametersProtocol->Argc;
  if (Count < 3) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_FEW, gLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  if (!FindMatchingTag(GetNextNode, u"endif", u"if", NULL, Script, TRUE, TRUE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"EndIf", u"If", Level1CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }

  BOOLEAN CaseInsensitive = FALSE;
  BOOLEAN ForceString = FALSE;
  // The switches may stand in either order. With a count of 3 the last word is at index 2, so
  // index 3 is looked at only when there are more words.
  for (UINTN Index = 1; Index <= (Count > 3 ? 3 : 2); Index++) {
    if (Level1WordsEqual(Words[Index], u"/i")) {
      CaseInsensitive = TRUE;
    }
    if (Level1WordsEqual(Words[Index], u"/s")) {
      ForceString = TRUE;
    }
  }

  // The first word of the expression: 1 without switches, 3 for "if /i /s a == b then".
  UINTN Current = 1 + (CaseInsensitive ? 1 : 0) + (ForceString ? 1 : 0);
  BOOLEAN PassingState = FALSE;
  // Set once the branch has been chosen. For "if a == b or" the loop runs out of words at index 5
  // with this still FALSE, which the check after the loop turns into an error.
  BOOLEAN Settled = FALSE;
  END_TAG_TYPE Connector = EndTagNone;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  while (Current < Count && ShellStatus == SHELL_SUCCESS && !Settled) {
    if (Level1WordsEqual(Words[Current], u"then")) {
      if (Current + 1 != Count) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_THEN_FOLLOWED, gLevel1HiiHandle, u"if");
        ShellStatus = SHELL_INVALID_PARAMETER;
      } else if (EFI_ERROR(SkipIfFalse(PassingState))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_AFTER_WORD, gLevel1HiiHandle, u"if", u"then");
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      Settled = TRUE;
      break;
    }
    UINTN Last = 0;
    END_TAG_TYPE Next = EndTagNone;
    if (!FindStatementEnd(Words, Count, Current, &Last, &Next)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"Then", u"If", Level1CurrentLineNumber(Script));
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    if (EFI_ERROR(EvaluateStatement(&PassingState, Words, Current, Last, Connector, CaseInsensitive, ForceString))) {
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    // There is no precedence: in "a or b and c" a true a decides at once, and neither b nor c is
    // evaluated.
    if ((Next == EndTagOr && PassingState) || (Next == EndTagAnd && !PassingState)) {
      // The outcome no longer depends on the rest of the expression.
      if (EFI_ERROR(SkipIfFalse(PassingState))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_AFTER_WORD, gLevel1HiiHandle, u"if", Words[Current]);
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      Settled = TRUE;
      break;
    }
    Connector = Next;
    // In "if a == b or c == d then" the first statement ends at 3 and "or" is at 4, so the next
    // starts at 5. The second ends at 7, and Current becomes 8, the "then" itself, for the check
    // at the top of the loop.
    Current = Next == EndTagThen ? Last + 1 : Last + 2;
  }
  if (ShellStatus == SHELL_SUCCESS && !Settled) {
    // The expression ended with "or"/"and" and no "then": without a decision the body must not
    // run as if the condition held.
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"Then", u"If", Level1CurrentLineNumber(Script));
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  return ShellStatus;
}

SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (gShellParametersProtocol->Argc > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_MANY, gLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Level1InScript(u"Else")) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  // Both backward searches must find the if before the script is moved.
  if (!FindMatchingTag(GetPreviousNode, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE) ||
      !FindMatchingTag(GetPreviousNode, u"if", u"else", NULL, Script, FALSE, TRUE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"If", u"Else", Level1CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  // Taken before the search, which moves the script's current line, so that the message names the
  // line of the else.
  UINTN LineNumber = Level1CurrentLineNumber(Script);
  if (!FindMatchingTag(GetNextNode, u"endif", u"if", NULL, Script, FALSE, FALSE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"EndIf", u"Else", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Leaves CurrentLine alone on success, so the script goes on with the line after the endif.
SHELL_STATUS EFIAPI EndifCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  if (gShellParametersProtocol->Argc > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_TOO_MANY, gLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Level1InScript(u"Endif")) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = ShellCommandGetCurrentScript();
  if (!FindMatchingTag(GetPreviousNode, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_MATCH, gLevel1HiiHandle, u"If", u"EndIf", Level1CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
