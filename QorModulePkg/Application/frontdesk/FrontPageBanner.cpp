// The front page's banner texts from the SMBIOS records: the product name (type 1), the first
// populated processor's version and speed (type 4), the firmware version (type 0) and the memory
// size of every mapped range (type 19). A field is read only when the record's formatted length
// holds it, and a string set is read at most 64 KiB far.
#include "FrontPage.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

constexpr UINTN kStringSetLimit = 0x10000;

// Record's byte field at Offset of Width bytes, when its formatted length holds it.
BOOLEAN ReadField(CONST EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, UINTN Width, UINT64 *Value) {
  if (Offset + Width > Record->Length) {
    return FALSE;
  }
  UINT64 Result = 0;
  CopyMem(&Result, (CONST UINT8 *)Record + Offset, Width);
  *Value = Result;
  return TRUE;
}

// The string whose number lies at Offset of Record, when the record holds that byte.
CHAR16 *RecordStringAt(CONST EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset) {
  UINT64 Number = 0;
  if (!ReadField(Record, Offset, 1, &Number)) {
    return NULL;
  }
  CONST CHAR8 *Strings = (CONST CHAR8 *)Record + Record->Length;
  return SmbiosRecordString(Strings, Strings + kStringSetLimit, (UINT8)Number);
}

VOID Replace(CHAR16 **Slot, CHAR16 *Text) {
  if (Text == NULL) {
    return;
  }
  if (*Slot != NULL) {
    FreePoolBuffer(*Slot);
  }
  *Slot = Text;
}

}  // namespace

CHAR16 *SmbiosRecordString(CONST CHAR8 *Strings, CONST CHAR8 *End, UINT8 Number) {
  if (Number == 0) {
    return (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
  }
  CONST CHAR8 *At = Strings;
  for (UINT8 Index = 1; At < End && *At != '\0'; Index++) {
    UINTN Length = AsciiStrnLenS(At, (UINTN)(End - At));
    if (At + Length >= End) {
      break;  // a string the bound cuts off
    }
    if (Index == Number) {
      auto *Text = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
      if (Text != NULL) {
        for (UINTN Char = 0; Char < Length; Char++) {
          Text[Char] = (CHAR16)(UINT8)At[Char];
        }
      }
      return Text;
    }
    At += Length + 1;
  }
  CHAR16 *Missing = FrontPageGetString(STR_MISSING_STRING);
  return Missing != NULL ? Missing : (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
}

CHAR16 *FormatProcessorSpeed(UINT16 Value, UINT16 Exponent) {
  UINT32 Mhz = 0;
  if (Exponent >= 6) {
    Mhz = Value;
    for (UINT16 Step = 6; Step < Exponent; Step++) {
      Mhz *= 10;
    }
  }
  constexpr UINTN kSize = 16 * sizeof(CHAR16);
  auto *Text = (CHAR16 *)AllocateZeroedPool(kSize);
  if (Text != NULL) {
    PrintToUnicodeBuffer(Text, kSize, u"%u.%02u GHz", Mhz / 1000, (Mhz % 1000) / 10);
  }
  return Text;
}

CHAR16 *FormatMemorySize(UINT32 MiB) {
  constexpr UINTN kSize = 18 * sizeof(CHAR16);
  auto *Text = (CHAR16 *)AllocateZeroedPool(kSize);
  if (Text != NULL) {
    PrintToUnicodeBuffer(Text, kSize, u"%u MB RAM", MiB);
  }
  return Text;
}

VOID FrontPageBannerFromSmbios(EFI_SMBIOS_PROTOCOL *Smbios, FRONT_PAGE_BANNER_TEXTS *Texts) {
  UINT64 TotalMiB = 0;
  BOOLEAN ProcessorFound = FALSE;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = NULL;
  while (Smbios->GetNext(Smbios, &Handle, NULL, &Record, NULL) == EFI_SUCCESS && Record != NULL) {
    UINT64 Value = 0;
    switch (Record->Type) {
      case SMBIOS_TYPE_BIOS_INFORMATION:
        Replace(&Texts->FirmwareVersion, RecordStringAt(Record, 5));
        break;
      case SMBIOS_TYPE_SYSTEM_INFORMATION:
        Replace(&Texts->ProductName, RecordStringAt(Record, 5));
        break;
      case 4:
        // The first record with the socket-populated bit; the status byte comes last of the
        // fields used, so a record too short for it is passed over.
        if (ProcessorFound || !ReadField(Record, 0x18, 1, &Value) || (Value & 0x40) == 0) {
          break;
        }
        ProcessorFound = TRUE;
        Replace(&Texts->ProcessorName, RecordStringAt(Record, 0x10));
        if (ReadField(Record, 0x16, 2, &Value)) {
          Replace(&Texts->ProcessorSpeed, FormatProcessorSpeed((UINT16)Value, 6));
        }
        break;
      case 19: {
        UINT64 Start = 0;
        UINT64 End = 0;
        if (!ReadField(Record, 4, 4, &Start) || !ReadField(Record, 8, 4, &End)) {
          break;
        }
        if (Start == 0xFFFFFFFF) {
          if (!ReadField(Record, 0x0F, 8, &Start) || !ReadField(Record, 0x17, 8, &End) || End < Start) {
            break;
          }
          TotalMiB += (End - Start + 1) >> 20;
        } else if (End >= Start) {
          TotalMiB += (End - Start + 1) >> 10;
        }
        break;
      }
      default:
        break;
    }
  }
  Replace(&Texts->MemorySize, FormatMemorySize((UINT32)TotalMiB));
}

VOID FrontPageFreeBannerTexts(FRONT_PAGE_BANNER_TEXTS *Texts) {
  CHAR16 **Slots[] = {&Texts->ProductName, &Texts->ProcessorName, &Texts->ProcessorSpeed, &Texts->FirmwareVersion,
                      &Texts->MemorySize};
  for (CHAR16 **Slot : Slots) {
    if (*Slot != NULL) {
      FreePoolBuffer(*Slot);
      *Slot = NULL;
    }
  }
}
