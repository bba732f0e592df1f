// The command library's state, its constructor and destructor, and name comparison.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_UNICODE_COLLATION_PROTOCOL *gShellCollation;
SHELL_MAP_ENTRY *gShellCurrentMap;
LIST_LINK gShellMapList;

LIST_LINK mCommandList;
LIST_LINK mAliasList;
LIST_LINK mScriptList;
LIST_LINK mFileHandleList;
CHAR16 *mProfileList;
UINTN mProfileListSize;
BOOLEAN mEchoState;
BOOLEAN mExitRequested;
BOOLEAN mExitScript;
UINT64 mExitCode;
UINTN mFsMaxCount;
UINTN mBlkMaxCount;

EFI_STATUS EFIAPI ShellCommandLibInit(VOID) {
  if (gShellCollation != NULL) {
    return EFI_SUCCESS;
  }
  if (gBS == NULL) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL, &Interface);
  if (EFI_ERROR(Status) || Interface == NULL) {
    Interface = NULL;
    Status = gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, NULL, &Interface);
  }
  if (EFI_ERROR(Status) || Interface == NULL) {
    return EFI_DEVICE_ERROR;
  }
  gShellCollation = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellCommandLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitListHead(&gShellMapList);
  InitListHead(&mCommandList);
  InitListHead(&mAliasList);
  InitListHead(&mScriptList);
  InitListHead(&mFileHandleList);
  CommandLibStartHandleIndex();
  mEchoState = TRUE;
  mExitRequested = FALSE;
  mExitScript = FALSE;
  mExitCode = 0;
  mProfileList = NULL;
  mProfileListSize = 0;
  mFsMaxCount = 0;
  mBlkMaxCount = 0;
  gShellCurrentMap = NULL;
  return ShellCommandLibInit();
}

EFI_STATUS EFIAPI ShellCommandLibTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  CommandLibFreeRegistry();
  while (mScriptList.ForwardLink != NULL && !IsListEmpty(&mScriptList)) {
    ShellCommandSwitchScript(NULL);
  }
  CommandLibFreeMaps();
  while (mFileHandleList.ForwardLink != NULL && !IsListEmpty(&mFileHandleList)) {
    SHELL_BUFFER_ENTRY *Entry = SHELL_BUFFER_ENTRY_FROM_LINK(GetFirstNode(&mFileHandleList));
    ShellHandleForget(((SHELL_HANDLE_PATH *)Entry->Buffer)->FileHandle);
  }
  if (mProfileList != NULL) {
    FreePoolBuffer(mProfileList);
  }
  mProfileList = NULL;
  mProfileListSize = 0;
  gShellCollation = NULL;
  gShellCurrentMap = NULL;
  return EFI_SUCCESS;
}

INTN CommandLibCollate(CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (gShellCollation == NULL) {
    ShellCommandLibInit();
  }
  if (gShellCollation == NULL) {
    return StrCompare(First, Second);
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second));
}

VOID CommandLibInsertSorted(LIST_LINK *List, LIST_LINK *Link, CONST CHAR16 *(*KeyOf)(LIST_LINK *Link)) {
  // Walk from the first node: pass every node whose key sorts before the new one (equal keys are
  // passed over too), then insert in front of the first that sorts after it. The list is checked
  // as the walk starts, not at every step (registering n commands would cost n cubed).
  CONST CHAR16 *Key = KeyOf(Link);
  LIST_LINK *Node = GetFirstNode(List);
  while (Node != List && CommandLibCollate(Key, KeyOf(Node)) >= 0) {
    Node = Node->ForwardLink;
  }
  // Node is the first entry that sorts after the new one, or the head: insert before it.
  InsertAtListTail(Node, Link);
}
