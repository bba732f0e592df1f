// getmtc: prints the platform's next monotonic count.
#include "Level3Commands.h"

namespace {

// Takes no words, asks the boot services for the next monotonic count and prints it, or turns a
// failure into a shell status without a message.
constexpr SHELL_PARAM_CHECK mGetmtcParamList[] = {{NULL, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI GetmtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mGetmtcParamList, u"getmtc", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (ShellParamGetFlag(Package, u"-?")) {
    ShellParamFree(Package);
    return SHELL_SUCCESS;
  }
  if (ShellParamGetRaw(Package, 1) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"getmtc");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    UINT64 Count = 0;
    // The call advances the platform's counter, so each successful run changes it and a second run
    // prints a different number.
    EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
    // A security violation keeps its own shell status; the other errors merge into a device error.
    if (Status == EFI_SECURITY_VIOLATION) {
      ShellStatus = SHELL_SECURITY_VIOLATION;
    } else if (EFI_ERROR(Status)) {
      ShellStatus = SHELL_DEVICE_ERROR;
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GET_MTC_OUTPUT, gLevel3HiiHandle, Count);
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
