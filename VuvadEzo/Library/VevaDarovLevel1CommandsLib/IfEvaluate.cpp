// The expression of an if command: statements joined by "or"/"and", each a boolean function
// (isint, exist(s), available, profile) or a comparison of two operands, optionally negated by
// "not". Evaluation runs left to right without precedence.
#include "Level1Commands.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>

namespace {

// Operator words in the order they are tried; a word is matched by its leading characters, so
// "gte" reads as "gt".
struct OPERATOR_WORD {
  // No word in the table is the beginning of another, so at most one entry fits a given text. A
  // new word that breaks this would make the table's order decide.
  CONST CHAR16 *Word;
  BIN_OPERATOR_TYPE Operator;
};
constexpr OPERATOR_WORD mOperatorWords[] = {
    {u"gt", OperatorGreaterThan},
    {u"lt", OperatorLessThan},
    {u"eq", OperatorEqual},
    {u"ne", OperatorNotEqual},
    {u"ge", OperatorGreaterOrEqual},
    {u"le", OperatorLessOrEqual},
    {u"==", OperatorEqual},
    {u"ugt", OperatorUnsignedGreaterThan},
    {u"ult", OperatorUnsignedLessThan},
    {u"uge", OperatorUnsignedGreaterOrEqual},
    {u"ule", OperatorUnsignedLessOrEqual},
};

// Error-code operand forms: efierror(n), pierror(n), oemerror(n).
struct ERROR_FORM {
  CONST CHAR16 *Name;
  // Combined by OR with the number in parentheses: efierror(2) becomes 0x8000000000000002.
  UINT64 Bits;
};
constexpr ERROR_FORM mErrorForms[] = {
    {u"efierror", 0x8000000000000000ULL},
    {u"pierror", 0xA000000000000000ULL},
    {u"oemerror", 0xC000000000000000ULL},
};

// Compares the first Length characters of Text and Prefix without case.
BOOLEAN PrefixEqual(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  UINTN Length = StrLen(Prefix);
  // The length is measured up to Length + 1 characters, so a long text is not scanned to its end.
  // A text shorter than the prefix cannot match, and the copy below would read past its
  // terminator.
  if (StrnLenS(Text, Length + 1) < Length) {
    return FALSE;
  }
  // The head is copied to get a terminated string of exactly the prefix's length for the word
  // comparison. If memory runs out the answer is "no match".
  CHAR16 *Head = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Head == NULL) {
    return FALSE;
  }
  CopyMem(Head, Text, Length * sizeof(CHAR16));
  BOOLEAN Equal = Level1WordsEqual(Head, Prefix);
  FreePoolBuffer(Head);
  return Equal;
}

// An unsigned number as scripts write it: decimal digits, or "0x"/"0X" and hexadecimal digits.
// (The library's wider test would also take "abc" as hexadecimal, which would make texts such as
// "abc" and "ABC" equal numbers.) Like the library's test it refuses a number too large for 64
// bits, which then compares as text rather than as 0.
BOOLEAN IsScriptNumber(CONST CHAR16 *Text) {
  CONST CHAR16 *Start = Text;
  BOOLEAN Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  if (Hex) {
    Text += 2;
  }
  // Refuses an empty text and a bare "0x", which the loop below would otherwise let through
  // without seeing a digit.
  if (*Text == u'\0') {
    return FALSE;
  }
  for (; *Text != u'\0'; Text++) {
    if (!(Hex ? ShellIsHexDigit(*Text) : ShellIsDecimalDigit(*Text))) {
      return FALSE;
    }
  }
  // The conversion is done for its status; the value is dropped. It starts at Start, so the "0x"
  // is still there to choose the base.
  UINT64 Value = 0;
  return !EFI_ERROR(ShellTextToU64(Start, &Value, FALSE, FALSE));
}

// The same with an optional leading '-'.
BOOLEAN IsSignedNumber(CONST CHAR16 *Text) {
  if (*Text == u'-') {
    Text++;
  }
  return IsScriptNumber(Text);
}

