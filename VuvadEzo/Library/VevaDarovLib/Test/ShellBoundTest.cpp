// The library bound to a shell: binding itself, the parse of the running command's words, paths
// searched under "cwd" and along "path", the environment and the execution break.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Testbed/Core.h>

namespace shelllib::test {
namespace {

// Runs the library against the fake shell on a small simulated machine and compares its results
// with what the fake recorded. SetUp starts the machine first, because installing the fake's
// protocols and break event needs boot services; the tests then install a fake, which also binds
// the library to it. The fake's maps serve as the file system and environment, and its call lists
// show the order in which the library asked for things. Tests that need a failure replace single
// protocol functions after binding.
class ShellBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
  }
  // Registers an empty file or directory. Opening it hands out a copy, so the entry itself stays
  // as registered.
  void AddFile(const std::u16string &Name, bool Directory = false) {
    MemoryFile File;
    File.Directory = Directory;
    Shell.Files[Name] = File;
  }
  // Null becomes "(null)", so the tables can expect a missing value as an ordinary string.
  static std::string Text(const CHAR16 *Value) {
    return Value != nullptr ? testbed::Utf8FromUcs2(Value) : std::string("(null)");
  }

  // SetUp does not install it, so a test can choose the command's words or bind an instance of its
  // own, as the parse test does.
  FakeShell Shell;
};

TEST_F(ShellBoundTest, BindingNeedsBothProtocols) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  EXPECT_EQ(gShellProtocol, &Shell.Shell);
  EXPECT_EQ(gShellParametersProtocol, &Shell.Parameters);

  // An image with the shell protocol somewhere but no parameters protocol of its own.
  EFI_HANDLE Other = nullptr;
  int Marker = 0;
  EFI_GUID MarkerGuid = {0x5d1e0b6a, 0x27c4, 0x4b8e, {0x9f, 0x31, 0x6a, 0x0c, 0x44, 0xd2, 0x8e, 0x17}};
  // Installing on a null handle creates a new one. It carries only the marker, so it is a valid
  // handle without a parameters protocol.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, &MarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  // Undoes the first binding, so the checks below see the outcome of binding Other alone.
  ShellLibRelease(gImageHandle);
  EXPECT_EQ(ShellLibBind(Other), EFI_NOT_FOUND);
  EXPECT_EQ(gShellParametersProtocol, nullptr);
  EXPECT_EQ(ShellEnvSet(u"x", u"1", TRUE), EFI_SUCCESS) << "the located shell still serves";
  ShellLibRelease(Other);
  // The fake's environment still holds x = 1 from the call above, so null here comes from the
  // missing binding and not from a missing variable.
  EXPECT_EQ(ShellEnvGet(u"x"), nullptr);
  EXPECT_EQ(ShellEnvSet(u"x", u"1", TRUE), EFI_UNSUPPORTED);
  EXPECT_FALSE(ShellGetExecutionBreak());
}

// -b is not listed, yet the cases below expect it to be accepted: the parse knows it by itself,
// and AutoPageBreak decides whether it also turns page breaks on.
constexpr SHELL_PARAM_CHECK kTable[] = {
    {u"-n", ParamValue}, {u"-s", ParamTimeValue}, {u"-sfo", ParamFlag}, {nullptr, ParamFlag},
};

// One command line and what parsing it against kTable must give. Problem is checked only when
// Status is EFI_VOLUME_CORRUPTED, Count and Value only when it is not, and PageBreak in both
// cases.
struct BoundParseCase {
  const char *What;
  std::vector<std::u16string> Words;  // Argv of the running command, its name first
  BOOLEAN AutoPageBreak, Numbers;
  EFI_STATUS Status;
  std::string Problem;  // for EFI_VOLUME_CORRUPTED
  UINTN Count;          // positional arguments with the name
  std::string Value;    // of -n or -s, whichever was given
  int PageBreak;        // EnablePageBreak calls
};

