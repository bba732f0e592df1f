// The shell protocol the shell publishes: files, shell paths, device paths and mappings;
// environment variables, aliases, GUID and device names, help, the script and page-break
// queries and Execute; its installation over older shells, the ExecutionBreak event and the
// Ctrl-C / Ctrl-S key notifications, and the list of texts the getters hand out.
#pragma once

#include <Uefi.h>

#include <Protocol/Shell.h>
#include <Protocol/SimpleTextInEx.h>

// The installed instance (a static record; MajorVersion/MinorVersion 2.2, 2.1 in the older
// release).
extern EFI_SHELL_PROTOCOL ShellProtocolInstance;

// Old-shell record of ShellInfoObject.OldShellList: an interface replaced at start, put back at
// exit.
typedef struct {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
} SHELL_OLD_PROTOCOL;

// ---- Installation, break and pause keys ----

EFI_STATUS EFIAPI ShellProtocolCreate(EFI_SHELL_PROTOCOL **NewShell);
EFI_STATUS EFIAPI ShellProtocolDestroy(EFI_SHELL_PROTOCOL *NewShell);
EFI_STATUS EFIAPI ShellCtrlCMonitorStart(VOID);
EFI_STATUS EFIAPI ShellCtrlSMonitorStart(VOID);
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData);

// Appends Buffer to ShellInfoObject.ReturnedBuffers and returns it (NULL stays NULL; NULL, with
// Buffer freed, when the list entry cannot be allocated).
VOID *EFIAPI ShellAddReturnedBuffer(VOID *Buffer);

// ---- Members (the table's slots; callers normally go through ShellProtocolInstance) ----

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode);
CONST CHAR16 *EFIAPI EfiShellGetEnv(CONST CHAR16 *Name);
CONST CHAR16 *EFIAPI EfiShellGetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI EfiShellSetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
CONST CHAR16 *EFIAPI EfiShellGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI EfiShellSetAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);
EFI_STATUS EFIAPI EfiShellGetHelpText(CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **HelpText);
CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(CONST CHAR16 *Mapping);
CONST CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(CONST CHAR16 *Path);
CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS EFIAPI EfiShellSetMap(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping);
CONST CHAR16 *EFIAPI EfiShellGetCurDir(CONST CHAR16 *FileSystemMapping);
EFI_STATUS EFIAPI EfiShellSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir);
EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);
BOOLEAN EFIAPI EfiShellBatchIsActive(VOID);
BOOLEAN EFIAPI EfiShellIsRootShell(VOID);
VOID EFIAPI EfiShellEnablePageBreak(VOID);
VOID EFIAPI EfiShellDisablePageBreak(VOID);
BOOLEAN EFIAPI EfiShellGetPageBreak(VOID);
EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName);
EFI_STATUS EFIAPI EfiShellOpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI EfiShellCreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellDeleteFileByName(CONST CHAR16 *FileName);
EFI_STATUS EFIAPI EfiShellFindFiles(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellRegisterGuidName(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidName(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidFromName(CONST CHAR16 *GuidName, EFI_GUID *Guid);

// ---- Workers shared inside the shell core ----

// Opens the file a device path names (file-system device + file-path nodes) with OpenMode and
// Attributes; the handle is recorded in the command library's handle-path list.
EFI_STATUS EFIAPI ShellOpenDevicePathFile(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                          UINT64 OpenMode, UINT64 Attributes);
// Writes (with Alias) or deletes (without) the alias variable, without the built-in checks.
EFI_STATUS EFIAPI ShellAliasSetInternal(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Volatile);
// Runs CommandLine inside this shell, with Environment ("name=value" texts) in force for its
// duration when given; *StatusCode receives the command's status.
EFI_STATUS EFIAPI ShellExecuteInProcess(CONST CHAR16 *CommandLine, CONST CHAR16 *CONST *Environment,
                                        EFI_STATUS *StatusCode);
// Loads the image at DevicePath and starts it with CommandLine as its load options and a
// parameters protocol of its own. The status is that of the load/installation; the image's own
// result goes to *StartImageStatus. An image that is no application is refused with
// EFI_UNSUPPORTED (and *StartImageStatus, when given, is EFI_UNSUPPORTED too).
EFI_STATUS EFIAPI ShellExecuteDevicePath(CONST EFI_HANDLE *ParentImageHandle,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *CommandLine,
                                         CONST CHAR16 *CONST *Environment, EFI_STATUS *StartImageStatus);
