// Execute: a command line run inside this shell ("-nonest" with "nonesting" True) or in a nested
// shell image, and the start of an image with a parameters protocol of its own.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

using namespace shellprotocol;

namespace {

#if QOR_RELEASE_OLDER
constexpr CONST CHAR16 *kNestedShellPrefix = u"Shell.efi -_exit ";
#else
constexpr CONST CHAR16 *kNestedShellPrefix = u"Shell.efi -exit ";

// "nonesting" read from the UEFI variable itself (not the in-memory list).
BOOLEAN NestingDisabled() {
  UINTN Size = 0;
  // A missing variable or a failed query counts as not disabled, so EfiShellExecute then falls
  // back to the nested shell.
  if (gRT->GetVariable(const_cast<CHAR16 *>(u"nonesting"), &gShellEnvVarGuid, NULL, &Size, NULL) !=
      EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  // The extra character guarantees a NUL: "True" stored without one is 8 bytes and gets a buffer
  // of 10.
  CHAR16 *Value = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(Size, sizeof(CHAR16)) + sizeof(CHAR16)));
  if (Value == NULL) {
    return FALSE;
  }
  BOOLEAN Disabled =
      !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"nonesting"), &gShellEnvVarGuid, NULL, &Size, Value)) &&
      NamesEqual(Value, u"True");
  FreePoolBuffer(Value);
  return Disabled;
}
#endif

// Removes the '^' of every "^#" in place.
VOID UnescapeComments(CHAR16 *Line) {
  CHAR16 *Out = Line;
  // Out never gets ahead of In, so the line can be edited in place. "echo a^#b" becomes "echo
  // a#b", and a '^' before any other character stays. Reading In[1] stays within the text because
  // In[0] is not the NUL.
  for (CHAR16 *In = Line; *In != u'\0'; In++) {
    if (In[0] == u'^' && In[1] == u'#') {
      continue;
    }
    *Out++ = *In;
  }
  *Out = u'\0';
}

// With an environment: the current variables are kept in *Snapshot and replaced by the array's.
EFI_STATUS ApplyEnvironment(CONST CHAR16 *CONST *Environment, LIST_LINK *Snapshot, BOOLEAN *Taken) {
  *Taken = FALSE;
  if (Environment == NULL) {
    return EFI_SUCCESS;
  }
  // On failure *Taken is still FALSE, which tells RestoreEnvironment not to touch the unfilled
  // snapshot.
  EFI_STATUS Status = ShellEnvLoadAll(Snapshot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Taken = TRUE;
  // *Taken is set before this call so that an array applied only in part is still undone by the
  // restore.
  return ShellEnvSetFromArray(Environment);
}

VOID RestoreEnvironment(LIST_LINK *Snapshot, BOOLEAN Taken) {
  if (Taken) {
    ShellEnvSetList(Snapshot);
  }
}

}  // namespace

EFI_STATUS EFIAPI ShellExecuteInProcess(CONST CHAR16 *CommandLine, CONST CHAR16 *CONST *Environment,
                                        EFI_STATUS *StatusCode) {
  // The snapshot is left uninitialized and may be used only once Taken is TRUE.
  LIST_LINK Snapshot;
  BOOLEAN Taken = FALSE;
  EFI_STATUS Status = ApplyEnvironment(Environment, &Snapshot, &Taken);
  if (!EFI_ERROR(Status)) {
    Status = ShellRunCommandLine(CommandLine, StatusCode);
  }
  // This runs after a failure too, so the caller's variables come back whether or not the command
  // ran.
  RestoreEnvironment(&Snapshot, Taken);
  return Status;
}

