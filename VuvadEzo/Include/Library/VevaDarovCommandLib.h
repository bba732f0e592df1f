// The shell's command library: what the shell core and the built-in commands share beyond the
// shell protocols. It keeps the registry of built-in commands, the built-in aliases and profiles,
// the script state (echo, exit request, the stack of running scripts), the map names of file
// systems and block devices, the paths with which file handles were opened and the hex dump.
// Consistent mapping names depend only on where a storage device sits in the machine and on its
// media (HD0a1: for the first partition of the master disk of the primary ATA channel of the
// first controller), so that the same machine gives the same names from boot to boot.
//
// Every list node below starts with a four-character signature; go from a LIST_LINK back to its
// record with the *_FROM_LINK macros, which check it.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ShellBase.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/UnicodeCollation.h>
#include <Library/DebugLib.h>
#include <Library/VevaDarovLib.h>

// ---- Records shared by the shell core and the commands ----

// A built-in command's handler. (The UEFI Shell standard's name SHELL_COMMAND_HANDLER is the
// dynamic-command handler of Protocol/ShellDynamicCommand.h, so the built-in one is named
// SHELL_RUN_COMMAND.) The shell calls it with ImageHandle NULL.
typedef SHELL_STATUS(EFIAPI *SHELL_RUN_COMMAND)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Returns the base name of the command library's man file (a constant string, not allocated).
typedef CONST CHAR16 *(EFIAPI *SHELL_MAN_FILE_CALLBACK)(VOID);

#define SHELL_COMMAND_ENTRY_SIGNATURE SIGNATURE_32('s', 'c', 'm', 'd')
// One registered built-in command, owned by the registry (sorted by CommandString, no case).
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  CHAR16 *CommandString;  // own copy of the name
  SHELL_MAN_FILE_CALLBACK GetManFileName;
  SHELL_RUN_COMMAND CommandHandler;
  BOOLEAN CanAffectLastError;  // the shell stores the result in "lasterror"
  EFI_HII_HANDLE HiiHandle;    // package of the help text
  EFI_STRING_ID HelpStringId;
} SHELL_COMMAND_ENTRY;
#define SHELL_COMMAND_ENTRY_FROM_LINK(Entry) CR(Entry, SHELL_COMMAND_ENTRY, Link, SHELL_COMMAND_ENTRY_SIGNATURE)

#define SHELL_ALIAS_ENTRY_SIGNATURE SIGNATURE_32('s', 'a', 'l', 'i')
// One built-in alias (sorted by Alias, no case); also a for-loop variable of a script, where
// Alias is the variable as written ("%a") and CommandString its value.
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  CHAR16 *CommandString;  // own copy of what the alias stands for
  CHAR16 *Alias;          // own copy of the alias word
} SHELL_ALIAS_ENTRY;
#define SHELL_ALIAS_ENTRY_FROM_LINK(Entry) CR(Entry, SHELL_ALIAS_ENTRY, Link, SHELL_ALIAS_ENTRY_SIGNATURE)

#define SHELL_BUFFER_ENTRY_SIGNATURE SIGNATURE_32('s', 'b', 'u', 'f')
// A pool buffer on a list (history, returned buffers, the script stack, file-handle paths).
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  VOID *Buffer;  // pool memory, freed with the entry by ShellBufferListFree
} SHELL_BUFFER_ENTRY;
#define SHELL_BUFFER_ENTRY_FROM_LINK(Entry) CR(Entry, SHELL_BUFFER_ENTRY, Link, SHELL_BUFFER_ENTRY_SIGNATURE)

#define SHELL_MAP_ENTRY_SIGNATURE SIGNATURE_32('s', 'm', 'a', 'p')
// One map name. Several entries may share one device path (FS0: and HD0a1: of one volume).
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // own copy
  CHAR16 *MapName;                       // own copy, with its trailing ':'
  CHAR16 *CurrentDirectoryPath;          // current directory on that map, NULL for the root
  UINT64 Flags;                          // 0 for every map made by this library
  CHAR16 *DevicePathText;                // full text form of DevicePath, own copy kept once made
                                         // (NULL until then): the path never changes
} SHELL_MAP_ENTRY;
#define SHELL_MAP_ENTRY_FROM_LINK(Entry) CR(Entry, SHELL_MAP_ENTRY, Link, SHELL_MAP_ENTRY_SIGNATURE)

// The path with which a file handle was opened (the Buffer of a file-handle list entry).
typedef struct {
  SHELL_FILE_HANDLE FileHandle;
  CHAR16 *Path;  // the full shell path: a copy the command library keeps (shared by records of one path)
} SHELL_HANDLE_PATH;

