// help: lists the commands with their short texts, prints one command's man page (or some of its
// sections), or the table of special characters. Names come from the registry and from the
// installed dynamic commands, sorted without case.
#include "Level3Commands.h"

#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Protocol/ShellDynamicCommand.h>

namespace {

// Turns a subject word into printed help. The handler chooses the subject and the man page
// sections, gathers registered and dynamic command names into one sorted buffer, and prints each
// name that matches the subject. If none could be printed, it tries the subject itself as a last
// resort. Matching and ordering both rely on gShellCollation: without it no name matches, while
// sorting falls back to a plain comparison.
constexpr SHELL_PARAM_CHECK mHelpParamList[] = {
    {u"-usage", ParamFlag}, {u"-section", ParamValue}, {u"-verbose", ParamFlag}, {u"-v", ParamFlag}, {NULL, ParamFlag}};

// Name matches the subject as a pattern, or the command of the alias the subject names.
BOOLEAN NameMatches(CONST CHAR16 *Name, CONST CHAR16 *Subject) {
  // The subject is the pattern and the name is the text, so "c*" selects names beginning with c.
  if (gShellCollation != NULL &&
      gShellCollation->MetaiMatch(gShellCollation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(Subject))) {
    return TRUE;
  }
  // Lets an alias lead to its command: for the built-in alias "cat" the lookup gives "type", so
  // the name "type" matches.
  CONST CHAR16 *AliasCommand = gShellProtocol->GetAlias(Subject, NULL);
  return AliasCommand != NULL && gShellCollation != NULL &&
         gShellCollation->MetaiMatch(gShellCollation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(AliasCommand));
}

INTN CompareNoCase(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  if (gShellCollation == NULL) {
    return StrCompare(Left, Right);
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right));
}

// Prints the help of one name; id 25 or id 24 when it has none. TRUE when printed.
BOOLEAN PrintOneHelp(CONST CHAR16 *Name, CONST CHAR16 *Sections, BOOLEAN PrintCommandText) {
  EFI_STATUS Status = ShellPrintCommandHelp(Name, Sections, PrintCommandText);
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  // This second status replaces the first, so the message below reflects the dynamic lookup alone.
  Status = HelpPrintDynamicCommand(Name, Sections, PrintCommandText);
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  ShellPrintHiiFmt(-1, -1, NULL, Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gLevel3HiiHandle, Name);
  return FALSE;
}

}  // namespace

// Builds a larger buffer with Name in its sorted place and frees the old one, so pointers into the
// previous buffer become invalid. *Size counts bytes, including the final empty string. An empty
// name is ignored; if memory runs out the old buffer stays as it was and the name is left out.
VOID HelpInsertSorted(CHAR16 **Buffer, UINTN *Size, CONST CHAR16 *Name) {
  if (Name == NULL || *Name == u'\0') {
    return;
  }
  UINTN NameSize = StrSize(Name);
  // The buffer holds consecutive strings and ends with an empty one.
  UINTN OldSize = *Buffer == NULL ? sizeof(CHAR16) : *Size;
  // The zero fill supplies the closing empty string when there is no buffer yet.
  CHAR16 *Grown = static_cast<CHAR16 *>(AllocateZeroedPool(OldSize + NameSize));
  if (Grown == NULL) {
    return;
  }
  if (*Buffer != NULL) {
    CopyMem(Grown, *Buffer, OldSize);
    FreePoolBuffer(*Buffer);
  }
  CHAR16 *Walker = Grown;
  // Equal names are passed over, so a duplicate is kept and lands after the earlier one.
  while (*Walker != u'\0' && CompareNoCase(Walker, Name) <= 0) {
    Walker += StrLen(Walker) + 1;
  }
  UINTN Offset = static_cast<UINTN>(reinterpret_cast<UINT8 *>(Walker) - reinterpret_cast<UINT8 *>(Grown));
  // The tail must move before the name is written over its place. Adding "cls" (8 bytes) to
  // "alias", "ver" (22 bytes): the offset is 12, and the remaining 10 bytes move to offset 20,
  // making 30 in all.
  CopyMem(reinterpret_cast<UINT8 *>(Walker) + NameSize, Walker, OldSize - Offset);
  CopyMem(Walker, Name, NameSize);
  *Buffer = Grown;
  *Size = OldSize + NameSize;
}

// Inserts into the caller's buffer, which may start as NULL and which the caller frees. A NULL
// list skips the registry and leaves just the dynamic commands.
VOID HelpGatherCommandNames(CHAR16 **Buffer, UINTN *Size, CONST LIST_LINK *CommandList) {
  if (CommandList != NULL) {
    for (LIST_LINK *Node = GetFirstNode(CommandList); Node != CommandList; Node = GetNextNode(CommandList, Node)) {
      HelpInsertSorted(Buffer, Size, BASE_CR(Node, SHELL_COMMAND_ENTRY, Link)->CommandString);
    }
  }
  EFI_HANDLE *Handles = HandlesByProtocol(&gEfiShellDynamicCommandProtocolGuid);
  if (Handles == NULL) {
    return;
  }
  for (EFI_HANDLE *Walker = Handles; *Walker != NULL; Walker++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = NULL;
    if (EFI_ERROR(
            gBS->HandleProtocol(*Walker, &gEfiShellDynamicCommandProtocolGuid, reinterpret_cast<VOID **>(&Dynamic))) ||
        Dynamic == NULL) {
      // Ends the gathering but keeps the names collected so far.
      break;
    }
    HelpInsertSorted(Buffer, Size, Dynamic->CommandName);
  }
  FreePoolBuffer(Handles);
}

