// The parse command: picks single values out of the standard-format output of other commands,
// from a file or from standard input when another command's output is piped in.
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "Level2CommandsInternal.h"
#include "ParseCommand.h"

namespace {

// Reads standard-format output back and prints one column of the rows that match a table name. The
// handler turns the command line into a Package, and RunParse sorts the arguments by whether input
// was piped in. ParseStandardFormat then opens the source, lets FindBlock move the handle to the
// wanted ShellCommand block and reads rows until that block ends. These steps share one handle
// whose position carries the progress, so FindBlock has to run before the row loop. Both read
// through NextLine, and each line is freed by the loop that fetched it.
constexpr SHELL_PARAM_CHECK kParseParams[] = {{u"-i", ParamValue}, {u"-s", ParamValue}, {nullptr, ParamFlag}};

// The comma is part of the match, so a row type that merely begins with the same word does not
// open a block.
constexpr CONST CHAR16 *kBlockStart = u"ShellCommand,";

// Compares only as many characters as Prefix has; a shorter Line differs at its terminator.
// TableName goes through here too, so "File" matches rows of type "FileInfo".
BOOLEAN StartsWith(CONST CHAR16 *Line, CONST CHAR16 *Prefix) { return StrnCompare(Line, Prefix, StrLen(Prefix)) == 0; }

// One line of the input (caller frees); NULL when nothing more can be read.
CHAR16 *NextLine(SHELL_FILE_HANDLE Handle, BOOLEAN FromStdIn, BOOLEAN *Ascii) {
#if QOR_RELEASE_OLDER
  // This reader takes no Ascii argument, so the caller's flag stays as it was on this path.
  if (FromStdIn) {
    return ReadUcs2LineAlloc(Handle);
  }
#endif
  return ShellFileHandleReadLineAlloc(Handle, Ascii);
}

// Finds the CommandInstance-th block; FALSE when the input holds fewer.
BOOLEAN FindBlock(SHELL_FILE_HANDLE Handle, UINTN CommandInstance, BOOLEAN FromStdIn, BOOLEAN *Ascii) {
  // On success the handle stands just after the block's ShellCommand row, where the caller goes on
  // reading. With CommandInstance 0 the loop does not run and the result is TRUE at the current
  // position.
  UINTN Count = 0;
  while (Count < CommandInstance && !ShellHandleAtEnd(Handle)) {
    CHAR16 *Line = NextLine(Handle, FromStdIn, Ascii);
    if (Line == nullptr) {
      break;
    }
    // Noted now because the line is freed before the test that needs it.
    BOOLEAN Empty = *Line == 0;
    if (StartsWith(Line, kBlockStart)) {
      Count++;
    }
    FreePoolBuffer(Line);
    // In a file, empty lines between blocks are skipped; on standard input the first one ends the
    // search.
    if (FromStdIn && Empty) {
      break;
    }
  }
  return Count == CommandInstance;
}

SHELL_STATUS RunParse(LIST_LINK *Package) {
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  // Piped input takes the place of the file argument, so everything after it moves down by one
  // position: "parse out.txt FileInfo 2" needs three arguments, a piped "parse FileInfo 2" needs
  // two.
  BOOLEAN FromStdIn = StdInHasData();
  UINTN Needed = FromStdIn ? 2 : 3;
  // Position 0 is not an argument of parse, hence the minus one.
  UINTN Given = ShellParamCount(Package) - 1;
  if (Given < Needed) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  if (Given > Needed) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN First = FromStdIn ? 1 : 2;
  CONST CHAR16 *FileName = FromStdIn ? u">i" : ShellParamGetRaw(Package, 1);
  CONST CHAR16 *TableName = ShellParamGetRaw(Package, First);
  CONST CHAR16 *ColumnText = ShellParamGetRaw(Package, First + 1);
  CONST CHAR16 *TableText = ShellParamGetValue(Package, u"-i");
  CONST CHAR16 *CommandText = ShellParamGetValue(Package, u"-s");
  // Without -i every matching row is printed; without -s the first block is used.
  UINTN TableInstance = TableText != nullptr ? ShellTextToUintn(TableText) : static_cast<UINTN>(-1);
  UINTN CommandInstance = CommandText != nullptr ? ShellTextToUintn(CommandText) : 1;
  return ParseStandardFormat(FileName, TableName, ShellTextToUintn(ColumnText), TableInstance, CommandInstance,
                             FromStdIn);
}

}  // namespace