// Meant for texts that IsSignedNumber has accepted. Numbers above the signed range wrap to
// negative ones: 0xFFFFFFFFFFFFFFFF gives -1. The bit pattern is kept, so CompareOperands can cast
// back to UINT64 for the unsigned operators.
INT64 SignedNumberValue(CONST CHAR16 *Text) {
  BOOLEAN Negative = *Text == u'-';
  if (Negative) {
    Text++;
  }
  UINT64 Value = 0;
  if (EFI_ERROR(ShellTextToU64(Text, &Value, FALSE, FALSE))) {
    Value = 0;
  }
  return Negative ? -static_cast<INT64>(Value) : static_cast<INT64>(Value);
}

// The text between the first '(' right after *Rest and the final ')': a new pool string, or NULL
// when the word does not have that form.
CHAR16 *ParenthesisedArgument(CONST CHAR16 *Rest) {
  if (*Rest != u'(') {
    return NULL;
  }
  UINTN Length = StrLen(Rest);
  if (Length < 2 || Rest[Length - 1] != u')') {
    return NULL;
  }
  // Length counts both parentheses, so the zeroed buffer has room for the inner text and its
  // terminator: "(abc)" has length 5, and 3 characters are copied into 5. "()" gives an empty
  // string, not NULL.
  CHAR16 *Inner = static_cast<CHAR16 *>(AllocateZeroedPool(Length * sizeof(CHAR16)));
  if (Inner != NULL) {
    CopyMem(Inner, Rest + 1, (Length - 2) * sizeof(CHAR16));
  }
  return Inner;
}

// One operand of a comparison: the word itself, or for the error-code forms the value as
// "0x%Lx". *Operand is a new pool string; EFI_INVALID_PARAMETER (message printed) for a
// malformed error form.
EFI_STATUS ProcessOperand(CONST CHAR16 *Word, CHAR16 **Operand) {
  *Operand = NULL;
  for (CONST ERROR_FORM &Form : mErrorForms) {
    // A word that begins with one of the form names is committed to that form: it either converts
    // or is an error, and is not used as plain text.
    if (!PrefixEqual(Word, Form.Name)) {
      continue;
    }
    CONST CHAR16 *Rest = Word + StrLen(Form.Name);
    CONST CHAR16 *Close = Rest[0] == u'(' ? StrStr(Rest, u")") : NULL;
    EFI_STATUS Status = EFI_INVALID_PARAMETER;
    if (Close != NULL) {
      // The characters between the parentheses: for "(12)" Close is 3 past Rest, so Length is 2.
      // For "()" it is 0, and the empty text is then refused by IsScriptNumber.
      UINTN Length = static_cast<UINTN>(Close - Rest) - 1;
      CHAR16 *Number = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
      if (Number == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Number, Rest + 1, Length * sizeof(CHAR16));
      UINT64 Value = 0;
      if (IsScriptNumber(Number) && !EFI_ERROR(ShellTextToU64(Number, &Value, FALSE, FALSE))) {
        *Operand = static_cast<CHAR16 *>(AllocateZeroedPool(20 * sizeof(CHAR16)));
        if (*Operand == NULL) {
          FreePoolBuffer(Number);
          return EFI_OUT_OF_RESOURCES;
        }
        // The longest result is "0x", 16 digits and the terminator, 19 characters, which fits the
        // 20 allocated.
        PrintToUnicodeBuffer(*Operand, 20 * sizeof(CHAR16), u"0x%Lx", Value | Form.Bits);
        Status = EFI_SUCCESS;
      }
      FreePoolBuffer(Number);
    }
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_IN, gLevel1HiiHandle, Form.Name);
    }
    return Status;
  }
  *Operand = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Word), Word));
  return *Operand == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// TRUE when the result of a three-way comparison satisfies the operator.
