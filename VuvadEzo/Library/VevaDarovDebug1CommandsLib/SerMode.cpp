// sermode: shows the settings of the serial ports, or sets baud rate, parity, data bits and stop
// bits of one of them.
#include "Debug1Commands.h"

#include <Library/HandleParsingLib.h>
#include <Protocol/SerialIo.h>

namespace {

// A letter's position in this string is the enum value, and the table serves both directions:
// ParityLetter indexes it, and ReadSettings subtracts its address from the place of a match.
// Reordering the letters would change both what is shown and what is sent to the port.
constexpr CHAR16 kParityLetters[] = u"DNEOMS";  // by EFI_PARITY_TYPE

// The bound 6 is the number of letters in the table. A port that reports a larger value is shown
// as U, which is not in the table and so cannot be typed back as a parity.
CHAR16 ParityLetter(UINT32 Parity) { return Parity < 6 ? kParityLetters[Parity] : u'U'; }

CONST CHAR16 *StopBitsText(UINT32 StopBits) {
  switch (StopBits) {
    case DefaultStopBits: return u"Default";
    case OneStopBit: return u"1";
    case OneFiveStopBits: return u"1.5";
    case TwoStopBits: return u"2";
    default: return u"Unknown";
  }
}

// Every port, or only the one HandleNumber names (when HasHandle).
SHELL_STATUS SermodeShowSettings(BOOLEAN HasHandle, UINTN HandleNumber) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, NULL, &Count, &Handles))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_NO_PORT, gDebug1HiiHandle, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  // With a handle given, the result starts as not found and turns to success only once that port
  // has been printed. Without one, the listing counts as successful from the start.
  SHELL_STATUS ShellStatus = HasHandle ? SHELL_NOT_FOUND : SHELL_SUCCESS;
  BOOLEAN Shown = FALSE;
  EFI_HANDLE Wanted = HasHandle ? IndexToHandle(HandleNumber) : NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (HasHandle && Handles[Index] != Wanted) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
    // A port that does not give up its protocol ends the whole listing, so ports after it are not
    // shown. This return bypasses the free below the loop, hence the separate free here.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&Serial)))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_NO_PORT, gDebug1HiiHandle, u"sermode");
      FreePoolBuffer(Handles);
      return SHELL_NOT_FOUND;
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_DISPLAY, gDebug1HiiHandle, (UINT32)HandleToIndex(Handles[Index]),
                     Handles[Index], Serial->Mode->BaudRate, ParityLetter(Serial->Mode->Parity),
                     Serial->Mode->DataBits, StopBitsText(Serial->Mode->StopBits));
    Shown = TRUE;
    if (HasHandle) {
      ShellStatus = SHELL_SUCCESS;
      break;
    }
  }
  FreePoolBuffer(Handles);
  // The lookup succeeded, so there are serial ports, but none of them is the handle asked for.
  // ShellStatus still holds SHELL_NOT_FOUND.
  if (HasHandle && !Shown) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_NO_PORT_FOUND, gDebug1HiiHandle, u"sermode");
  }
  return ShellStatus;
}

// Takes arguments 2 to 5 as baud rate, parity, data bits and stop bits, and reports the bad one
// itself, so the caller prints nothing more. The outputs are filled along the way and count only
// when the result is TRUE. The caller must have made sure that all the arguments are present,
// because the texts are used without a NULL test.
BOOLEAN ReadSettings(CONST LIST_LINK *Package, UINT64 *BaudRate, EFI_PARITY_TYPE *Parity, UINT8 *DataBits,
                     EFI_STOP_BITS_TYPE *StopBits) {
  *BaudRate = ShellTextToUintn(ShellParamGetRaw(Package, 2));
  CONST CHAR16 *ParityText = ShellParamGetRaw(Package, 3);
  // StrStr looks for substrings, so the text must be exactly one character: EO would otherwise
  // match inside the table and pass as even parity, and an empty text would match at its start.
  CONST CHAR16 *Letter = ParityText[0] != 0 && ParityText[1] == 0 ? StrStr(kParityLetters, ParityText) : NULL;
  if (Letter == NULL) {
    // Second try, for lower case: e (0x65) becomes E (0x45), which is found at offset 2, the value
    // of EvenParity.
    CHAR16 Upper[2] = {(CHAR16)(ParityText[0] >= u'a' && ParityText[0] <= u'z' ? ParityText[0] - 0x20 : ParityText[0]),
                       0};
    Letter = ParityText[0] != 0 && ParityText[1] == 0 ? StrStr(kParityLetters, Upper) : NULL;
  }
  if (Letter == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"sermode", ParityText);
    return FALSE;
  }
  *Parity = (EFI_PARITY_TYPE)(Letter - kParityLetters);
  CONST CHAR16 *DataText = ShellParamGetRaw(Package, 4);
  UINTN Data = ShellTextToUintn(DataText);
  // Tested at full width before the cast to UINT8; 264 would otherwise be cut down to 8 and
  // accepted.
  if (Data != 4 && Data != 7 && Data != 8) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"sermode", DataText);
    return FALSE;
  }
  *DataBits = (UINT8)Data;
  CONST CHAR16 *StopText = ShellParamGetRaw(Package, 5);
  switch (ShellTextToUintn(StopText)) {
    case 0: *StopBits = DefaultStopBits; break;
    case 1: *StopBits = OneStopBit; break;
    // The text is read as a whole number, so one and a half stop bits are typed as 15.
    case 15: *StopBits = OneFiveStopBits; break;
    case 2: *StopBits = TwoStopBits; break;
    default:
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"sermode", StopText);
      return FALSE;
  }
  return TRUE;
}

}  // namespace

