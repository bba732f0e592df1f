// Test image for the shell protocol's names, help and Execute, started by the real shell. It
// writes one line through the system table's console output, by its first argument:
//   -help CMD [SECTIONS]  "help=<status> [<text>]" from GetHelpText (line ends shown as '/');
//   -guid NAME            "guid=<status> <Data1> name=<status> <name>": GetGuidFromName, then
//                         GetGuidName of the GUID found;
//   -reg NAME             registers NAME for the probe's own GUID, then "reg=<status>
//                         from=<status> same=<0|1> name=<status> <name>" as -guid does;
//   -null                 "null=<status>,<status>,<status>,<status>": the four calls above with a
//                         missing argument each;
//   -show VAR...          "show VAR=<value>..." from GetEnv ("(none)" for a missing one);
//   -env LINE NAME=VALUE... runs LINE through Execute with the given environment, then
//                         "execute=<status> exec=<status> after VAR=<value>..." for each NAME;
//   -setopt TEXT          writes TEXT (empty: deletes it) as the volatile "ShellOpt" variable
//                         that the next shell started reads its options from: "setopt=<status>".
// Statuses are hexadecimal. Uses only the system table and the two shell protocols.
#include <Uefi.h>

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// An absolute address in the data (external, so it is kept), so that the image carries the
// relocation section every image must have.
CONST CHAR16 *mProtocolProbeNone = u"(none)";