#define SCRIPT_LINE_SIGNATURE SIGNATURE_32('s', 'l', 'i', 'n')
// One kept line of a running script, allocated zeroed.
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;        // in SCRIPT_RECORD.Lines
  UINTN LineNumber;      // 1-based, blank and comment lines counted
  CHAR16 *CommandLine;   // the text as read (owned)
  VOID *CommandState;    // one pool block a flow-control command hangs on the line (for's state),
                         // freed with the line by ShellCommandFreeScript; NULL otherwise
  BOOLEAN FreshEntry;    // reached by advancing in order; for clears it
} SCRIPT_LINE;
#define SCRIPT_LINE_FROM_LINK(Entry) CR(Entry, SCRIPT_LINE, Link, SCRIPT_LINE_SIGNATURE)

#define SCRIPT_RECORD_SIGNATURE SIGNATURE_32('s', 'r', 'e', 'c')
// One running script, allocated zeroed.
typedef struct {
  UINT32 Signature;
  CHAR16 *ScriptName;           // the script's path as found (own copy)
  CHAR16 **Argv;                // Argc slots; %0 first; only the first 10 have copies, the rest
                                // NULL; NULL when there are none
  UINTN Argc;
  LIST_LINK Lines;              // SCRIPT_LINEs in file order
  SCRIPT_LINE *CurrentLine;     // the line being run (while reading, the line being added)
  LIST_LINK SubstitutionList;   // SHELL_ALIAS_ENTRYs: for-loop variables
} SCRIPT_RECORD;

#define SPLIT_LIST_SIGNATURE SIGNATURE_32('s', 'p', 'l', 't')
// One pipe stage in progress (in ShellInfoObject.SplitList, newest first), allocated zeroed.
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;
  SHELL_FILE_HANDLE SplitStdIn;
} SPLIT_LIST;
#define SPLIT_LIST_FROM_LINK(Entry) CR(Entry, SPLIT_LIST, Link, SPLIT_LIST_SIGNATURE)

typedef enum {
  MappingTypeFs = 0,   // "FS%d:"
  MappingTypeBlk = 1,  // "BLK%d:"
  MappingTypeMax = 2
} SHELL_MAPPING_TYPE;

// ---- Library globals ----

// The located Unicode collation protocol (second generation, else the first); NULL until found.
extern EFI_UNICODE_COLLATION_PROTOCOL *gShellCollation;
// The map entry of the current file system; NULL when there is none.
extern SHELL_MAP_ENTRY *gShellCurrentMap;
// Head of the map list (SHELL_MAP_ENTRYs in insertion order); the shell protocol's mapping
// functions add, look up and remove entries here.
extern LIST_LINK gShellMapList;

// ---- Set-up and tear-down ----

// Constructor: empties every list, echo on, no exit requested, no profiles, locates collation.
EFI_STATUS EFIAPI ShellCommandLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Destructor: frees the registry, aliases, scripts, maps, file-handle paths and profiles.
EFI_STATUS EFIAPI ShellCommandLibTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Locates the collation protocol when gShellCollation is NULL; EFI_DEVICE_ERROR when there is none.
EFI_STATUS EFIAPI ShellCommandLibInit(VOID);

// ---- Arguments ----

// The frame every command handler starts with: parses the command's words against Table. TRUE
// with *Package set when they parse. Otherwise FALSE, no package, and *ShellStatus says how the
// command ends: SHELL_OUT_OF_RESOURCES when memory ran out, SHELL_INVALID_PARAMETER after an
// unknown flag or a flag without its value (ProblemString of HiiHandle is printed with
// CommandName and the word), OtherFailure for any other failure.
BOOLEAN EFIAPI ShellCommandParseArguments(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *CommandName,
                                          BOOLEAN AllowNumbers, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ProblemString,
                                          SHELL_STATUS OtherFailure, LIST_LINK **Package, SHELL_STATUS *ShellStatus);

// ---- Registry ----

// EFI_UNSUPPORTED for a level above the shell's support level, EFI_ALREADY_STARTED when a
// registered or dynamic command of that name exists, EFI_OUT_OF_RESOURCES; the registry is then
// unchanged. ProfileName may be empty; HiiHandle and the other pointers must not be NULL.
EFI_STATUS EFIAPI ShellCommandRegister(CONST CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
                                       SHELL_MAN_FILE_CALLBACK GetManFileName, UINT32 ShellMinSupportLevel,
                                       CONST CHAR16 *ProfileName, BOOLEAN CanAffectLastError,
                                       EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId);
