// Shell protocol (UEFI Shell specification 2.2): what the shell offers commands and
// applications, and the file-list node its file functions return.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ShellBase.h>
#include <Protocol/SimpleFileSystem.h>

// Declares the table of services a running UEFI shell offers to commands and applications: running
// command lines, variables and aliases, drive mappings, file access and GUID names. Unlike the
// device protocols, its functions take no This pointer, because they act on the shell itself. File
// searches build lists of EFI_SHELL_FILE_INFO nodes, which the caller hands back to FreeFileList.
// Ownership of other results differs by call, and the CONST on a return type is the main hint. The
// asserts at the end check slot positions as well as the total size.
#define EFI_SHELL_PROTOCOL_GUID \
  { 0x6302d008, 0x7f9b, 0x4f30, { 0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e } }

typedef struct _EFI_SHELL_PROTOCOL EFI_SHELL_PROTOCOL;

// The specification version the shell implements.
#define EFI_SHELL_MAJOR_VERSION 2
#define EFI_SHELL_MINOR_VERSION 2

// One file of a file list; lists are LIST_ENTRY chains headed by a node of the same type.
typedef struct {
  // Placed first, so a pointer to the link is also a pointer to its node.
  LIST_ENTRY Link;
  // Outcome of opening this particular file; check it before using Handle, because one list can
  // mix opened and failed files.
  EFI_STATUS Status;
  CONST CHAR16 *FullName;
  CONST CHAR16 *FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO *Info;
} EFI_SHELL_FILE_INFO;
// LIST_ENTRY is two pointers (16 bytes), and five 8-byte fields add 40.
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56, "shell file information layout");

typedef UINT32 EFI_SHELL_DEVICE_NAME_FLAGS;
// Flags that may be combined to say which sources GetDeviceName may draw a name from.
#define EFI_DEVICE_NAME_USE_COMPONENT_NAME 0x00000001
#define EFI_DEVICE_NAME_USE_DEVICE_PATH 0x00000002

// The return value tells whether the command could be launched; StatusCode receives what the
// command itself returned. A null Environment lets the command use the current shell's variables.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_EXECUTE)(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                              CHAR16 **Environment, EFI_STATUS *StatusCode);
// A null Name returns a list of the variable names, each ended by a null, with one more null
// closing the list. The memory belongs to the shell, so do not free or change it.
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV)(CONST CHAR16 *Name);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV_EX)(CONST CHAR16 *Name, UINT32 *Attributes);
// Volatile TRUE keeps the variable for this session; FALSE stores it so that it survives a reboot.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_ENV)(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ALIAS)(CONST CHAR16 *Alias, BOOLEAN *Volatile);
// Replace decides what happens when the alias already exists: with FALSE the call fails and leaves
// it as it was.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_ALIAS)(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace,
                                                BOOLEAN Volatile);
// HelpText is allocated for the caller, who frees it.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_HELP_TEXT)(CONST CHAR16 *Command, CONST CHAR16 *Sections,
                                                    CHAR16 **HelpText);
// Returns the shell's own copy, hence CONST; do not free it. The path built from a file path below
// is newly allocated and is the caller's to free.
typedef CONST EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_MAP)(CONST CHAR16 *Mapping);
// DevicePath is also an output: it is moved past the part that the mapping covers, so pass a copy
// of the pointer if the start is still needed for freeing.
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_MAP_FROM_DEVICE_PATH)(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH)(CONST CHAR16 *Path);
typedef CHAR16 *(EFIAPI *EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH)(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
// A null DevicePath deletes the mapping instead of creating one.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_MAP)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_CUR_DIR)(CONST CHAR16 *FileSystemMapping);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_CUR_DIR)(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir);
// Path may contain wildcards, so one call can yield several nodes, each opened with OpenMode.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_FILE_LIST)(CHAR16 *Path, UINT64 OpenMode,
                                                     EFI_SHELL_FILE_INFO **FileList);
