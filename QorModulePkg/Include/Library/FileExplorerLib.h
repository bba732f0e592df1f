// The file explorer: a setup page on which the user picks a file (walking the machine's file
// systems and their directories, creating files and folders), for the front page's boot
// maintenance pages and the RAM disk driver.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Given the path of a chosen file; TRUE leaves the explorer.
typedef BOOLEAN(EFIAPI *CHOOSE_HANDLER)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Shows the file systems (RootDirectory NULL) or the directory RootDirectory names, files
// filtered by FileType (extensions with their dots, e.g. ".efi"; NULL shows all), until the user
// leaves. On success File, when given, receives the path of the entry last chosen (NULL when none
// was), which the caller frees. EFI_INVALID_PARAMETER when both ChooseHandler and File are NULL;
// otherwise the status of listing the first page.
EFI_STATUS EFIAPI FileExplorerChooseFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType,
                                         CHOOSE_HANDLER ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File);
