// The shell's special files: its console streams, the NUL file, environment variables used as
// redirection targets, the memory buffer between the two sides of a pipe and an ASCII view of
// another file. Each is an EFI_FILE_PROTOCOL object of revision 0x10000 whose own fields follow
// the protocol record.
#pragma once

#include <Uefi.h>

#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>

// Static objects, never freed. Standard input reads one edited line from the console (its Read is
// the line editor, StdInReadLine); standard output and error write to the system table's ConOut
// and StdErr; the NUL file drops writes and reads nothing.
extern EFI_FILE_PROTOCOL StdInFile;
extern EFI_FILE_PROTOCOL StdOutFile;
extern EFI_FILE_PROTOCOL StdErrFile;
extern EFI_FILE_PROTOCOL NulFile;

// Sets or clears the "-noconsoleout" option bit of the shell state: StdOutFile and the console
// logger then refuse writes. Start-up sets the bit itself; this is for code that changes it later.
VOID EFIAPI ShellConsoleOutSetRefused(BOOLEAN Refused);

// ---- The line editor (StdInFile's Read) ----

// Reads one edited line from the console: the buffer holds it NUL-terminated and *BufferSize its
// length in bytes without the terminator. EFI_BUFFER_TOO_SMALL with *BufferSize 4 for a buffer
// below 4 bytes; a key-read failure discards the line and is returned. A non-empty line is added
// to the history.
EFI_STATUS EFIAPI StdInReadLine(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// Appends a copy of Line to ShellInfoObject.History, dropping the oldest entry when the history
// is full (the current release keeps 32 lines; the older one has no limit). An allocation failure
// records nothing.
VOID EFIAPI ShellHistoryAdd(CONST CHAR16 *Line);

// The file-name candidates for the word being typed at the end of Line (LineLength characters):
// *CompletionStart is where the completed name starts in the line. "." and ".." are never
// offered, and after "cd" only directories. EFI_NOT_FOUND when nothing matches,
// EFI_OUT_OF_RESOURCES. The list is freed with the shell protocol's FreeFileList.
EFI_STATUS EFIAPI LineEditBuildCompletions(CONST CHAR16 *Line, UINTN LineLength, UINTN BufferSize,
                                           EFI_SHELL_FILE_INFO **TabCompleteList, UINTN *CompletionStart);

// Prints the history as a numbered list, oldest first, pausing at every full screen.
VOID EFIAPI LineEditListHistory(UINTN ModeColumns, UINTN ModeRows, UINTN Indent);

// Move a remembered screen position by one cell, across row ends.
VOID EFIAPI LineEditCursorLeft(UINTN ModeColumns, UINTN *Column, UINTN *Row);
VOID EFIAPI LineEditCursorRight(UINTN ModeColumns, UINTN ModeRows, UINTN *Column, UINTN *Row);

// A file over one shell environment variable: writes append to it, reads run from a read offset
// that starts at 0, GetInfo gives its size, Close cuts one trailing CR LF. NULL when the name is
// NULL, the volatility query fails or memory runs out.
EFI_FILE_PROTOCOL *EFIAPI ShellEnvFileCreate(CONST CHAR16 *VariableName);

// A growable memory buffer (UCS-2 starting with the mark 0xFEFF, or ASCII). NULL when memory
// runs out.
EFI_FILE_PROTOCOL *EFIAPI ShellMemFileCreate(BOOLEAN IsUnicode);

// An ASCII view of Inner, which the adapter owns and closes with itself. NULL when memory runs
// out.
EFI_FILE_PROTOCOL *EFIAPI ShellAsciiFileCreate(EFI_FILE_PROTOCOL *Inner);

// TRUE when File is an ASCII adapter made by ShellAsciiFileCreate (each byte it reads is one
// character).
BOOLEAN EFIAPI ShellFileIsAscii(CONST VOID *File);

// The records behind the created objects.
typedef struct {
  EFI_FILE_PROTOCOL File;
  UINT64 Position;         // read offset into the value, in bytes
  CHAR16 VariableName[1];  // NUL-terminated, stored inside the object
} SHELL_ENV_FILE;
static_assert(OFFSET_OF(SHELL_ENV_FILE, File) == 0 && OFFSET_OF(SHELL_ENV_FILE, Position) == 120,
              "SHELL_ENV_FILE layout");

typedef struct {
  EFI_FILE_PROTOCOL File;
  VOID *Buffer;        // the data, allocated
  UINT64 Position;     // byte offset of the next read or write
  UINT64 BufferSize;   // bytes allocated for Buffer
  BOOLEAN IsUnicode;   // UCS-2 data starting with 0xFEFF; otherwise ASCII
  UINT64 DataSize;     // bytes of data
} SHELL_MEM_FILE;
static_assert(OFFSET_OF(SHELL_MEM_FILE, File) == 0 && OFFSET_OF(SHELL_MEM_FILE, Buffer) == 120 &&
                  OFFSET_OF(SHELL_MEM_FILE, DataSize) == 152,
              "SHELL_MEM_FILE layout");

typedef struct {
  EFI_FILE_PROTOCOL File;
  EFI_FILE_PROTOCOL *Inner;  // the wrapped file, owned
} SHELL_ASCII_FILE;
static_assert(OFFSET_OF(SHELL_ASCII_FILE, File) == 0 && OFFSET_OF(SHELL_ASCII_FILE, Inner) == 120,
              "SHELL_ASCII_FILE layout");