BOOLEAN OrderSatisfies(INTN Order, BIN_OPERATOR_TYPE Operator) {
  // Signed and unsigned operators share their cases because the caller has already settled
  // signedness when it worked out Order. OperatorMax stands for no operator and is not satisfied
  // by any order.
  switch (Operator) {
    case OperatorGreaterThan:
    case OperatorUnsignedGreaterThan:
      return Order > 0;
    case OperatorLessThan:
    case OperatorUnsignedLessThan:
      return Order < 0;
    case OperatorEqual:
      return Order == 0;
    case OperatorNotEqual:
      return Order != 0;
    case OperatorGreaterOrEqual:
    case OperatorUnsignedGreaterOrEqual:
      return Order >= 0;
    case OperatorLessOrEqual:
    case OperatorUnsignedLessOrEqual:
      return Order <= 0;
    case OperatorMax:
      return FALSE;
  }
  return FALSE;
}

// The boolean functions. *Handled is FALSE when the word names none of them.
EFI_STATUS EvaluateFunction(CONST CHAR16 *CONST *Words, UINTN First, UINTN Last, BOOLEAN *Result, BOOLEAN *Handled) {
  CONST CHAR16 *Word = Words[First];
  BOOLEAN Match = FALSE;
  CHAR16 *Argument = NULL;
  CONST CHAR16 *FunctionName = NULL;
  EFI_STATUS Status;
  *Handled = TRUE;

  CONST CHAR16 *Rest = Word;
  if (!EFI_ERROR(Status = MatchFragment(&Rest, u"isint", &Match)) && Match) {
    FunctionName = u"isint";
    if ((Argument = ParenthesisedArgument(Rest)) != NULL) {
      *Result = IsSignedNumber(Argument);
    }
  } else if (EFI_ERROR(Status)) {
    // MatchFragment fails when memory runs out. A word that simply does not match is a success
    // with Match FALSE, and the chain goes on to the next name.
    return Status;
  } else if (Rest = Word, (!EFI_ERROR(Status = MatchFragment(&Rest, u"exists", &Match)) && Match) ||
                              (!EFI_ERROR(Status = MatchFragment(&Rest, u"exist", &Match)) && Match)) {
    // The longer "exists" is tried first, because "exist" also matches its beginning and would
    // leave the "s" in front of the argument.
    FunctionName = u"exist(s)";
    // Two forms are taken: "exist file", where the path is the one word that follows, and
    // "exist(file)" within a single word.
    if (*Rest == u'\0' && Last == First + 1) {
      Argument = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Words[Last]), Words[Last]));
    } else {
      Argument = ParenthesisedArgument(Rest);
    }
    if (Argument != NULL) {
      *Result = !EFI_ERROR(ShellPathExists(Argument));
    }
  } else if (EFI_ERROR(Status)) {
    return Status;
  } else if (Rest = Word, !EFI_ERROR(Status = MatchFragment(&Rest, u"available", &Match)) && Match) {
    FunctionName = u"available";
    if ((Argument = ParenthesisedArgument(Rest)) != NULL) {
      *Result = !EFI_ERROR(ShellPathIsFileOnSearchPath(Argument));
    }
  } else if (EFI_ERROR(Status)) {
    return Status;
  } else if (Rest = Word, !EFI_ERROR(Status = MatchFragment(&Rest, u"profile", &Match)) && Match) {
    FunctionName = u"profile";
    if ((Argument = ParenthesisedArgument(Rest)) != NULL) {
      *Result = IsProfileActive(Argument);
    }
  } else if (EFI_ERROR(Status)) {
    return Status;
  } else {
    *Handled = FALSE;
    // Success with Handled FALSE tells EvaluateStatement to try the words as a comparison.
    return EFI_SUCCESS;
  }
  // The word was claimed by a function name, so without a usable argument it is an error and is
  // not tried again as a comparison.
  if (Argument == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_IN, gLevel1HiiHandle, FunctionName);
    return EFI_INVALID_PARAMETER;
  }
  FreePoolBuffer(Argument);
  return EFI_SUCCESS;
}