namespace {

// The GUID the probe names with -reg (made up for this probe).
constexpr EFI_GUID kProbeGuid = {0x5d0c2a71, 0x93e4, 0x4b8f, {0xa6, 0x1d, 0x0e, 0x7c, 0x42, 0x95, 0xb3, 0x18}};

// The vendor GUID of the shell's environment variables and of "ShellOpt".
constexpr EFI_GUID kShellEnvVarGuid = {0x158def5a, 0xf656, 0x419c, {0xb0, 0x27, 0x7a, 0x31, 0x92, 0xc0, 0x79, 0xd2}};

constexpr UINTN kOutputChars = 8192;
constexpr UINTN kMaxEnvironment = 8;
constexpr UINTN kNameChars = 64;

CHAR16 mOutput[kOutputChars];
UINTN mOutputLength;
CHAR16 mNames[kMaxEnvironment][kNameChars];

VOID Put(CHAR16 Char) {
  if (mOutputLength + 1 < kOutputChars) {
    mOutput[mOutputLength++] = Char;
    mOutput[mOutputLength] = 0;
  }
}

VOID PutText(CONST CHAR16 *Text) {
  for (; Text != nullptr && *Text != 0; Text++) {
    if (*Text == u'\n') {
      Put(u'/');
    } else if (*Text != u'\r') {
      Put(*Text);
    }
  }
}

VOID PutHex(UINT64 Value) {
  CHAR16 Digits[17];
  UINTN Count = 0;
  do {
    Digits[Count++] = u"0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (Count != 0) {
    Put(Digits[--Count]);
  }
}

BOOLEAN Same(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return *Left == *Right;
}

BOOLEAN SameGuid(CONST EFI_GUID &Left, CONST EFI_GUID &Right) {
  CONST UINT8 *L = reinterpret_cast<CONST UINT8 *>(&Left);
  CONST UINT8 *R = reinterpret_cast<CONST UINT8 *>(&Right);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (L[Index] != R[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// " name=<status> <name>" for Guid.
VOID PutGuidName(EFI_SHELL_PROTOCOL *Shell, CONST EFI_GUID &Guid) {
  CONST CHAR16 *Name = nullptr;
  EFI_STATUS Status = Shell->GetGuidName(&Guid, &Name);
  PutText(u" name=");
  PutHex(Status);
  Put(u' ');
  PutText(EFI_ERROR(Status) ? mProtocolProbeNone : Name);
}

VOID PutVariables(EFI_SHELL_PROTOCOL *Shell, CONST CHAR16 *CONST *Names, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR16 *Value = Shell->GetEnv(Names[Index]);
    Put(u' ');
    PutText(Names[Index]);
    Put(u'=');
    PutText(Value != nullptr ? Value : mProtocolProbeNone);
  }
}

VOID Help(EFI_BOOT_SERVICES *Bs, EFI_SHELL_PROTOCOL *Shell, CHAR16 **Argv, UINTN Argc) {
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = Shell->GetHelpText(Argv[2], Argc > 3 ? Argv[3] : nullptr, &Text);
  PutText(u"help=");
  PutHex(Status);
  PutText(u" [");
  PutText(Text);
  Put(u']');
  if (Text != nullptr) {
    Bs->FreePool(Text);
  }
}

VOID Guid(EFI_SHELL_PROTOCOL *Shell, CONST CHAR16 *Name) {
  EFI_GUID Found = {};
  EFI_STATUS Status = Shell->GetGuidFromName(Name, &Found);
  PutText(u"guid=");
  PutHex(Status);
  Put(u' ');
  PutHex(Found.Data1);
  if (!EFI_ERROR(Status)) {
    PutGuidName(Shell, Found);
  }
}

VOID Register(EFI_SHELL_PROTOCOL *Shell, CONST CHAR16 *Name) {
  PutText(u"reg=");
  PutHex(Shell->RegisterGuidName(&kProbeGuid, Name));
  EFI_GUID Found = {};
  PutText(u" from=");
  PutHex(Shell->GetGuidFromName(Name, &Found));
  PutText(SameGuid(Found, kProbeGuid) ? u" same=1" : u" same=0");
  PutGuidName(Shell, kProbeGuid);
}

VOID Missing(EFI_SHELL_PROTOCOL *Shell) {
  CONST CHAR16 *Name = nullptr;
  EFI_GUID Found = {};
  PutText(u"null=");
  PutHex(Shell->GetGuidName(nullptr, &Name));
  Put(u',');
  PutHex(Shell->GetGuidName(&kProbeGuid, nullptr));
  Put(u',');
  PutHex(Shell->GetGuidFromName(nullptr, &Found));
  Put(u',');
  PutHex(Shell->GetGuidFromName(u"x", nullptr));
}

// -env LINE NAME=VALUE...: the environment array holds the arguments as given, its names are
// read back after the run.
VOID Environment(EFI_HANDLE ImageHandle, EFI_SHELL_PROTOCOL *Shell, CHAR16 **Argv, UINTN Argc) {
  CHAR16 *Array[kMaxEnvironment + 1] = {};
  CONST CHAR16 *Names[kMaxEnvironment] = {};
  UINTN Count = 0;
  for (UINTN Index = 3; Index < Argc && Count < kMaxEnvironment; Index++, Count++) {
    Array[Count] = Argv[Index];
    UINTN Length = 0;
    while (Argv[Index][Length] != 0 && Argv[Index][Length] != u'=' && Length + 1 < kNameChars) {
      mNames[Count][Length] = Argv[Index][Length];
      Length++;
    }
    mNames[Count][Length] = 0;
    Names[Count] = mNames[Count];
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HANDLE Parent = ImageHandle;
  EFI_STATUS Result = Shell->Execute(&Parent, Argv[2], Count != 0 ? Array : nullptr, &Status);
  PutText(u"execute=");
  PutHex(Result);
  PutText(u" exec=");
  PutHex(Status);
  PutText(u" after");
  PutVariables(Shell, Names, Count);
}

VOID SetShellOpt(EFI_RUNTIME_SERVICES *Rt, CONST CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  EFI_GUID Guid = kShellEnvVarGuid;
  EFI_STATUS Status = Rt->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                      Length == 0 ? 0 : (Length + 1) * sizeof(CHAR16), const_cast<CHAR16 *>(Text));
  PutText(u"setopt=");
  PutHex(Status);
}

}  // namespace

EFI_STATUS EFIAPI ProtocolProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters)) ||
      EFI_ERROR(Bs->LocateProtocol(&gEfiShellProtocolGuid, nullptr, (VOID **)&Shell)) || Parameters->Argc < 2) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **Argv = Parameters->Argv;
  UINTN Argc = Parameters->Argc;
  PutText(u"protprobe ");
  if (Same(Argv[1], u"-help") && Argc > 2) {
    Help(Bs, Shell, Argv, Argc);
  } else if (Same(Argv[1], u"-guid") && Argc > 2) {
    Guid(Shell, Argv[2]);
  } else if (Same(Argv[1], u"-reg") && Argc > 2) {
    Register(Shell, Argv[2]);
  } else if (Same(Argv[1], u"-null")) {
    Missing(Shell);
  } else if (Same(Argv[1], u"-show")) {
    PutText(u"show");
    PutVariables(Shell, Argv + 2, Argc - 2);
  } else if (Same(Argv[1], u"-env") && Argc > 2) {
    Environment(ImageHandle, Shell, Argv, Argc);
  } else if (Same(Argv[1], u"-setopt") && Argc > 2) {
    SetShellOpt(SystemTable->RuntimeServices, Argv[2]);
  } else {
    PutText(u"usage");
  }
  Put(u'\r');
  Put(u'\n');
  SystemTable->ConOut->OutputString(SystemTable->ConOut, mOutput);
  return EFI_SUCCESS;
}
