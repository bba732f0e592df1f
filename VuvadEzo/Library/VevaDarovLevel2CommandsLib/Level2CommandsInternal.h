// What the level-2 commands share: their handlers (registered by the library constructor), the
// library's HII handle and the path and text helpers several commands use.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellBase.h>
#include <Library/BaseLib.h>
#include <Guid/FileSystemInfo.h>
#include <Library/VevaDarovLib.h>

#include "Level2CommandsStrings.h"

// The package-list GUID of the library's string package.
#define LEVEL2_COMMANDS_HII_GUID \
  { 0xf95a7ccc, 0x4c55, 0x4426, { 0xa7, 0xb4, 0xdc, 0x89, 0x61, 0x95, 0x0b, 0xae } }
inline EFI_GUID gLevel2CommandsHiiGuid = LEVEL2_COMMANDS_HII_GUID;

// The library's string package, added by the constructor and removed by the destructor; passed
// with every message the commands print.
extern EFI_HII_HANDLE gLevel2HiiHandle;

// ---- Command handlers (each re-binds the shell library first) ----
SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkdirCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimezoneCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The base name of the library's man file ("ShellCommands").
CONST CHAR16 *EFIAPI Level2CommandsManFile(VOID);

// ---- Shared path and text helpers ----

// Path made absolute: without ':' it is taken relative to the current directory (a single
// leading '\' dropped); "." and ".." resolved; trailing '*' removed. Allocated (caller frees);
// NULL when nothing could be built.
CHAR16 *EFIAPI MakeFullPath(CONST CHAR16 *Path);

// Path as the full path it names, with "." and ".." resolved: a path with ':' as it is, one that
// starts with '\' on the current directory's volume, any other below the current directory.
// The clean-up works from the volume down, so a relative a\..\b is made full before it is
// cleaned (cleaned alone it would keep the a). Allocated (caller frees); NULL for a relative
// path without a current directory, or when memory is short.
CHAR16 *EFIAPI Level2ResolvePath(CONST CHAR16 *Path);

// Opens every parent directory of Path, from the volume down; the first failure is returned.
EFI_STATUS EFIAPI CheckParentDirectories(CONST CHAR16 *Path);

// Compares Count characters ignoring case: NULL when equal, else the position in Source of the
// first difference.
CONST CHAR16 *EFIAPI CompareCharsNoCase(CONST CHAR16 *Source, CONST CHAR16 *Target, UINTN Count);

// *Clean receives a copy of Text without its double quotes (caller frees).
EFI_STATUS EFIAPI StripQuotes(CONST CHAR16 *Text, CHAR16 **Clean);

// ---- Small string helpers of this library ----

// A new string made of the parts one after another (NULL parts count as empty); NULL when
// memory is short.
CHAR16 *EFIAPI Level2Concat(CONST CHAR16 *CONST *Parts, UINTN Count);
template <typename... Texts>
CHAR16 *Level2Join(Texts... Parts) {
  CONST CHAR16 *List[] = {Parts...};
  return Level2Concat(List, sizeof...(Parts));
}
// Frees a pool buffer; NULL is nothing to free.
VOID EFIAPI Level2Free(VOID *Buffer);
// An allocated copy; NULL for NULL or when memory is short.
CHAR16 *EFIAPI Level2Copy(CONST CHAR16 *Text);
// An allocated copy of the first Count characters of Text; NULL when memory is short.
CHAR16 *EFIAPI Level2CopyN(CONST CHAR16 *Text, UINTN Count);
// TRUE when the two texts are equal ignoring case (the shell's collation).
BOOLEAN EFIAPI Level2SameNoCase(CONST CHAR16 *First, CONST CHAR16 *Second);
// TRUE when Text begins with Prefix ignoring case (character upper-casing).
BOOLEAN EFIAPI Level2StartsNoCase(CONST CHAR16 *Text, CONST CHAR16 *Prefix);
// TRUE for the directory entries "." and "..".
BOOLEAN EFIAPI Level2IsDotEntry(CONST CHAR16 *FileName);
// The message of an unknown flag, a failed parse or success: parses Table for the running
// command; on an unknown flag prints message 6 with Command and gives SHELL_INVALID_PARAMETER in
// *Status, on a lack of memory SHELL_OUT_OF_RESOURCES; any other failure leaves *Status. Returns
// TRUE when *Package holds the parsed line.
BOOLEAN EFIAPI Level2Parse(CONST CHAR16 *Command, CONST SHELL_PARAM_CHECK *Table, LIST_LINK **Package,
                           SHELL_STATUS *Status);

// ---- Shared between the file commands ----

