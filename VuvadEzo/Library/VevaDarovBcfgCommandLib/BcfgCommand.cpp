// bcfg's command line: the list (driver or boot), the operation words with their numbers and
// names, then the worker of the operation read last.
#include "Bcfg.h"

namespace {

// "-opt" takes the rest of the line as its value, so quoted text and key lists reach
// BcfgParseOptText in one piece. The NULL entry ends the table.
constexpr SHELL_PARAM_CHECK mBcfgParamList[] = {
    {u"-v", ParamFlag}, {u"-opt", ParamRestOfLine}, {NULL, ParamFlag}};

// Ignores case through the shell's collation protocol; without that protocol the words must match
// exactly, so "DUMP" is then not "dump".
BOOLEAN WordsEqual(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  if (gShellCollation == NULL) {
    return StrCompare(Left, Right) == 0;
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
}

// "#" and handle arguments: hexadecimal, cut to 16 bits. FALSE (with id 5 naming the word, the
// print engine's null-string text for a missing one) when the word is not a number.
BOOLEAN ReadHexArgument(CONST CHAR16 *Word, UINT16 *Value) {
  // No "0x" is needed: "10" is read as 16. Only the low 16 bits are kept, so "12345" gives 0x2345.
  UINT64 Number = 0;
  if (Word == NULL || !ShellIsNumber(Word, TRUE, FALSE) || EFI_ERROR(ShellTextToU64(Word, &Number, TRUE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", Word);
    return FALSE;
  }
  *Value = (UINT16)Number;
  return TRUE;
}

// A position of the order list: a hexadecimal number below OrderCount.
BOOLEAN ReadPosition(CONST CHAR16 *Word, UINTN OrderCount, UINT16 *Value) {
  if (!ReadHexArgument(Word, Value)) {
    return FALSE;
  }
  // With an empty order no position passes. The message names the count, so for an order of 3 it
  // shows 3 while the valid positions are 0 to 2.
  if (*Value >= OrderCount) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NUMBER_RANGE, gBcfgHiiHandle, u"bcfg", (UINT32)OrderCount);
    return FALSE;
  }
  return TRUE;
}

// The copy belongs to the caller. NULL comes back both for a missing word and when the pool is
// exhausted.
CHAR16 *CopyArgument(CONST CHAR16 *Word) {
  if (Word == NULL) {
    return NULL;
  }
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Word), Word));
}

// An operation word may occur more than once on the line, so an earlier copy is freed first. The
// field must hold NULL or a pool buffer.
VOID ReplaceText(CHAR16 **Field, CONST CHAR16 *Word) {
  if (*Field != NULL) {
    FreePoolBuffer(*Field);
  }
  *Field = CopyArgument(Word);
}

// The order variable in a zeroed buffer 8 bytes larger than it; NULL and 0 without it.
SHELL_STATUS ReadOrder(BCFG_LIST_KIND ListKind, UINT16 **Order, UINTN *OrderCount) {
  *Order = NULL;
  *OrderCount = 0;
  CONST CHAR16 *Name = BcfgOrderName(ListKind);
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &Size, NULL);
  // The size probe succeeds by failing with EFI_BUFFER_TOO_SMALL. Any other answer counts as an
  // empty list, not as an error, which lets add create the first entry.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return SHELL_SUCCESS;
  }
  UINT16 *Buffer = static_cast<UINT16 *>(AllocateZeroedPool(Size + 8));
  if (Buffer == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Size goes in as the probed size and comes back as the bytes read. The count is taken from it:
  // 6 bytes make 3 entries.
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Buffer);
    return SHELL_SUCCESS;
  }
  *Order = Buffer;
  *OrderCount = Size / sizeof(UINT16);
  return SHELL_SUCCESS;
}

