// The script flow-control commands (if/else/endif, for/endfor, goto, shift, exit, stall): what
// the files of this library share. The commands steer the running script only through its
// SCRIPT_RECORD: they move CurrentLine, hang loop state on a line's CommandState and keep loop
// variables in SubstitutionList.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/UnicodeCollation.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level1CommandsStrings.h"

// The library's string package, registered by the constructor for the library's lifetime.
extern EFI_HII_HANDLE gLevel1HiiHandle;

// The word that ends one statement of an if expression.
typedef enum {
  EndTagOr = 0,
  EndTagAnd = 1,
  EndTagThen = 2,
  EndTagNone = 3,  // no connector yet: the first statement
} END_TAG_TYPE;

// Comparison operators of an if statement; OperatorMax marks that none was found.
typedef enum {
  OperatorGreaterThan = 0,
  OperatorLessThan = 1,
  OperatorEqual = 2,
  OperatorNotEqual = 3,
  OperatorGreaterOrEqual = 4,
  OperatorLessOrEqual = 5,
  OperatorUnsignedGreaterThan = 6,
  OperatorUnsignedLessThan = 7,
  OperatorUnsignedGreaterOrEqual = 8,
  OperatorUnsignedLessOrEqual = 9,
  OperatorMax = 10,
} BIN_OPERATOR_TYPE;

// The state of one running for loop: one pool allocation hung on the for line's CommandState
// (freed with the script when the loop never ends). Items (in loops only) is followed in the same
// allocation by the copy of the variable name that VariableName points at.
#define FOR_LOOP_SIGNATURE SIGNATURE_32('S', 'F', 'I', 's')
typedef struct {
  UINT32 Signature;
  INTN Index;            // current value of a run loop
  INTN Limit;            // end value of a run loop
  INTN Step;             // increment of a run loop; 0 marks an in loop
  CHAR16 *VariableName;  // "%a", inside this allocation
  CHAR16 *NextItem;      // where the next item of an in loop starts; NULL in a run loop
  BOOLEAN OwnsVariable;  // the loop made the variable and removes it when it ends
  CHAR16 Items[1];       // item list text, then the variable name
} FOR_LOOP_STATE;
static_assert(FOR_LOOP_SIGNATURE == 0x73494653, "for loop signature is \"SFIs\"");
static_assert(OFFSET_OF(FOR_LOOP_STATE, Index) == 8, "FOR_LOOP_STATE layout");
static_assert(OFFSET_OF(FOR_LOOP_STATE, VariableName) == 32, "FOR_LOOP_STATE layout");
static_assert(OFFSET_OF(FOR_LOOP_STATE, Items) == 50, "FOR_LOOP_STATE layout");

// ---- Command handlers ----
SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndifCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndforCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI Level1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Level1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
CONST CHAR16 *EFIAPI Level1CommandsManFile(VOID);

// ---- Shared helpers (Level1Common.cpp) ----

// Case-insensitive equality through the shell's collation protocol.
BOOLEAN Level1WordsEqual(CONST CHAR16 *Left, CONST CHAR16 *Right);
// TRUE and nothing printed while a script runs; otherwise prints the outside-a-script message
// with Name and returns FALSE.
BOOLEAN Level1InScript(CONST CHAR16 *Name);
// The LineNumber of the running script's current line, 0 when there is none.
UINTN Level1CurrentLineNumber(CONST SCRIPT_RECORD *Script);

// ---- Line searches (TagSearch.cpp) ----

typedef LIST_LINK *(EFIAPI *LIST_STEP)(CONST LIST_LINK *List, CONST LIST_LINK *Node);

// Searches from the line after (NextNode of) CurrentLine for the line that closes the current
// construct (count starts at 1) or, with a label, the label line at nesting level 0. Unless
// FindOnly, CurrentLine becomes the hit line, or the one after it with MovePast. WrapAround
// continues from the first line up to CurrentLine, the count carried over.
BOOLEAN FindMatchingTag(LIST_STEP NextNode, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag, CONST CHAR16 *Label,
                        SCRIPT_RECORD *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround);
// One line of that search: updates *Count and tells whether the line is the hit.
BOOLEAN TestLineForTag(CONST SCRIPT_LINE *Line, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                       CONST CHAR16 *Label, UINTN *Count);
// The first word of a line (leading tabs and blanks skipped, cut at the first blank), a new
// pool string; NULL when no copy can be made.
CHAR16 *FirstWordOfLine(CONST CHAR16 *CommandLine);
// The first word of CommandLine in Small (SmallChars characters with the end) when it fits,
// else in a copy of its own (FirstWordOfLine); FreeFirstWord gives back what it returned.
constexpr UINTN kSmallWordChars = 64;
CHAR16 *FirstWordOfLineInto(CONST CHAR16 *CommandLine, CHAR16 *Small, UINTN SmallChars);
VOID FreeFirstWord(CHAR16 *Word, CONST CHAR16 *Small);
// The record of a line list node (the list head gives the "end" position of CurrentLine).
SCRIPT_LINE *LineFromLink(LIST_LINK *Link);

// ---- if evaluation (IfEvaluate.cpp) ----

// Compares the first StrLen(Fragment) characters of *Text without case; on a match advances *Text
// past them and following blanks.
EFI_STATUS MatchFragment(CONST CHAR16 **Text, CONST CHAR16 *Fragment, BOOLEAN *Match);
// Evaluates Words[First..Last] and folds the result into *PassingState by Connector.
EFI_STATUS EvaluateStatement(BOOLEAN *PassingState, CONST CHAR16 *CONST *Words, UINTN First, UINTN Last,
                             END_TAG_TYPE Connector, BOOLEAN CaseInsensitive, BOOLEAN ForceString);
// Finds the next "or", "and" or "then" after First; *Last is the word before it.
BOOLEAN FindStatementEnd(CONST CHAR16 *CONST *Words, UINTN Count, UINTN First, UINTN *Last, END_TAG_TYPE *Connector);
BOOLEAN CompareOperands(CONST CHAR16 *Text1, CONST CHAR16 *Text2, BIN_OPERATOR_TYPE Operator, BOOLEAN CaseInsensitive,
                        BOOLEAN ForceString);
BOOLEAN IsProfileActive(CONST CHAR16 *Name);
// Moves CurrentLine past the else or endif of the current if's level; EFI_NOT_FOUND.
EFI_STATUS SkipToElseOrEndif(SCRIPT_RECORD *Script);
// Nothing when Result is TRUE, else SkipToElseOrEndif of the running script.
EFI_STATUS SkipIfFalse(BOOLEAN Result);

// ---- for loops (ForLoop.cpp) ----

// Parses "(start end [step])" of a run loop from Words[3..Count-1]. *Joined (caller frees, may be
// set on failure) is the words joined with blanks, for the message. EFI_INVALID_PARAMETER for a
// malformed range, EFI_ABORTED for a ')' before the last word, EFI_OUT_OF_RESOURCES.
EFI_STATUS ParseRunRange(CONST CHAR16 *CONST *Words, UINTN Count, CHAR16 **Joined, INTN *Start, INTN *End, INTN *Step);
BOOLEAN IsValidLoopNumber(CONST CHAR16 *Text);
INTN LoopNumberValue(CONST CHAR16 *Text);
EFI_STATUS SetLoopVariable(CONST CHAR16 *Name, CONST CHAR16 *Value, LIST_LINK *List);
BOOLEAN IsLoopVariableSet(CONST CHAR16 *Name, CONST LIST_LINK *List);
VOID RemoveLoopVariable(CONST CHAR16 *Name, LIST_LINK *List);