// A comparison "operand operator operand"; messages for every malformed part are printed.
EFI_STATUS EvaluateComparison(CONST CHAR16 *CONST *Words, UINTN First, UINTN Last, BOOLEAN CaseInsensitive,
                              BOOLEAN ForceString, BOOLEAN *Result) {
  // A comparison needs three words, so Last must be at least First + 2; this also keeps the reads
  // of the operator and the right operand within the statement.
  if (Last < First + 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_IN, gLevel1HiiHandle, Words[First]);
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Left = NULL;
  CHAR16 *Right = NULL;
  EFI_STATUS Status = ProcessOperand(Words[First], &Left);
  // On this status ProcessOperand has left Left NULL, so there is nothing to free.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  // A surplus word is noted and the checks go on, so that a bad operator or right operand gets its
  // message as well.
  if (Last != First + 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_AFTER, gLevel1HiiHandle, Words[First + 2]);
    Status = EFI_INVALID_PARAMETER;
  }

  BIN_OPERATOR_TYPE Operator = OperatorMax;
  for (CONST OPERATOR_WORD &Candidate : mOperatorWords) {
    if (PrefixEqual(Words[First + 1], Candidate.Word)) {
      Operator = Candidate.Operator;
      break;
    }
  }
  if (Operator == OperatorMax) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_NO_OPERATOR, gLevel1HiiHandle, Words[First + 1]);
    Status = EFI_INVALID_PARAMETER;
  }

  EFI_STATUS RightStatus = ProcessOperand(Words[First + 2], &Right);
  // Status is replaced only by a failure, so a good right operand does not hide an error found
  // earlier.
  if (EFI_ERROR(RightStatus)) {
    Status = RightStatus;
  }
  if (!EFI_ERROR(Status)) {
    *Result = CompareOperands(Left, Right, Operator, CaseInsensitive, ForceString);
  }
  // A failed operand is NULL while the other may hold a string, so each is freed on its own.
  if (Left != NULL) {
    FreePoolBuffer(Left);
  }
  if (Right != NULL) {
    FreePoolBuffer(Right);
  }
  return Status;
}

}  // namespace

// On a match *Text moves past the fragment and the blanks after it, so "isint (5)" leaves "(5)";
// otherwise it stays where it was. Only the beginning is compared, so the caller must check what
// follows. EFI_SUCCESS says that the comparison was made, and *Match holds its outcome.
EFI_STATUS MatchFragment(CONST CHAR16 **Text, CONST CHAR16 *Fragment, BOOLEAN *Match) {
  UINTN Length = StrLen(Fragment);
  *Match = FALSE;
  if (StrnLenS(*Text, Length + 1) < Length) {
    return EFI_SUCCESS;
  }
  CHAR16 *Head = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Head == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Head, *Text, Length * sizeof(CHAR16));
  *Match = Level1WordsEqual(Head, Fragment);
  FreePoolBuffer(Head);
  if (*Match) {
    *Text += Length;
    while (**Text == u' ') {
      (*Text)++;
    }
  }
  return EFI_SUCCESS;
}