// A walk over a file list: Level2FirstNode checks the list (once for the whole walk) and
// Level2NextNode follows the links (NULL at the end), so that visiting every node costs the
// number of nodes rather than its square.
inline EFI_SHELL_FILE_INFO *Level2NextNode(EFI_SHELL_FILE_INFO *List, EFI_SHELL_FILE_INFO *Node) {
  LIST_LINK *Next = Node->Link.ForwardLink;
  return Next == &List->Link ? nullptr : reinterpret_cast<EFI_SHELL_FILE_INFO *>(Next);
}
inline EFI_SHELL_FILE_INFO *Level2FirstNode(EFI_SHELL_FILE_INFO *List) {
  if (List == nullptr || IsListEmpty(&List->Link)) {
    return nullptr;
  }
  return reinterpret_cast<EFI_SHELL_FILE_INFO *>(GetFirstNode(&List->Link));
}
inline UINTN Level2ListCount(EFI_SHELL_FILE_INFO *List) {
  UINTN Count = 0;
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr; Node = Level2NextNode(List, Node)) {
    Count++;
  }
  return Count;
}
inline BOOLEAN Level2IsDirectoryNode(CONST EFI_SHELL_FILE_INFO *Node) {
  return Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// TRUE when the directory holds nothing but "." and "..".
BOOLEAN EFIAPI IsDirectoryEmpty(SHELL_FILE_HANDLE Handle);

// rm's recursive delete of a node's file or directory tree (also mv's, after a copy to another
// volume). Quiet: no question and no progress messages.
SHELL_STATUS EFIAPI CascadeDelete(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);

// cp's copy of one file or directory tree (also mv's across volumes, silent). *RememberedAnswer
// holds the overwrite answer shared by the files of one command (NULL until All or Cancel).
SHELL_STATUS EFIAPI CopyOneItem(CONST CHAR16 *SourcePath, CONST CHAR16 *DestinationPath,
                                SHELL_PROMPT_ANSWER **RememberedAnswer, BOOLEAN Silent, CONST CHAR16 *CommandName);

// Two paths on one volume: their drives (the current directory's for a path without one) name
// the same device path, or, when either drive has none, the same map name. Aliases such as FS0:
// and HD0a1: of one volume are one volume.
BOOLEAN EFIAPI Level2SameVolume(CONST CHAR16 *First, CONST CHAR16 *Second);
// Text names Place itself (Below FALSE) or lies inside it (Below TRUE: Place followed by ''):
// on the same volume, the paths within the volume compared ignoring case and trailing ''.
BOOLEAN EFIAPI Level2SamePlace(CONST CHAR16 *Text, CONST CHAR16 *Place);
BOOLEAN EFIAPI Level2IsBelow(CONST CHAR16 *Text, CONST CHAR16 *Place);

// The volume information of the file system that holds Handle, in a buffer with a zero
// character beyond what the file system filled (caller frees); NULL when it cannot be read or
// the record is shorter than its fixed part.
EFI_FILE_SYSTEM_INFO *EFIAPI Level2GetVolumeInfo(SHELL_FILE_HANDLE Handle);
// The console row of the cursor (messages printed at column 0 of it).
INT32 EFIAPI Level2CursorRow(VOID);

// ls: moves a file time T (in its own zone T.TimeZone) into the local zone LocalZone (UEFI
// zones: local time = UTC - zone, in minutes). T.TimeZone itself is left as it was.
VOID EFIAPI ConvertToLocalZone(EFI_TIME *Time, INT16 LocalZone);

// ---- ls: entries read as the folder is read ----

// Texts kept back to back in one growing buffer (zeroed: empty).
struct LS_TEXTS {
  CHAR16 *Chars;
  UINTN Used;      // characters, the terminators included
  UINTN Capacity;  // characters
};
// Appends Text with its terminator. FALSE when memory runs out.
BOOLEAN EFIAPI LsTextsAdd(LS_TEXTS *Texts, CONST CHAR16 *Text);
VOID EFIAPI LsTextsFree(LS_TEXTS *Texts);

// The full names a listing has met, compared without case (zeroed: empty): a hash table of
// places in the kept names, at most half of its slots used. The names are kept back to back in
// blocks a little under a page, each one pool block (a listing's memory grows by such blocks
// rather than by doubling one buffer).
constexpr UINTN kLsNameBlockChars = 2040;
struct LS_NAME_SLOT {
  UINT32 Hash;
  UINT32 Offset;  // one more than the name's place; 0: a free slot
};
struct LS_NAME_SET {
  CHAR16 **Blocks;     // block n holds the places n * kLsNameBlockChars on (NULL: within the one before)
  UINTN BlockCount;
  UINTN BlockCapacity;
  UINTN Used;          // the next free place
  LS_NAME_SLOT *Slots;
  UINTN SlotCount;
  UINTN SlotsUsed;
};
// Adds Name; *IsNew is FALSE when an equal name (without case) was added before.
EFI_STATUS EFIAPI LsNameSetAdd(LS_NAME_SET *Set, CONST CHAR16 *Name, BOOLEAN *IsNew);
VOID EFIAPI LsNameSetFree(LS_NAME_SET *Set);

// One entry of a file list: its full name, file name and information (which the callee may
// change; NULL when the file system gave none). FALSE stops the reading.
typedef BOOLEAN(EFIAPI *LS_ENTRY_VISIT)(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName,
                                        EFI_FILE_INFO *Info);
// The list is found: FirstOpened is a handle on its first entry that opened (closed after the
// call).
typedef VOID(EFIAPI *LS_LIST_FOUND)(VOID *Context, SHELL_FILE_HANDLE FirstOpened);
// Reads the file list the shell library's file-list open would give for SearchPath (a shell path
// with a map name whose last element may hold wildcards), as each directory is read, so that no
// node is held per entry: Found once the list is found (an entry of it opened for reading; until
// then the entries wait), then Take for each entry in the list's order, with its names, once per
// full name compared without case (the first stays). *ListFound: the list was found.
// With AllPath (the same directories with "*" as the last element: -r's subdirectories), that
// list is read too, in the same pass when it searches the same directories, else after the first
// unless that one stopped: TakeAll gets its entries, once per full name, and *AllFound says
// whether it was found (what TakeAll noted stands only then).
// EFI_OUT_OF_RESOURCES when memory ran out, EFI_ABORTED when a callee stopped, else EFI_SUCCESS (a
// search that finds nothing is a list that is not found).
EFI_STATUS EFIAPI LsReadFileList(CONST CHAR16 *SearchPath, CONST CHAR16 *AllPath, LS_LIST_FOUND Found,
                                 LS_ENTRY_VISIT Take, LS_ENTRY_VISIT TakeAll, VOID *Context, BOOLEAN *ListFound,
                                 BOOLEAN *AllFound);
