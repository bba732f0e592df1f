// Preparing a kept script line for running: escapes and comments, then the script's positional
// parameters. A line that does not fit the work buffers is refused as a whole; it is never cut
// and run in part.
#include "ShellScript.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/VevaDarovLib.h>

namespace {

// "%0" to "%9".
constexpr CHAR16 kPositional[10][3] = {u"%0", u"%1", u"%2", u"%3", u"%4", u"%5", u"%6", u"%7", u"%8", u"%9"};

// Replaces every Target in Buffer by With, through Work. EFI_BAD_BUFFER_SIZE when the result
// does not fit.
EFI_STATUS ReplaceAll(CHAR16 *Buffer, CHAR16 *Work, UINTN BufferSize, CONST CHAR16 *Target, CONST CHAR16 *With) {
  if (Buffer[0] == 0 || StrStr(Buffer, Target) == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellStrReplaceCopy(Buffer, Work, BufferSize, Target, With, FALSE, FALSE);
  if (EFI_ERROR(Status)) {
    return Status == EFI_BUFFER_TOO_SMALL ? EFI_BAD_BUFFER_SIZE : Status;
  }
  CopyMem(Buffer, Work, StrSize(Work));
  return EFI_SUCCESS;
}

}  // namespace

VOID EFIAPI ShellScriptStripComment(CHAR16 *Line) {
  if (Line == NULL) {
    return;
  }
  for (CHAR16 *At = Line; *At != 0;) {
    if (At[0] == u'^' && At[1] == u':') {
      // The '^' goes; the ':' stays as text (and cannot make a label).
      CopyMem(At, At + 1, StrSize(At + 1));
      At++;
    } else if (At[0] == u'^' && At[1] == u'#') {
      At += 2;  // the '#' is text; the '^' stays for the command line's own comment rule
    } else if (At[0] == u'#') {
      *At = 0;
    } else {
      At++;
    }
  }
}

EFI_STATUS EFIAPI ShellScriptPrepareLine(CONST SCRIPT_RECORD *Script, CONST CHAR16 *Text, CHAR16 *Buffer,
                                         CHAR16 *Work, UINTN BufferSize) {
  if (Script == NULL || Text == NULL || Buffer == NULL || Work == NULL || BufferSize < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(Text);
  if ((Length + 1) * sizeof(CHAR16) > BufferSize) {
    Buffer[0] = 0;
    return EFI_BAD_BUFFER_SIZE;
  }
  ZeroMem(Buffer, BufferSize);
  CopyMem(Buffer, Text, Length * sizeof(CHAR16));
  ShellScriptStripComment(Buffer);

  EFI_STATUS Status = EFI_SUCCESS;
  // From the highest argument given (at most %9) down to %0, with no escape handling.
  if (Script->Argv != NULL && Script->Argc != 0) {
    UINTN Highest = MIN(Script->Argc - 1, static_cast<UINTN>(9));
    for (UINTN Index = Highest + 1; Index-- > 0 && !EFI_ERROR(Status);) {
      CONST CHAR16 *Value = Script->Argv[Index] != NULL ? Script->Argv[Index] : u"";
      Status = ReplaceAll(Buffer, Work, BufferSize, kPositional[Index], Value);
    }
  }
  // Parameters the script was not given are empty quoted arguments.
  for (UINTN Index = 1; Index <= 9 && !EFI_ERROR(Status); Index++) {
    Status = ReplaceAll(Buffer, Work, BufferSize, kPositional[Index], u"\"\"");
  }
  if (EFI_ERROR(Status)) {
    Buffer[0] = 0;
  }
  return Status;
}
