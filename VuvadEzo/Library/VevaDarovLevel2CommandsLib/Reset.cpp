// The reset command: warm or cold reset or shutdown through the runtime service ResetSystem, with
// an optional reason; "-fwui" first asks the firmware to stop in its setup screen next time.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "Level2CommandsInternal.h"

namespace {

// Turns the options into one call of the firmware's ResetSystem. The handler parses the command
// line, and RunReset refuses stray arguments and more than one reset type before it picks warm,
// shutdown or cold. Where -fwui exists, its request is stored in a firmware variable first,
// because a successful reset does not come back. ResetWithReason makes the final call and hands
// the option's value over as the reason.
constexpr SHELL_PARAM_CHECK kResetParams[] = {{u"-w", ParamValue},
                                              {u"-s", ParamValue},
                                              {u"-c", ParamValue},
#if !QOR_RELEASE_OLDER
                                              {u"-fwui", ParamFlag},
#endif
                                              {nullptr, ParamFlag}};

#if !QOR_RELEASE_OLDER
// Sets the boot-to-setup bit of OsIndications when the firmware says it honours it.
SHELL_STATUS RequestFirmwareUi() {
  UINT64 Supported = 0;
  UINTN Size = sizeof(Supported);
  // OsIndicationsSupported is the firmware's own list of the bits it honours; if it cannot be
  // read, the command stops with SHELL_UNSUPPORTED and no reset takes place.
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"), &gEfiGlobalVariableGuid, nullptr,
                                 &Size, &Supported))) {
    return SHELL_UNSUPPORTED;
  }
  if ((Supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) {
    // Without the bit nothing is written, and the caller carries on with the reset.
    return SHELL_SUCCESS;
  }
  UINT64 Indications = 0;
  // GetVariable writes the size of the data back into Size, so it is set again before the second
  // read.
  Size = sizeof(Indications);
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid, nullptr, &Size,
                                 &Indications))) {
    Indications = 0;
  }
  // The bit is added to what is already stored, so other pending requests survive: 0x4 becomes
  // 0x5. A variable that could not be read counts as 0.
  Indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  // The variable must be non-volatile, or the request would be lost in the very reset it is meant
  // for.
  EFI_STATUS Status =
      gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       sizeof(Indications), &Indications);
  return EFI_ERROR(Status) ? SHELL_UNSUPPORTED : SHELL_SUCCESS;
}
#endif

// The reason travels as reset data: the text with its terminator, or nothing.
VOID ResetWithReason(EFI_RESET_TYPE Type, CONST CHAR16 *Reason) {
  // The size is in bytes and includes the terminator: "off" gives 4 characters of 2 bytes, so 8. A
  // null reason gives size 0.
  UINTN Size = Reason != nullptr ? StrSize(Reason) : 0;
  gRT->ResetSystem(Type, EFI_SUCCESS, Size, const_cast<CHAR16 *>(Reason));
}

SHELL_STATUS RunReset(LIST_LINK *Package) {
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  // A reason is accepted only as the value of -w, -s or -c, so a positional argument is an error.
  if (ShellParamGetRaw(Package, 1) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"reset");
    return SHELL_INVALID_PARAMETER;
  }
#if !QOR_RELEASE_OLDER
  // This has to come before ResetWithReason, and a failure here cancels the reset.
  if (ShellParamGetFlag(Package, u"-fwui")) {
    SHELL_STATUS Status = RequestFirmwareUi();
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
#endif
  BOOLEAN Warm = ShellParamGetFlag(Package, u"-w");
  BOOLEAN Shutdown = ShellParamGetFlag(Package, u"-s");
  BOOLEAN Cold = ShellParamGetFlag(Package, u"-c");
  // True as soon as two of the three types are given together.
  if ((Warm && (Shutdown || Cold)) || (Shutdown && Cold)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"reset");
    return SHELL_INVALID_PARAMETER;
  }
  if (Warm) {
    ResetWithReason(EfiResetWarm, ShellParamGetValue(Package, u"-w"));
  } else if (Shutdown) {
    CONST CHAR16 *Reason = ShellParamGetValue(Package, u"-s");
    DEBUG_CODE(ShellPrintFmt(-1, -1, u"Reset with %s (%d bytes)", Reason != nullptr ? Reason : u"",
                             INT32(Reason != nullptr ? StrSize(Reason) : 0)););
    ResetWithReason(EfiResetShutdown, Reason);
  } else {
    // Cold is also the default when no type is named.
    ResetWithReason(EfiResetCold, ShellParamGetValue(Package, u"-c"));
  }
  // Reached only if ResetSystem returns, which it does not do when the reset works.
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kResetParams, u"reset", FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  Result = RunReset(Package);
  ShellParamFree(Package);
  return Result;
}
