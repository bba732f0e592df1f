// Internal operations of the parse command, which reads standard-format ("-sfo") output back.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellBase.h>

// TRUE when the command's standard input (">i") has at least one character waiting. An input
// without a file position (the console) counts as empty, so that parse never waits for keys.
BOOLEAN EFIAPI StdInHasData(VOID);

// Prints column ColumnIndex (from 1) of every row of type TableName (or only of its
// TableInstance-th row; (UINTN)-1 for all) in the CommandInstance-th ShellCommand block.
SHELL_STATUS EFIAPI ParseStandardFormat(CONST CHAR16 *FileName, CONST CHAR16 *TableName, UINTN ColumnIndex,
                                        UINTN TableInstance, UINTN CommandInstance, BOOLEAN FromStdIn);

// A copy of Text in which '^' before '"' or '^' stands for that character (caller frees); NULL
// for NULL or when memory is short.
CHAR16 *EFIAPI UnescapeValue(CONST CHAR16 *Text);

// Column ColumnIndex of one standard-format row, unquoted but still escaped, cut out of Row in
// place. PARSE_COLUMN_MISSING when the row has exactly ColumnIndex - 1 columns (the one after the
// last is asked for), PARSE_COLUMN_NONE when it has fewer or ColumnIndex is 0.
typedef enum { ParseColumnFound, ParseColumnMissing, ParseColumnNone } PARSE_COLUMN_RESULT;
PARSE_COLUMN_RESULT EFIAPI ParseRowColumn(CHAR16 *Row, UINTN ColumnIndex, CHAR16 **Value);

#if QOR_RELEASE_OLDER
// The older release's reader of standard input: UCS-2 (a byte-order mark at position 0 passed
// over), up to a line feed (not stored), trailing carriage returns removed. EFI_BUFFER_TOO_SMALL with the size needed
// in *Size (the position goes back unless Truncate).
EFI_STATUS EFIAPI ReadUcs2Line(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate);
// The next line in a new buffer (caller frees); an empty string at the end of the input, NULL
// when it cannot be read.
CHAR16 *EFIAPI ReadUcs2LineAlloc(SHELL_FILE_HANDLE Handle);
#endif
