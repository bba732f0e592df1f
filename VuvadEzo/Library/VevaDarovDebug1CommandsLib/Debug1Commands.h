// The Debug-1 command library: what its commands share (the string package, the handler frame,
// the configuration-table lookup).
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "Debug1CommandsStrings.h"

// The library's string package; NULL until the constructor has added it.
extern EFI_HII_HANDLE gDebug1HiiHandle;

EFI_STATUS EFIAPI Debug1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Debug1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// "Debug1Commands".
CONST CHAR16 *EFIAPI Debug1CommandsManFile(VOID);

// The table pointer of the system configuration table entry of TableGuid; EFI_NOT_FOUND (and
// *Table unchanged) when there is none.
EFI_STATUS EFIAPI Debug1GetConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table);

// The frame every handler of the library starts with. Binds the shell and command libraries
// unless SkipBinding (mm, sermode, loadpcirom and dmpstore rely on the binding made at
// construction), then parses the command line against Table with page break on "-b" and without
// AlwaysAllowNumbers. FALSE when the command ends here, with *ShellStatus set:
// SHELL_INVALID_PARAMETER after an unknown flag (reported with Name), SHELL_OUT_OF_RESOURCES when
// memory ran out, SHELL_SUCCESS after any other parser failure. On TRUE the caller frees *Package
// with ShellParamFree.
BOOLEAN Debug1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN SkipBinding,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus);
// The number of positional arguments, the command name not counted.
UINTN Debug1ArgumentCount(CONST LIST_LINK *Package);

// The input and output file names of eficompress and efidecompress: exactly two arguments, an
// input found along the path, neither a directory. FALSE (reported, *ShellStatus set) otherwise;
// on TRUE *InputName is the found input name, which the caller frees.
BOOLEAN Debug1FindFilePair(CONST LIST_LINK *Package, CONST CHAR16 *Name, CHAR16 **InputName,
                           SHELL_STATUS *ShellStatus);
// Reads exactly Size bytes from File's position; EFI_DEVICE_ERROR when it ends before.
EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE File, VOID *Buffer, UINTN Size);
// Writes Size bytes from the start of File and cuts the file there, so that it holds exactly them.
EFI_STATUS Debug1ReplaceFileContent(SHELL_FILE_HANDLE File, VOID *Data, UINTN Size);

// A "-guid" value: the text form of a GUID, exactly 36 characters (the older release converts it
// with Debug1TextToGuid, group by group).
BOOLEAN Debug1ParseGuid(CONST CHAR16 *Text, EFI_GUID *Guid);
#if QOR_RELEASE_OLDER
EFI_STATUS Debug1TextToGuid(CONST CHAR16 *Text, EFI_GUID *Guid);
#endif

// ---- setvar's data items (also the fuzz target's) ----

// The kind of one data item (the text after its '='), by its first characters.
enum SETVAR_DATA_KIND {
  SetvarDataNumber,      // "0x" and 0-16 hexadecimal digits
  SetvarDataHex,         // "H" and digit pairs, or digit pairs alone
  SetvarDataAscii,       // "S" and text, or any other text
  SetvarDataUcs2,        // "L" and text
  SetvarDataDevicePath,  // "P" or "--" and device-path text
  SetvarDataInvalid,
};
// Every character is a hexadecimal digit (TRUE for the empty text).
BOOLEAN SetvarIsHexText(CONST CHAR16 *Text);
SETVAR_DATA_KIND SetvarClassifyData(CONST CHAR16 *Item);
// Converts one item: EFI_BUFFER_TOO_SMALL with the size needed when Buffer is NULL or
// *BufferSize too small, EFI_INVALID_PARAMETER for an invalid item.
EFI_STATUS SetvarParseDataItem(CONST CHAR16 *Item, UINTN *BufferSize, VOID *Buffer);
// Joins the items of the command line (from its second positional argument) into one buffer.
EFI_STATUS SetvarBuildData(CONST LIST_LINK *Package, UINTN *DataSize, VOID **Data);

// ---- dmpstore's dump file (also the fuzz target's) ----

// Writes each byte as two hexadecimal digits into Buffer (room for DataSize x 2 + 1 characters).
CHAR16 *DmpstoreHexText(UINTN HexStringSize, CHAR16 *Buffer, UINTN DataSize, CONST UINT8 *Data);
// Appends one record (sizes, name, GUID, attributes, data, CRC-32) at the file's position.
EFI_STATUS DmpstoreAppendRecord(SHELL_FILE_HANDLE File, CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 Attributes,
                                UINT32 DataSize, CONST VOID *Data);
// One record read from a dump file; the name and the data live in the entry's own tail.
struct DMPSTORE_VARIABLE {
  UINT32 Signature;
  CHAR16 *Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 DataSize;
  VOID *Data;
  LIST_LINK Link;
};
#define DMPSTORE_VARIABLE_SIGNATURE SIGNATURE_32('_', 'd', 's', 's')
// Where a dump file's bytes come from: Read gives up to *Size bytes from the current position.
struct DMPSTORE_SOURCE {
  VOID *Context;
  EFI_STATUS(EFIAPI *Read)(VOID *Context, UINTN *Size, VOID *Buffer);
  UINT64 Size;  // the whole file
};
// Reads every record into Entries, checking each before memory is spent on it (it must fit in
// the rest of the file with an even NameSize of at least 2) and after (its CRC, the name's NUL),
// and the last record's end at the file's end. SHELL_VOLUME_CORRUPTED (or SHELL_OUT_OF_RESOURCES)
// with Entries left empty otherwise.
SHELL_STATUS DmpstoreReadRecords(DMPSTORE_SOURCE *Source, LIST_LINK *Entries);
VOID DmpstoreFreeRecords(LIST_LINK *Entries);
// Reads the whole file and only then sets the matching variables in file order; "Incorrect file
// format." and nothing set when it is not whole.
SHELL_STATUS DmpstoreLoadFile(SHELL_FILE_HANDLE File, CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid,
                              BOOLEAN *Found);

// ---- Command handlers ----
SHELL_STATUS EFIAPI SetsizeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemmapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadpciromCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Loads and starts the UEFI driver images of one option-ROM file; EFI_SUCCESS when one started.
EFI_STATUS LoadPciRomImages(CONST VOID *RomBar, UINTN RomSize, CONST CHAR16 *FileName);
SHELL_STATUS EFIAPI MmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EficompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfidecompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI SetvarCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpstoreCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosviewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SermodeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HexeditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The option tables shared by the shell's command libraries: "-sfo" alone, and none.
extern CONST SHELL_PARAM_CHECK gDebug1SfoParamList[];
extern CONST SHELL_PARAM_CHECK gDebug1EmptyParamList[];
