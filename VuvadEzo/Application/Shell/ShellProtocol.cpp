// The shell protocol's member table. The file-handle slots are the file-handle library's
// functions behind thin wrappers that take the shell's handle type.
#include "ShellProtocol.h"

#include <Library/FileHandleLib.h>

namespace {

// The cast changes only the type: the handle is passed on unchecked, so a null handle reaches the
// library as null.
EFI_FILE_HANDLE AsFile(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_HANDLE>(Handle); }

// The record is allocated from the pool for the caller, who frees it; NULL means it could not be
// read.
EFI_FILE_INFO *EFIAPI ShellGetFileInfo(SHELL_FILE_HANDLE FileHandle) { return FileHandleGetInfo(AsFile(FileHandle)); }

EFI_STATUS EFIAPI ShellSetFileInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  return FileHandleSetInfo(AsFile(FileHandle), FileInfo);
}

// *ReadSize goes in as the room in Buffer, in bytes, and comes back as the bytes delivered. On a
// directory handle a read yields one entry's information record instead of file content.
EFI_STATUS EFIAPI ShellReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  return FileHandleRead(AsFile(FileHandle), ReadSize, Buffer);
}

// *BufferSize is in bytes and is updated to what was really written, so a caller that writes in a
// loop sets it again for each call.
EFI_STATUS EFIAPI ShellWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  return FileHandleWrite(AsFile(FileHandle), BufferSize, Buffer);
}

// The handle is closed as well, even when the deletion itself fails, so the caller must not use or
// close it afterwards.
EFI_STATUS EFIAPI ShellDeleteFile(SHELL_FILE_HANDLE FileHandle) { return FileHandleDelete(AsFile(FileHandle)); }

EFI_STATUS EFIAPI ShellGetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  return FileHandleGetPosition(AsFile(FileHandle), Position);
}

// The position is a byte offset from the start, and a value with all 64 bits set moves to the end
// of the file.
EFI_STATUS EFIAPI ShellSetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  return FileHandleSetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI ShellFlushFile(SHELL_FILE_HANDLE FileHandle) { return FileHandleFlush(AsFile(FileHandle)); }

EFI_STATUS EFIAPI ShellGetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return FileHandleGetSize(AsFile(FileHandle), Size);
}

}  // namespace

// Other images call through these pointers, so each slot's function needs the EFIAPI convention
// and the exact signature of its member. C++ accepts the named initializers only in the order in
// which the structure declares its members, so a new slot goes at its declared place.
// ExecutionBreak starts as NULL because an event can only be created at run time.
EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    .Execute = EfiShellExecute,
    .GetEnv = EfiShellGetEnv,
    .SetEnv = EfiShellSetEnv,
    .GetAlias = EfiShellGetAlias,
    .SetAlias = EfiShellSetAlias,
    .GetHelpText = EfiShellGetHelpText,
    .GetDevicePathFromMap = EfiShellGetDevicePathFromMap,
    .GetMapFromDevicePath = EfiShellGetMapFromDevicePath,
    .GetDevicePathFromFilePath = EfiShellGetDevicePathFromFilePath,
    .GetFilePathFromDevicePath = EfiShellGetFilePathFromDevicePath,
    .SetMap = EfiShellSetMap,
    .GetCurDir = EfiShellGetCurDir,
    .SetCurDir = EfiShellSetCurDir,
    .OpenFileList = EfiShellOpenFileList,
    .FreeFileList = EfiShellFreeFileList,
    .RemoveDupInFileList = EfiShellRemoveDupInFileList,
    .BatchIsActive = EfiShellBatchIsActive,
    .IsRootShell = EfiShellIsRootShell,
    .EnablePageBreak = EfiShellEnablePageBreak,
    .DisablePageBreak = EfiShellDisablePageBreak,
    .GetPageBreak = EfiShellGetPageBreak,
    .GetDeviceName = EfiShellGetDeviceName,
    .GetFileInfo = ShellGetFileInfo,
    .SetFileInfo = ShellSetFileInfo,
    .OpenFileByName = EfiShellOpenFileByName,
    .CloseFile = EfiShellCloseFile,
    .CreateFile = EfiShellCreateFile,
    .ReadFile = ShellReadFile,
    .WriteFile = ShellWriteFile,
    .DeleteFile = ShellDeleteFile,
    .DeleteFileByName = EfiShellDeleteFileByName,
    .GetFilePosition = ShellGetFilePosition,
    .SetFilePosition = ShellSetFilePosition,
    .FlushFile = ShellFlushFile,
    .FindFiles = EfiShellFindFiles,
    .FindFilesInDir = EfiShellFindFilesInDir,
    .GetFileSize = ShellGetFileSize,
    .OpenRoot = EfiShellOpenRoot,
    .OpenRootByHandle = EfiShellOpenRootByHandle,
    .ExecutionBreak = NULL,
    .MajorVersion = EFI_SHELL_MAJOR_VERSION,
#if QOR_RELEASE_OLDER
    .MinorVersion = 1,
#else
    .MinorVersion = EFI_SHELL_MINOR_VERSION,
#endif
    .RegisterGuidName = EfiShellRegisterGuidName,
    .GetGuidName = EfiShellGetGuidName,
    .GetGuidFromName = EfiShellGetGuidFromName,
    .GetEnvEx = EfiShellGetEnvEx,
};
