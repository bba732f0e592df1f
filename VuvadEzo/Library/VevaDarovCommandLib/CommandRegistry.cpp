// The registry of built-in commands: registration with profiles, lookup of registered and
// dynamic commands, running them and their help texts.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Keeps registered commands and aliases in two sorted lists of pool entries that own copies of
// their names, and resolves a name by walking them. Registration checks the name, builds the
// entry, extends the profile list and links the entry last. Running a command or getting its help
// tries the registry through FindEntry first and the dynamic command protocols second, so a
// registered command wins over a dynamic one of the same name. The list heads must be initialised
// by ShellCommandLibSetup before anything is added.
static CONST CHAR16 *CommandKey(LIST_LINK *Link) { return SHELL_COMMAND_ENTRY_FROM_LINK(Link)->CommandString; }

static CONST CHAR16 *AliasKey(LIST_LINK *Link) { return SHELL_ALIAS_ENTRY_FROM_LINK(Link)->Alias; }

static SHELL_COMMAND_ENTRY *FindEntry(CONST CHAR16 *CommandString) {
  // A head that is still all zero, as before ShellCommandLibSetup, has a NULL ForwardLink and
  // counts as an empty list; walking from it would follow that NULL.
  if (CommandString == NULL || mCommandList.ForwardLink == NULL) {
    return NULL;
  }
  // The list is checked once, as the walk starts (a checked step at every command would make each
  // look-up of a command line cost the square of the number of commands).
  for (LIST_LINK *Link = GetFirstNode(&mCommandList); Link != &mCommandList; Link = Link->ForwardLink) {
    SHELL_COMMAND_ENTRY *Entry = SHELL_COMMAND_ENTRY_FROM_LINK(Link);
    if (CommandLibCollate(CommandString, Entry->CommandString) == 0) {
      return Entry;
    }
  }
  return NULL;
}

