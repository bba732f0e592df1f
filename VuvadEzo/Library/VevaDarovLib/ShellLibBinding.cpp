// Binding the shell library to the shell protocols of the running program, and the table of file
// operations that follows the binding.
//
// Programs run by an older shell generation (whose environment and per-program interface
// protocols predate the UEFI Shell standard) are not served: this library binds only to the
// standard EFI_SHELL_PROTOCOL and EFI_SHELL_PARAMETERS_PROTOCOL pair, which this system's shell
// always provides.
#include "ShellLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Finds the two shell protocols for an image, keeps them in globals and fills one table of file
// operations from the shell's own functions. ShellLibInitialize releases the old binding and then
// binds again. ShellLibBind notes which protocols it opened on the image handle, and
// ShellLibRelease closes just those before it clears the globals. The constructor binds nothing,
// so the pointers and the table start out NULL and callers must test them.
EFI_SHELL_PROTOCOL *gShellProtocol;
EFI_SHELL_PARAMETERS_PROTOCOL *gShellParametersProtocol;
SHELL_FILE_FUNCTIONS mShellFileFunctions;

namespace {

// Which protocols binding opened on the image handle (and so closes again).
EFI_HANDLE mBoundImage;
// Stays FALSE when the shell protocol came from LocateProtocol, which opens nothing that would
// need closing.
BOOLEAN mShellOpened;
BOOLEAN mParametersOpened;

// The file-handle library's functions, which take EFI_FILE_PROTOCOL pointers, in the slots of the
// table, which take shell handles.
EFI_FILE_INFO *EFIAPI FhGetInfo(SHELL_FILE_HANDLE Handle) { return FileHandleGetInfo((EFI_FILE_HANDLE)Handle); }
EFI_STATUS EFIAPI FhSetInfo(SHELL_FILE_HANDLE Handle, CONST EFI_FILE_INFO *Info) {
  return FileHandleSetInfo((EFI_FILE_HANDLE)Handle, Info);
}
EFI_STATUS EFIAPI FhRead(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return FileHandleRead((EFI_FILE_HANDLE)Handle, Size, Buffer);
}
EFI_STATUS EFIAPI FhWrite(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return FileHandleWrite((EFI_FILE_HANDLE)Handle, Size, Buffer);
}
EFI_STATUS EFIAPI FhClose(SHELL_FILE_HANDLE Handle) { return FileHandleClose((EFI_FILE_HANDLE)Handle); }
EFI_STATUS EFIAPI FhDelete(SHELL_FILE_HANDLE Handle) { return FileHandleDelete((EFI_FILE_HANDLE)Handle); }
EFI_STATUS EFIAPI FhGetPosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return FileHandleGetPosition((EFI_FILE_HANDLE)Handle, Position);
}
EFI_STATUS EFIAPI FhSetPosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return FileHandleSetPosition((EFI_FILE_HANDLE)Handle, Position);
}
EFI_STATUS EFIAPI FhFlush(SHELL_FILE_HANDLE Handle) { return FileHandleFlush((EFI_FILE_HANDLE)Handle); }
EFI_STATUS EFIAPI FhGetSize(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  return FileHandleGetSize((EFI_FILE_HANDLE)Handle, Size);
}

// The entries are matched to the table's members by position. FhClose, FhDelete and FhFlush share
// one signature, so swapping them would still compile and a close could delete the file.
constexpr SHELL_FILE_FUNCTIONS kFileHandleFunctions = {
    FhGetInfo, FhSetInfo, FhRead, FhWrite, FhClose, FhDelete, FhGetPosition, FhSetPosition, FhFlush, FhGetSize,
};