// Numbers decides how a word such as -5 is read. With FALSE, "-n -5" fails because -5 is taken for
// an unknown flag; with TRUE, -5 becomes the value of -n. Flags are matched by case, so -B is
// refused, and a leading slash marks a flag just as a dash does.
const BoundParseCase kBoundParseCases[] = {
    {"the name alone", {u"cmd"}, TRUE, FALSE, EFI_SUCCESS, "", 1, "(null)", 0},
    {"-b with auto page break", {u"cmd", u"-b", u"x"}, TRUE, FALSE, EFI_SUCCESS, "", 2, "(null)", 1},
    {"-b without", {u"cmd", u"-b"}, FALSE, FALSE, EFI_SUCCESS, "", 1, "(null)", 0},
    {"-B is no -b", {u"cmd", u"-B"}, TRUE, FALSE, EFI_VOLUME_CORRUPTED, "-B", 0, "(null)", 0},
    {"a value", {u"cmd", u"-n", u"5"}, TRUE, FALSE, EFI_SUCCESS, "", 1, "5", 0},
    {"a negative value refused", {u"cmd", u"-n", u"-5"}, TRUE, FALSE, EFI_VOLUME_CORRUPTED, "-5", 0, "(null)", 0},
    {"a negative value allowed", {u"cmd", u"-n", u"-5"}, TRUE, TRUE, EFI_SUCCESS, "", 1, "-5", 0},
    {"a time value", {u"cmd", u"-s", u"-08:00"}, TRUE, TRUE, EFI_SUCCESS, "", 1, "-08:00", 0},
    {"unknown flag", {u"cmd", u"a", u"/q"}, TRUE, FALSE, EFI_VOLUME_CORRUPTED, "/q", 0, "(null)", 0},
};

