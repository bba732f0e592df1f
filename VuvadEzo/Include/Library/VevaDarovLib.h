// The shell library: what shell commands and shell applications call to reach the shell (the
// bound protocol pair), parse their command lines, print with colour codes, ask questions, work
// with files, paths and the environment by name, convert user text to numbers and build strings.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellBase.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>

// ---- Binding ----

// The protocol pair of the running command: bound by ShellLibInitialize, valid until the next
// binding or the destructor. Many commands read them directly.
extern EFI_SHELL_PROTOCOL *gShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gShellParametersProtocol;

// The ten file operations chosen at binding: the shell protocol's members when it is bound, else
// the file-handle library's functions over EFI_FILE_PROTOCOL.
typedef struct {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
} SHELL_FILE_FUNCTIONS;
static_assert(sizeof(SHELL_FILE_FUNCTIONS) == 10 * sizeof(VOID *), "ten file operations");

// Library constructor (no binding yet) and destructor (ShellLibRelease of the image).
EFI_STATUS EFIAPI ShellLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Releases and binds again for the current image (gImageHandle); every command handler calls it
// first. EFI_NOT_FOUND when no usable protocol pair exists.
EFI_STATUS EFIAPI ShellLibInitialize(VOID);
// Binds the pair of ImageHandle (the shell protocol on it, else any instance; the parameters
// protocol on it). EFI_NOT_FOUND when the pair is incomplete.
EFI_STATUS EFIAPI ShellLibBind(EFI_HANDLE ImageHandle);
// Closes what binding opened and clears the pointers.
EFI_STATUS EFIAPI ShellLibRelease(EFI_HANDLE ImageHandle);

// ---- Files ----

