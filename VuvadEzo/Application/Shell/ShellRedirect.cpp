// Applying and undoing the redirections of one command: the targets are opened (files, variables,
// the NUL file), ASCII targets wrapped, the handles put into the parameters protocol, and the
// system table's consoles replaced by text objects over the same files, so that programs printing
// through the console are redirected too. Restoring puts everything back and closes what was
// opened here.
#include "ShellProtocolInternal.h"
#include "ShellRedirectInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/UefiBootServicesTableLib.h>

using namespace shellprotocol;

BOOLEAN ShellAsciiInputRedirected = FALSE;

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;

SPLIT_LIST *CurrentSplit() {
  LIST_LINK *Head = &ShellInfoObject.SplitList;
  if (Head->ForwardLink == NULL || IsListEmpty(Head)) {
    return NULL;
  }
  return SPLIT_LIST_FROM_LINK(GetFirstNode(Head));
}

VOID UpdateSystemTableCrc() {
  UINT32 Crc = 0;
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Crc;
}

BOOLEAN IsNulName(CONST CHAR16 *Name) { return NameMatches(const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(u"NUL")); }

// Whether an existing, non-empty file starts with the byte-order mark; *Exists FALSE when the
// file cannot be opened or is empty.
VOID ProbeFile(CONST CHAR16 *Name, BOOLEAN *Exists, BOOLEAN *HasMark) {
  *Exists = FALSE;
  *HasMark = FALSE;
  SHELL_FILE_HANDLE Handle = NULL;
  if (EFI_ERROR(EfiShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ)) || Handle == NULL) {
    return;
  }
  CHAR16 First = 0;
  UINTN Size = sizeof(First);
  if (!EFI_ERROR(FileHandleRead(static_cast<EFI_FILE_HANDLE>(Handle), &Size, &First)) && Size != 0) {
    *Exists = TRUE;
    *HasMark = Size == sizeof(First) && First == kByteOrderMark;
  }
  EfiShellCloseFile(Handle);
}

// An appended UCS-2 target must start with the mark and an appended ASCII one must not; an
// empty or new file suits both.
EFI_STATUS CheckAppendTarget(CONST CHAR16 *Name, BOOLEAN Append, BOOLEAN Ascii) {
  if (Name == NULL || !Append || IsNulName(Name)) {
    return EFI_SUCCESS;
  }
  BOOLEAN Exists = FALSE;
  BOOLEAN HasMark = FALSE;
  ProbeFile(Name, &Exists, &HasMark);
  if (Exists && HasMark == Ascii) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Opens an output or error file: emptied unless appending, positioned at its end when appending,
// a new or empty UCS-2 file starts with the mark, an ASCII one gets the adapter.
EFI_STATUS OpenOutputFile(CONST CHAR16 *Name, BOOLEAN Append, BOOLEAN Ascii, SHELL_FILE_HANDLE *Result) {
  *Result = NULL;
  BOOLEAN Nul = IsNulName(Name);
  if (!Append && !Nul) {
    EfiShellDeleteFileByName(Name);
  }
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status =
      EfiShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Nul) {
    UINT64 Size = 0;
    auto *File = static_cast<EFI_FILE_HANDLE>(Handle);
    Status = FileHandleGetSize(File, &Size);
    if (!EFI_ERROR(Status) && Append) {
      Status = FileHandleSetPosition(File, Size);
    }
    if (!EFI_ERROR(Status) && Size == 0 && !Ascii) {
      CHAR16 Mark = kByteOrderMark;
      UINTN MarkSize = sizeof(Mark);
      Status = FileHandleWrite(File, &MarkSize, &Mark);
    }
    if (!EFI_ERROR(Status) && Ascii) {
      // The adapter owns the file from here on and closes it with itself.
      ShellHandleForget(Handle);
      EFI_FILE_PROTOCOL *Adapter = ShellAsciiFileCreate(File);
      if (Adapter == NULL) {
        FileHandleClose(File);
        return EFI_OUT_OF_RESOURCES;
      }
      Handle = Adapter;
    }
    if (EFI_ERROR(Status)) {
      EfiShellCloseFile(Handle);
      return Status;
    }
  }
  *Result = Handle;
  return EFI_SUCCESS;
}

