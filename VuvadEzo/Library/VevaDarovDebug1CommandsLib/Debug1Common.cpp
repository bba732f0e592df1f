// The frame every Debug-1 handler starts with: binding, then the command libraries' shared parse.
#include "Debug1Commands.h"

CONST SHELL_PARAM_CHECK gDebug1SfoParamList[] = {{u"-sfo", ParamFlag}, {NULL, ParamFlag}};
CONST SHELL_PARAM_CHECK gDebug1EmptyParamList[] = {{NULL, ParamFlag}};

BOOLEAN Debug1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN SkipBinding,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus) {
  *Package = NULL;
  *ShellStatus = SHELL_SUCCESS;
  if (!SkipBinding) {
    EFI_STATUS Bound = ShellLibInitialize();
    ASSERT_EFI_ERROR(Bound);
    Bound = ShellCommandLibInit();
    ASSERT_EFI_ERROR(Bound);
  }
  return ShellCommandParseArguments(Table, Name, FALSE, gDebug1HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS, Package,
                                    ShellStatus);
}

UINTN Debug1ArgumentCount(CONST LIST_LINK *Package) {
  UINTN Count = ShellParamCount(Package);
  return Count != 0 ? Count - 1 : 0;
}

#if !QOR_RELEASE_OLDER

BOOLEAN Debug1ParseGuid(CONST CHAR16 *Text, EFI_GUID *Guid) {
  return StrLen(Text) == 36 && !EFI_ERROR(StrParseGuid(Text, Guid));
}

#else

namespace {

CHAR16 Debug1CharToUpper(CHAR16 Char) { return Char >= L'a' && Char <= L'z' ? (CHAR16)(Char - (L'a' - L'A')) : Char; }

// '0'-'9' give 0-9; any other character is upper-cased and 55 taken from it, without a test.
UINT8 Debug1HexCharValue(CHAR16 Char) {
  return Char >= L'0' && Char <= L'9' ? (UINT8)(Char - L'0') : (UINT8)(Debug1CharToUpper(Char) - 55);
}

}  // namespace

// The older conversion: exactly 36 characters; the first three groups, each up to the next '-',
// as hexadecimal numbers; the last eight bytes from the digit pairs at their fixed places.
EFI_STATUS Debug1TextToGuid(CONST CHAR16 *Text, EFI_GUID *Guid) {
  if (StrLen(Text) != 36) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Group[37];
  UINT64 Values[3] = {};
  CONST CHAR16 *At = Text;
  for (UINTN Index = 0; Index < 3; Index++) {
    UINTN Length = 0;
    while (At[Length] != L'\0' && At[Length] != L'-') {
      Length++;
    }
    CopyMem(Group, At, Length * sizeof(CHAR16));
    Group[Length] = L'\0';
    if (EFI_ERROR(ShellTextToU64(Group, &Values[Index], TRUE, FALSE))) {
      return EFI_INVALID_PARAMETER;
    }
    At += Length + (At[Length] == L'-' ? 1 : 0);
  }
  Guid->Data1 = (UINT32)Values[0];
  Guid->Data2 = (UINT16)Values[1];
  Guid->Data3 = (UINT16)Values[2];
  constexpr UINTN kPairs[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] =
        (UINT8)((Debug1HexCharValue(Text[kPairs[Index]]) << 4) | Debug1HexCharValue(Text[kPairs[Index] + 1]));
  }
  return EFI_SUCCESS;
}

BOOLEAN Debug1ParseGuid(CONST CHAR16 *Text, EFI_GUID *Guid) { return !EFI_ERROR(Debug1TextToGuid(Text, Guid)); }

#endif
