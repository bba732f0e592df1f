// NULL-safe wrappers around the UEFI file protocol: the file-information record, directory
// listing, file size, and a file's full path rebuilt by walking up through "..". Every wrapper
// answers EFI_INVALID_PARAMETER for a NULL file or a NULL required argument without calling the
// protocol.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

// Room for the fixed part of the record and a name of 261 characters; an entry whose name needs
// more makes the listing functions grow the buffer.
#define FILE_HANDLE_FIND_BUFFER_SIZE (SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16))
static_assert(FILE_HANDLE_FIND_BUFFER_SIZE == 602, "directory entry buffer");

// A new pool copy of the file's information record; NULL for a NULL file or any failure.
EFI_FILE_INFO *EFIAPI FileHandleGetInfo(EFI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FileHandleSetInfo(EFI_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo);

EFI_STATUS EFIAPI FileHandleRead(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileHandleWrite(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileHandleClose(EFI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FileHandleDelete(EFI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FileHandleFlush(EFI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FileHandleSetPosition(EFI_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI FileHandleGetPosition(EFI_FILE_HANDLE FileHandle, UINT64 *Position);

// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file, EFI_INVALID_PARAMETER when the record
// cannot be read.
EFI_STATUS EFIAPI FileHandleIsDirectory(EFI_FILE_HANDLE DirHandle);

// Directory listing. FindFirstFile returns a new entry buffer holding the first entry (EFI_NOT_FOUND
// for an empty directory, nothing allocated); FindNextFile reads the next entry into it and, at the
// end, frees it, sets *Buffer to NULL and sets *NoFile. The buffer is the caller's until then (it
// frees it with FreePoolBuffer when it stops early); an entry that does not fit replaces it by a
// larger one, which is why both take the buffer's address.
EFI_STATUS EFIAPI FileHandleFindFirstFile(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer);
EFI_STATUS EFIAPI FileHandleFindNextFile(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer, BOOLEAN *NoFile);

// The record's file size; EFI_DEVICE_ERROR when the record cannot be read.
EFI_STATUS EFIAPI FileHandleGetSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS EFIAPI FileHandleSetSize(EFI_FILE_HANDLE FileHandle, UINT64 Size);

// Puts Count bytes of Source (0: the whole string with its terminator; Count includes the
// terminator's two bytes) in front of *Destination (NULL: an empty string), growing the buffer:
// with CurrentSize (the capacity in bytes) by steps of Count, without it to exactly what is
// needed. Returns the new string, also stored in *Destination; NULL when an allocation fails
// (*Destination is then left as it was).
CHAR16 *EFIAPI StrGrowPrepend(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count);

// A new pool string with the file's path from the root: "\" for the root, "\a\" for a directory,
// "\a\b.txt" for a file.
EFI_STATUS EFIAPI FileHandleGetFileName(CONST EFI_FILE_HANDLE Handle, CHAR16 **FullFileName);