// Looks for the next whole word that is a connector, starting after First, so a statement has at
// least one word and its first word is not taken as a connector. For "a == b or ..." with First at
// 1, *Last is 3 and *Connector is EndTagOr. When nothing is found, the outputs are left untouched.
BOOLEAN FindStatementEnd(CONST CHAR16 *CONST *Words, UINTN Count, UINTN First, UINTN *Last, END_TAG_TYPE *Connector) {
  static constexpr struct {
    CONST CHAR16 *Word;
    END_TAG_TYPE Tag;
  } Connectors[] = {{u"or", EndTagOr}, {u"and", EndTagAnd}, {u"then", EndTagThen}};
  for (UINTN Index = First + 1; Index < Count; Index++) {
    for (const auto &Candidate : Connectors) {
      if (Level1WordsEqual(Words[Index], Candidate.Word)) {
        *Last = Index - 1;
        *Connector = Candidate.Tag;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Numbers are compared by value only when both texts are numbers and ForceString is off; otherwise
// the texts are compared. So 10 is greater than 9, but with ForceString it is less, as "1" sorts
// before "9".
BOOLEAN CompareOperands(CONST CHAR16 *Text1, CONST CHAR16 *Text2, BIN_OPERATOR_TYPE Operator, BOOLEAN CaseInsensitive,
                        BOOLEAN ForceString) {
  if (Operator >= OperatorMax) {
    return FALSE;
  }
  if (!ForceString && IsSignedNumber(Text1) && IsSignedNumber(Text2)) {
    INT64 Left = SignedNumberValue(Text1);
    INT64 Right = SignedNumberValue(Text2);
    // Relies on the enumeration placing the unsigned operators after all the signed ones. With -1
    // and 1, "gt" is false, but "ugt" is true, because -1 becomes the largest 64-bit value.
    BOOLEAN Unsigned = Operator >= OperatorUnsignedGreaterThan;
    INTN Order;
    if (Unsigned) {
      Order = static_cast<UINT64>(Left) > static_cast<UINT64>(Right)   ? 1
              : static_cast<UINT64>(Left) < static_cast<UINT64>(Right) ? -1
                                                                       : 0;
    } else {
      Order = Left > Right ? 1 : Left < Right ? -1 : 0;
    }
    return OrderSatisfies(Order, Operator);
  }
  if (OrderSatisfies(CompareStringsCase(&Text1, &Text2), Operator)) {
    return TRUE;
  }
  return CaseInsensitive && OrderSatisfies(CompareStringsNoCase(&Text1, &Text2), Operator);
}

BOOLEAN IsProfileActive(CONST CHAR16 *Name) {
  CONST CHAR16 *Profiles = ShellEnvGet(u"profiles");
  if (Profiles == NULL || Name == NULL || *Name == u'\0') {
    return FALSE;
  }
  CONST CHAR16 *Found = StrStr(Profiles, Name);
  // A match at the very start has no separator before it, and Found[-1] below would read in front
  // of the string.
  if (Found == NULL || Found == Profiles) {
    return FALSE;
  }
  // The name must fill a whole entry between semicolons: in ";Driver1;Install1;" the name
  // "Install1" passes, while "Install" is followed by "1" and fails.
  return Found[-1] == u';' && Found[StrLen(Name)] == u';';
}

// Evaluates one statement and folds it into *PassingState. Connector is the word before the
// statement, not the one after it, so "a or b and c" is worked out as (a or b) and c. On an error
// *PassingState keeps its earlier value.
EFI_STATUS EvaluateStatement(BOOLEAN *PassingState, CONST CHAR16 *CONST *Words, UINTN First, UINTN Last,
                             END_TAG_TYPE Connector, BOOLEAN CaseInsensitive, BOOLEAN ForceString) {
  BOOLEAN Negate = FALSE;
  if (PrefixEqual(Words[First], u"not")) {
    Negate = TRUE;
    // A "not" needs something to negate; this check also keeps First from passing Last when it is
    // advanced.
    if (First == Last) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SYNTAX_IN, gLevel1HiiHandle, Words[First]);
      return EFI_INVALID_PARAMETER;
    }
    First++;
  }

  BOOLEAN Result = FALSE;
  BOOLEAN Handled = FALSE;
  EFI_STATUS Status = EvaluateFunction(Words, First, Last, &Result, &Handled);
  if (!EFI_ERROR(Status) && !Handled) {
    Status = EvaluateComparison(Words, First, Last, CaseInsensitive, ForceString, &Result);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Negate) {
    Result = !Result;
  }
  switch (Connector) {
    // The first statement has no connector before it, so it sets the state instead of combining
    // with it.
    case EndTagNone:
      *PassingState = Result;
      break;
    case EndTagOr:
      *PassingState = *PassingState || Result;
      break;
    case EndTagAnd:
      *PassingState = *PassingState && Result;
      break;
    // Not reached from the if handler, which leaves its loop at "then" before evaluating another
    // statement.
    case EndTagThen:
      break;
  }
  return EFI_SUCCESS;
}
