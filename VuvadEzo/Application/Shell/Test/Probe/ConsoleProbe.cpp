// Test image for the redirection tests: a program that knows nothing of the shell. It checks the
// system table's header CRC, reads keys from the system table's console input until none is
// ready, and writes one line through the system table's console output:
// "conprobe crc=ok keys=[...]" (crc=bad when the CRC does not match the header). With the
// arguments "-x LINE" it first runs LINE through the shell protocol's Execute and adds
// " execute=<its status> exec=<the command's status>" (hexadecimal). The line ends with
// " argv0=" and the first argument of its parameters protocol (the shell path of the image).
#include <Uefi.h>

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// An absolute address in the data (external, so it is kept), so that the image carries the
// relocation section every image must have.
CONST CHAR16 *mConsoleProbePrefix = u"conprobe crc=";

namespace {

constexpr UINTN kOutputChars = 512;
CHAR16 mOutput[kOutputChars];
UINTN mOutputLength;

VOID Put(CHAR16 Char) {
  if (mOutputLength + 1 < kOutputChars) {
    mOutput[mOutputLength++] = Char;
    mOutput[mOutputLength] = 0;
  }
}

VOID PutText(CONST CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    Put(*Text);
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

// "-x LINE": LINE through Execute.
VOID RunExecute(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters)) ||
      Parameters->Argc < 3 || Parameters->Argv[1][0] != u'-' || Parameters->Argv[1][1] != u'x' ||
      EFI_ERROR(Bs->LocateProtocol(&gEfiShellProtocolGuid, nullptr, (VOID **)&Shell))) {
    return;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HANDLE Parent = ImageHandle;
  EFI_STATUS Result = Shell->Execute(&Parent, Parameters->Argv[2], nullptr, &Status);
  PutText(u" execute=");
  PutHex(Result);
  PutText(u" exec=");
  PutHex(Status);
}

BOOLEAN CrcMatches(EFI_SYSTEM_TABLE *SystemTable) {
  UINT32 Saved = SystemTable->Hdr.CRC32;
  UINT32 Crc = 0;
  SystemTable->Hdr.CRC32 = 0;
  SystemTable->BootServices->CalculateCrc32(SystemTable, SystemTable->Hdr.HeaderSize, &Crc);
  SystemTable->Hdr.CRC32 = Saved;
  return Crc == Saved;
}

}  // namespace

EFI_STATUS EFIAPI ConsoleProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PutText(mConsoleProbePrefix);
  PutText(CrcMatches(SystemTable) ? u"ok" : u"bad");
  PutText(u" keys=[");
  for (UINTN Count = 0; Count < 256 && SystemTable->ConIn != nullptr; Count++) {
    EFI_INPUT_KEY Key = {};
    if (SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key) != EFI_SUCCESS) {
      break;
    }
    if (Key.UnicodeChar == u'\n') {
      Put(u'/');
    } else if (Key.UnicodeChar >= 0x20) {
      Put(Key.UnicodeChar);
    }
  }
  Put(u']');
  RunExecute(ImageHandle, SystemTable);
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (!EFI_ERROR(SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                                           (VOID **)&Parameters)) &&
      Parameters->Argc != 0) {
    PutText(u" argv0=");
    PutText(Parameters->Argv[0]);
  }
  PutText(u"\r\n");
  SystemTable->ConOut->OutputString(SystemTable->ConOut, mOutput);
  return EFI_SUCCESS;
}