// Appends ProfileName and ';' to the profile list unless its text already occurs there. The
// longer list is built beside the old one, which stays as it was when memory is short.
static EFI_STATUS AddProfile(CONST CHAR16 *ProfileName) {
  // An empty name, which a library without a profile passes, adds nothing. StrStr compares
  // exactly, so here case matters, unlike in command names.
  if (ProfileName[0] == 0 || (mProfileList != NULL && StrStr(mProfileList, ProfileName) != NULL)) {
    return EFI_SUCCESS;
  }
  CHAR16 *Grown = NULL;
  UINTN GrownSize = 0;
  // The first profile starts from ";", so "Driver1" gives ";Driver1;" and a later "Debug1" gives
  // ";Driver1;Debug1;". Every name thus stands between two semicolons.
  if (ShellStrAppendGrow(&Grown, &GrownSize, (mProfileList != NULL) ? mProfileList : u";", 0) == NULL ||
      ShellStrAppendGrow(&Grown, &GrownSize, ProfileName, 0) == NULL ||
      ShellStrAppendGrow(&Grown, &GrownSize, u";", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mProfileList != NULL) {
    FreePoolBuffer(mProfileList);
  }
  mProfileList = Grown;
  mProfileListSize = GrownSize;
  return EFI_SUCCESS;
}

// Nothing is linked until all steps that can fail are done, so a failed call leaves no half-built
// entry for a walk to find.
EFI_STATUS EFIAPI ShellCommandRegister(CONST CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
                                       SHELL_MAN_FILE_CALLBACK GetManFileName, UINT32 ShellMinSupportLevel,
                                       CONST CHAR16 *ProfileName, BOOLEAN CanAffectLastError,
                                       EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId) {
  ASSERT(CommandString != NULL && CommandHandler != NULL && GetManFileName != NULL && ProfileName != NULL);
  if (CommandString == NULL || CommandHandler == NULL || GetManFileName == NULL || ProfileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A command of level 3 is refused in a build whose support level is 2.
  if (ShellMinSupportLevel > FixedPcdGet8(PcdShellSupportLevel)) {
    return EFI_UNSUPPORTED;
  }
  // Dynamic commands count too: a name one of them already answers to can't be registered here.
  if (ShellCommandIsOnList(CommandString)) {
    return EFI_ALREADY_STARTED;
  }
  SHELL_COMMAND_ENTRY *Entry = (SHELL_COMMAND_ENTRY *)AllocateZeroedPool(sizeof(SHELL_COMMAND_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The name is copied, so the caller's string need not outlive the call. The callbacks and the
  // HII handle are stored as given.
  Entry->CommandString = (CHAR16 *)AllocateCopyPool(StrSize(CommandString), CommandString);
  if (Entry->CommandString == NULL) {
    FreePoolBuffer(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = SHELL_COMMAND_ENTRY_SIGNATURE;
  Entry->GetManFileName = GetManFileName;
  Entry->CommandHandler = CommandHandler;
  Entry->CanAffectLastError = CanAffectLastError;
  Entry->HiiHandle = HiiHandle;
  Entry->HelpStringId = HelpStringId;

  // This is the last step that can fail, and the entry is not on the list yet, so undoing it takes
  // just the two frees.
  EFI_STATUS Status = AddProfile(ProfileName);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Entry->CommandString);
    FreePoolBuffer(Entry);
    return Status;
  }
  CommandLibInsertSorted(&mCommandList, &Entry->Link, CommandKey);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI ShellCommandIsInternal(CONST CHAR16 *CommandString) { return FindEntry(CommandString) != NULL; }

// Looks the handles up anew on each call, so a protocol installed or removed since the last call
// is taken into account. The result is the producer's own interface, not a copy, and the caller
// must not free it.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *EFIAPI ShellCommandFindDynamic(CONST CHAR16 *CommandString) {
  if (CommandString == NULL || gBS == NULL) {
    return NULL;
  }
  EFI_HANDLE *Handles = HandlesByProtocol(&gEfiShellDynamicCommandProtocolGuid);
  if (Handles == NULL) {
    return NULL;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Found = NULL;
  // The handle array ends with a NULL handle, and the first match ends the loop.
  for (UINTN Index = 0; Handles[Index] != NULL && Found == NULL; Index++) {
    VOID *Interface = NULL;
    EFI_STATUS Status = gBS->HandleProtocol(Handles[Index], &gEfiShellDynamicCommandProtocolGuid, &Interface);
    if (EFI_ERROR(Status) || Interface == NULL) {
      continue;
    }
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *)Interface;
    if (Dynamic->CommandName != NULL && CommandLibCollate(CommandString, Dynamic->CommandName) == 0) {
      Found = Dynamic;
    }
  }
  FreePoolBuffer(Handles);
  return Found;
}

BOOLEAN EFIAPI ShellCommandIsDynamic(CONST CHAR16 *CommandString) {
  return ShellCommandFindDynamic(CommandString) != NULL;
}

BOOLEAN EFIAPI ShellCommandIsOnList(CONST CHAR16 *CommandString) {
  return ShellCommandIsInternal(CommandString) || ShellCommandIsDynamic(CommandString);
}

// The return value says only whether a command was run; the command's own result goes to RetVal.
// CanAffectLastError is written for registered commands alone, so callers set it beforehand for
// the dynamic case. When nothing is found, neither output is touched.
EFI_STATUS EFIAPI ShellCommandInvoke(CONST CHAR16 *CommandString, SHELL_STATUS *RetVal, BOOLEAN *CanAffectLastError) {
  SHELL_COMMAND_ENTRY *Entry = FindEntry(CommandString);
  if (Entry != NULL) {
    if (CanAffectLastError != NULL) {
      *CanAffectLastError = Entry->CanAffectLastError;
    }
    SHELL_STATUS Result = Entry->CommandHandler(NULL, gST);
    if (RetVal != NULL) {
      *RetVal = Result;
    }
    return EFI_SUCCESS;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellCommandFindDynamic(CommandString);
  // A dynamic command without a handler is reported as not found.
  if (Dynamic != NULL && Dynamic->Handler != NULL) {
    SHELL_STATUS Result = Dynamic->Handler(Dynamic, gST, gShellParametersProtocol, gShellProtocol);
    if (RetVal != NULL) {
      *RetVal = Result;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Only registered commands have a man file callback, so a dynamic command gives NULL.
CONST CHAR16 *EFIAPI ShellCommandGetManFile(CONST CHAR16 *CommandString) {
  SHELL_COMMAND_ENTRY *Entry = FindEntry(CommandString);
  return (Entry != NULL) ? Entry->GetManFileName() : NULL;
}

CHAR16 *EFIAPI ShellCommandInternalHelp(CONST CHAR16 *CommandString) {
  SHELL_COMMAND_ENTRY *Entry = FindEntry(CommandString);
  if (Entry == NULL || Entry->HiiHandle == NULL) {
    return NULL;
  }
  // HiiGetString returns a new pool buffer, which the caller frees.
  return HiiGetString(Entry->HiiHandle, Entry->HelpStringId, NULL);
}

CHAR16 *EFIAPI ShellCommandDynamicHelp(CONST CHAR16 *CommandString) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellCommandFindDynamic(CommandString);
  if (Dynamic == NULL || Dynamic->GetHelp == NULL) {
    return NULL;
  }
  return Dynamic->GetHelp(Dynamic, "en");
}

// Falls back to a dynamic command also when a registered one exists but yields no text, for
// instance because it has no HII handle.
CHAR16 *EFIAPI ShellCommandGetHelpText(CONST CHAR16 *CommandString) {
  CHAR16 *Text = ShellCommandInternalHelp(CommandString);
  return (Text != NULL) ? Text : ShellCommandDynamicHelp(CommandString);
}

CONST LIST_LINK *EFIAPI ShellCommandListHead(VOID) { return &mCommandList; }

// This is the live buffer, NULL until a profile is added. AddProfile frees it when the list grows,
// so the pointer must not be kept across a registration.
CONST CHAR16 *EFIAPI ShellCommandGetProfiles(VOID) { return mProfileList; }

// Neither name is looked up: an alias may be added before its command is registered, and adding
// the same pair twice makes two entries.
EFI_STATUS EFIAPI ShellCommandAddAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias) {
  ASSERT(Command != NULL && Alias != NULL);
  if (Command == NULL || Alias == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ALIAS_ENTRY *Entry = (SHELL_ALIAS_ENTRY *)AllocateZeroedPool(sizeof(SHELL_ALIAS_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = SHELL_ALIAS_ENTRY_SIGNATURE;
  Entry->CommandString = (CHAR16 *)AllocateCopyPool(StrSize(Command), Command);
  Entry->Alias = (CHAR16 *)AllocateCopyPool(StrSize(Alias), Alias);
  // Both copies are tried before the check, so either one may be the one to release.
  if (Entry->CommandString == NULL || Entry->Alias == NULL) {
    if (Entry->CommandString != NULL) {
      FreePoolBuffer(Entry->CommandString);
    }
    if (Entry->Alias != NULL) {
      FreePoolBuffer(Entry->Alias);
    }
    FreePoolBuffer(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  // The order is that of the alias, not of the command it stands for.
  CommandLibInsertSorted(&mAliasList, &Entry->Link, AliasKey);
  return EFI_SUCCESS;
}

CONST LIST_LINK *EFIAPI ShellCommandGetAliasList(VOID) { return &mAliasList; }

BOOLEAN EFIAPI ShellCommandIsAlias(CONST CHAR16 *Name) {
  if (Name == NULL || mAliasList.ForwardLink == NULL) {
    return FALSE;
  }
  // Checked once, as the walk starts.
  for (LIST_LINK *Link = GetFirstNode(&mAliasList); Link != &mAliasList; Link = Link->ForwardLink) {
    SHELL_ALIAS_ENTRY *Entry = SHELL_ALIAS_ENTRY_FROM_LINK(Link);
    // Either side of the pair matches, so the name of a command that has an alias also gives TRUE.
    if (CommandLibCollate(Name, Entry->CommandString) == 0 || CommandLibCollate(Name, Entry->Alias) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CommandLibFreeRegistry(VOID) {
  while (mCommandList.ForwardLink != NULL && !IsListEmpty(&mCommandList)) {
    SHELL_COMMAND_ENTRY *Entry = SHELL_COMMAND_ENTRY_FROM_LINK(GetFirstNode(&mCommandList));
    // The link lies inside the entry, so it must come off the list before the entry is freed; the
    // strings go first because the entry holds their only pointers.
    RemoveListEntry(&Entry->Link);
    FreePoolBuffer(Entry->CommandString);
    FreePoolBuffer(Entry);
  }
  while (mAliasList.ForwardLink != NULL && !IsListEmpty(&mAliasList)) {
    SHELL_ALIAS_ENTRY *Entry = SHELL_ALIAS_ENTRY_FROM_LINK(GetFirstNode(&mAliasList));
    RemoveListEntry(&Entry->Link);
    FreePoolBuffer(Entry->CommandString);
    FreePoolBuffer(Entry->Alias);
    FreePoolBuffer(Entry);
  }
}