TEST_F(ShellBoundTest, ParseTheRunningCommandsWords) {
  for (const BoundParseCase &Case : kBoundParseCases) {
    SCOPED_TRACE(Case.What);
    // A new fake for each case starts the page break count at zero. Prepare appends to Argv
    // without emptying it, so a reused fake would keep the words of earlier cases.
    FakeShell Fresh;
    ASSERT_EQ(Fresh.Install(Case.Words), EFI_SUCCESS);
    LIST_LINK *Package = nullptr;
    CHAR16 *Problem = nullptr;
    EXPECT_EQ(ShellParamParse(kTable, &Package, &Problem, Case.AutoPageBreak, Case.Numbers), Case.Status);
    if (Case.Status == EFI_VOLUME_CORRUPTED) {
      EXPECT_EQ(Package, nullptr);
      EXPECT_EQ(Text(Problem), Case.Problem);
    } else {
      EXPECT_EQ(ShellParamCount(Package), Case.Count);
      // No case gives both flags, so falling back from -n to -s finds whichever was given.
      const CHAR16 *Value = ShellParamGetValue(Package, u"-n");
      EXPECT_EQ(Text(Value != nullptr ? Value : ShellParamGetValue(Package, u"-s")), Case.Value);
    }
    EXPECT_EQ(Fresh.PageBreakEnabled, Case.PageBreak);
    // The problem text is pool memory that the caller has to free.
    if (Problem != nullptr) gBS->FreePool(Problem);
    // Also reached with a null Package after a refused parse, so the function has to accept null.
    ShellParamFree(Package);
    // Unbinds while Fresh still exists, and leaves no shell bound for the two checks after the
    // loop.
    ShellLibRelease(gImageHandle);
  }
  LIST_LINK *Package = nullptr;
  EXPECT_EQ(ShellParamParse(kTable, &Package, nullptr, FALSE, FALSE), EFI_UNSUPPORTED) << "no shell bound";
  // Still without a shell, so the null table must be noticed before the missing binding is.
  EXPECT_EQ(ShellParamParse(nullptr, &Package, nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(ShellBoundTest, FindingFiles) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  Shell.Env[u"cwd"] = u"fs0:\\work";
  // The first entry needs a backslash before the file name and the second already ends in one; the
  // attempts expected below show one separator in both cases.
  Shell.Env[u"path"] = u"fs0:\\efi\\tools;fs1:\\";
  AddFile(u"fs1:\\app.efi");
  AddFile(u"fs1:\\tool.EFI");
  // The same name is a directory in the first path entry and a file in the second, so the search
  // has to pass over the directory and go on.
  AddFile(u"fs0:\\efi\\tools\\dir", true);
  AddFile(u"fs1:\\dir");
  AddFile(u"fs0:\\work\\here.nsh");

  EXPECT_EQ(Text(ShellPathFindFile(u"app.efi")), "fs1:\\app.efi");
  // The order is the name as given, then cwd, then the path entries from left to right. This is
  // compared right after the first search because the list of attempts only grows.
  EXPECT_EQ(Shell.Attempts, (std::vector<std::u16string>{u"app.efi", u"fs0:\\work\\app.efi",
                                                          u"fs0:\\efi\\tools\\app.efi", u"fs1:\\app.efi"}));
  EXPECT_EQ(Text(ShellPathFindFile(u"here.nsh")), "fs0:\\work\\here.nsh");
  EXPECT_EQ(Text(ShellPathFindFile(u"\\app.efi")), "fs1:\\app.efi") << "one leading backslash dropped";
  EXPECT_EQ(Text(ShellPathFindFile(u"dir")), "fs1:\\dir") << "a directory is never the file found";
  EXPECT_EQ(Text(ShellPathFindFile(u"none")), "(null)");
  // No file is called plain tool or tool.NSH, so the match comes from the second extension in the
  // list. With a null list, in the next check, tool is not found.
  EXPECT_EQ(Text(ShellPathFindFileWithExtensions(u"tool", u".NSH;.EFI")), "fs1:\\tool.EFI");
  EXPECT_EQ(Text(ShellPathFindFileWithExtensions(u"tool", nullptr)), "(null)");
  EXPECT_EQ(ShellPathIsFileOnSearchPath(u"app.efi"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFileOnSearchPath(u"none"), EFI_NOT_FOUND);

  // An empty entry ends the walk.
  Shell.Env[u"path"] = u"fs0:\\efi\\tools;;fs1:\\";
  // fs1:\app.efi still exists, so null shows that the entry after the empty one was not tried.
  EXPECT_EQ(Text(ShellPathFindFile(u"app.efi")), "(null)");
}

TEST_F(ShellBoundTest, FilesAndDirectories) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  AddFile(u"fs0:\\a.txt");
  AddFile(u"fs0:\\sub", true);
  Shell.Mapped = {u"fs0:"};
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\a.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\sub"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\none"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\sub"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\a.txt"), EFI_NOT_FOUND);
  // A mapped name counts as a directory even when its root does not open by that name.
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:"), EFI_SUCCESS);
  // No entry is called "fs0:\" either, so the mapped name must be recognised with its trailing
  // backslash. fs1: is not mapped, so the same form fails there.
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs1:\\"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\none"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellFileOpenByName(nullptr, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);

  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellFileOpenByName(u"fs0:\\a.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ(ShellFileHandleClose(&Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, nullptr);
  // The first close set the handle to null, so a second close is refused before it can reach the
  // shell.
  EXPECT_EQ(ShellFileHandleClose(&Handle), EFI_INVALID_PARAMETER);
}

// One name to open for creation, with the shell calls that must follow, in order.
struct CreateCase {
  const char *What;
  std::u16string Name;
  UINT64 Attributes;
  std::vector<std::u16string> Calls;  // after the open (OpenFileList of the existence test aside)
};

// In the row with dots, fs0:\new\x\..\c.txt is cleaned to fs0:\new\c.txt and cut to the parent
// fs0:\new, while the file itself is still opened under the name as given.
const CreateCase kCreateCases[] = {
    {"the parent is made first", u"fs0:\\new\\a.txt", 0,
     {u"CreateFile(fs0:\\new)", u"SetFileInfo(fs0:\\new\\a.txt)"}},
    {"an existing parent is asked for too", u"fs0:\\old\\b.txt", 0,
     {u"CreateFile(fs0:\\old)", u"SetFileInfo(fs0:\\old\\b.txt)"}},
    {"dots are cleaned before the parent is cut", u"fs0:\\new\\x\\..\\c.txt", 0,
     {u"CreateFile(fs0:\\new)", u"SetFileInfo(fs0:\\new\\x\\..\\c.txt)"}},
    {"a directory is created as one", u"fs0:\\dir", EFI_FILE_DIRECTORY, {u"CreateFile(fs0:\\dir)"}},
    {"NUL keeps its attributes", u"NUL", 0, {}},
    {"nul too", u"nul", 0, {}},
    {"NULL too", u"NULL", 0, {}},
};

TEST_F(ShellBoundTest, CreatingFiles) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  for (const CreateCase &Case : kCreateCases) {
    SCOPED_TRACE(Case.What);
    Shell.Files.clear();
    // The fake answers EFI_ACCESS_DENIED when asked to create this existing directory, so the row
    // for it shows that a refused parent does not stop the file from being opened.
    AddFile(u"fs0:\\old", true);
    Shell.Calls.clear();
    SHELL_FILE_HANDLE Handle = nullptr;
    EXPECT_EQ(ShellFileOpenByName((CONST CHAR16 *)Case.Name.c_str(), &Handle,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Case.Attributes),
              EFI_SUCCESS);
    EXPECT_NE(Handle, nullptr);
    std::vector<std::u16string> Calls = Case.Calls;
    if (QOR_RELEASE_OLDER && (Case.Name == u"nul" || Case.Name == u"NULL")) {
      Calls = {u"SetFileInfo(" + Case.Name + u")"};  // the older release spares only the exact name NUL
    }
    EXPECT_EQ(Shell.Calls, Calls);
    // The fake does not resolve dots, so the entry is found under exactly the name the caller
    // passed.
    EXPECT_EQ(Shell.Files.count(Case.Name), 1u);
  }
}

