// Self-test image of the testbed's runtime services and console, written only against the
// published tables: counts its runs in a non-volatile variable, writes a boot option, checks
// CRC-32, time and the variable size probe, draws in colour, reads a typed line, waits for Ctrl-C
// through a key notification while it stalls, reads F7 with its shift state, and shuts down
// through ResetSystem. The host test (SelfTest.sh) types the keys and checks the report it leaves
// in a variable, the exit status, and what efibootmgr makes of the boot option.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/SimpleTextInEx.h>

namespace {

EFI_GUID mSelfTestGuid = {0x5C1E7E57, 0x0B7A, 0x4E0F, {0x8D, 0x36, 0x21, 0x4A, 0x90, 0x1B, 0x6C, 0xD2}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_SYSTEM_TABLE *mSt;
volatile BOOLEAN mCtrlC;
// Everything printed, kept for the "SelfTestReport" variable: the host reads it from the variable
// dump, since a run that ends in ResetSystem leaves no other record of the screen.
CHAR16 mReport[1024];
UINTN mReportLength;

void Print(const CHAR16 *Text) {
  mSt->ConOut->OutputString(mSt->ConOut, const_cast<CHAR16 *>(Text));
  for (; *Text != 0 && mReportLength + 1 < sizeof(mReport) / sizeof(mReport[0]); Text++) {
    mReport[mReportLength++] = *Text;
  }
}

void PrintNumber(UINT32 Value) {
  CHAR16 Digits[12];
  UINTN At = 11;
  Digits[At] = 0;
  do {
    Digits[--At] = CHAR16(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(&Digits[At]);
}

void Check(BOOLEAN Good, const CHAR16 *What) {
  Print(What);
  Print(Good ? u" ok\r\n" : u" FAILED\r\n");
}

EFI_STATUS EFIAPI OnCtrlC(EFI_KEY_DATA *Key) {
  mCtrlC = TRUE;
  return EFI_SUCCESS;
}


// Boot0001: active, "Self-test option", a file path node, the end node.
UINTN BuildLoadOption(UINT8 *Buffer) {
  static const CHAR16 kDescription[] = u"Self-test option";
  static const CHAR16 kFile[] = u"\\EFI\\SELFTEST.EFI";
  UINTN At = 0;
  auto Put8 = [&](UINT8 Value) { Buffer[At++] = Value; };
  auto Put16 = [&](UINT16 Value) {
    Put8(UINT8(Value));
    Put8(UINT8(Value >> 8));
  };
  UINT16 NodeLength = UINT16(4 + sizeof(kFile));
  Put16(LOAD_OPTION_ACTIVE);
  Put16(0);
  Put16(UINT16(NodeLength + 4));
  for (CHAR16 C : kDescription) Put16(C);
  Put8(MEDIA_DEVICE_PATH);
  Put8(4);
  Put16(NodeLength);
  for (CHAR16 C : kFile) Put16(C);
  Put8(END_DEVICE_PATH_TYPE);
  Put8(END_ENTIRE_DEVICE_PATH_SUBTYPE);
  Put16(4);
  return At;
}

struct KeyRegistration {
  EFI_KEY_DATA Key;
  EFI_KEY_NOTIFY_FUNCTION Function;
};

}  // namespace

// The key notification this test registers: Ctrl-C as a terminal sends it. A global record with
// a function pointer, as a real driver keeps it (it also gives the image a base relocation).
KeyRegistration gSelfTestCtrlC = {{{SCAN_NULL, 3}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}}, OnCtrlC};

EFI_STATUS EFIAPI RuntimeConsoleSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  Print(u"runtime and console self-test\r\n");

  // Runs, counted across machines over one state file.
  UINT32 Runs = 0;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Rt->GetVariable(const_cast<CHAR16 *>(u"SelfTestRuns"), &mSelfTestGuid, &Attributes, &Size, &Runs);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Check(Size == sizeof(Runs) && Attributes == kNvBsRt, u"size probe");
    Status = Rt->GetVariable(const_cast<CHAR16 *>(u"SelfTestRuns"), &mSelfTestGuid, nullptr, &Size, &Runs);
  }
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  Runs++;
  Status = Rt->SetVariable(const_cast<CHAR16 *>(u"SelfTestRuns"), &mSelfTestGuid, kNvBsRt, sizeof(Runs), &Runs);
  Print(u"run ");
  PrintNumber(Runs);
  Print(u"\r\n");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Option[128];
  UINTN OptionSize = BuildLoadOption(Option);
  Check(!EFI_ERROR(Rt->SetVariable(const_cast<CHAR16 *>(u"Boot0001"), &gEfiGlobalVariableGuid, kNvBsRt, OptionSize, Option)),
        u"boot option");

  char Digits[] = "123456789";
  UINT32 Crc = 0;
  Check(Bs->CalculateCrc32(Digits, 9, &Crc) == EFI_SUCCESS && Crc == 0xCBF43926u, u"crc");

  EFI_TIME Time;
  Status = Rt->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Print(u"year ");
  PrintNumber(Time.Year);
  Print(u"\r\n");
  Time.Year = 2031;
  EFI_TIME Bad = Time;
  Bad.Month = 2;
  Bad.Day = 29;
  Check(Rt->SetTime(&Bad) == EFI_INVALID_PARAMETER && Rt->SetTime(&Time) == EFI_SUCCESS &&
            Rt->GetTime(&Time, nullptr) == EFI_SUCCESS && Time.Year == 2031,
        u"time");

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Print(u"\u2554\u2550\u2550\u2557 colour\r\n");
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = nullptr;
  Status = Bs->HandleProtocol(SystemTable->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InEx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Notify = nullptr;
  Status = InEx->RegisterKeyNotify(InEx, &gSelfTestCtrlC.Key, gSelfTestCtrlC.Function, &Notify);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // A line, up to Enter.
  CHAR16 Line[40];
  UINTN Length = 0;
  for (;;) {
    UINTN Index;
    Bs->WaitForEvent(1, &SystemTable->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    if (SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key) != EFI_SUCCESS) {
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
    if (Length + 1 < sizeof(Line) / sizeof(Line[0])) {
      Line[Length++] = Key.UnicodeChar;
    }
  }
  Line[Length] = 0;
  Print(u"typed: ");
  Print(Line);
  Print(u"\r\n");

  // A long command: it only stalls; Ctrl-C reaches it through the notification.
  for (UINTN Step = 0; Step < 5000 && !mCtrlC; Step++) {
    Bs->Stall(1000);
  }
  Check(mCtrlC, u"ctrl-c");
  InEx->UnregisterKeyNotify(InEx, Notify);

  // F7 with its state (the Ctrl-C key itself is still queued before it).
  EFI_KEY_DATA Key = {};
  for (UINTN Tries = 0; Tries < 100; Tries++) {
    UINTN Index;
    Bs->WaitForEvent(1, &InEx->WaitForKeyEx, &Index);
    if (InEx->ReadKeyStrokeEx(InEx, &Key) == EFI_SUCCESS && Key.Key.ScanCode == SCAN_F7) {
      break;
    }
  }
  Check(Key.Key.ScanCode == SCAN_F7 && (Key.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0, u"F7");

  Rt->SetVariable(const_cast<CHAR16 *>(u"SelfTestReport"), &mSelfTestGuid, kNvBsRt, mReportLength * sizeof(CHAR16),
                  mReport);
  Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_ABORTED;  // ResetSystem does not return on this machine
}
