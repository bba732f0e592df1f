// Script state of the command library: echo, the exit request and the stack of running scripts.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

BOOLEAN EFIAPI ShellCommandGetEcho(VOID) { return mEchoState; }

VOID EFIAPI ShellCommandSetEcho(BOOLEAN State) { mEchoState = State; }

// A request sets the flag: a second "exit" (or "-exit" after a startup command that already asked
// for one) must not cancel the first. ShellCommandClearExit is the only way back.
VOID EFIAPI ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 ErrorCode) {
  mExitRequested = TRUE;
  mExitScript = ScriptOnly;
  mExitCode = ErrorCode;
}

VOID EFIAPI ShellCommandClearExit(VOID) {
  mExitRequested = FALSE;
  mExitScript = FALSE;
}

BOOLEAN EFIAPI ShellCommandExitRequested(VOID) { return mExitRequested; }

UINT64 EFIAPI ShellCommandExitValue(VOID) { return mExitCode; }

BOOLEAN EFIAPI ShellCommandGetScriptExit(VOID) { return mExitScript; }

SCRIPT_RECORD *EFIAPI ShellCommandGetCurrentScript(VOID) {
  if (mScriptList.ForwardLink == NULL || IsListEmpty(&mScriptList)) {
    return NULL;
  }
  return (SCRIPT_RECORD *)SHELL_BUFFER_ENTRY_FROM_LINK(GetFirstNode(&mScriptList))->Buffer;
}

SCRIPT_RECORD *EFIAPI ShellCommandSwitchScript(SCRIPT_RECORD *Script) {
  if (Script != NULL) {
    SHELL_BUFFER_ENTRY *Node = (SHELL_BUFFER_ENTRY *)AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY));
    if (Node == NULL) {
      return NULL;
    }
    Node->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
    Node->Buffer = Script;
    InsertAtListHead(&mScriptList, &Node->Link);
  } else if (!IsListEmpty(&mScriptList)) {
    SHELL_BUFFER_ENTRY *Node = SHELL_BUFFER_ENTRY_FROM_LINK(GetFirstNode(&mScriptList));
    RemoveListEntry(&Node->Link);
    ShellCommandFreeScript((SCRIPT_RECORD *)Node->Buffer);
    FreePoolBuffer(Node);
  }
  return ShellCommandGetCurrentScript();
}

VOID EFIAPI ShellCommandFreeScript(SCRIPT_RECORD *Script) {
  if (Script == NULL) {
    return;
  }
  // Argv has Argc slots; past the tenth argument (and after shift) slots are NULL.
  if (Script->Argv != NULL) {
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      if (Script->Argv[Index] != NULL) {
        FreePoolBuffer(Script->Argv[Index]);
      }
    }
    FreePoolBuffer(Script->Argv);
  }
  if (Script->Lines.ForwardLink != NULL) {
    // One walk, the list checked as it starts: every line goes with the list, so none is
    // unlinked (a checked removal of each would make freeing cost the square of the length).
    LIST_LINK *Head = &Script->Lines;
    for (LIST_LINK *Link = GetFirstNode(Head); Link != Head;) {
      SCRIPT_LINE *Line = SCRIPT_LINE_FROM_LINK(Link);
      Link = Link->ForwardLink;
      if (Line->CommandLine != NULL) {
        FreePoolBuffer(Line->CommandLine);
      }
      if (Line->CommandState != NULL) {
        FreePoolBuffer(Line->CommandState);
      }
      FreePoolBuffer(Line);
    }
    InitListHead(Head);
  }
  if (Script->SubstitutionList.ForwardLink != NULL) {
    while (!IsListEmpty(&Script->SubstitutionList)) {
      SHELL_ALIAS_ENTRY *Entry = SHELL_ALIAS_ENTRY_FROM_LINK(GetFirstNode(&Script->SubstitutionList));
      RemoveListEntry(&Entry->Link);
      if (Entry->CommandString != NULL) {
        FreePoolBuffer(Entry->CommandString);
      }
      if (Entry->Alias != NULL) {
        FreePoolBuffer(Entry->Alias);
      }
      FreePoolBuffer(Entry);
    }
  }
  if (Script->ScriptName != NULL) {
    FreePoolBuffer(Script->ScriptName);
  }
  FreePoolBuffer(Script);
}