// Step through the operation words from argument 2 on.
SHELL_STATUS ReadOperations(CONST LIST_LINK *Package, UINTN OrderCount, BCFG_REQUEST *Request) {
  // The loop goes on past a complete operation, so a line may hold several. Each overwrites the
  // fields it uses in Request, and only the last kind is run. An operation word also replaces the
  // kind that "-opt" had set.
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  UINTN Count = ShellParamCount(Package);
  BOOLEAN Verbose = ShellParamGetFlag(Package, u"-v");
  for (UINTN Index = 2; Index < Count && ShellStatus == SHELL_SUCCESS;) {
    CONST CHAR16 *Word = ShellParamGetRaw(Package, Index);
    // Counts the words after the operation word. In "bcfg boot add 1 file text" Count is 6 and add
    // is word 2, which leaves 3, just what add needs.
    UINTN Following = Count - Index - 1;
    if (WordsEqual(Word, u"dump")) {
      Request->Operation = BcfgOpDump;
#if !QOR_RELEASE_OLDER
      // The command name, the list and dump make 3 words, so dump must be the only operation. "-v"
      // is a flag and is not counted.
      if (Count > 3) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_MANY, gBcfgHiiHandle, u"bcfg");
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      Index++;
#else
      Index = Count;  // this release's dump takes any further words without looking at them
#endif
    } else if (Verbose) {
      // Reached for each word other than dump, so "-v" is refused with every other operation.
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"-v (without dump)");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else if (WordsEqual(Word, u"add") || WordsEqual(Word, u"addp") || WordsEqual(Word, u"addh")) {
      BOOLEAN Handle = WordsEqual(Word, u"addh");
      Request->Operation = Handle ? BcfgOpAddHandle : WordsEqual(Word, u"addp") ? BcfgOpAddPath : BcfgOpAdd;
      // Too few words do not leave the branch at once: the reads below still run and cope with a
      // missing word, and the loop condition then ends the parsing.
      if (Following < 3) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_FEW, gBcfgHiiHandle, u"bcfg");
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      // The position is not compared with OrderCount here, because BcfgAddOption turns a position
      // past the end into an append.
      if (!ReadHexArgument(ShellParamGetRaw(Package, Index + 1), &Request->Position)) {
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      // The second argument is a handle number for addh and a file name for add and addp; the
      // third is the description in all three forms.
      if (Handle) {
        UINT16 HandleIndex = 0;
        if (!ReadHexArgument(ShellParamGetRaw(Package, Index + 2), &HandleIndex)) {
          ShellStatus = SHELL_INVALID_PARAMETER;
        }
        Request->HandleIndex = HandleIndex;
      } else {
        ReplaceText(&Request->FileName, ShellParamGetRaw(Package, Index + 2));
      }
      ReplaceText(&Request->Description, ShellParamGetRaw(Package, Index + 3));
      Index += 4;
    } else if (WordsEqual(Word, u"rm")) {
      Request->Operation = BcfgOpRemove;
      if (Following < 1) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_FEW, gBcfgHiiHandle, u"bcfg");
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      // Unlike add, rm needs an entry that exists, so the position must lie inside the order.
      if (!ReadPosition(ShellParamGetRaw(Package, Index + 1), OrderCount, &Request->Position)) {
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      Index += 2;
    } else if (WordsEqual(Word, u"mv")) {
      Request->Operation = BcfgOpMove;
      if (Following < 2) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_FEW, gBcfgHiiHandle, u"bcfg");
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      if (!ReadPosition(ShellParamGetRaw(Package, Index + 1), OrderCount, &Request->Position)) {
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      UINT16 NewPosition = 0;
      // The new position is read without the range check of ReadPosition, as the test below covers
      // the range together with the case of an unchanged position.
      if (!ReadHexArgument(ShellParamGetRaw(Package, Index + 2), &NewPosition)) {
        ShellStatus = SHELL_INVALID_PARAMETER;
        NewPosition = 0;
      }
      Request->NewPosition = NewPosition;
      // The target must be an existing position other than the source. In an order of 3, "mv 0 2"
      // passes, while "mv 1 1" and "mv 0 3" are refused.
      if (NewPosition == Request->Position || NewPosition >= OrderCount) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NUMBER_RANGE, gBcfgHiiHandle, u"bcfg", (UINT32)OrderCount);
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      Index += 3;
#if !QOR_RELEASE_OLDER
    } else if (WordsEqual(Word, u"mod") || WordsEqual(Word, u"modf") || WordsEqual(Word, u"modp") ||
               WordsEqual(Word, u"modh")) {
      Request->Operation = WordsEqual(Word, u"mod")    ? BcfgOpModDescription
                           : WordsEqual(Word, u"modf") ? BcfgOpModFile
                           : WordsEqual(Word, u"modp") ? BcfgOpModPath
                                                       : BcfgOpModHandle;
      // Here the branch is left at once, so a missing argument gives just this one message and
      // Request keeps its other fields.
      if (Following < 2) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_FEW, gBcfgHiiHandle, u"bcfg");
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
      if (!ReadPosition(ShellParamGetRaw(Package, Index + 1), OrderCount, &Request->Position)) {
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
      CONST CHAR16 *Second = ShellParamGetRaw(Package, Index + 2);
      // The second argument is the new description for mod, a handle number for modh and a file
      // name for modf and modp.
      if (Request->Operation == BcfgOpModDescription) {
        ReplaceText(&Request->Description, Second);
      } else if (Request->Operation == BcfgOpModHandle) {
        UINT16 HandleIndex = 0;
        if (!ReadHexArgument(Second, &HandleIndex)) {
          ShellStatus = SHELL_INVALID_PARAMETER;
        }
        Request->HandleIndex = HandleIndex;
      } else {
        ReplaceText(&Request->FileName, Second);
      }
      Index += 3;
#endif
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", Word);
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
  }
  return ShellStatus;
}

