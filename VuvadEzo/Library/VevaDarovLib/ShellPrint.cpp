// Colour print: formatted text to the running command's standard output, with the codes %N, %E,
// %H, %B and %V changing the console's attribute; HII strings printed the same way; a command's
// help line.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The codes and the attribute each sets from the starting one.
struct COLOUR_CODE {
  CHAR16 Letter;
  CONST CHAR16 *Code;
  CONST CHAR16 *Escaped;
  UINTN Foreground;  // (UINTN)-1: the starting attribute itself
};
constexpr COLOUR_CODE kColourCodes[] = {
    {u'N', u"%N", u"%%N", (UINTN)-1}, {u'E', u"%E", u"%%E", 0x0E}, {u'H', u"%H", u"%%H", 0x0F},
    {u'B', u"%B", u"%%B", 0x01},      {u'V', u"%V", u"%%V", 0x02},
};

CONST COLOUR_CODE *FindCode(CHAR16 Letter) {
  for (CONST COLOUR_CODE &Code : kColourCodes) {
    if (Code.Letter == Letter) {
      return &Code;
    }
  }
  return NULL;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() { return (gST != NULL) ? gST->ConOut : NULL; }

}  // namespace

EFI_STATUS EFIAPI ShellStdOutWrite(CONST CHAR16 *String) {
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellStdOutWriteText(String, StrLen(String));
}

EFI_STATUS EFIAPI ShellStdOutWriteText(CONST CHAR16 *Text, UINTN Length) {
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellProtocol == NULL || gShellParametersProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINTN Size = Length * sizeof(CHAR16);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return gShellProtocol->WriteFile(gShellParametersProtocol->StdOut, &Size, const_cast<CHAR16 *>(Text));
}

EFI_STATUS EFIAPI ShellPrintWorker(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN BufferSize = FixedPcdGet16(PcdShellPrintBufferSize);
  CHAR16 *First = (CHAR16 *)AllocatePoolBuffer(BufferSize);  // each step writes what it uses
  CHAR16 *Second = (CHAR16 *)AllocatePoolBuffer(BufferSize);
  if (First == NULL || Second == NULL) {
    if (First != NULL) {
      FreePoolBuffer(First);
    }
    if (Second != NULL) {
      FreePoolBuffer(Second);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  UINTN Starting = (Out != NULL && Out->Mode != NULL) ? (UINTN)Out->Mode->Attribute : 0x07;

  // The codes are doubled so that the print engine passes them through as text.
  EFI_STATUS Status = EFI_SUCCESS;
  CONST CHAR16 *Source = Format;
  CHAR16 *Target = First;
  for (CONST COLOUR_CODE &Code : kColourCodes) {
    Status = ShellStrReplaceCopy(Source, Target, BufferSize, Code.Code, Code.Escaped, FALSE, FALSE);
    if (Status == EFI_INVALID_PARAMETER && Source[0] == 0) {
      Target[0] = 0;  // an empty format stays empty
      Status = EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Source = Target;
    Target = (Target == First) ? Second : First;
  }
  CHAR16 *Result = Target;
  if (!EFI_ERROR(Status)) {
    PrintToUnicodeBufferV(Result, BufferSize, Source, Marker);
    if (Col != -1 && Row != -1 && Out != NULL) {
      Status = Out->SetCursorPosition(Out, (UINTN)Col, (UINTN)Row);
    }
  }

  // Text goes to standard output; attributes and cursor moves to the console.
  CONST CHAR16 *Walk = Result;
  while (!EFI_ERROR(Status) && *Walk != 0) {
    CHAR16 *Percent = Walk[0] == u'%' ? const_cast<CHAR16 *>(Walk) : StrStr(Walk, u"%");
    if (Percent == NULL) {
      Status = ShellStdOutWrite(Walk);
      break;
    }
    CHAR16 Saved = *Percent;
    *Percent = 0;
    Status = ShellStdOutWrite(Walk);
    *Percent = Saved;
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Percent != Result && Percent[-1] == u'^') {
      // "^%": over the '^' just written, a plain '%'.
      if (Out != NULL && Out->Mode != NULL && Out->Mode->CursorColumn > 0) {
        Out->SetCursorPosition(Out, (UINTN)Out->Mode->CursorColumn - 1, (UINTN)Out->Mode->CursorRow);
      }
      Status = ShellStdOutWrite(u"%");
      Walk = Percent + 1;
      continue;
    }
    CONST COLOUR_CODE *Code = FindCode(Percent[1]);
    if (Code == NULL) {
      Status = ShellStdOutWrite(u"%");
      Walk = Percent + 1;
      continue;
    }
    if (Out != NULL) {
      UINTN Attribute = (Code->Foreground == (UINTN)-1) ? Starting : ((Starting & 0x70) + Code->Foreground);
      Out->SetAttribute(Out, Attribute);
    }
    Walk = Percent + 2;
  }

  if (Out != NULL) {
    Out->SetAttribute(Out, Starting);
  }
  FreePoolBuffer(First);
  FreePoolBuffer(Second);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintFmt(INT32 Col, INT32 Row, CONST CHAR16 *Format, ...) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = ShellPrintWorker(Col, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintHiiFmt(INT32 Col, INT32 Row, CONST CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                   EFI_HII_HANDLE HiiFormatHandle, ...) {
  CHAR16 *Format = (HiiFormatHandle != NULL) ? HiiGetString(HiiFormatHandle, HiiFormatStringId, Language) : NULL;
  if (Format == NULL) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START(Marker, HiiFormatHandle);
  EFI_STATUS Status = ShellPrintWorker(Col, Row, Format, Marker);
  VA_END(Marker);
  FreePoolBuffer(Format);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintCommandHelp(CONST CHAR16 *CommandName, CONST CHAR16 *SectionToGetHelpOn,
                                        BOOLEAN PrintCommandText) {
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Text = NULL;
  EFI_STATUS Status = gShellProtocol->GetHelpText(CommandName, SectionToGetHelpOn, &Text);
  if (EFI_ERROR(Status)) {
    if (Text != NULL) {
      FreePoolBuffer(Text);
    }
    return Status;
  }
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = StrLen(Text);
  while (Length > 0 && (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n' || Text[Length - 1] == u' ')) {
    Text[--Length] = 0;
  }
  if (Length == 0) {
    FreePoolBuffer(Text);
    return EFI_NOT_FOUND;
  }
  if (PrintCommandText) {
    Status = ShellPrintFmt(-1, -1, u"%H%-14s%N- %s\r\n", CommandName, Text);
  } else {
    Status = ShellPrintFmt(-1, -1, u"%N%s\r\n", Text);
  }
  FreePoolBuffer(Text);
  return Status;
}
