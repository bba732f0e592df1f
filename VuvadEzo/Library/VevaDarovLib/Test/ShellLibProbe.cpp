// Test application that links the shell library and is started by the real shell from FS0:. It
// binds to the shell that started it and, by its flags: -color prints a line with colour codes;
// -read FILE prints every line of the file in brackets; -hex prints a hex dump of 20 bytes; -args
// prints its positional arguments; -find NAME prints where the search along "path" finds NAME.
// Anything else is reported as the library reports an unknown flag.
#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

constexpr SHELL_PARAM_CHECK kProbeFlags[] = {
    {u"-color", ParamFlag}, {u"-read", ParamValue}, {u"-hex", ParamFlag},
    {u"-args", ParamFlag},  {u"-find", ParamValue}, {nullptr, ParamFlag},
};

VOID PrintLines(CONST CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    ShellPrintFmt(-1, -1, u"open %s: %r\r\n", Name, Status);
    return;
  }
  BOOLEAN Ascii = FALSE;
  for (CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, &Ascii); Line != NULL;
       Line = ShellFileHandleReadLineAlloc(Handle, &Ascii)) {
    ShellPrintFmt(-1, -1, u"[%s]\r\n", Line);
    FreePoolBuffer(Line);
  }
  ShellPrintFmt(-1, -1, u"%a\r\n", Ascii ? "ascii" : "ucs2");
  ShellFileHandleClose(&Handle);
}

}  // namespace

EFI_STATUS EFIAPI ShellLibProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibInitialize();
  if (EFI_ERROR(Status)) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"no shell\r\n");
    return Status;
  }
  LIST_LINK *Package = NULL;
  CHAR16 *Problem = NULL;
  Status = ShellParamParse(kProbeFlags, &Package, &Problem, TRUE, FALSE);
  if (Status == EFI_VOLUME_CORRUPTED) {
    ShellPrintFmt(-1, -1, u"%Hprobe%N: Unknown flag - '%H%s%N'\r\n", Problem);
    FreePoolBuffer(Problem);
    return Status;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ShellParamGetFlag(Package, u"-color")) {
    ShellPrintFmt(-1, -1, u"%Hwhite%N plain %Eyellow%B blue%V green%N\r\n");
  }
  if (ShellParamGetValue(Package, u"-read") != NULL) {
    PrintLines(ShellParamGetValue(Package, u"-read"));
  }
  if (ShellParamGetFlag(Package, u"-hex")) {
    UINT8 Bytes[20];
    for (UINTN Index = 0; Index < sizeof(Bytes); Index++) {
      Bytes[Index] = (UINT8)(0x30 + Index);
    }
    ShellHexDump(2, 0x100, sizeof(Bytes), Bytes);
  }
  if (ShellParamGetFlag(Package, u"-args")) {
    for (UINTN Index = 1; Index < ShellParamCount(Package); Index++) {
      ShellPrintFmt(-1, -1, u"arg %d <%s>\r\n", Index, ShellParamGetRaw(Package, Index));
    }
  }
  if (ShellParamGetValue(Package, u"-find") != NULL) {
    CHAR16 *Found = ShellPathFindFileWithExtensions(ShellParamGetValue(Package, u"-find"), u".NSH;.EFI");
    ShellPrintFmt(-1, -1, u"found <%s>\r\n", Found != NULL ? Found : u"nothing");
    if (Found != NULL) {
      FreePoolBuffer(Found);
    }
  }
  ShellParamFree(Package);
  return EFI_SUCCESS;
}
