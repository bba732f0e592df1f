// The argument splitter, the Argv swap, and the redirection operators' parser and refusals.
#include "ShellProtocolTestSupport.h"
#include "ShellRedirectInternal.h"

#include <Protocol/LoadedImage.h>

namespace shellprotocoltest {
namespace {

// Copies the result into strings and frees the original at once, so callers hold no pool memory.
// The list is freed whatever the status, which relies on the splitter leaving Argv and Argc in a
// state ShellFreeArgs() accepts after a failure too.
std::vector<std::string> Split(const char16_t *Line, bool StripQuotes, EFI_STATUS *Status = nullptr) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  EFI_STATUS Result = ShellSplitArgs(Line, StripQuotes, &Argv, &Argc);
  if (Status != nullptr) *Status = Result;
  std::vector<std::string> Out;
  for (UINTN Index = 0; Index < Argc; Index++) Out.push_back(Narrow(Argv[Index]));
  ShellFreeArgs(Argv, Argc);
  return Out;
}

using V = std::vector<std::string>;

// '^' makes the next character plain text, so "a^ b" is the single argument "a b" and "^^" is one
// '^'. Quoted parts that touch join into one argument: "a" and "b" in quotes side by side give ab.
// Only the quotes depend on StripQuotes; blanks and TABs separate arguments either way.
TEST_F(ShellProtocolTest, SplitArgsHonoursQuotesAndEscapes) {
  struct Case {
    const char16_t *Line;
    bool StripQuotes;
    V Expected;
  };
  const Case Cases[] = {
      {u"ls -b fs0:\\", true, {"ls", "-b", "fs0:\\"}},
      {u"  \t a   b \t ", true, {"a", "b"}},
      {u"echo \"a b\" c", true, {"echo", "a b", "c"}},
      {u"echo \"a b\" c", false, {"echo", "\"a b\"", "c"}},
      {u"echo a^ b", true, {"echo", "a b"}},
      {u"echo ^\"x", true, {"echo", "\"x"}},
      {u"echo ^^", true, {"echo", "^"}},
      {u"echo \"a\"\"b\"", true, {"echo", "ab"}},
      // An opening quote without a closing one ends the arguments before it.
      {u"echo a \"b c", true, {"echo", "a"}},
      {u"", true, {}},
      {u"   ", true, {}},
  };
  for (const Case &C : Cases) {
    // Starts as an error so that EFI_SUCCESS can only come from the call. An unclosed quote also
    // reports success, although the text from that quote on is lost.
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    EXPECT_EQ(Split(C.Line, C.StripQuotes, &Status), C.Expected) << Narrow(C.Line);
    EXPECT_EQ(Status, EFI_SUCCESS) << Narrow(C.Line);
  }
  // Both outputs start with junk, which shows that a null line overwrites them with an empty list.
  CHAR16 **Argv = reinterpret_cast<CHAR16 **>(1);
  UINTN Argc = 7;
  EXPECT_EQ(ShellSplitArgs(nullptr, TRUE, &Argv, &Argc), EFI_SUCCESS);
  EXPECT_EQ(Argv, nullptr);
  EXPECT_EQ(Argc, 0u);
}

// Even two short arguments take at least four allocations, so each limit from 0 to 3 hits a
// different step and every one must be reported.
TEST_F(ShellProtocolTest, SplitArgsReportsShortMemory) {
  for (int Allowed = 0; Allowed < 4; Allowed++) {
    PoolGuard::SucceedBeforeFailing() = Allowed;
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    EXPECT_EQ(ShellSplitArgs(u"a b", TRUE, &Argv, &Argc), EFI_OUT_OF_RESOURCES) << Allowed;
    PoolGuard::SucceedBeforeFailing() = -1;
    // Frees whatever the failed call left in the outputs, once allocations work again.
    ShellFreeArgs(Argv, Argc);
  }
}

// The same Params serves both kinds in turn, so the second round also proves that the first one
// gave the outer arguments back intact.
TEST_F(ShellProtocolTest, ArgvSwapKeepsQuotesOnlyForScripts) {
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
  ASSERT_EQ(ShellSplitArgs(u"outer", TRUE, &Params.Argv, &Params.Argc), EFI_SUCCESS);
  for (SHELL_COMMAND_KIND Kind : {ShellKindInternal, ShellKindScript}) {
    CHAR16 **OldArgv = nullptr;
    UINTN OldArgc = 0;
    // The outer arguments are parked in OldArgv and OldArgc while the new line's arguments are in
    // place; ShellArgvRestore() needs both to undo the swap.
    ASSERT_EQ(ShellArgvReplace(&Params, u"s.nsh \"a b\"", Kind, &OldArgv, &OldArgc), EFI_SUCCESS);
    ASSERT_EQ(Params.Argc, 2u);
    // A script sees its second argument with the quotes still on, as \"a b\" of five characters;
    // an internal command sees the bare three.
    EXPECT_EQ(Narrow(Params.Argv[1]), Kind == ShellKindScript ? "\"a b\"" : "a b");
    ShellArgvRestore(&Params, &OldArgv, &OldArgc);
    // The saved pointer is cleared once the list is back in Params, so the list has one owner
    // again and is freed once, after the loop.
    EXPECT_EQ(OldArgv, nullptr);
    ASSERT_EQ(Params.Argc, 1u);
    EXPECT_EQ(Narrow(Params.Argv[0]), "outer");
  }
  ShellFreeArgs(Params.Argv, Params.Argc);
}

// A flat copy of SHELL_REDIRECTIONS that can be compared and printed whole, so a row also fails
// when a target lands in the wrong stream or an unexpected flag is set.
struct Parsed {
  EFI_STATUS Status;
  std::string OutFile, OutVar, ErrFile, ErrVar, InFile, InVar;
  std::string Flags;  // letters: o = output appends, O = output ASCII, e/E the same for errors, I ASCII input
  // Counts characters from 0 and names the blank before the operator, not the operator itself. In
  // "echo hi > a.txt" the '>' is at 8 and the value is 7; a stream digit does not change that, so
  // "echo hi 1> a.txt" gives 7 too.
  long First;         // first operator, -1 for none
  bool operator==(const Parsed &) const = default;
};

std::ostream &operator<<(std::ostream &Out, const Parsed &P) {
  return Out << "{" << P.Status << " out=" << P.OutFile << " outv=" << P.OutVar << " err=" << P.ErrFile
             << " errv=" << P.ErrVar << " in=" << P.InFile << " inv=" << P.InVar << " " << P.Flags << " @" << P.First
             << "}";
}

// R is read and freed whatever the status, so ShellRedirectParse() must fill it even when it
// refuses the line. The rows for refused lines rely on this: they expect empty names, no flags and
// no operator.
Parsed Parse(const char16_t *Line) {
  SHELL_REDIRECTIONS R;
  Parsed P{};
  P.Status = ShellRedirectParse(Line, &R);
  P.OutFile = Narrow(R.OutFile), P.OutVar = Narrow(R.OutVar), P.ErrFile = Narrow(R.ErrFile);
  P.ErrVar = Narrow(R.ErrVar), P.InFile = Narrow(R.InFile), P.InVar = Narrow(R.InVar);
  if (R.OutAppend) P.Flags += 'o';
  if (R.OutAscii) P.Flags += 'O';
  if (R.ErrAppend) P.Flags += 'e';
  if (R.ErrAscii) P.Flags += 'E';
  if (R.InAscii) P.Flags += 'I';
  // The parser marks "no operator" with the largest UINTN, shown here as -1 to keep the table
  // readable.
  P.First = R.FirstOperator == (UINTN)-1 ? -1 : static_cast<long>(R.FirstOperator);
  ShellRedirectFree(&R);
  return P;
}

// An operator is an optional stream digit (1 output, 2 errors), '>' or a doubled '>>' to append,
// then 'a' for ASCII or 'v' for a variable. It needs a blank before it, so "a>b" is plain text. A
// variable may be written %x% and is stored as x. Repeating the very same operator gives
// EFI_NOT_FOUND, while two spellings for one stream, such as > and 1>, give EFI_INVALID_PARAMETER.
TEST_F(ShellProtocolTest, RedirectionOperatorsAndTargets) {
  struct Case {
    const char16_t *Line;
    Parsed Expected;
  };
  const Case Cases[] = {
      {u"echo hi > a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "", 7}},
      {u"echo hi >a a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "O", 7}},
      {u"echo hi >> a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "o", 7}},
      {u"echo hi 1>> a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "o", 7}},
      {u"echo hi >>a a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "oO", 7}},
      {u"echo hi 1>>a a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "oO", 7}},
      {u"echo hi 1>a a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "O", 7}},
      {u"echo hi 1> a.txt", {EFI_SUCCESS, "a.txt", "", "", "", "", "", "", 7}},
      {u"echo hi 2> e.txt", {EFI_SUCCESS, "", "", "e.txt", "", "", "", "", 7}},
      {u"echo hi 2>> e.txt", {EFI_SUCCESS, "", "", "e.txt", "", "", "", "e", 7}},
      {u"echo hi 2>a e.txt", {EFI_SUCCESS, "", "", "e.txt", "", "", "", "E", 7}},
      {u"echo hi >v x", {EFI_SUCCESS, "", "x", "", "", "", "", "", 7}},
      {u"echo hi 1>v x", {EFI_SUCCESS, "", "x", "", "", "", "", "", 7}},
      {u"echo hi >>v %x%", {EFI_SUCCESS, "", "x", "", "", "", "", "o", 7}},
      {u"echo hi 1>>v x", {EFI_SUCCESS, "", "x", "", "", "", "", "o", 7}},
      {u"echo hi 2>v x", {EFI_SUCCESS, "", "", "", "x", "", "", "", 7}},
      {u"echo hi 2>>v x", {EFI_SUCCESS, "", "", "", "x", "", "", "e", 7}},
      {u"type < in.txt", {EFI_SUCCESS, "", "", "", "", "in.txt", "", "", 4}},
      {u"type <a in.txt", {EFI_SUCCESS, "", "", "", "", "in.txt", "", "I", 4}},
      {u"type <v x", {EFI_SUCCESS, "", "", "", "", "", "x", "", 4}},
      // Several streams; the command ends at the first operator.
      {u"cmd a > o.txt 2> e.txt < i.txt", {EFI_SUCCESS, "o.txt", "", "e.txt", "", "i.txt", "", "", 5}},
      {u"cmd > \"my file.txt\"", {EFI_SUCCESS, "my file.txt", "", "", "", "", "", "", 3}},
      // Operators inside quotes are text.
      {u"echo \"a > b\"", {EFI_SUCCESS, "", "", "", "", "", "", "", -1}},
      {u"echo a>b", {EFI_SUCCESS, "", "", "", "", "", "", "", -1}},
      // The same operator twice; two targets for one stream; an empty name.
      {u"echo hi > a.txt > b.txt", {EFI_NOT_FOUND, "", "", "", "", "", "", "", -1}},
      {u"echo hi > a.txt 1> b.txt", {EFI_INVALID_PARAMETER, "", "", "", "", "", "", "", -1}},
      {u"echo hi >> a.txt >a b.txt", {EFI_INVALID_PARAMETER, "", "", "", "", "", "", "", -1}},
      {u"echo hi 2>v x 2>>v y", {EFI_INVALID_PARAMETER, "", "", "", "", "", "", "", -1}},
      {u"echo hi > \"\"", {EFI_INVALID_PARAMETER, "", "", "", "", "", "", "", -1}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Parse(C.Line), C.Expected) << Narrow(C.Line);
  }
}

// These lines parse without error; it is the combination that is refused. One file may not serve
// two streams, and names are compared without case, so a.txt and A.TXT clash. A pipe takes the
// place of input or output, so "<" clashes with a pipe in and ">" with a pipe out, while "2>" goes
// with both. "connect -r", in either case, refuses redirected output and errors but accepts
// redirected input.
TEST_F(ShellProtocolTest, RedirectionCombinationsRefused) {
  struct Case {
    const char16_t *Line;
    bool PipeIn, PipeOut;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {u"echo hi > a.txt 2> e.txt", false, false, EFI_SUCCESS},
      {u"echo hi > a.txt 2> A.TXT", false, false, EFI_INVALID_PARAMETER},
      {u"type < a.txt > a.txt", false, false, EFI_INVALID_PARAMETER},
      {u"echo hi >v x 2>v x", false, false, EFI_INVALID_PARAMETER},
      {u"echo hi > a.txt >v x", false, false, EFI_INVALID_PARAMETER},
      {u"type < a.txt", true, false, EFI_INVALID_PARAMETER},
      {u"type < a.txt", false, true, EFI_SUCCESS},
      {u"echo hi > a.txt", false, true, EFI_INVALID_PARAMETER},
      {u"echo hi 2> e.txt", true, true, EFI_SUCCESS},
      {u"connect -r > a.txt", false, false, EFI_INVALID_PARAMETER},
      {u"CONNECT -R 2>v x", false, false, EFI_INVALID_PARAMETER},
      {u"connect -r < a.txt", false, false, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SHELL_REDIRECTIONS R;
    // Stops the test if parsing fails, because the check below is meaningful only for a parsed
    // line.
    ASSERT_EQ(ShellRedirectParse(C.Line, &R), EFI_SUCCESS) << Narrow(C.Line);
    // The whole line is passed along with the parsed result, since the connect rule depends on the
    // command and its option, not on the redirections.
    EXPECT_EQ(ShellRedirectCheck(&R, C.Line, C.PipeIn, C.PipeOut), C.Expected) << Narrow(C.Line);
    ShellRedirectFree(&R);
  }
}

}  // namespace
}  // namespace shellprotocoltest

namespace shellprotocoltest {
namespace {

// The shell's own instance on an image handle of the test's making: "ShellOpt" first, then the
// load options, split with quotes removed.
TEST_F(ShellProtocolTest, OwnInstanceTakesShellOptAndLoadOptions) {
  struct Case {
    std::u16string ShellOpt;  // bytes of the variable; empty: no variable
    // With 1, "-noversion" is 20 bytes plus a lone 'x', 21 in all. The last byte becomes a
    // character of its own with a zero upper half, so the argument reads "-noversionx".
    size_t ExtraByte;         // 1: the variable has an odd number of bytes ("x" half a character)
    const char16_t *LoadOptions;
    V Expected;
  };
  const Case Cases[] = {
      {u"", 0, u"Shell.efi -nomap fs0:\\x.nsh", {"Shell.efi", "-nomap", "fs0:\\x.nsh"}},
      {u"-nostartup -nomap", 0, u"Shell.efi \"a b\"", {"-nostartup", "-nomap", "Shell.efi", "a b"}},
      {u"-noversion", 1, nullptr, {"-noversionx"}},
      {u"-noversion", 0, nullptr, {"-noversion"}},
      {u"", 0, nullptr, {}},
  };
  // The library's image handle is global to the process, so it is replaced for each row and put
  // back before the row ends.
  EFI_HANDLE SavedImage = gImageHandle;
  for (const Case &C : Cases) {
    EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
    // Loaded points into this string, so it has to live as long as the protocol is installed.
    std::u16string Options = C.LoadOptions != nullptr ? C.LoadOptions : u"";
    if (C.LoadOptions != nullptr) {
      Loaded.LoadOptions = Options.data();
      // The size is in bytes and includes the terminator: the first row has 27 characters, so (27
      // + 1) * 2 = 56.
      Loaded.LoadOptionsSize = static_cast<UINT32>((Options.size() + 1) * sizeof(CHAR16));
    }
    // A null handle makes the firmware create a new one, so every row has an image with no shell
    // parameters on it yet.
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded),
              EFI_SUCCESS);
    // The variable holds the characters without a terminator, so the code that reads it has to add
    // one.
    std::string Bytes(reinterpret_cast<const char *>(C.ShellOpt.data()), C.ShellOpt.size() * 2);
    if (C.ExtraByte != 0) Bytes += 'x';
    // No variable is written for an empty text: a row without "ShellOpt" must find none, and a
    // SetVariable() call with size 0 means deletion.
    if (!Bytes.empty()) {
      ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &gShellEnvVarGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                 Bytes.size(), Bytes.data()),
                EFI_SUCCESS);
    }
    gImageHandle = Image;
    // No earlier instance may be on record, or this one would not count as the root shell.
    ShellInfoObject.PriorShellParameters = nullptr;
    EFI_SHELL_PARAMETERS_PROTOCOL *Params = nullptr;
    BOOLEAN Root = FALSE;
    ASSERT_EQ(ShellParametersCreate(&Params, &Root), EFI_SUCCESS);
    EXPECT_TRUE(Root);
    V Argv;
    for (UINTN Index = 0; Index < Params->Argc; Index++) Argv.push_back(Narrow(Params->Argv[Index]));
    EXPECT_EQ(Argv, C.Expected) << Narrow(C.LoadOptions);
    // A root instance has no parent to take files from, so it gets the standard ones.
    EXPECT_EQ(Params->StdIn, &StdInFile);
    EXPECT_EQ(Params->StdOut, &StdOutFile);
    VOID *Installed = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Image, &gEfiShellParametersProtocolGuid, &Installed), EFI_SUCCESS);
    EXPECT_EQ(Installed, Params);

    // A second instance on the same image is a nested shell: it takes the first's files and
    // puts it back when destroyed.
    EFI_SHELL_PARAMETERS_PROTOCOL *Nested = nullptr;
    ASSERT_EQ(ShellParametersCreate(&Nested, &Root), EFI_SUCCESS);
    EXPECT_FALSE(Root);
    // The first instance is remembered here, which is how destroying the nested one can put it
    // back on the handle.
    EXPECT_EQ(ShellInfoObject.PriorShellParameters, Params);
    EXPECT_EQ(ShellParametersDestroy(Nested), EFI_SUCCESS);
    EXPECT_EQ(gBS->HandleProtocol(Image, &gEfiShellParametersProtocolGuid, &Installed), EFI_SUCCESS);
    EXPECT_EQ(Installed, Params);
    // Cleared so that destroying the root instance has no earlier one to put back.
    ShellInfoObject.PriorShellParameters = nullptr;
    EXPECT_EQ(ShellParametersDestroy(Params), EFI_SUCCESS);

    gImageHandle = SavedImage;
    // Size 0 deletes the variable, so the next row starts without it. The status is ignored
    // because some rows never set one.
    gRT->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &gShellEnvVarGuid, 0, 0, nullptr);
    // Loaded is a local of this round, so the handle must let go of it before the round ends.
    gBS->UninstallProtocolInterface(Image, &gEfiLoadedImageProtocolGuid, &Loaded);
  }
}

}  // namespace
}  // namespace shellprotocoltest