// Hands the parsed request to its worker. The workers only borrow the strings and the order, which
// BcfgCommandHandler frees afterwards.
SHELL_STATUS RunOperation(CONST BCFG_REQUEST *Request, UINTN OrderCount, BOOLEAN Verbose) {
  switch (Request->Operation) {
    case BcfgOpDump:
      return BcfgDumpOptions(BcfgPrefix(Request->ListKind), OrderCount, Request->Order, Verbose);
    case BcfgOpAdd:
    case BcfgOpAddPath:
    case BcfgOpAddHandle:
      // BcfgAddOption measures the description without a NULL test in the handle case, so a
      // missing one is passed as an empty string. A missing file name stays NULL and is refused
      // there.
      return BcfgAddOption(Request->Position, Request->FileName,
                           Request->Description != NULL ? Request->Description : u"", Request->Order, OrderCount,
                           Request->ListKind, Request->Operation == BcfgOpAddHandle,
                           Request->Operation == BcfgOpAddPath, Request->HandleIndex);
    case BcfgOpRemove:
      return BcfgRemoveOption(Request->ListKind, Request->Order, OrderCount, Request->Position);
    case BcfgOpMove:
      return BcfgMoveOption(Request->ListKind, Request->Order, OrderCount, Request->Position, Request->NewPosition);
    case BcfgOpOptionalData:
      return BcfgApplyOpt(Request->OptionText, Request->Order, OrderCount, Request->ListKind);
#if !QOR_RELEASE_OLDER
    case BcfgOpModDescription:
    case BcfgOpModFile:
    case BcfgOpModPath:
    case BcfgOpModHandle:
      return BcfgModifyOption(Request, OrderCount);
#endif
    // A request without an operation does nothing and counts as success.
    default:
      return SHELL_SUCCESS;
  }
}

}  // namespace

// Runs the command in a fixed order: parse the line, pick the list, read its order, read the
// operations, run one. Each later step is skipped once ShellStatus holds an error, and all paths
// after a successful parse meet at the common cleanup.
SHELL_STATUS EFIAPI BcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BCFG_REQUEST Request;
  // Must come first: the cleanup at the end frees each owned pointer that is not NULL.
  BcfgRequestInit(&Request);
  ShellLibInitialize();
  ShellCommandLibInit();

  LIST_LINK *Package = NULL;
  SHELL_STATUS ParseStatus = SHELL_SUCCESS;
  // On failure the parser supplies the status to return, and Request owns no buffers yet.
  if (!ShellCommandParseArguments(mBcfgParamList, u"bcfg", FALSE, gBcfgHiiHandle, STR_BCFG_PROBLEM, SHELL_SUCCESS,
                                  &Package, &ParseStatus)) {
    return ParseStatus;
  }

  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (ShellParamGetFlag(Package, u"-opt")) {
    Request.Operation = BcfgOpOptionalData;
    // The text is not copied and points into the package, so the package must live until the
    // worker has returned.
    Request.OptionText = ShellParamGetValue(Package, u"-opt");
    if (Request.OptionText == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_VALUE, gBcfgHiiHandle, u"bcfg", u"-opt");
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
  }

  UINTN Count = ShellParamCount(Package);
  UINTN OrderCount = 0;
  // Count includes the command name. With "-opt" the list name is enough, as in "bcfg boot -opt
  // ...", so 2 words pass; without it an operation word must follow, which makes 3.
  if (Count <= (Request.Operation == BcfgOpOptionalData ? 1u : 2u)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TOO_FEW, gBcfgHiiHandle, u"bcfg");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    CONST CHAR16 *List = ShellParamGetRaw(Package, 1);
    if (WordsEqual(List, u"driver")) {
      Request.ListKind = BcfgListDriver;
    } else if (WordsEqual(List, u"boot")) {
      Request.ListKind = BcfgListBoot;
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_DRIVER_OR_BOOT, gBcfgHiiHandle, u"bcfg");
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
  }
  if (ShellStatus == SHELL_SUCCESS) {
    // The order has to be read before the operations, because their positions are checked against
    // OrderCount.
    ShellStatus = ReadOrder(Request.ListKind, &Request.Order, &OrderCount);
  }
  if (ShellStatus == SHELL_SUCCESS) {
    ShellStatus = ReadOperations(Package, OrderCount, &Request);
  }
  if (ShellStatus == SHELL_SUCCESS) {
    ShellStatus = RunOperation(&Request, OrderCount, ShellParamGetFlag(Package, u"-v"));
  }

  // From here on Request.OptionText is no longer valid; the strings and the order are separate
  // buffers and are freed one by one.
  ShellParamFree(Package);
  if (Request.FileName != NULL) {
    FreePoolBuffer(Request.FileName);
  }
  if (Request.Description != NULL) {
    FreePoolBuffer(Request.Description);
  }
  if (Request.Order != NULL) {
    FreePoolBuffer(Request.Order);
  }
  return ShellStatus;
}