// An output or error variable: emptied unless appending (through the store, so that the
// in-memory list follows), then a variable file.
EFI_STATUS OpenOutputVariable(CONST CHAR16 *Name, BOOLEAN Append, SHELL_FILE_HANDLE *Result) {
  if (!Append) {
    ShellEnvSetInternal(Name, NULL, TRUE);
  }
  *Result = ShellEnvFileCreate(Name);
  return *Result != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS OpenInputVariable(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Result) {
  *Result = NULL;
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(Name);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable must exist and hold data.
  UINTN Size = 0;
  if (File->Read(File, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    File->Close(File);
    return EFI_INVALID_PARAMETER;
  }
  *Result = File;
  return EFI_SUCCESS;
}

EFI_STATUS OpenInputFile(CONST CHAR16 *Name, BOOLEAN Ascii, SHELL_FILE_HANDLE *Result) {
  *Result = NULL;
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = EfiShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = static_cast<EFI_FILE_HANDLE>(Handle);
  if (Ascii) {
    ShellHandleForget(Handle);
    EFI_FILE_PROTOCOL *Adapter = ShellAsciiFileCreate(File);
    if (Adapter == NULL) {
      FileHandleClose(File);
      return EFI_OUT_OF_RESOURCES;
    }
    Handle = Adapter;
  }
#if QOR_RELEASE_OLDER
  else {
    // The older release skips a leading byte-order mark of a UCS-2 input file.
    CHAR16 First = 0;
    UINTN Size = sizeof(First);
    if (EFI_ERROR(FileHandleRead(File, &Size, &First)) || Size != sizeof(First) || First != kByteOrderMark) {
      FileHandleSetPosition(File, 0);
    }
  }
#endif
  *Result = Handle;
  return EFI_SUCCESS;
}

// Opens every target and puts it in place. The caller restores whatever was set on failure.
EFI_STATUS ApplyTargets(EFI_SHELL_PARAMETERS_PROTOCOL *Params, CONST SHELL_REDIRECTIONS &R) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  if (R.ErrFile != NULL || R.ErrVar != NULL) {
    Status = R.ErrFile != NULL ? OpenOutputFile(R.ErrFile, R.ErrAppend, R.ErrAscii, &Handle)
                               : OpenOutputVariable(R.ErrVar, R.ErrAppend, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdErr = Handle;
    gST->StdErr = TextOutOnFileCreate(Handle, &gST->StandardErrorHandle, gST->StdErr);
  }
  if (R.OutFile != NULL || R.OutVar != NULL) {
    Status = R.OutFile != NULL ? OpenOutputFile(R.OutFile, R.OutAppend, R.OutAscii, &Handle)
                               : OpenOutputVariable(R.OutVar, R.OutAppend, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdOut = Handle;
    gST->ConOut = TextOutOnFileCreate(Handle, &gST->ConsoleOutHandle, gST->ConOut);
  }
  if (R.InFile != NULL || R.InVar != NULL) {
    ShellAsciiInputRedirected = R.InFile != NULL && R.InAscii;
    Status = R.InFile != NULL ? OpenInputFile(R.InFile, R.InAscii, &Handle) : OpenInputVariable(R.InVar, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdIn = Handle;
    gST->ConIn = TextInOnFileCreate(Handle, &gST->ConsoleInHandle);
  }
  return EFI_SUCCESS;
}

// Output or error variables must not be non-volatile.
EFI_STATUS CheckVariables(CONST SHELL_REDIRECTIONS &R) {
  CONST CHAR16 *Names[] = {R.OutVar, R.ErrVar};
  for (CONST CHAR16 *Name : Names) {
    BOOLEAN Volatile = TRUE;
    if (Name != NULL && (EFI_ERROR(ShellEnvIsVolatile(Name, &Volatile)) || !Volatile)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellRedirectSetup(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *NewCommandLine,
                                     SHELL_FILE_HANDLE *OldStdIn, SHELL_FILE_HANDLE *OldStdOut,
                                     SHELL_FILE_HANDLE *OldStdErr, SAVED_CONSOLES *SystemTableInfo) {
  if (ShellParameters == NULL || OldStdIn == NULL || OldStdOut == NULL || OldStdErr == NULL ||
      SystemTableInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *SystemTableInfo = SAVED_CONSOLES{gST->ConIn,  gST->ConsoleInHandle, gST->ConOut,
                                    gST->ConsoleOutHandle, gST->StdErr, gST->StandardErrorHandle};
  *OldStdIn = ShellParameters->StdIn;
  *OldStdOut = ShellParameters->StdOut;
  *OldStdErr = ShellParameters->StdErr;
  ShellAsciiInputRedirected = FALSE;
  if (NewCommandLine == NULL) {
    return EFI_SUCCESS;
  }

  SPLIT_LIST *Split = CurrentSplit();
  if (Split != NULL && Split->SplitStdIn != NULL) {
    ShellParameters->StdIn = Split->SplitStdIn;
  }
  if (Split != NULL && Split->SplitStdOut != NULL) {
    ShellParameters->StdOut = Split->SplitStdOut;
  }

  SHELL_REDIRECTIONS Redirections;
  EFI_STATUS Status = ShellRedirectParse(NewCommandLine, &Redirections);
  // Only an operator written twice is "redundant"; a target that is not found is a failure.
  BOOLEAN Redundant = Status == EFI_NOT_FOUND;
  if (!EFI_ERROR(Status) && Redirections.FirstOperator != (UINTN)-1) {
    Status = ShellRedirectCheck(&Redirections, NewCommandLine, Split != NULL && Split->SplitStdIn != NULL,
                                Split != NULL && Split->SplitStdOut != NULL);
    if (!EFI_ERROR(Status)) {
      Status = CheckVariables(Redirections);
    }
    if (!EFI_ERROR(Status)) {
      Status = CheckAppendTarget(Redirections.OutFile, Redirections.OutAppend, Redirections.OutAscii);
    }
    if (!EFI_ERROR(Status)) {
      Status = CheckAppendTarget(Redirections.ErrFile, Redirections.ErrAppend, Redirections.ErrAscii);
    }
    // Everything from the first operator on is redirection text, not part of the command.
    NewCommandLine[Redirections.FirstOperator] = u'\0';
    if (EFI_ERROR(Status)) {
      ShellParameters->StdIn = *OldStdIn;
      ShellParameters->StdOut = *OldStdOut;
      ShellParameters->StdErr = *OldStdErr;
    } else {
      Status = ApplyTargets(ShellParameters, Redirections);
    }
  }
  ShellRedirectFree(&Redirections);

  UpdateSystemTableCrc();
  if (!EFI_ERROR(Status) && (gST->ConIn == NULL || gST->ConOut == NULL || gST->StdErr == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (Redundant) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_REDIRECT_REDUNDANT, ShellInfoObject.HiiHandle);
  } else if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_REDIRECT_FAILED, ShellInfoObject.HiiHandle);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellRedirectRestore(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, SHELL_FILE_HANDLE OldStdIn,
                                       SHELL_FILE_HANDLE OldStdOut, SHELL_FILE_HANDLE OldStdErr,
                                       SAVED_CONSOLES *SystemTableInfo) {
  if (ShellParameters == NULL || SystemTableInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SPLIT_LIST *Split = CurrentSplit();
  if (ShellParameters->StdIn != OldStdIn) {
    if (Split == NULL || ShellParameters->StdIn != Split->SplitStdIn) {
      EfiShellCloseFile(ShellParameters->StdIn);
    }
    ShellParameters->StdIn = OldStdIn;
  }
  if (ShellParameters->StdOut != OldStdOut) {
    if (Split == NULL || ShellParameters->StdOut != Split->SplitStdOut) {
      EfiShellCloseFile(ShellParameters->StdOut);
    }
    ShellParameters->StdOut = OldStdOut;
  }
  if (ShellParameters->StdErr != OldStdErr) {
    EfiShellCloseFile(ShellParameters->StdErr);
    ShellParameters->StdErr = OldStdErr;
  }
  if (gST->ConIn != SystemTableInfo->ConIn) {
    TextInOnFileClose(gST->ConIn);
    gST->ConIn = SystemTableInfo->ConIn;
    gST->ConsoleInHandle = SystemTableInfo->ConsoleInHandle;
  }
  if (gST->ConOut != SystemTableInfo->ConOut) {
    TextOutOnFileClose(gST->ConOut);
    gST->ConOut = SystemTableInfo->ConOut;
    gST->ConsoleOutHandle = SystemTableInfo->ConsoleOutHandle;
  }
  if (gST->StdErr != SystemTableInfo->StdErr) {
    TextOutOnFileClose(gST->StdErr);
    gST->StdErr = SystemTableInfo->StdErr;
    gST->StandardErrorHandle = SystemTableInfo->StandardErrorHandle;
  }
  UpdateSystemTableCrc();
  return EFI_SUCCESS;
}