// Closes the handles in the list and frees its nodes, so handles taken from a node must not be
// used afterwards.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FREE_FILE_LIST)(EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_REMOVE_DUP_IN_FILE_LIST)(EFI_SHELL_FILE_INFO **FileList);
typedef BOOLEAN(EFIAPI *EFI_SHELL_BATCH_IS_ACTIVE)(VOID);
typedef BOOLEAN(EFIAPI *EFI_SHELL_IS_ROOT_SHELL)(VOID);
typedef VOID(EFIAPI *EFI_SHELL_ENABLE_PAGE_BREAK)(VOID);
typedef VOID(EFIAPI *EFI_SHELL_DISABLE_PAGE_BREAK)(VOID);
typedef BOOLEAN(EFIAPI *EFI_SHELL_GET_PAGE_BREAK)(VOID);
// The returned name is allocated and the caller frees it. Language selects among the names a
// component name protocol offers.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_DEVICE_NAME)(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                      CHAR8 *Language, CHAR16 **BestDeviceName);
// Returns an allocated structure that the caller frees, or null on failure.
typedef EFI_FILE_INFO *(EFIAPI *EFI_SHELL_GET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_FILE_BY_NAME)(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                                        UINT64 OpenMode);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_CLOSE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_CREATE_FILE)(CONST CHAR16 *FileName, UINT64 FileAttribs,
                                                  SHELL_FILE_HANDLE *FileHandle);
// ReadSize is the buffer size going in and the bytes read coming out; zero bytes with success
// means end of file.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_READ_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_WRITE_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_DELETE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_DELETE_FILE_BY_NAME)(CONST CHAR16 *FileName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
// A Position with all 64 bits set moves to the end of the file, which is how to append.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FLUSH_FILE)(SHELL_FILE_HANDLE FileHandle);
// Matches names without opening the files, unlike OpenFileList; the result is still released with
// FreeFileList.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FIND_FILES)(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FIND_FILES_IN_DIR)(SHELL_FILE_HANDLE FileDirHandle,
                                                        EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_SIZE)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_ROOT)(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                SHELL_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_ROOT_BY_HANDLE)(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
// Adds a name for a GUID, which the two lookups that follow can then translate in either
// direction.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_REGISTER_GUID_NAME)(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_GUID_NAME)(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_GUID_FROM_NAME)(CONST CHAR16 *GuidName, EFI_GUID *Guid);

// The last four slots exist from version 2.1 on.
struct _EFI_SHELL_PROTOCOL {
  EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_ENV GetEnv;
  EFI_SHELL_SET_ENV SetEnv;
  EFI_SHELL_GET_ALIAS GetAlias;
  EFI_SHELL_SET_ALIAS SetAlias;
  EFI_SHELL_GET_HELP_TEXT GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  EFI_SHELL_SET_MAP SetMap;
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  EFI_SHELL_SET_CUR_DIR SetCurDir;
  EFI_SHELL_OPEN_FILE_LIST OpenFileList;
  EFI_SHELL_FREE_FILE_LIST FreeFileList;
  EFI_SHELL_REMOVE_DUP_IN_FILE_LIST RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL IsRootShell;
  EFI_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK GetPageBreak;
  EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_OPEN_FILE_BY_NAME OpenFileByName;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_CREATE_FILE CreateFile;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_DELETE_FILE_BY_NAME DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_FIND_FILES FindFiles;
  EFI_SHELL_FIND_FILES_IN_DIR FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
  EFI_SHELL_OPEN_ROOT OpenRoot;
  EFI_SHELL_OPEN_ROOT_BY_HANDLE OpenRootByHandle;
  // An event rather than a function, signalled when the user asks to stop with Ctrl-C.
  // Long-running commands should check it and leave early.
  EFI_EVENT ExecutionBreak;
  // The two 4-byte version fields share one 8-byte slot, so the next function is slot 41. Compare
  // them before using the functions that follow, as an older shell's table may end here.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
  EFI_SHELL_GET_ENV_EX GetEnvEx;
};
// Offsets are written as slot number times 8, counted from Execute as slot 0. GetFileInfo is slot
// 22, so 176. Checking points along the table finds a misplaced slot that the total size would not
// reveal.
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, GetFileInfo) == 22 * 8, "shell protocol slot order");
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, OpenFileByName) == 24 * 8, "shell protocol slot order");
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, FindFiles) == 34 * 8, "shell protocol slot order");
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * 8, "shell protocol slot order");
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * 8, "shell protocol slot order");
static_assert(OFFSET_OF(EFI_SHELL_PROTOCOL, MajorVersion) == 320, "shell protocol layout");
// MajorVersion sits at 320, right after ExecutionBreak at 312. The version pair takes 8 bytes and
// the last four functions 32, giving 360.
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 360, "shell protocol layout");

inline EFI_GUID gEfiShellProtocolGuid = EFI_SHELL_PROTOCOL_GUID;
