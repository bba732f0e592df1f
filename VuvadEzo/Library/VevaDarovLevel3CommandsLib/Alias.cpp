// alias: lists, shows, sets and deletes the shell's aliases through the shell protocol.
#include "Level3Commands.h"

namespace {

// Carries out one command line in one of four ways, chosen by its words: no name lists, a name
// with -d deletes, a name with a command sets, and a name alone shows that alias or, with
// QOR_RELEASE_OLDER, is refused. The shell protocol holds the aliases and nothing is cached here,
// so each lookup or change goes through gShellProtocol. Listing and showing share AliasCommand and
// AliasPrintRow, which keeps their rows alike. The handler owns the parsed package and its copy of
// the command text and must free both before it returns.
constexpr SHELL_PARAM_CHECK mAliasParamList[] = {{u"-v", ParamFlag}, {u"-d", ParamFlag}, {NULL, ParamFlag}};

// The alias's command and whether it is volatile; built-in aliases count as not volatile.
CONST CHAR16 *AliasCommand(CONST CHAR16 *Name, BOOLEAN *Volatile) {
  *Volatile = FALSE;
  CONST CHAR16 *Command = gShellProtocol->GetAlias(Name, Volatile);
  // Runs after the lookup, because GetAlias may have set the flag that a built-in alias must not
  // carry.
  if (ShellCommandIsAlias(Name)) {
    *Volatile = FALSE;
  }
  return Command;
}

}  // namespace

VOID AliasPrintRow(CONST CHAR16 *Name, CONST CHAR16 *Command, BOOLEAN Volatile) {
  ShellPrintHiiFmt(-1, -1, NULL, STR_ALIAS_OUTPUT, gLevel3HiiHandle, static_cast<UINTN>(Volatile ? u'*' : u' '), Name,
                   Command);
}

// Splits the protocol's semicolon-separated list of names and looks each one up again for its row.
// Having no list at all counts as success with nothing printed.
SHELL_STATUS AliasPrintList(VOID) {
  CONST CHAR16 *Names = gShellProtocol->GetAlias(NULL, NULL);
  if (Names == NULL) {
    return SHELL_SUCCESS;
  }
  // The protocol's string is read-only here, and the split below writes terminators into it, so it
  // works on a copy.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Names), Names));
  if (Copy == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = Copy;
  while (*Walker != u'\0') {
    CHAR16 *Name = Walker;
    while (*Walker != u'\0' && *Walker != u';') {
      Walker++;
    }
    // For "cat;md" this ends "cat" and moves on to "md". After the last name the walker stays on
    // the terminator, which ends the outer loop.
    if (*Walker == u';') {
      *Walker++ = u'\0';
    }
    // A doubled or leading semicolon yields an empty name, which gets no lookup.
    if (*Name == u'\0') {
      continue;
    }
    BOOLEAN Volatile = FALSE;
    CONST CHAR16 *Command = AliasCommand(Name, &Volatile);
    if (Command != NULL) {
      AliasPrintRow(Name, Command, Volatile);
    }
  }
  FreePoolBuffer(Copy);
  return SHELL_SUCCESS;
}

// The order of the branches sets the precedence: -d is tested before the command word, so a
// command given along with it plays no part.
SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mAliasParamList, u"alias", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CONST CHAR16 *Name = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *CommandArgument = ShellParamGetRaw(Package, 2);
  CHAR16 *Command = NULL;
  if (CommandArgument != NULL) {
    Command = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(CommandArgument), CommandArgument));
    if (Command == NULL) {
      ShellParamFree(Package);
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Length = StrLen(Command);
    // The minimum length of 2 keeps a lone quote from counting as both the opening and the closing
    // one.
    if (Length >= 2 && Command[0] == u'"' && Command[Length - 1] == u'"') {
      Command[Length - 1] = u'\0';
      // For "ls" in quotes, Length is 4: the closing quote has become the terminator, and 3
      // characters (l, s and the terminator) move down by one.
      CopyMem(Command, Command + 1, (Length - 1) * sizeof(CHAR16));
    }
  }

  if (Name == NULL) {
    ShellStatus = AliasPrintList();
  } else if (ShellParamGetFlag(Package, u"-d")) {
    // With a NULL alias, SetAlias deletes the alias named by its first argument.
    EFI_STATUS Status = gShellProtocol->SetAlias(Name, NULL, TRUE, FALSE);
#if !QOR_RELEASE_OLDER
    if (Status == EFI_ACCESS_DENIED) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_AD, gLevel3HiiHandle, u"alias");
      ShellStatus = SHELL_ACCESS_DENIED;
    } else if (Status == EFI_NOT_FOUND) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_ALIAS_NOT_FOUND, gLevel3HiiHandle, u"alias", Name);
      ShellStatus = SHELL_NOT_FOUND;
    } else if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_UK, gLevel3HiiHandle, u"alias", Status);
      ShellStatus = SHELL_DEVICE_ERROR;
    }
#else
    (void)Status;
#endif
  } else if (Command != NULL && ShellParamGetRaw(Package, 3) == NULL) {
    // An alias of that name is kept: the shell protocol refuses only a command text that is
    // itself an alias, so the name is checked here.
    EFI_STATUS Status = gShellProtocol->GetAlias(Name, NULL) != NULL
                            ? EFI_ACCESS_DENIED
                            : gShellProtocol->SetAlias(Command, Name, FALSE, ShellParamGetFlag(Package, u"-v"));
    if (Status == EFI_ACCESS_DENIED) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_AD, gLevel3HiiHandle, u"alias");
      ShellStatus = SHELL_ACCESS_DENIED;
    } else if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_UK, gLevel3HiiHandle, u"alias", Status);
      ShellStatus = SHELL_DEVICE_ERROR;
    }
  } else if (Command == NULL) {
#if QOR_RELEASE_OLDER
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gLevel3HiiHandle, u"alias");
    ShellStatus = SHELL_INVALID_PARAMETER;
#else
    BOOLEAN Volatile = FALSE;
    CONST CHAR16 *Existing = AliasCommand(Name, &Volatile);
    if (Existing == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gLevel3HiiHandle, u"alias", Name);
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      AliasPrintRow(Name, Existing, Volatile);
    }
#endif
  } else {
    // Reached only with a name, a command and a third word and without -d; the branches above take
    // every other combination.
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"alias");
    ShellStatus = SHELL_INVALID_PARAMETER;
  }
  if (Command != NULL) {
    FreePoolBuffer(Command);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
