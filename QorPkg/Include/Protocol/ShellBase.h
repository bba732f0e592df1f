// Types every shell command and the shell share (UEFI Shell specification): the command status
// and the shell's file handle.
#pragma once

#include <Uefi/UefiBaseType.h>

// An open file of the shell: a file-protocol instance or one of the shell's own files (console,
// NUL, environment variable, memory).
typedef VOID *SHELL_FILE_HANDLE;

// What a command returns; the shell keeps it as hexadecimal text in "lasterror".
typedef UINTN SHELL_STATUS;

#define SHELL_SUCCESS 0
#define SHELL_LOAD_ERROR 1
#define SHELL_INVALID_PARAMETER 2
#define SHELL_UNSUPPORTED 3
#define SHELL_BAD_BUFFER_SIZE 4
#define SHELL_BUFFER_TOO_SMALL 5
#define SHELL_NOT_READY 6
#define SHELL_DEVICE_ERROR 7
#define SHELL_WRITE_PROTECTED 8
#define SHELL_OUT_OF_RESOURCES 9
#define SHELL_VOLUME_CORRUPTED 10
#define SHELL_VOLUME_FULL 11
#define SHELL_NO_MEDIA 12
#define SHELL_MEDIA_CHANGED 13
#define SHELL_NOT_FOUND 14
#define SHELL_ACCESS_DENIED 15
#define SHELL_TIMEOUT 18
#define SHELL_NOT_STARTED 19
#define SHELL_ALREADY_STARTED 20
#define SHELL_ABORTED 21
#define SHELL_INCOMPATIBLE_VERSION 25
#define SHELL_SECURITY_VIOLATION 26
#define SHELL_NOT_EQUAL 27
