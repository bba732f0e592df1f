// cls: clears the screen, optionally in new colours; -sfo reports the console's attribute.
#include "Level3Commands.h"

namespace {

#if QOR_RELEASE_OLDER
// Clears the console as it stands or after a colour change; with -sfo, where that flag exists, it
// prints the current attribute and leaves the screen alone. A console attribute keeps the
// foreground in its low four bits and the background in the three bits above. ColourValue vets
// each colour word before the handler combines the numbers. With QOR_RELEASE_OLDER only a
// background is accepted and the foreground is derived from it.
constexpr SHELL_PARAM_CHECK mClsParamList[] = {{NULL, ParamFlag}};
#else
constexpr SHELL_PARAM_CHECK mClsParamList[] = {{u"-sfo", ParamFlag}, {NULL, ParamFlag}};
#endif

// A decimal colour value of at most MaxLength digits and at most MaxValue; FALSE otherwise.
BOOLEAN ColourValue(CONST CHAR16 *Text, UINTN MaxLength, UINTN MaxValue, UINTN *Value) {
  UINTN Length = StrLen(Text);
  // The length limit comes before the conversion, so the sum cannot overflow. It also refuses
  // padding: with MaxLength 1, "07" fails although 7 is in range.
  if (Length == 0 || Length > MaxLength) {
    return FALSE;
  }
  *Value = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] < u'0' || Text[Index] > u'9') {
      // *Value may already hold the leading digits here ("1x" leaves 1), so callers may use it
      // only after TRUE.
      return FALSE;
    }
    *Value = *Value * 10 + (Text[Index] - u'0');
  }
  return *Value <= MaxValue;
}

}  // namespace

SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mClsParamList, u"cls", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  // Leaves before any console call, so asking for help does not clear the screen.
  if (ShellParamGetFlag(Package, u"-?")) {
    ShellParamFree(Package);
    return SHELL_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  CONST CHAR16 *Background = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *Foreground = ShellParamGetRaw(Package, 2);
#if QOR_RELEASE_OLDER
  UINTN Value = 0;
  if (Background == NULL) {
    ConOut->ClearScreen(ConOut);
  } else if (Foreground != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"cls");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!ColourValue(Background, 1, 7, &Value)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gLevel3HiiHandle, u"cls", Background);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    // The foreground is the background's complement in four bits: 1 gives 0x10 | 0x0E = 0x1E.
    // Since the background is at most 7, the foreground is at least 8 and the two never coincide.
    ConOut->SetAttribute(ConOut, (Value << 4) | (~Value & 0x0F));
    ConOut->ClearScreen(ConOut);
  }
#else
  UINTN Attribute = static_cast<UINTN>(ConOut->Mode->Attribute);
  UINTN BackValue = 0;
  // The default is the current foreground, so giving only a background keeps the text colour.
  UINTN ForeValue = Attribute & 0x0F;
  if (ShellParamGetFlag(Package, u"-sfo")) {
    if (Background != NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"cls");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_SFO_HEADER, gLevel3HiiHandle, u"cls");
      // An attribute of 0x1F is reported as 31, with foreground 15 and background 1.
      ShellPrintHiiFmt(-1, -1, NULL, STR_CLS_OUTPUT_SFO, gLevel3HiiHandle, static_cast<INT32>(Attribute),
                       static_cast<INT32>(Attribute & 0x0F), static_cast<INT32>((Attribute >> 4) & 0x07));
    }
  } else if (Background == NULL) {
    ConOut->ClearScreen(ConOut);
  } else if (ShellParamGetRaw(Package, 3) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"cls");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!ColourValue(Background, 1, 7, &BackValue)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gLevel3HiiHandle, u"cls", Background);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Foreground != NULL && !ColourValue(Foreground, 2, 15, &ForeValue)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gLevel3HiiHandle, u"cls", Foreground);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    // Background 1 with foreground 14 gives 14 | 16 = 0x1E. The attribute must be set before the
    // clear, which fills the screen with the background then in force.
    ConOut->SetAttribute(ConOut, (ForeValue | (BackValue << 4)) & 0x7F);
    ConOut->ClearScreen(ConOut);
  }
#endif
  ShellParamFree(Package);
  return ShellStatus;
}