// Succeeds if at least one matching dynamic command printed its help, even when others failed.
// Otherwise it returns the last failure, or EFI_NOT_FOUND when no name matched.
EFI_STATUS HelpPrintDynamicCommand(CONST CHAR16 *Command, CONST CHAR16 *Sections, BOOLEAN PrintCommandText) {
  EFI_HANDLE *Handles = HandlesByProtocol(&gEfiShellDynamicCommandProtocolGuid);
  if (Handles == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  BOOLEAN Found = FALSE;
  // The handle array ends with NULL; the break check lets the user stop a long printout between
  // commands.
  for (EFI_HANDLE *Walker = Handles; *Walker != NULL && !ShellGetExecutionBreak(); Walker++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = NULL;
    if (EFI_ERROR(
            gBS->HandleProtocol(*Walker, &gEfiShellDynamicCommandProtocolGuid, reinterpret_cast<VOID **>(&Dynamic))) ||
        Dynamic == NULL) {
      break;
    }
    if (Dynamic->CommandName == NULL || !NameMatches(Dynamic->CommandName, Command)) {
      continue;
    }
    Status = ShellPrintCommandHelp(Dynamic->CommandName, Sections, PrintCommandText);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gLevel3HiiHandle,
                       Dynamic->CommandName);
    } else {
      Found = TRUE;
    }
  }
  FreePoolBuffer(Handles);
  return Found ? EFI_SUCCESS : Status;
}

SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mHelpParamList, u"help", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN Usage = ShellParamGetFlag(Package, u"-usage");
  BOOLEAN Section = ShellParamGetFlag(Package, u"-section");
  BOOLEAN Verbose = ShellParamGetFlag(Package, u"-verbose") || ShellParamGetFlag(Package, u"-v");
  // Only all three together are refused; for two, the selection of Sections below decides which
  // one counts.
  if (Usage && Section && Verbose) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_CON, gLevel3HiiHandle, u"help");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellParamGetRaw(Package, 2) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"help");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }

  CONST CHAR16 *Given = ShellParamGetRaw(Package, 1);
  BOOLEAN Listing = Given == NULL && !ShellParamGetFlag(Package, u"-?");
  // "help ver" looks up "ver", a bare "help" becomes the pattern "*", and "help -?" asks about
  // help itself.
  CONST CHAR16 *SubjectText = Given != NULL ? Given : Listing ? u"*" : u"help";
  CHAR16 *Subject = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(SubjectText), SubjectText));
  if (Subject == NULL) {
    ShellParamFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  CONST CHAR16 *Sections;
  BOOLEAN PrintCommandText = Listing;
  // The first match wins: a plain listing ignores the section flags, then comes -section if it has
  // a value, then -usage, then -verbose.
  if (Listing) {
    Sections = u"NAME";
  } else if (Section && ShellParamGetValue(Package, u"-section") != NULL) {
    Sections = ShellParamGetValue(Package, u"-section");
  } else if (Usage) {
    Sections = u"NAME,SYNOPSIS";
  } else if (Verbose) {
    Sections = NULL;
  } else {
    Sections = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
  }

  // Tested before any names are gathered, so this word, in any case, brings up the character table
  // and not a command search.
  if (Level3WordsEqual(Subject, u"special")) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_HELP_SC_HEADER, gLevel3HiiHandle);
    CHAR16 *Table = HiiGetString(gLevel3HiiHandle, STR_HELP_SC_DATA, NULL);
    if (Table != NULL) {
      ShellPrintFmt(-1, -1, u"%s", Table);
      FreePoolBuffer(Table);
    }
  } else {
    CHAR16 *Names = NULL;
    UINTN Size = 0;
    HelpGatherCommandNames(&Names, &Size, ShellCommandListHead());
    BOOLEAN Found = FALSE;
    // Steps from string to string up to the empty one that ends the buffer; Names is still NULL if
    // nothing was gathered.
    for (CONST CHAR16 *Name = Names; Name != NULL && *Name != u'\0' && !ShellGetExecutionBreak();
         Name += StrLen(Name) + 1) {
      if (NameMatches(Name, Subject) && PrintOneHelp(Name, Sections, PrintCommandText)) {
        Found = TRUE;
      }
    }
    if (Names != NULL) {
      FreePoolBuffer(Names);
    }
    // Covers a subject that is not among the gathered names, and only a failure here makes the
    // command return SHELL_NOT_FOUND.
    if (!Found) {
      EFI_STATUS Status = ShellPrintCommandHelp(Subject, Sections, FALSE);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gLevel3HiiHandle,
                         Subject);
        ShellStatus = SHELL_NOT_FOUND;
      }
    }
    // Tests the subject and not Listing, so a "*" typed by the user gets the closing hint too.
    if (StrCompare(Subject, u"*") == 0) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_HELP_COMMAND, gLevel3HiiHandle);
    }
  }
  FreePoolBuffer(Subject);
  ShellParamFree(Package);
  return ShellStatus;
}