// A new file whose attributes cannot be set is closed and the failure returned, in both releases:
// the caller sees an error and would never close a handle it was not given.
struct Closes {
  static EFI_STATUS EFIAPI RefuseInfo(SHELL_FILE_HANDLE, CONST EFI_FILE_INFO *) { return EFI_WRITE_PROTECTED; }
  static EFI_STATUS EFIAPI CountClose(SHELL_FILE_HANDLE Handle) {
    Closed.push_back(Handle);
    return EFI_SUCCESS;
  }
  // Static because the protocol's functions receive no context pointer; the test therefore empties
  // it before use.
  static inline std::vector<SHELL_FILE_HANDLE> Closed;
};

TEST_F(ShellBoundTest, CreatedFileIsClosedWhenItsAttributesCannotBeSet) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  Closes::Closed.clear();
  // The library is bound to this very structure, so functions replaced after Install take effect
  // at its next call.
  Shell.Shell.SetFileInfo = Closes::RefuseInfo;
  Shell.Shell.CloseFile = Closes::CountClose;
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(ShellFileOpenByName(u"ro.txt", &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                0),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(Handle, nullptr);
  ASSERT_EQ(Closes::Closed.size(), 1u);
  EXPECT_EQ(Closes::Closed[0], (SHELL_FILE_HANDLE)Shell.Open.back().get()) << "the handle that was opened";
}

TEST_F(ShellBoundTest, FileListsByPattern) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  AddFile(u"fs0:\\a1");
  AddFile(u"fs0:\\a2");
  AddFile(u"fs0:\\b");
  // The fake compares text literally and looks for '*' as the last character, so the quoted
  // pattern matches only if the library removes the quotes first.
  for (const char16_t *Pattern : {u"fs0:\\a*", u"\"fs0:\\a*\""}) {
    // The fake links its nodes onto an existing list head, so the library has to supply that head
    // before asking for the files.
    EFI_SHELL_FILE_INFO *List = nullptr;
    ASSERT_EQ(ShellFileListOpen((CONST CHAR16 *)Pattern, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
    ASSERT_NE(List, nullptr);
    std::vector<std::string> Names;
    for (LIST_ENTRY *Node = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Node);
         Node = GetNextNode(&List->Link, Node)) {
      // FullName points at the fake's own map key, so the text is copied out here.
      Names.push_back(Text(((EFI_SHELL_FILE_INFO *)Node)->FullName));
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"fs0:\\a1", "fs0:\\a2"}));
    EXPECT_EQ(ShellFileListFree(&List), EFI_SUCCESS);
    EXPECT_EQ(List, nullptr);
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The fake reports success with an empty list here; the library has to turn that into
  // EFI_NOT_FOUND and give no list back.
  EXPECT_EQ(ShellFileListOpen(u"fs0:\\none*", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(ShellPathExists(u"fs0:\\b"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathExists(u"fs0:\\c"), EFI_NOT_FOUND);
}

TEST_F(ShellBoundTest, TheBreakStaysSignalledWhenSeen) {
  ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  EXPECT_FALSE(ShellGetExecutionBreak());
  ASSERT_EQ(gBS->SignalEvent(Shell.Shell.ExecutionBreak), EFI_SUCCESS);
  EXPECT_TRUE(ShellGetExecutionBreak());
  // CheckEvent clears an event it finds signalled, so a second TRUE shows that the library's poll
  // leaves the break signalled.
  EXPECT_TRUE(ShellGetExecutionBreak()) << "a command's poll must not hide the break from the script runner";
  EXPECT_EQ(gBS->CheckEvent(Shell.Shell.ExecutionBreak), EFI_SUCCESS);  // the prompt loop clears it
  EXPECT_FALSE(ShellGetExecutionBreak());
}

}  // namespace
}  // namespace shelllib::test
