// The help and man-page reader behind the shell protocol's GetHelpText. A command's help is a man
// page: a title line naming the command, then sections, each opened by a ".SH" header. It comes
// from the command's built-in help text, else from a "<name>.man" file (search path, then the root
// of the volume the shell was loaded from), else from the string package of "<name>.efi".
#pragma once

#include <Uefi.h>

#include <Protocol/ShellBase.h>

// The vendor node GUID of the device path on which an application's strings are registered while
// they are searched: f62ccd0c-2449-453c-8acb-8cc57cf02a97.
#define SHELL_MAN_HII_GUID \
  { 0xf62ccd0c, 0x2449, 0x453c, { 0x8a, 0xcb, 0x8c, 0xc5, 0x7c, 0xf0, 0x2a, 0x97 } }
inline EFI_GUID ShellManHiiGuid = SHELL_MAN_HII_GUID;

// The bytes of a man-file line buffer; a longer line is cut to what fits.
#define SHELL_MAN_LINE_BUFFER_SIZE 1024

// The help of Command in the man file ManFileName (a name with or without ".man"), restricted to
// Sections (comma-separated names, NULL for all). *HelpText receives an allocated text, each line
// followed by CR LF; the caller frees it. EFI_INVALID_PARAMETER, EFI_NOT_FOUND (no source has
// help), EFI_OUT_OF_RESOURCES, or the failure of the source that answered last.
EFI_STATUS EFIAPI ShellManGetHelp(CONST CHAR16 *ManFileName, CONST CHAR16 *Command, CONST CHAR16 *Sections,
                                  CHAR16 **HelpText);

// Allocated copy of Name ending in ".man" (NULL when memory runs out or Name is NULL).
CHAR16 *EFIAPI ShellManFileName(CONST CHAR16 *Name);
// Allocated copy of Name ending in ".efi" (a ".man" ending is replaced).
CHAR16 *EFIAPI ShellManImageName(CONST CHAR16 *Name);

// Opens FileName found on the search path read-only. EFI_INVALID_PARAMETER, EFI_NOT_FOUND.
EFI_STATUS EFIAPI ShellManOpenOnPath(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *Handle);

// Reads the man file up to its first title line: EFI_SUCCESS when it names Command (the file is
// then positioned after it), else EFI_NOT_FOUND. *Ascii receives the file's encoding.
EFI_STATUS EFIAPI ShellManFileTitle(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Command, BOOLEAN *Ascii);

// Whether Line is a man-file title line; *Found tells whether it names Name (the part after the
// last '\', '/' or ':' is compared, letters a-z folded to upper case).
BOOLEAN EFIAPI ShellManIsTitleLine(CONST CHAR16 *Name, CONST CHAR16 *Line, BOOLEAN *Found);

// Appends the lines of the selected sections of the page at the file's position to *HelpText
// (grown with ShellStrAppendGrow; *HelpSize its allocated size). EFI_NOT_FOUND when nothing was
// appended.
EFI_STATUS EFIAPI ShellManFileSections(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Sections, CHAR16 **HelpText,
                                       UINTN *HelpSize, BOOLEAN Ascii);

// Finds the title ".TH <command> 0 " and its brief description in a help string and moves *Buffer
// to the first line after it. EFI_NOT_FOUND (no title), EFI_DEVICE_ERROR (no closing quote of the
// description).
EFI_STATUS EFIAPI ShellManBufferTitle(CHAR16 **Buffer, CONST CHAR16 *Command);

// Appends the lines of the selected sections of a help string, from Buffer to the next title or
// the end, to *HelpText. EFI_NOT_FOUND when nothing was selected.
EFI_STATUS EFIAPI ShellManBufferSections(CONST CHAR16 *Buffer, CONST CHAR16 *Sections, CHAR16 **HelpText,
                                         UINTN *HelpSize);

// Whether a section named Name (Length characters) is in the comma-separated list Sections
// (NULL selects every section).
BOOLEAN EFIAPI ShellManSectionSelected(CONST CHAR16 *Sections, CONST CHAR16 *Name, UINTN Length);
