// What every driver-model command shares: the frame (binding, parsing), the status rule, handle
// index arguments and the "-l" language.
#include "Driver1Commands.h"

// Gives the command handlers a common front end: parse the command line, turn argument text into
// handles or a language string, and map firmware status codes to shell ones. A handler calls the
// parser first; TRUE hands it a package that it must release with ShellParamFree, while FALSE
// leaves *Package NULL and the value to return in *ShellStatus. The other helpers work on that
// package or on single handles, and they print through gDriver1HiiHandle, so the library must be
// registered by then.
BOOLEAN Driver1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, LIST_LINK **Package,
                                SHELL_STATUS *ShellStatus) {
  *Package = NULL;
  *ShellStatus = SHELL_SUCCESS;
  ShellLibInitialize();
  ShellCommandLibInit();
  CHAR16 *Problem = NULL;
  EFI_STATUS Status = ShellParamParse(Table, Package, &Problem, TRUE, FALSE);
  if (!EFI_ERROR(Status) && *Package != NULL) {
    return TRUE;
  }
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROBLEM, gDriver1HiiHandle, Name, Problem);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  }
  if (Problem != NULL) {
    FreePoolBuffer(Problem);
  }
  if (*Package != NULL) {
    ShellParamFree(*Package);
    *Package = NULL;
  }
  return FALSE;
}

// Two errors keep their meaning; every other error becomes SHELL_NOT_FOUND, so EFI_DEVICE_ERROR
// also reads as not found. Warnings count as success.
SHELL_STATUS Driver1ShellStatus(EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return SHELL_INVALID_PARAMETER;
  }
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

BOOLEAN Driver1HandleFromText(CONST CHAR16 *Text, EFI_HANDLE *Handle) {
  *Handle = NULL;
  UINT64 Index = 0;
  // The MAX_UINTN test matters where UINTN is 32 bits: without it the cast below would cut a large
  // index down to another handle's.
  if (Text == NULL || EFI_ERROR(ShellTextToU64(Text, &Index, TRUE, FALSE)) || Index > MAX_UINTN) {
    return FALSE;
  }
  *Handle = IndexToHandle(UINTN(Index));
  return *Handle != NULL;
}

// TRUE with *Language NULL means that no language was asked for. On TRUE the caller owns the
// string; each FALSE has already printed its message.
BOOLEAN Driver1LanguageFlag(LIST_LINK *Package, CONST CHAR16 *Name, CHAR8 **Language) {
  *Language = NULL;
  if (!ShellParamGetFlag(Package, u"-l")) {
    return TRUE;
  }
  CONST CHAR16 *Value = ShellParamGetValue(Package, u"-l");
  if (Value == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, Name, u"-l");
    return FALSE;
  }
  // The extra zeroed byte ends the string, so "en-US" takes 6 bytes. Characters from 0x80 up have
  // no ASCII form and become '?'.
  UINTN Length = StrLen(Value);
  *Language = static_cast<CHAR8 *>(AllocateZeroedPool(Length + 1));
  if (*Language == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDriver1HiiHandle, Name);
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    (*Language)[Index] = Value[Index] < 0x80 ? CHAR8(Value[Index]) : '?';
  }
  return TRUE;
}

// TEST_PROTOCOL asks for presence alone: no interface comes back, and nothing has to be closed.
BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  return !EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, NULL, gImageHandle, NULL, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Counts up to the NULL that ends the list; a NULL list counts as 0.
UINTN Driver1CountHandles(CONST EFI_HANDLE *List) {
  UINTN Count = 0;
  while (List != NULL && List[Count] != NULL) {
    Count++;
  }
  return Count;
}