EFI_STATUS EFIAPI ShellFileOpenByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                      UINT64 Attributes);
EFI_STATUS EFIAPI ShellFileOpenByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle,
                                            SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI ShellFileCreateDirectory(CONST CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI ShellFileDeleteByName(CONST CHAR16 *FileName);
// Forwarders to the bound SHELL_FILE_FUNCTIONS. GetInfo's result is allocated (caller frees).
// Close and Delete take the handle's address and clear it once the handle is gone.
EFI_FILE_INFO *EFIAPI ShellFileHandleGetInfo(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI ShellFileHandleSetInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI ShellFileHandleRead(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI ShellFileHandleWrite(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI ShellFileHandleClose(SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI ShellFileHandleDelete(SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI ShellFileHandleSetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI ShellFileHandleGetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI ShellFileHandleFlush(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI ShellFileHandleGetSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);

// Reads the next line (without its line feed and trailing carriage returns) into Buffer of *Size
// bytes. At position 0 the encoding is decided (a 0xFEFF mark: UCS-2, *Ascii FALSE; else ASCII).
// EFI_END_OF_FILE at the end (what was read is in Buffer); EFI_BUFFER_TOO_SMALL with the needed
// size in *Size (without Truncate the position goes back to the line's start). Buffer NULL with
// *Size 0 asks for the size.
EFI_STATUS EFIAPI ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii);
// The next line in a new buffer (caller frees); NULL at the end of the file or on failure.
CHAR16 *EFIAPI ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);

// ---- Paths ----

// EFI_SUCCESS for a file that opens for reading, EFI_NOT_FOUND for a directory, else the failure.
EFI_STATUS EFIAPI ShellPathIsFile(CONST CHAR16 *Name);
// EFI_SUCCESS for a directory (or a bare mapped name), EFI_NOT_FOUND for a file, else the failure.
EFI_STATUS EFIAPI ShellPathIsDirectory(CONST CHAR16 *DirName);
// The name as given, under "cwd", then along "path"; allocated, NULL when not found.
CHAR16 *EFIAPI ShellPathFindFile(CONST CHAR16 *FileName);
// The plain search, then FileName with each ";"-separated extension (".NSH;.EFI") appended.
CHAR16 *EFIAPI ShellPathFindFileWithExtensions(CONST CHAR16 *FileName, CONST CHAR16 *Extensions);
EFI_STATUS EFIAPI ShellPathIsFileOnSearchPath(CONST CHAR16 *Name);
// EFI_SUCCESS when the name (wildcards allowed) matches at least one file.
EFI_STATUS EFIAPI ShellPathExists(CONST CHAR16 *Name);

// File lists (quotes removed from Arg); EFI_NOT_FOUND and *ListHead NULL when nothing matches.
EFI_STATUS EFIAPI ShellFileListOpen(CONST CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
EFI_STATUS EFIAPI ShellFileListFree(EFI_SHELL_FILE_INFO **ListHead);

// ---- Environment and control ----

// Owned by the shell (valid for the running command line); NULL when unset or without a shell.
CONST CHAR16 *EFIAPI ShellEnvGet(CONST CHAR16 *Name);
EFI_STATUS EFIAPI ShellEnvSet(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
// DeviceName NULL: the current directory of the current map.
CONST CHAR16 *EFIAPI ShellCurrentDirGet(CONST CHAR16 *DeviceName);
VOID EFIAPI ShellPageBreakSet(BOOLEAN Enable);
// TRUE when the shell's ExecutionBreak event is signalled (Ctrl-C, 'Q' at a page break).
BOOLEAN EFIAPI ShellGetExecutionBreak(VOID);

// ---- Parameter parsing ----

// The kind of a row of a command's flag table, and of a node of a parameter package.
typedef enum {
  ParamFlag = 0,        // a flag without value
  ParamValue = 1,       // a flag followed by one value argument
  ParamPosition = 2,    // (package nodes only) a positional argument
  ParamPrefixed = 3,    // a flag matched as a prefix; the rest of the argument is its value
  ParamTwoValues = 4,   // a flag followed by two value arguments, joined with one space
  ParamRestOfLine = 5,  // a flag that takes every following argument
  ParamTimeValue = 6,   // a flag followed by one value that may be a signed number with ':'
  ParamKindMax
} SHELL_PARAM_KIND;
static_assert(sizeof(SHELL_PARAM_KIND) == 4, "SHELL_PARAM_KIND is a UINT32");

// One row of a command's flag table; a table ends with a row whose Name is NULL.
typedef struct {
  CONST CHAR16 *Name;  // the flag as typed, with its prefix character ("-sfo", "+a")
  SHELL_PARAM_KIND Type;
} SHELL_PARAM_CHECK;
static_assert(sizeof(SHELL_PARAM_CHECK) == 16, "SHELL_PARAM_CHECK layout");
static_assert(OFFSET_OF(SHELL_PARAM_CHECK, Type) == 8, "SHELL_PARAM_CHECK layout");

// Parses the running command's Argv and Argc (the bound parameters protocol) against CheckList;
// with AutoPageBreak, "-b" switches page break on. Results as ShellParamParseArgv.
EFI_STATUS EFIAPI ShellParamParse(CONST SHELL_PARAM_CHECK *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                                  BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers);

// Parses Argc words of Argv against CheckList into a new package (newest argument first), which
// the caller frees with ShellParamFree. EFI_VOLUME_CORRUPTED with a copy of the offending word in
// *ProblemParam (caller frees) when a word looks like a flag but is not in the table;
// EFI_OUT_OF_RESOURCES. With Argc 0, *CheckPackage is NULL and the result EFI_SUCCESS.
EFI_STATUS EFIAPI ShellParamParseArgv(CONST SHELL_PARAM_CHECK *CheckList, LIST_LINK **CheckPackage,
                                      CHAR16 **ProblemParam, CONST CHAR16 *CONST *Argv, UINTN Argc,
                                      BOOLEAN AlwaysAllowNumbers);
VOID EFIAPI ShellParamFree(LIST_LINK *Package);
BOOLEAN EFIAPI ShellParamGetFlag(CONST LIST_LINK *Package, CONST CHAR16 *KeyString);
CONST CHAR16 *EFIAPI ShellParamGetValue(CONST LIST_LINK *Package, CONST CHAR16 *KeyString);
CONST CHAR16 *EFIAPI ShellParamGetRaw(CONST LIST_LINK *Package, UINTN Position);
UINTN EFIAPI ShellParamCount(CONST LIST_LINK *Package);
EFI_STATUS EFIAPI ShellParamCheckDuplicate(CONST LIST_LINK *CheckPackage, CHAR16 **Param);

// ---- Questions ----

typedef enum {
  PromptYesNo = 0,
  PromptYesNoCancel = 1,
  PromptFreeform = 2,
  PromptQuitContinue = 3,
  PromptYesNoAllCancel = 4,
  PromptEnterToContinue = 5,
  PromptAnyKeyContinue = 6,
  PromptMax
} SHELL_PROMPT_KIND;

typedef enum {
  AnswerYes = 0,
  AnswerNo = 1,
  AnswerCancel = 2,
  AnswerQuit = 3,
  AnswerContinue = 4,
  AnswerAll = 5,
  AnswerNone = 6,
  AnswerMax
} SHELL_PROMPT_ANSWER;
static_assert(sizeof(SHELL_PROMPT_ANSWER) == 4, "an answer is a 32-bit value");

// Asks a question (Prompt printed first when not NULL) and reads keys until an accepted answer.
// *Response (when Response is not NULL) receives an allocated SHELL_PROMPT_ANSWER, or for
// PromptFreeform the typed text, also when the question ended with an error: EFI_ABORTED on a
// break, the key reader's failure, EFI_UNSUPPORTED for an unknown kind. Ends with "\r\n".
EFI_STATUS EFIAPI ShellPromptAsk(SHELL_PROMPT_KIND Type, CONST CHAR16 *Prompt, VOID **Response);
EFI_STATUS EFIAPI ShellPromptAskHii(SHELL_PROMPT_KIND Type, EFI_STRING_ID PromptId, EFI_HII_HANDLE HiiHandle,
                                    VOID **Response);

// ---- Output ----

// Colour print to the running command's standard output, at (Col, Row) of the console or at the
// cursor when either is -1. Codes: %N starting attribute, %E yellow, %H white, %B blue, %V green
// (on the starting background); "^%" prints '%'. The codes change the console's attribute only;
// a redirected file gets the text alone. EFI_INVALID_PARAMETER for a NULL Format.
EFI_STATUS EFIAPI ShellPrintFmt(INT32 Col, INT32 Row, CONST CHAR16 *Format, ...);
// The same with HII string HiiFormatStringId of HiiFormatHandle as the format (Language NULL: the
// platform language). EFI_DEVICE_ERROR when the string does not exist.
EFI_STATUS EFIAPI ShellPrintHiiFmt(INT32 Col, INT32 Row, CONST CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                   EFI_HII_HANDLE HiiFormatHandle, ...);
// The colour print itself over an argument list.
EFI_STATUS EFIAPI ShellPrintWorker(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Marker);
// Writes String (without its terminator) to the running command's standard output.
EFI_STATUS EFIAPI ShellStdOutWrite(CONST CHAR16 *String);
// Writes the Length characters at Text (a terminator among them ends the text on a console) to
// the running command's standard output.
EFI_STATUS EFIAPI ShellStdOutWriteText(CONST CHAR16 *Text, UINTN Length);
// The command's help text from the shell, "%H%-14s%N- %s\r\n" with its name when
// PrintCommandText, else "%N%s\r\n". EFI_NOT_FOUND when there is none.
EFI_STATUS EFIAPI ShellPrintCommandHelp(CONST CHAR16 *CommandName, CONST CHAR16 *SectionToGetHelpOn,
                                        BOOLEAN PrintCommandText);

// ---- Numbers ----

// Decimal, or hexadecimal when ForceHex, when the text has "0x", or when it is a number only as
// hexadecimal. EFI_INVALID_PARAMETER for a text that is not an unsigned number (a leading '-'
// included), EFI_DEVICE_ERROR when it does not fit in 64 bits; with Value NULL a valid text gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI ShellTextToU64(CONST CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
// Decimal when the text (up to a space) is decimal, else hexadecimal; (UINTN)-1 when not a number.
UINTN EFIAPI ShellTextToUintn(CONST CHAR16 *String);
BOOLEAN EFIAPI ShellIsNumber(CONST CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
BOOLEAN EFIAPI ShellIsHexDigit(CHAR16 Char);
BOOLEAN EFIAPI ShellIsDecimalDigit(CHAR16 Char);
#if QOR_RELEASE_OLDER
// Hexadecimal up to a space; (UINTN)-1 on failure.
UINTN EFIAPI ShellHexTextToUintn(CONST CHAR16 *String);
#endif

// ---- Strings ----

// Appends at most Count characters of Source (all when Count is 0) to *Destination, growing it.
// Returns *Destination, NULL when an allocation failed (the old string is then freed).
CHAR16 *EFIAPI ShellStrAppendGrow(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count);
// Copies SourceString to NewString (NewSize bytes) with every FindTarget replaced by ReplaceWith.
EFI_STATUS EFIAPI ShellStrReplaceCopy(CONST CHAR16 *SourceString, CHAR16 *NewString, UINTN NewSize,
                                      CONST CHAR16 *FindTarget, CONST CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret,
                                      BOOLEAN ParameterReplacing);
