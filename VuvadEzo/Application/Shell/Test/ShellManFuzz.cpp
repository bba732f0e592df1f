// Help strings, script lines and command lines are outside input: a help string comes from any
// application's string package, a script line from any file. The input's first byte picks a
// section list and the script's argument count; the rest is UCS-2 text. The title and section
// readers must stay inside the text and give whole lines of it; line preparation must stay inside
// its buffers and either refuse the line or give a terminated text that fits; a pipe found must
// be an unescaped '|' of the text.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "ShellManParser.h"
#include "ShellPipe.h"
#include "ShellScript.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testbed::test::FuzzCheck;

const CHAR16 *const kSectionLists[] = {nullptr, u"NAME", u"NAME,SYNOPSIS", u"", u"A,,B"};

void FuzzHelp(std::u16string Text, UINT8 Selector) {
  const CHAR16 *Sections = kSectionLists[Selector % 5];
  CHAR16 *At = Text.data();
  EFI_STATUS Status = ShellManBufferTitle(&At, (Selector & 0x80) ? u"fs0:\\ls" : u"ls");
  if (Status != EFI_SUCCESS) {
    At = Text.data();
  }
  FuzzCheck(At >= Text.data() && At <= Text.data() + Text.size());
  CHAR16 *Help = nullptr;
  UINTN Size = 0;
  Status = ShellManBufferSections(At, Sections, &Help, &Size);
  FuzzCheck((Status == EFI_SUCCESS) == (Help != nullptr));
  if (Help != nullptr) {
    std::u16string Result(Help);
    FuzzCheck(Result.size() >= 2 && Result.compare(Result.size() - 2, 2, u"\r\n") == 0);
    FuzzCheck(Size >= (Result.size() + 1) * sizeof(CHAR16));
    FreePoolBuffer(Help);
  }
  BOOLEAN Found = FALSE;
  if (!ShellManIsTitleLine(u"ls", Text.c_str(), &Found)) FuzzCheck(!Found);
}

void FuzzScriptLine(const std::u16string &Text, UINT8 Selector) {
  constexpr UINTN kChars = 64;  // small buffers reach the refusals quickly
  std::vector<std::u16string> Args;
  for (UINTN Index = 0; Index < (Selector & 0x0F); Index++) {
    Args.push_back(Index % 3 == 0 ? u"%1" : std::u16string(Index, u'a'));
  }
  std::vector<CHAR16 *> Argv;
  for (std::u16string &Arg : Args) Argv.push_back(Arg.data());
  SCRIPT_RECORD Script = {};
  Script.Argv = Argv.empty() ? nullptr : Argv.data();
  Script.Argc = Argv.size();
  std::vector<CHAR16> Buffer(kChars + 8, u'!'), Work(kChars + 8, u'!');
  EFI_STATUS Status = ShellScriptPrepareLine(&Script, Text.c_str(), Buffer.data(), Work.data(), kChars * sizeof(CHAR16));
  FuzzCheck(Buffer[kChars] == u'!' && Work[kChars] == u'!');
  FuzzCheck(Status == EFI_SUCCESS || Status == EFI_BAD_BUFFER_SIZE);
  FuzzCheck(std::find(Buffer.begin(), Buffer.begin() + kChars, u'\0') != Buffer.begin() + kChars);
  if (Status == EFI_SUCCESS) {
    // Every '#' left is text: protected by the '^' before it.
    std::u16string Prepared(Buffer.data());
    for (size_t At = Prepared.find(u'#'); At != std::u16string::npos; At = Prepared.find(u'#', At + 1)) {
      FuzzCheck(At > 0 && Prepared[At - 1] == u'^');
    }
  } else {
    FuzzCheck(Buffer[0] == 0);
  }
}

// The pipe, when one is found, is an unescaped '|' of the text, and the mark after it is an 'a'.
void FuzzPipe(const std::u16string &Text) {
  const CHAR16 *Bar = ShellFindPipe(Text.c_str());
  FuzzCheck(ShellHasPipe(Text.c_str()) == (Bar != nullptr));
  if (Bar == nullptr) return;
  FuzzCheck(Bar >= Text.c_str() && Bar < Text.c_str() + Text.size());
  FuzzCheck(*Bar == u'|' && (Bar == Text.c_str() || Bar[-1] != u'^'));
  if (ShellPipeAsciiMarkLength(Bar + 1) != 0) FuzzCheck(Bar[1] == u'a');
}

}  // namespace

// The machine lives for the whole run; its bookkeeping is not a leak of the code under test.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

// The machine, built once for the process (libFuzzer calls this before the first input).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  UINT8 Selector = Data[0];
  std::u16string Text((Size - 1) / 2, u'\0');
  std::memcpy(Text.data(), Data + 1, Text.size() * 2);
  Text.resize(std::u16string(Text.c_str()).size());  // up to the first NUL
  FuzzHelp(Text, Selector);
  FuzzScriptLine(Text, Selector);
  FuzzPipe(Text);
  return 0;
}