BOOLEAN EFIAPI StdInHasData(VOID) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(u">i", &Handle, EFI_FILE_MODE_READ, 0)) || Handle == nullptr) {
    return FALSE;
  }
  // The position is asked for before the read: an input that has none leaves here, and the read
  // that could wait for a key is not reached.
  UINT64 Position = 0;
  if (EFI_ERROR(ShellFileHandleGetPosition(Handle, &Position))) {
    return FALSE;
  }
  CHAR16 Peek = 0;
  UINTN Size = sizeof(Peek);
  if (EFI_ERROR(ShellFileHandleRead(Handle, &Size, &Peek)) || Size != sizeof(Peek)) {
    return FALSE;
  }
  // The peek consumed a character. Without going back, the first row would lose its start and no
  // longer match kBlockStart.
  ShellFileHandleSetPosition(Handle, Position);
  return TRUE;
}

SHELL_STATUS EFIAPI ParseStandardFormat(CONST CHAR16 *FileName, CONST CHAR16 *TableName, UINTN ColumnIndex,
                                        UINTN TableInstance, UINTN CommandInstance, BOOLEAN FromStdIn) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &Handle, EFI_FILE_MODE_READ, 0)) || Handle == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gLevel2HiiHandle, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Handle);
  // When no file information can be had, the handle is treated as an ordinary file.
  BOOLEAN Directory = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Info != nullptr) {
    FreePoolBuffer(Info);
  }
  BOOLEAN Ascii = FALSE;
  if (Directory) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NOT_FILE, gLevel2HiiHandle, u"parse", FileName);
    Result = SHELL_NOT_FOUND;
  } else if (FindBlock(Handle, CommandInstance, FromStdIn, &Ascii)) {
    // Counts rows of the wanted type within this block only. If FindBlock finds too few blocks,
    // nothing is printed and Result stays SHELL_SUCCESS.
    UINTN Instance = 0;
    while (!ShellHandleAtEnd(Handle)) {
      CHAR16 *Line = NextLine(Handle, FromStdIn, &Ascii);
      if (Line == nullptr) {
        break;
      }
      // An empty line or the next ShellCommand row ends the block.
      if (*Line == 0 || StartsWith(Line, kBlockStart)) {
        FreePoolBuffer(Line);
        break;
      }
      // The increment runs only for rows of the wanted type. With TableInstance 2 the first match
      // gives 1 and is passed over, the second gives 2 and is printed.
      if (StartsWith(Line, TableName) && (++Instance == TableInstance || TableInstance == static_cast<UINTN>(-1))) {
        CHAR16 *Value = nullptr;
        // Value points into Line, which ParseRowColumn cuts in place, so Line may be freed only
        // after the switch.
        switch (ParseRowColumn(Line, ColumnIndex, &Value)) {
          case ParseColumnFound: {
            CHAR16 *Plain = UnescapeValue(Value);
            if (Plain != nullptr) {
              // Written as it stands: a value is data, and the colour print would take "%H" and
              // the like inside it for codes and drop them.
              ShellStdOutWrite(Plain);
              ShellStdOutWrite(u"\r\n");
              FreePoolBuffer(Plain);
            }
            break;
          }
          case ParseColumnMissing:
            ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_VALUE, gLevel2HiiHandle, u"parse", u"Column Index");
            // The loop goes on after this: later rows can still print their value, but the error
            // stays as the result.
            Result = SHELL_INVALID_PARAMETER;
            break;
          case ParseColumnNone:
            break;
        }
      }
      FreePoolBuffer(Line);
    }
  }
  // Standard input stays open: it belongs to the command line, not to parse.
  if (!FromStdIn) {
    ShellFileHandleClose(&Handle);
  }
  return Result;
}

SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kParseParams, u"parse", FALSE, SHELL_SUCCESS, &Package, &Result)) {
    // Result was filled in by Level2ParseOptions and is passed on as it is.
    return Result;
  }
  Result = RunParse(Package);
  ShellParamFree(Package);
  return Result;
}