BOOLEAN EFIAPI ShellCommandIsInternal(CONST CHAR16 *CommandString);
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *EFIAPI ShellCommandFindDynamic(CONST CHAR16 *CommandString);
BOOLEAN EFIAPI ShellCommandIsDynamic(CONST CHAR16 *CommandString);
// Registered or dynamic.
BOOLEAN EFIAPI ShellCommandIsOnList(CONST CHAR16 *CommandString);
// Runs a registered command (ImageHandle NULL) or else a dynamic one; EFI_NOT_FOUND when neither
// exists. The command's own result goes to *RetVal; the EFI status is EFI_SUCCESS once it ran.
EFI_STATUS EFIAPI ShellCommandInvoke(CONST CHAR16 *CommandString, SHELL_STATUS *RetVal, BOOLEAN *CanAffectLastError);
// The entry's man-file base name; NULL when not registered.
CONST CHAR16 *EFIAPI ShellCommandGetManFile(CONST CHAR16 *CommandString);
// Help texts, allocated (the caller frees); NULL when there is none.
CHAR16 *EFIAPI ShellCommandInternalHelp(CONST CHAR16 *CommandString);
CHAR16 *EFIAPI ShellCommandDynamicHelp(CONST CHAR16 *CommandString);
CHAR16 *EFIAPI ShellCommandGetHelpText(CONST CHAR16 *CommandString);
// The registry (SHELL_COMMAND_ENTRYs, ascending without case); walk it, do not change it.
CONST LIST_LINK *EFIAPI ShellCommandListHead(VOID);
// ";Driver1;Debug1;" style list of the profiles registered; NULL when none was.
CONST CHAR16 *EFIAPI ShellCommandGetProfiles(VOID);

// ---- Built-in aliases ----

EFI_STATUS EFIAPI ShellCommandAddAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias);
// SHELL_ALIAS_ENTRYs sorted by Alias; walk it, do not change it.
CONST LIST_LINK *EFIAPI ShellCommandGetAliasList(VOID);
// TRUE when the name is the CommandString or the Alias of a built-in alias.
BOOLEAN EFIAPI ShellCommandIsAlias(CONST CHAR16 *Name);

// ---- A command library's constructor and destructor ----

// One row of a command library's table of built-in commands.
typedef struct {
  CONST CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  EFI_STRING_ID HelpId;
  BOOLEAN CanAffectLastError;
} SHELL_COMMAND_TABLE_ROW;

// What a command library registers: its string package and its commands, in table order.
typedef struct {
  CONST EFI_GUID *PackageGuid;    // the library's own HII package-list GUID
  CONST UINT8 *Strings;           // the library's string package
  CONST SHELL_COMMAND_TABLE_ROW *Commands;
  UINTN CommandCount;
  UINT32 Level;                   // support level the library needs; also the commands' level
  SHELL_MAN_FILE_CALLBACK GetManFileName;
  CONST CHAR16 *ProfileName;      // the commands' profile; NULL: none (the levels' libraries)
  UINT8 ProfileMaskBit;           // the bit of PcdShellProfileMask the library needs; 0: none
} SHELL_COMMAND_LIBRARY;

// Below the library's level, or with its profile bit clear in PcdShellProfileMask: EFI_SUCCESS
// with *HiiHandle NULL and nothing registered. Otherwise
// adds the string package (EFI_DEVICE_ERROR when that fails) and registers every command of the
// table; a registration failure leaves that command out. WithHelp FALSE registers the commands
// without help text ids.
EFI_STATUS EFIAPI ShellCommandLibraryRegister(CONST SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle,
                                              BOOLEAN WithHelp, EFI_HII_HANDLE *HiiHandle);
// Removes the string package added by ShellCommandLibraryRegister, if any, and clears *HiiHandle.
VOID EFIAPI ShellCommandLibraryUnregister(EFI_HII_HANDLE *HiiHandle);

// ---- Script state ----

