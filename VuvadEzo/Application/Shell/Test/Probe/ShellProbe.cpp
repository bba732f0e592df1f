// Test image for the shell's pipe and help tests. It reads its standard input (the shell
// parameters protocol's StdIn) to the end, unless its first argument is "-n", and writes one line
// to its standard output: "probe", its other arguments, the input's encoding ("ucs2" when it
// starts with the byte-order mark, "ascii" otherwise, "none" for no input) and the input text in
// brackets, with line feeds shown as '/' and carriage returns dropped. It carries a help page
// in its string package. Uses only the system table and the two shell protocols.
#include <Uefi.h>

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// The encodings' names, indexed by kind. A table of pointers that other units could change is
// relocated at load time, so the image carries the relocation section every image must have.
CONST CHAR16 *mProbeKindNames[] = {u" none [", u" ucs2 [", u" ascii ["};

namespace {

enum { KindNone, KindUcs2, KindAscii };

constexpr UINTN kInputBytes = 4096;
constexpr UINTN kOutputChars = 4096;

UINT8 mInput[kInputBytes];
CHAR16 mOutput[kOutputChars];
UINTN mOutputLength;

VOID Put(CHAR16 Char) {
  if (mOutputLength + 1 < kOutputChars) {
    mOutput[mOutputLength++] = Char;
  }
}

VOID PutText(CONST CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    Put(*Text);
  }
}

VOID PutInputChar(CHAR16 Char) {
  if (Char == u'\n') {
    Put(u'/');
  } else if (Char != u'\r') {
    Put(Char);
  }
}

}  // namespace

EFI_STATUS EFIAPI ProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters)) ||
      EFI_ERROR(Bs->LocateProtocol(&gEfiShellProtocolGuid, nullptr, (VOID **)&Shell))) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN ReadInput = TRUE;
  PutText(u"probe");
  for (UINTN Index = 1; Index < Parameters->Argc; Index++) {
    CONST CHAR16 *Arg = Parameters->Argv[Index];
    if (Index == 1 && Arg[0] == u'-' && Arg[1] == u'n' && Arg[2] == 0) {
      ReadInput = FALSE;
      continue;
    }
    Put(u' ');
    PutText(Arg);
  }
  UINTN Total = 0;
  while (ReadInput && Total < kInputBytes) {
    UINTN Size = kInputBytes - Total;
    if (EFI_ERROR(Shell->ReadFile(Parameters->StdIn, &Size, mInput + Total)) || Size == 0) {
      break;
    }
    Total += Size;
  }
  if (Total == 0) {
    PutText(mProbeKindNames[KindNone]);
    Put(u']');
  } else if (Total >= 2 && mInput[0] == 0xFF && mInput[1] == 0xFE) {
    PutText(mProbeKindNames[KindUcs2]);
    for (UINTN At = 2; At + 1 < Total; At += 2) {
      PutInputChar(static_cast<CHAR16>(mInput[At] | (mInput[At + 1] << 8)));
    }
    Put(u']');
  } else {
    PutText(mProbeKindNames[KindAscii]);
    for (UINTN At = 0; At < Total; At++) {
      PutInputChar(mInput[At]);
    }
    Put(u']');
  }
  PutText(u"\r\n");
  UINTN Bytes = mOutputLength * sizeof(CHAR16);
  return Shell->WriteFile(Parameters->StdOut, &Bytes, mOutput);
}
