// Test driver pcdset (machine line `driver = pcdset NAME=VALUE ...`): before the main image it sets
// the configuration values its load options name, among the video and setup resolutions, the
// test-key flag and the boot time-out, and logs each store on the debug port. A name it does not
// know or a value that is no number (decimal, or hexadecimal after "0x") is logged and skipped.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/LoadedImage.h>

namespace {

enum class Width { Bool, U16, U32 };

struct Setting {
  const CHAR16 *Name;
  UINTN Token;
  Width Size;
};

constexpr Setting kSettings[] = {
    {u"PcdVideoHorizontalResolution", PcdToken(PcdVideoHorizontalResolution), Width::U32},
    {u"PcdVideoVerticalResolution", PcdToken(PcdVideoVerticalResolution), Width::U32},
    {u"PcdSetupVideoHorizontalResolution", PcdToken(PcdSetupVideoHorizontalResolution), Width::U32},
    {u"PcdSetupVideoVerticalResolution", PcdToken(PcdSetupVideoVerticalResolution), Width::U32},
    {u"PcdTestKeyUsed", PcdToken(PcdTestKeyUsed), Width::Bool},
    {u"PcdBootTimeout", PcdToken(PcdBootTimeout), Width::U16},
};

bool SameText(const CHAR16 *Text, UINTN Length, const CHAR16 *Name) {
  UINTN Index = 0;
  for (; Index < Length && Name[Index] != 0; Index++) {
    if (Text[Index] != Name[Index]) {
      return false;
    }
  }
  return Index == Length && Name[Index] == 0;
}

// Decimal or 0x-hexadecimal digits, the whole span; false for anything else or above 32 bits.
bool ParseValue(const CHAR16 *Text, UINTN Length, UINT32 *Value) {
  UINT64 Result = 0;
  UINTN Base = 10, Index = 0;
  if (Length > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Base = 16;
    Index = 2;
  }
  if (Index == Length) {
    return false;
  }
  for (; Index < Length; Index++) {
    CHAR16 C = Text[Index];
    UINT64 Digit = (C >= u'0' && C <= u'9')                ? UINT64(C - u'0')
                   : (Base == 16 && C >= u'a' && C <= u'f') ? UINT64(C - u'a' + 10)
                   : (Base == 16 && C >= u'A' && C <= u'F') ? UINT64(C - u'A' + 10)
                                                              : 16;
    if (Digit >= Base || (Result = Result * Base + Digit) > 0xFFFFFFFFull) {
      return false;
    }
  }
  *Value = UINT32(Result);
  return true;
}

void Apply(const CHAR16 *Word, UINTN Length) {
  UINTN Equals = 0;
  while (Equals < Length && Word[Equals] != u'=') {
    Equals++;
  }
  UINT32 Value = 0;
  for (const Setting &S : kSettings) {
    if (Equals == Length || !SameText(Word, Equals, S.Name)) {
      continue;
    }
    if (!ParseValue(Word + Equals + 1, Length - Equals - 1, &Value) ||
        (S.Size == Width::U16 && Value > 0xFFFF) || (S.Size == Width::Bool && Value > 1)) {
      break;
    }
    RETURN_STATUS Status = S.Size == Width::U32   ? LibPcdSet32(S.Token, Value)
                           : S.Size == Width::U16 ? LibPcdSet16(S.Token, UINT16(Value))
                                                  : LibPcdSetBool(S.Token, Value != 0 ? TRUE : FALSE);
    DebugMessage(DEBUG_INFO, "pcdset: %s = %u (%r)\n", S.Name, Value, Status);
    return;
  }
  CHAR16 Shown[64];
  UINTN Kept = Length < 63 ? Length : 63;
  for (UINTN Index = 0; Index < Kept; Index++) {
    Shown[Index] = Word[Index];
  }
  Shown[Kept] = 0;
  DebugMessage(DEBUG_INFO, "pcdset: skipped %s\n", Shown);
}

}  // namespace

EFI_STATUS EFIAPI PcdSetImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                          reinterpret_cast<VOID **>(&Loaded)))) {
    return EFI_LOAD_ERROR;
  }
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  const UINTN Count = Options != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
  // The first word is the image's own name.
  bool First = true;
  for (UINTN Index = 0; Index < Count && Options[Index] != 0;) {
    if (Options[Index] == u' ' || Options[Index] == u'\t') {
      Index++;
      continue;
    }
    UINTN End = Index;
    while (End < Count && Options[End] != 0 && Options[End] != u' ' && Options[End] != u'\t') {
      End++;
    }
    if (!First) {
      Apply(Options + Index, End - Index);
    }
    First = false;
    Index = End;
  }
  return EFI_SUCCESS;
}