// The argument count picks the mode: none lists all ports, one shows that port, five change it.
// Once the command line is parsed, the branches only set ShellStatus and run on to the single
// ShellParamFree at the end.
SHELL_STATUS EFIAPI SermodeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // This command relies on the binding made when the library was constructed.
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, u"sermode", TRUE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  UINT64 HandleNumber = 0;
  // The two count checks come first, so the later branches see only 0, 1 or 5 arguments, and the
  // last one can read arguments 2 to 5 without testing for them.
  if (Count >= 2 && Count <= 4) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"sermode");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count >= 6) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"sermode");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count >= 1 && EFI_ERROR(ShellTextToU64(ShellParamGetRaw(Package, 1), &HandleNumber, TRUE, FALSE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"sermode", ShellParamGetRaw(Package, 1));
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count <= 1) {
    ShellStatus = SermodeShowSettings(Count == 1, (UINTN)HandleNumber);
  } else {
    UINT64 BaudRate = 0;
    EFI_PARITY_TYPE Parity = DefaultParity;
    UINT8 DataBits = 0;
    EFI_STOP_BITS_TYPE StopBits = DefaultStopBits;
    UINTN PortCount = 0;
    EFI_HANDLE *Handles = NULL;
    // The settings are checked before the ports are looked up, so a rejected argument never
    // reaches a device.
    if (!ReadSettings(Package, &BaudRate, &Parity, &DataBits, &StopBits)) {
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, NULL, &PortCount, &Handles))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_NO_PORT, gDebug1HiiHandle, u"sermode");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      EFI_HANDLE Wanted = IndexToHandle((UINTN)HandleNumber);
      BOOLEAN Matched = FALSE;
      for (UINTN Index = 0; Index < PortCount && !Matched; Index++) {
        EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
        // A matching handle that does not give up its protocol is skipped as well, which leaves
        // Matched FALSE and ends in the bad handle message.
        if (Handles[Index] != Wanted ||
            EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, reinterpret_cast<VOID **>(&Serial)))) {
          continue;
        }
        // Set before the attributes are tried, so a port that refuses them gets its own message
        // and not the bad handle one on top.
        Matched = TRUE;
        UINT32 Number = (UINT32)HandleToIndex(Handles[Index]);
        // SetAttributes takes the complete set of values, so the FIFO depth and timeout, for which
        // the command has no arguments, are passed back from the current mode.
        EFI_STATUS Status = Serial->SetAttributes(Serial, BaudRate, Serial->Mode->ReceiveFifoDepth,
                                                  Serial->Mode->Timeout, Parity, DataBits, StopBits);
        if (!EFI_ERROR(Status)) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_SET_OK, gDebug1HiiHandle, Number);
        } else if (Status == EFI_INVALID_PARAMETER) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_SET_UNSUPPORTED, gDebug1HiiHandle, u"sermode", Number);
          ShellStatus = SHELL_UNSUPPORTED;
        } else if (Status == EFI_DEVICE_ERROR) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_SET_DEV_ERROR, gDebug1HiiHandle, u"sermode", Number);
          ShellStatus = SHELL_ACCESS_DENIED;
        } else {
          ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_SET_FAIL, gDebug1HiiHandle, u"sermode", Number);
          ShellStatus = SHELL_ACCESS_DENIED;
        }
      }
      FreePoolBuffer(Handles);
      if (!Matched) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SERMODE_BAD_HANDLE, gDebug1HiiHandle, u"sermode", (UINT32)HandleNumber);
        ShellStatus = SHELL_INVALID_PARAMETER;
      }
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