VOID FillFileFunctions() {
  if (gShellProtocol == NULL) {
    mShellFileFunctions = kFileHandleFunctions;
    return;
  }
  // Shell handles go back to the shell that made them, so the operations come from the same
  // protocol. These are copies of its pointers: a change of gShellProtocol needs a new fill.
  mShellFileFunctions.GetFileInfo = gShellProtocol->GetFileInfo;
  mShellFileFunctions.SetFileInfo = gShellProtocol->SetFileInfo;
  mShellFileFunctions.ReadFile = gShellProtocol->ReadFile;
  mShellFileFunctions.WriteFile = gShellProtocol->WriteFile;
  mShellFileFunctions.CloseFile = gShellProtocol->CloseFile;
  mShellFileFunctions.DeleteFile = gShellProtocol->DeleteFile;
  mShellFileFunctions.GetFilePosition = gShellProtocol->GetFilePosition;
  mShellFileFunctions.SetFilePosition = gShellProtocol->SetFilePosition;
  mShellFileFunctions.FlushFile = gShellProtocol->FlushFile;
  mShellFileFunctions.GetFileSize = gShellProtocol->GetFileSize;
}

}  // namespace

EFI_STATUS EFIAPI ShellLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellProtocol = NULL;
  gShellParametersProtocol = NULL;
  mShellLibCollation = NULL;
  mBoundImage = NULL;
  mShellOpened = FALSE;
  mParametersOpened = FALSE;
  ZeroMem(&mShellFileFunctions, sizeof(mShellFileFunctions));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ShellLibRelease(ImageHandle);
}

EFI_STATUS EFIAPI ShellLibRelease(EFI_HANDLE ImageHandle) {
  // Closing uses the handle kept by the bind, not the argument, because the agent must be the one
  // that opened. A second release finds mBoundImage NULL and closes nothing.
  if (gBS != NULL && mBoundImage != NULL) {
    if (mShellOpened) {
      gBS->CloseProtocol(mBoundImage, &gEfiShellProtocolGuid, mBoundImage, NULL);
    }
    if (mParametersOpened) {
      gBS->CloseProtocol(mBoundImage, &gEfiShellParametersProtocolGuid, mBoundImage, NULL);
    }
  }
  mBoundImage = NULL;
  mShellOpened = FALSE;
  mParametersOpened = FALSE;
  gShellProtocol = NULL;
  gShellParametersProtocol = NULL;
  ZeroMem(&mShellFileFunctions, sizeof(mShellFileFunctions));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibBind(EFI_HANDLE ImageHandle) {
  if (gBS == NULL) {
    return EFI_NOT_FOUND;
  }
  // Kept before the first open, so a bind that fails halfway can still be undone by
  // ShellLibRelease.
  mBoundImage = ImageHandle;
  VOID *Interface = NULL;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (ImageHandle != NULL) {
    Status = gBS->OpenProtocol(ImageHandle, &gEfiShellProtocolGuid, &Interface, ImageHandle, NULL,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (!EFI_ERROR(Status) && Interface != NULL) {
    mShellOpened = TRUE;
  } else {
    Interface = NULL;
    // The image handle is tried first; this takes whichever shell instance the firmware finds in
    // the whole system.
    Status = gBS->LocateProtocol(&gEfiShellProtocolGuid, NULL, &Interface);
    if (EFI_ERROR(Status)) {
      Interface = NULL;
    }
  }
  gShellProtocol = (EFI_SHELL_PROTOCOL *)Interface;

  Interface = NULL;
  Status = EFI_NOT_FOUND;
  if (ImageHandle != NULL) {
    // There is no system-wide search here: the arguments belong to one program, and another
    // instance would hold another program's words.
    Status = gBS->OpenProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, &Interface, ImageHandle, NULL,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (!EFI_ERROR(Status) && Interface != NULL) {
    mParametersOpened = TRUE;
    gShellParametersProtocol = (EFI_SHELL_PARAMETERS_PROTOCOL *)Interface;
  } else {
    gShellParametersProtocol = NULL;
  }

  // Both protocols are required. A shell without parameters fails here with the table still
  // unfilled, so the file wrappers keep refusing calls.
  if (gShellProtocol == NULL || gShellParametersProtocol == NULL) {
    DEBUG((DEBUG_INFO, "Status: 0x%08x\r\n", EFI_NOT_FOUND));
    return EFI_NOT_FOUND;
  }
  FillFileFunctions();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibInitialize(VOID) {
  // Release must run first, since the bind overwrites mBoundImage and the old opens could then no
  // longer be closed.
  ShellLibRelease(gImageHandle);
  return ShellLibBind(gImageHandle);
}
