// Internal operations of the map command: walking the devices, filtering their name lists and
// printing them, and adding and deleting names through the shell protocol.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ShellBase.h>

SHELL_STATUS EFIAPI PrintMappings(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeString,
                                  BOOLEAN Sfo, CONST CHAR16 *Specific, BOOLEAN Header);
// TypeList: comma-separated device types; every piece is listed, one header for all.
SHELL_STATUS EFIAPI PrintMappingsByTypes(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeList,
                                         BOOLEAN Sfo, CONST CHAR16 *Specific);
// EFI_NOT_FOUND when the device has no names or none passes the filters (nothing printed then).
EFI_STATUS EFIAPI PrintOneMapping(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeFilter,
                                  BOOLEAN Sfo, CONST CHAR16 *Specific, EFI_HANDLE Handle);

// The filters of a listing over one device's name list ("FS0:;HD0a1:").
BOOLEAN EFIAPI MapListMatchesFilter(CONST CHAR16 *List, CONST CHAR16 *Specific, CONST CHAR16 *TypeFilter,
                                    BOOLEAN Normal, BOOLEAN Consist);
// TRUE when an element of List (elements end at Separator) matches Target: a case-insensitive
// wildcard pattern with Meta, else exact. With StripNumbers trailing digits and ':' are removed
// from each element first. *Found (when Found is not NULL) receives a copy of the (stripped)
// element, which the caller frees.
BOOLEAN EFIAPI FindInNameList(CONST CHAR16 *List, CONST CHAR16 *Target, CHAR16 **Found, BOOLEAN Meta,
                              BOOLEAN StripNumbers, CONST CHAR16 *Separator);

// "HardDisk", "CD-Rom", "Floppy" or "Unknown" (caller frees).
CHAR16 *EFIAPI MediaTypeText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// TRUE when the first messaging node of the path is SCSI or USB.
BOOLEAN EFIAPI IsRemovablePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

EFI_STATUS EFIAPI DeleteMappingByName(CONST CHAR16 *Name);
EFI_STATUS EFIAPI DeleteMappingOnHandle(CONST CHAR16 *Name, EFI_HANDLE Handle);
SHELL_STATUS EFIAPI AddMappingFromHandle(EFI_HANDLE Handle, CONST CHAR16 *NewName);
SHELL_STATUS EFIAPI AddMappingFromMap(CONST CHAR16 *Map, CONST CHAR16 *NewName);

// A copy of NewName with one ':' at its end (caller frees); NULL when memory is short.
CHAR16 *EFIAPI MapNameWithColon(CONST CHAR16 *NewName);

// TRUE when the first Count characters (fewer at a NUL) are ASCII letters or digits; TRUE for NULL.
BOOLEAN EFIAPI IsLettersAndDigits(CONST CHAR16 *Text, UINTN Count);

#if !QOR_RELEASE_OLDER
// A zero-length read on every block device that is not a partition, so that its driver notices a
// changed medium before the table is rebuilt or filtered.
VOID EFIAPI ProbeBlockDevices(VOID);
#endif
