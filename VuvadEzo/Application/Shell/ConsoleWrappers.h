// Console input and output over shell files: a simple text input protocol that reads its keys
// from a file, and a simple text output protocol that writes its text to a file, so that programs
// using the system table's console still obey redirection (and "-noconsolein"). Each object is
// installed on a new handle of its own, which the caller puts into the system table with it.
#pragma once

#include <Uefi.h>

#include <Protocol/ShellBase.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

typedef struct {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL SimpleTextIn;
  SHELL_FILE_HANDLE FileHandle;  // where the keys come from
  EFI_HANDLE ConInHandle;        // the handle that carries the protocol
  UINT64 RemainingBytes;         // bytes of the file not read yet
} TEXT_IN_ON_FILE;
static_assert(OFFSET_OF(TEXT_IN_ON_FILE, SimpleTextIn) == 0, "TEXT_IN_ON_FILE layout");

typedef struct {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL SimpleTextOut;    // Mode points at the object's own copy
  SHELL_FILE_HANDLE FileHandle;                     // where the text goes
  EFI_HANDLE ConOutHandle;                          // the handle that carries the protocol
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *PriorConOut;     // the console in force before; answers QueryMode
} TEXT_OUT_ON_FILE;
static_assert(OFFSET_OF(TEXT_OUT_ON_FILE, SimpleTextOut) == 0, "TEXT_OUT_ON_FILE layout");

// Key input from FileHandle, installed on a new handle returned in *HandleLocation. NULL when an
// argument is NULL or creation fails (nothing is left behind).
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *EFIAPI TextInOnFileCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation);

// Closes the key event, uninstalls the protocol and frees the object. EFI_INVALID_PARAMETER for
// NULL; the event's close failure comes before the uninstall status.
EFI_STATUS EFIAPI TextInOnFileClose(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn);

// TRUE when TextIn is a key input made by TextInOnFileCreate.
BOOLEAN EFIAPI TextInIsOnFile(CONST EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn);

// Text output into FileHandle (no colours or cursor moves reach it), installed on a new handle
// returned in *HandleLocation; QueryMode is answered by PriorConOut. NULL when an argument is NULL
// or creation fails.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *EFIAPI TextOutOnFileCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                                            EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *PriorConOut);

// Uninstalls the protocol and frees the mode copy and the object. EFI_INVALID_PARAMETER for NULL.
EFI_STATUS EFIAPI TextOutOnFileClose(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut);
