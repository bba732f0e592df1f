// Command lines are outside input (typed, read from any script file, passed to Execute). The
// input is UCS-2 text; the text steps must stay inside it: trimming leaves no blank at either
// end, cutting comments and removing unreplaced variables only shorten the line, and splitting it
// into parameters walks forward to its end, each parameter no longer than what it came from.
#include <Uefi.h>

#include "Shell.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

size_t Length(const CHAR16 *Text) {
  size_t N = 0;
  while (Text[N] != 0) N++;
  return N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Line;
  for (size_t At = 0; At + 1 < Size; At += 2) {
    CHAR16 C = static_cast<CHAR16>(Data[At] | (Data[At + 1] << 8));
    if (C != 0) Line.push_back(C);
  }
  Line.push_back(0);
  size_t Original = Line.size() - 1;

  CHAR16 *Text = Line.data();
  Check(ShellTrimSpaces(&Text) == EFI_SUCCESS && Text == Line.data());
  size_t Trimmed = Length(Text);
  Check(Trimmed <= Original);
  if (Trimmed > 0) {
    Check(Text[0] != u' ' && Text[0] != u'\t' && Text[Trimmed - 1] != u' ' && Text[Trimmed - 1] != u'\t');
  }

  ShellStripComments(Text);
  size_t Uncommented = Length(Text);
  Check(Uncommented <= Trimmed);

  ShellStripUnreplacedVariables(Text);
  size_t Stripped = Length(Text);
  Check(Stripped <= Uncommented);

  std::vector<CHAR16> Buffer(Stripped + 1, 0xAAAA);
  CHAR16 *Parameter = Buffer.data();
  CHAR16 *Walker = Text;
  for (;;) {
    CHAR16 *Before = Walker;
    EFI_STATUS Status = ShellNextParameter(&Walker, &Parameter, Buffer.size() * sizeof(CHAR16), (Data[0] & 1) != 0);
    if (Status != EFI_SUCCESS) {
      Check(Status == EFI_INVALID_PARAMETER || Status == EFI_NOT_FOUND);
      Check(Walker == Before);
      break;
    }
    Check(Walker > Before && Walker <= Text + Stripped);
    Check(Length(Parameter) <= static_cast<size_t>(Walker - Before));
  }
  return 0;
}
