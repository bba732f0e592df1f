// What the command library's files share: the lists, the script state and the map counters.
#pragma once

#include <Uefi.h>
#include <Library/VevaDarovCommandLib.h>

// The registry (SHELL_COMMAND_ENTRY), the built-in aliases (SHELL_ALIAS_ENTRY), the script stack
// and the file-handle paths (both SHELL_BUFFER_ENTRY lists, newest first).
extern LIST_LINK mCommandList;
extern LIST_LINK mAliasList;
extern LIST_LINK mScriptList;
extern LIST_LINK mFileHandleList;

// Empties the index of mFileHandleList by handle (HandlePaths.cpp), as the list is made empty.
VOID CommandLibStartHandleIndex(VOID);

// ";Driver1;Debug1;" or NULL, and its allocated size in bytes.
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;

// Script state.
extern BOOLEAN mEchoState;
extern BOOLEAN mExitRequested;
extern BOOLEAN mExitScript;
extern UINT64 mExitCode;

// Counters of the default "FS%d:" and "BLK%d:" names.
extern UINTN mFsMaxCount;
extern UINTN mBlkMaxCount;

// Case-insensitive comparison through gShellCollation (located on first use); an exact
// comparison when the platform has none.
INTN CommandLibCollate(CONST CHAR16 *First, CONST CHAR16 *Second);

// Inserts Link at the head of List and moves it forward past every node that sorts before it,
// so the list stays in ascending order of the key that KeyOf gives.
VOID CommandLibInsertSorted(LIST_LINK *List, LIST_LINK *Link, CONST CHAR16 *(*KeyOf)(LIST_LINK *Link));

// Frees every map entry with its path, name and current directory; the head stays.
VOID CommandLibFreeMaps(VOID);
// Frees every registry and alias entry; the heads stay.
VOID CommandLibFreeRegistry(VOID);
