// Man files: finding one on the search path, its title line and the lines of its sections. A man
// file is read line by line (UCS-2 with a byte-order mark or ASCII, decided at its start) into a
// buffer of 1024 bytes; a longer line is cut to what fits.
#include "ShellManParser.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/Shell.h>

namespace {

// Reads the next line into Line (SHELL_MAN_LINE_BUFFER_SIZE bytes), cutting a longer one. A last
// line without a line feed is a line like any other. EFI_SUCCESS when a line was read.
EFI_STATUS ReadManLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii) {
  UINTN Size = SHELL_MAN_LINE_BUFFER_SIZE;
  Line[0] = 0;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, TRUE, Ascii);
  if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_END_OF_FILE) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI ShellManOpenOnPath(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *Handle) {
  if (FileName == NULL || Handle == NULL || *FileName == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Found = ShellPathFindFile(FileName);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = gShellProtocol->OpenFileByName(Found, Handle, EFI_FILE_MODE_READ);
  FreePoolBuffer(Found);
  return Status;
}

EFI_STATUS EFIAPI ShellManFileTitle(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Command, BOOLEAN *Ascii) {
  if (Handle == NULL || Command == NULL || Ascii == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedPool(SHELL_MAN_LINE_BUFFER_SIZE));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  while (!ShellHandleAtEnd(Handle)) {
    EFI_STATUS ReadStatus = ReadManLine(Handle, Line, Ascii);
    if (EFI_ERROR(ReadStatus)) {
      Status = ReadStatus;
      break;
    }
    BOOLEAN Found = FALSE;
    if (ShellManIsTitleLine(Command, Line, &Found)) {
      Status = Found ? EFI_SUCCESS : EFI_NOT_FOUND;
      break;
    }
  }
  FreePoolBuffer(Line);
  return Status;
}

EFI_STATUS EFIAPI ShellManFileSections(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Sections, CHAR16 **HelpText,
                                       UINTN *HelpSize, BOOLEAN Ascii) {
  if (Handle == NULL || HelpText == NULL || HelpSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedPool(SHELL_MAN_LINE_BUFFER_SIZE));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Selected = FALSE;
  BOOLEAN Found = FALSE;
  while (!ShellHandleAtEnd(Handle)) {
    Status = ReadManLine(Handle, Line, &Ascii);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Line[0] == u'#') {
      continue;
    }
    if (StrnCompare(Line, u".TH", 3) == 0) {
      break;
    }
    if (StrnCompare(Line, u".SH", 3) == 0) {
      CONST CHAR16 *Name = Line + 3;
      while (*Name == u' ') {
        Name++;
      }
      Selected = ShellManSectionSelected(Sections, Name, StrLen(Name));
      continue;
    }
    if (Selected) {
      if ((Line[0] != 0 && ShellStrAppendGrow(HelpText, HelpSize, Line, 0) == NULL) ||
          ShellStrAppendGrow(HelpText, HelpSize, u"\r\n", 0) == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Found = TRUE;
    }
  }
  FreePoolBuffer(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