BOOLEAN EFIAPI ShellCommandGetEcho(VOID);
VOID EFIAPI ShellCommandSetEcho(BOOLEAN State);
// Requests an exit: of the running script only (ScriptOnly) or of every script and the shell.
// The request is SET, never toggled: a second request keeps the exit requested and takes its
// ScriptOnly flag and code. Whoever acts on a script-only exit clears it with
// ShellCommandClearExit (the script runner, after it has ended the script).
VOID EFIAPI ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 ErrorCode);
// Clears the exit request and the script-only flag; the exit code stays readable.
VOID EFIAPI ShellCommandClearExit(VOID);
BOOLEAN EFIAPI ShellCommandExitRequested(VOID);
UINT64 EFIAPI ShellCommandExitValue(VOID);
// TRUE when the requested exit ends only the running script.
BOOLEAN EFIAPI ShellCommandGetScriptExit(VOID);
// The top of the script stack; NULL when no script runs.
SCRIPT_RECORD *EFIAPI ShellCommandGetCurrentScript(VOID);
// Script not NULL: push it (the stack owns it from then on). NULL: pop and free the top. Returns
// the new top; NULL when the stack is empty or a push could not allocate its node (the script is
// then still the caller's).
SCRIPT_RECORD *EFIAPI ShellCommandSwitchScript(SCRIPT_RECORD *Script);
// Frees the Argc argument strings (NULL slots skipped) and Argv, every line with its text and
// CommandState, the loop variables, the name and the record; NULL is ignored.
VOID EFIAPI ShellCommandFreeScript(SCRIPT_RECORD *Script);

// ---- Maps ----

// A new 100-byte buffer with "FS%d:" or "BLK%d:" of that kind's counter, which then counts up;
// NULL for a bad Type or when memory is short. The caller frees it.
CHAR16 *EFIAPI ShellCommandNewMapName(SHELL_MAPPING_TYPE Type);
// Appends a map entry. With Path TRUE, "path" gets Name\efi\tools\;Name\efi\boot\;Name\ appended.
EFI_STATUS EFIAPI ShellCommandAddMap(CONST CHAR16 *Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                                     BOOLEAN Path);
// Rebuilds the whole map list: FS names (and consistent names), then BLK names, each in the
// order of the device paths' texts.
EFI_STATUS EFIAPI ShellCommandCreateInitialMaps(VOID);
// Names, through the shell protocol's SetMap, the file systems that have no map name yet.
EFI_STATUS EFIAPI ShellCommandRefreshMaps(VOID);
// The entry whose MapName equals Name without case (the ':' included); NULL when none.
SHELL_MAP_ENTRY *EFIAPI ShellCommandFindMap(CONST CHAR16 *Name);

// ---- File-handle paths ----

// Records File with a copy of Path and returns it as a shell handle; NULL when Path is NULL or
// memory is short (nothing recorded then).
SHELL_FILE_HANDLE EFIAPI ShellFileProtocolToHandle(EFI_FILE_PROTOCOL *File, CONST CHAR16 *Path);
EFI_FILE_PROTOCOL *EFIAPI ShellHandleToFileProtocol(SHELL_FILE_HANDLE Handle);
// The recorded path (owned by the list); NULL when unknown.
CONST CHAR16 *EFIAPI ShellHandleGetPath(SHELL_FILE_HANDLE Handle);
// Removes and frees the handle's record; FALSE when there was none.
BOOLEAN EFIAPI ShellHandleForget(SHELL_FILE_HANDLE Handle);
// TRUE when the position equals the size; FALSE when that cannot be read.
BOOLEAN EFIAPI ShellHandleAtEnd(SHELL_FILE_HANDLE Handle);

// ---- Buffers and dumps ----

// Removes and frees every SHELL_BUFFER_ENTRY of the list and its Buffer; the head stays.
VOID EFIAPI ShellBufferListFree(LIST_LINK *List);
// Lines of 16 bytes, "%*a%08X: %-48a *%a*\r\n"; bytes 0x20-0x7E show as themselves.
VOID EFIAPI ShellHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, VOID *UserData);
// The same lines appended to Buffer (NULL allowed; freed and replaced); bytes 0x20-0x7A show as
// themselves. NULL when memory is short.
CHAR16 *EFIAPI ShellHexDumpAppend(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, VOID *UserData);

// ---- Consistent mapping names ----

// Builds the consistent-name table: a NULL-ended array of the distinct hardware-only paths of the
// handles that carry the block I/O or the simple file system protocol, sorted by their text
// without case. EFI_OUT_OF_RESOURCES when memory is short; EFI_INVALID_PARAMETER for a NULL Table.
EFI_STATUS EFIAPI ShellCommandConsistMapInit(EFI_DEVICE_PATH_PROTOCOL ***Table);

// Frees every path of the table and the array (NULL: nothing).
VOID EFIAPI ShellCommandConsistMapUninit(EFI_DEVICE_PATH_PROTOCOL **Table);

// The consistent name of the device, with its ':' (allocated; the caller frees it), or NULL when
// its hardware-only path is not in the table, the path is not a valid device path, or memory is
// short.
CHAR16 *EFIAPI ShellCommandConsistMapName(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          EFI_DEVICE_PATH_PROTOCOL **Table);
