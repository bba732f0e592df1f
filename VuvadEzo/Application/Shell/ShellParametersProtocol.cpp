// The shell's own parameters protocol: its Argv from "ShellOpt" and the load options, its standard
// files, installation over (or under) a prior instance, and the argument splitter and the Argv
// swap that every command runs inside.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

using namespace shellprotocol;

namespace {

// Builds, swaps and tears down the parameters record that carries Argv and the three standard
// files. ShellParametersCreate turns the text from ReadStartText into Argv and puts the record on
// gImageHandle; ShellParametersDestroy undoes that, choosing its path by
// ShellInfoObject.PriorShellParameters, which Create sets when it finds an earlier instance. In
// between, each ShellArgvReplace lends the record another Argv and needs one matching
// ShellArgvRestore, innermost first when calls nest.
CONST CHAR16 kShellOptName[] = u"ShellOpt";

// Whole characters needed for Bytes bytes.
constexpr UINTN CharsFor(UINTN Bytes) { return (Bytes + sizeof(CHAR16) - 1) / sizeof(CHAR16); }

// The shell's command-line text: "ShellOpt" (when set), one space, then the image's load options,
// in one zeroed buffer that ends with at least one whole NUL character after the data. *Text is
// NULL when neither exists.
EFI_STATUS ReadStartText(EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, CHAR16 **Text) {
  *Text = NULL;
  UINTN LoadBytes = LoadedImage->LoadOptions != NULL ? LoadedImage->LoadOptionsSize : 0;
  UINTN OptBytes = 0;
  // With a size of zero and no buffer this call only measures: EFI_BUFFER_TOO_SMALL means the
  // variable has data and OptBytes now holds its size in bytes.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(kShellOptName), &gShellEnvVarGuid, NULL, &OptBytes, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND && EFI_ERROR(Status)) {
    return Status;
  }
  if (Status == EFI_SUCCESS) {
    OptBytes = 0;  // an empty variable adds nothing
  }
  if (Status != EFI_BUFFER_TOO_SMALL && LoadBytes == 0) {
    return EFI_SUCCESS;
  }
  // ShellOpt's characters, a separating space, the load options' characters and two NULs.
  UINTN OptChars = Status == EFI_BUFFER_TOO_SMALL ? CharsFor(OptBytes) : 0;
  // With 14 bytes of ShellOpt and 7 of load options this is 7 + 1 + 4 + 2 = 14 characters; the odd
  // byte is rounded up to a whole character whose other half stays zero.
  UINTN Chars = OptChars + 1 + CharsFor(LoadBytes) + 2;
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(Chars * sizeof(CHAR16)));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  if (OptChars != 0) {
    UINTN Size = OptBytes;
    Status = gRT->GetVariable(const_cast<CHAR16 *>(kShellOptName), &gShellEnvVarGuid, NULL, &Size, Buffer);
    if (EFI_ERROR(Status)) {
      FreeIfSet(Buffer);
      return Status;
    }
    // The stored value may or may not carry its own terminator, so the text length is measured, up
    // to OptChars. Seven stored characters ending in a NUL give Used = 6; the space then
    // overwrites that NUL, which would otherwise end the text before the load options.
    Used = StrnLenS(Buffer, OptChars);
  }
  if (LoadBytes != 0) {
    if (Used != 0) {
      Buffer[Used++] = u' ';
    }
    CopyMem(Buffer + Used, LoadedImage->LoadOptions, LoadBytes);
  }
  *Text = Buffer;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellParametersCreate(EFI_SHELL_PARAMETERS_PROTOCOL **NewShellParameters,
                                        BOOLEAN *RootShellInstance) {
  if (NewShellParameters == NULL || RootShellInstance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *NewShellParameters = NULL;
  EFI_SHELL_PARAMETERS_PROTOCOL *Prior = NULL;
  // A GET_PROTOCOL open only looks the interface up and needs no matching CloseProtocol.
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, &gEfiShellParametersProtocolGuid, reinterpret_cast<VOID **>(&Prior),
                                        gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status) || Prior == NULL) {
    Prior = NULL;
    *RootShellInstance = TRUE;
  } else {
    *RootShellInstance = FALSE;
    ShellInfoObject.PriorShellParameters = Prior;
  }

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  Status = gBS->OpenProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage),
                             gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Params = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(AllocateZeroedPool(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (Params == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Text = NULL;
  Status = ReadStartText(LoadedImage, &Text);
  if (!EFI_ERROR(Status) && Text != NULL) {
    Status = ShellSplitArgs(Text, TRUE, &Params->Argv, &Params->Argc);
  }
  // The split strings are separate allocations, so the source text can go whether or not the split
  // succeeded.
  FreeIfSet(Text);
  if (EFI_ERROR(Status)) {
    ShellFreeArgs(Params->Argv, Params->Argc);
    FreeIfSet(Params);
    return Status;
  }

  if (Prior == NULL) {
    Params->StdIn = &StdInFile;
    Params->StdOut = &StdOutFile;
    Params->StdErr = &StdErrFile;
    // InstallProtocolInterface takes the handle by address and may write to it, so it gets a local
    // copy instead of gImageHandle.
    EFI_HANDLE Handle = gImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, Params);
  } else {
    // These files are borrowed from the prior instance; ShellParametersDestroy frees the record
    // without closing them.
    Params->StdIn = Prior->StdIn;
    Params->StdOut = Prior->StdOut;
    Params->StdErr = Prior->StdErr;
    Status = gBS->ReinstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, Prior, Params);
  }
  if (EFI_ERROR(Status)) {
    ShellFreeArgs(Params->Argv, Params->Argc);
    FreeIfSet(Params);
    return Status;
  }
  *NewShellParameters = Params;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellParametersDestroy(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters) {
  if (ShellParameters == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  // The handle is switched before the frees below, because a lookup after them would otherwise
  // still find the released record.
  if (ShellInfoObject.PriorShellParameters != NULL) {
    Status = gBS->ReinstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, ShellParameters,
                                             ShellInfoObject.PriorShellParameters);
  } else {
    Status = gBS->UninstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, ShellParameters);
  }
  ShellFreeArgs(ShellParameters->Argv, ShellParameters->Argc);
  FreeIfSet(ShellParameters);
  return Status;
}

EFI_STATUS EFIAPI ShellArgvReplace(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CONST CHAR16 *NewCommandLine,
                                   SHELL_COMMAND_KIND Type, CHAR16 ***OldArgv, UINTN *OldArgc) {
  if (ShellParameters == NULL || OldArgv == NULL || OldArgc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *OldArgv = ShellParameters->Argv;
  *OldArgc = ShellParameters->Argc;
  // The old pair now belongs to the caller's variables. Clearing the fields keeps the record from
  // sharing it, so ShellArgvRestore frees only the command's own strings.
  ShellParameters->Argv = NULL;
  ShellParameters->Argc = 0;
  // For the line "a b" c, with the quotes typed, both kinds get two arguments, but a script's
  // first one still has its quotes.
  return ShellSplitArgs(NewCommandLine, Type != ShellKindScript, &ShellParameters->Argv, &ShellParameters->Argc);
}

VOID EFIAPI ShellArgvRestore(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc) {
  if (ShellParameters == NULL || OldArgv == NULL || OldArgc == NULL) {
    return;
  }
  // Call this once per replace: a second call with the same, now cleared, variables would free the
  // Argv just put back and leave the record empty.
  ShellFreeArgs(ShellParameters->Argv, ShellParameters->Argc);
  ShellParameters->Argv = *OldArgv;
  ShellParameters->Argc = *OldArgc;
  *OldArgv = NULL;
  *OldArgc = 0;
}
