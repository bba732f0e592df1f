// The shell's special files: its console streams, the NUL file, environment variables used as
// redirection targets, the memory buffer between the two sides of a pipe and an ASCII view of
// another file. Each is an EFI_FILE_PROTOCOL object of revision 0x10000 whose own fields follow
// the protocol record.
#pragma once

#include <Uefi.h>

#include <Protocol/SimpleFileSystem.h>

// Static objects, never freed. Standard output and error write to the system table's ConOut and
// StdErr; the NUL file drops writes and reads nothing.
extern EFI_FILE_PROTOCOL StdOutFile;
extern EFI_FILE_PROTOCOL StdErrFile;
extern EFI_FILE_PROTOCOL NulFile;

// Start-up sets this when the shell runs with "-noconsoleout": StdOutFile then refuses writes.
VOID EFIAPI ShellConsoleOutSetRefused(BOOLEAN Refused);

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