EFI_STATUS EFIAPI ShellExecuteDevicePath(CONST EFI_HANDLE *ParentImageHandle,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *CommandLine,
                                         CONST CHAR16 *CONST *Environment, EFI_STATUS *StartImageStatus) {
  if (ParentImageHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A private copy is needed because the unescaping writes to it and the image later receives a
  // pointer to it.
  CHAR16 *Line = CopyText(CommandLine != NULL ? CommandLine : u"");
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UnescapeComments(Line);

  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, *ParentImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath),
                                     NULL, 0, &Image);
  if (EFI_ERROR(Status)) {
    // LoadImage can report a security violation and still hand back a handle for the loaded image,
    // which would stay in memory if not unloaded here.
    if (Image != NULL) {
      gBS->UnloadImage(Image);
    }
    FreePoolBuffer(Line);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  Status = gBS->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage),
                             gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // Applications are loaded into EfiLoaderCode memory, while boot-service and runtime drivers get
  // other code types.
  if (!EFI_ERROR(Status) && LoadedImage->ImageCodeType != EfiLoaderCode) {
    // Drivers are not started from the command line: the caller learns that nothing ran.
#if !QOR_RELEASE_OLDER
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_NOT_APPLICATION, ShellInfoObject.HiiHandle);
#endif
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
    FreePoolBuffer(Line);
    if (StartImageStatus != NULL) {
      *StartImageStatus = Status;
    }
    return Status;
  }
  // The image reads this buffer directly, so Line must stay allocated until the image has
  // returned.
  LoadedImage->LoadOptions = Line;
  // The size is in bytes and includes the NUL, so "ls" gives 6.
  LoadedImage->LoadOptionsSize = static_cast<UINT32>(StrSize(Line));

  LIST_LINK Snapshot;
  BOOLEAN Taken = FALSE;
  // The record lives on this stack frame, so it has to be uninstalled before the function returns.
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
  EFI_SHELL_PARAMETERS_PROTOCOL *Own = ShellInfoObject.NewShellParametersProtocol;
  // The program inherits this shell's standard handles; without a parameters protocol they stay
  // NULL.
  if (Own != NULL) {
    Params.StdIn = Own->StdIn;
    Params.StdOut = Own->StdOut;
    Params.StdErr = Own->StdErr;
  }
  Status = ApplyEnvironment(Environment, &Snapshot, &Taken);
  if (!EFI_ERROR(Status)) {
    Status = ShellSplitArgs(Line, TRUE, &Params.Argv, &Params.Argc);
  }
  if (!EFI_ERROR(Status)) {
    // The program sees its own shell path first, whatever name was typed.
    CHAR16 *ShellPath = EfiShellGetFilePathFromDevicePath(DevicePath);
    // Having no shell path is not an error: the arguments then stay as they were split from the
    // line.
    if (ShellPath != NULL) {
      if (Params.Argc == 0) {
        Params.Argv = static_cast<CHAR16 **>(AllocateZeroedPool(sizeof(CHAR16 *)));
        if (Params.Argv != NULL) {
          Params.Argv[0] = ShellPath;
          Params.Argc = 1;
        } else {
          FreePoolBuffer(ShellPath);
          Status = EFI_OUT_OF_RESOURCES;
        }
      } else {
        // ShellPath takes over the slot, so the old text is freed here and ShellFreeArgs later
        // releases the new one.
        FreeIfSet(Params.Argv[0]);
        Params.Argv[0] = ShellPath;
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Params);
  }
  if (EFI_ERROR(Status)) {
    // *StartImageStatus is not written on this path, because the image never ran; the reason is in
    // the returned Status.
    LoadedImage->LoadOptions = NULL;
    LoadedImage->LoadOptionsSize = 0;
    gBS->UnloadImage(Image);
  } else {
    // The program's result is kept apart from Status: one that starts and then fails still makes
    // this function return EFI_SUCCESS.
    EFI_STATUS Started = gBS->StartImage(Image, NULL, NULL);
    if (StartImageStatus != NULL) {
      *StartImageStatus = Started;
    }
    // The line is the shell's: an image that stays loaded (a driver) keeps no pointer to it.
    VOID *Still = NULL;
    // An application is unloaded when it returns, which leaves LoadedImage dangling, so the record
    // may be written only if the handle still carries the protocol.
    if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Still))) {
      LoadedImage->LoadOptions = NULL;
      LoadedImage->LoadOptionsSize = 0;
    }
    gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Params);
  }
  // Successful and failed starts both arrive here, so the arguments, the environment and the line
  // are released in one place.
  ShellFreeArgs(Params.Argv, Params.Argc);
  RestoreEnvironment(&Snapshot, Taken);
  FreePoolBuffer(Line);
  return Status;
}

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode) {
  CONST CHAR16 *CONST *Env = const_cast<CONST CHAR16 *CONST *>(Environment);
#if !QOR_RELEASE_OLDER
  // Both the start option and the variable are required, and the variable is read only if the
  // option is set. ParentImageHandle is not used on this path.
  if ((ShellInfoObject.ShellInitSettings.Bits & SHELL_OPT_NO_NEST) != 0 && NestingDisabled()) {
    return ShellExecuteInProcess(CommandLine != NULL ? CommandLine : u"", Env, StatusCode);
  }
#endif
  // The device part and the file part together form the full path of the running shell, so the
  // nested shell is loaded from the same file.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = AppendDevicePath(ShellInfoObject.ImageDevicePath, ShellInfoObject.FileDevicePath);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Line = JoinText(kNestedShellPrefix, CommandLine);
  if (Line == NULL) {
    FreePoolBuffer(DevicePath);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellExecuteDevicePath(ParentImageHandle, DevicePath, Line, Env, StatusCode);
  // Both buffers can go now: the image was given its own copy of the line, and the call returns
  // only after the image has.
  FreePoolBuffer(Line);
  FreePoolBuffer(DevicePath);
  return Status;
}
