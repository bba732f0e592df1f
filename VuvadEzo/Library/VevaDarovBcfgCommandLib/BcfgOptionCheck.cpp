// Checks of what bcfg reads from outside: the contents of Boot#### and Driver#### variables and
// the text after "-opt". Neither reads beyond what it is given.
#include "Bcfg.h"

#include <InternalBm.h>

namespace {

constexpr UINTN kHeaderSize = sizeof(UINT32) + sizeof(UINT16);

// Reads the number at *Walker (up to a blank), which must not exceed Max. With NeedNext another
// word must follow, and *Walker moves to it; otherwise *Walker moves to the next word or to the
// end of the text.
BOOLEAN ReadNumber(CONST CHAR16 **Walker, UINT64 Max, BOOLEAN NeedNext, UINT64 *Value) {
  if (!ShellIsNumber(*Walker, FALSE, TRUE) || EFI_ERROR(ShellTextToU64(*Walker, Value, FALSE, TRUE)) ||
      *Value > Max) {
    return FALSE;
  }
  CONST CHAR16 *Blank = StrStr(*Walker, u" ");
  if (Blank == NULL) {
    if (NeedNext) {
      return FALSE;
    }
    *Walker += StrLen(*Walker);
    return TRUE;
  }
  while (*Blank == u' ') {
    Blank++;
  }
  if (NeedNext && *Blank == 0) {
    return FALSE;
  }
  *Walker = Blank;
  return TRUE;
}

}  // namespace

BOOLEAN BcfgCheckOptionLayout(CONST UINT8 *Option, UINTN Size, BOOLEAN AllowEmptyPath, BCFG_OPTION_LAYOUT *Layout) {
  ZeroMem(Layout, sizeof(*Layout));
  if (Option == NULL || Size < kHeaderSize + sizeof(CHAR16)) {
    return FALSE;
  }
  UINTN DescriptionSize = BmBoundedStrSize(reinterpret_cast<CONST CHAR16 *>(Option + kHeaderSize), Size - kHeaderSize);
  UINTN PathListLength = (UINTN)Option[4] | (UINTN)Option[5] << 8;
  if (DescriptionSize == 0 || PathListLength > Size - kHeaderSize - DescriptionSize) {
    return FALSE;
  }
  if (PathListLength == 0) {
    if (!AllowEmptyPath) {
      return FALSE;
    }
  } else if (BmIsValidFilePathList(
                 reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Option + kHeaderSize + DescriptionSize),
                 PathListLength) == 0) {
    return FALSE;
  }
  Layout->DescriptionSize = DescriptionSize;
  Layout->PathListLength = PathListLength;
  Layout->FixedSize = kHeaderSize + DescriptionSize + PathListLength;
  return TRUE;
}

VOID BcfgParseOptText(CONST CHAR16 *Text, UINTN OrderCount, BCFG_OPT_TEXT *Parsed) {
  ZeroMem(Parsed, sizeof(*Parsed));
  Parsed->Error = BcfgOptTextBadIndex;
  CONST CHAR16 *Walker = Text;
  while (*Walker == u' ') {
    Walker++;
  }
  UINT64 Value = 0;
  // The position needs another word after it.
  if (!ReadNumber(&Walker, MAX_UINT16, TRUE, &Value) || Value >= OrderCount) {
    return;
  }
  Parsed->Position = (UINT16)Value;
  Parsed->Error = BcfgOptTextOk;

  if (*Walker == u'"') {
    // Data: the closing quote must end the whole text.
    Parsed->Kind = BcfgOptTextData;
    CONST CHAR16 *Close = StrStr(Walker + 1, u"\"");
    if (Close == NULL || Close[1] != 0) {
      Parsed->Error = BcfgOptTextBadWord;
      Parsed->ErrorText = Walker;
      return;
    }
    Parsed->Word = Walker + 1;
    Parsed->WordLength = (UINTN)(Close - (Walker + 1));
    return;
  }
  if (StrStr(Walker, u" ") == NULL) {
    Parsed->Kind = BcfgOptTextFile;
    Parsed->Word = Walker;
    return;
  }

  Parsed->Kind = BcfgOptTextHotKey;
  CONST CHAR16 *Word = Walker;
  if (!ReadNumber(&Walker, MAX_UINT32, TRUE, &Value)) {
    Parsed->Error = BcfgOptTextBadWord;
    Parsed->ErrorText = Word;
    return;
  }
  Parsed->KeyData = (UINT32)Value;
  Parsed->KeyCount = Parsed->KeyData >> 30;
  for (UINTN Index = 0; Index < Parsed->KeyCount; Index++) {
    Word = Walker;
    if (!ReadNumber(&Walker, MAX_UINT16, TRUE, &Value)) {
      Parsed->Error = BcfgOptTextBadWord;
      Parsed->ErrorText = Word;
      return;
    }
    Parsed->Keys[Index].ScanCode = (UINT16)Value;
    Word = Walker;
    if (!ReadNumber(&Walker, MAX_UINT16, FALSE, &Value)) {
      Parsed->Error = BcfgOptTextBadWord;
      Parsed->ErrorText = Word;
      return;
    }
    Parsed->Keys[Index].UnicodeChar = (CHAR16)Value;
  }
}
