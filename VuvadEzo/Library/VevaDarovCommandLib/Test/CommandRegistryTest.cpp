// The registry of built-in commands over the testbed (its collation orders the names): order,
// refusals, profiles, running registered and dynamic commands, help texts and built-in aliases.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/BaseLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "ShellLibTestStrings.h"

namespace shelllib::test {
namespace {

// Gives 4 only when called with a null image handle and the system table; 99 makes a wrong call
// show up in the result the tests compare.
SHELL_STATUS EFIAPI RunFour(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return (ImageHandle == nullptr && SystemTable == gST) ? 4 : 99;
}
CONST CHAR16 *EFIAPI ManName() { return u"TestCommands"; }

// Works the same way for dynamic commands: 7 proves that the registry passed on the current
// parameters and shell protocols.
SHELL_STATUS EFIAPI RunDynamic(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                               EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_SHELL_PROTOCOL *Shell) {
  return (Parameters == gShellParametersProtocol && Shell == gShellProtocol) ? 7 : 99;
}
// Help is handed over as pool memory that the caller frees, so the literal is copied. sizeof
// counts the NUL as well: 13 characters of 2 bytes, 26 in all. A language other than en, or a
// failed allocation, gives null.
CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, CONST CHAR8 *Language) {
  const char16_t Text[] = u"dynamic help";
  VOID *Copy = nullptr;
  if (std::strcmp(Language, "en") != 0 || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(Text), &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Text, sizeof(Text));
  return (CHAR16 *)Copy;
}

class CommandRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    testbed::test::PoolGuard::Install(gBS);
    ASSERT_EQ(ShellCommandLibSetup(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_NE(gShellCollation, nullptr);
  }
  void TearDown() override {
    ShellCommandLibTeardown(gImageHandle, gST);
    EXPECT_TRUE(testbed::test::PoolGuard::Live().empty()) << "the destructor frees everything";
  }
  // Level 3 is the highest these tests find accepted. Neither a package nor a help string id is
  // given, which is why ls has no help text in the test of finding and running.
  static EFI_STATUS Register(const char16_t *Name, UINT32 Level = 3, const char16_t *Profile = u"") {
    return ShellCommandRegister((CONST CHAR16 *)Name, RunFour, ManName, Level, (CONST CHAR16 *)Profile, TRUE,
                                nullptr, 0);
  }
  // Reads the list from its head on, so the tests check the order in which commands are kept and
  // not just which ones are there.
  static std::vector<std::string> Names() {
    std::vector<std::string> Out;
    CONST LIST_LINK *Head = ShellCommandListHead();
    for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNextNode(Head, Link)) {
      Out.push_back(testbed::Utf8FromUcs2(SHELL_COMMAND_ENTRY_FROM_LINK(Link)->CommandString));
    }
    return Out;
  }
  static std::string Profiles() {
    CONST CHAR16 *Text = ShellCommandGetProfiles();
    return Text != nullptr ? testbed::Utf8FromUcs2(Text) : "(null)";
  }
  // The protocol is a member of the fixture, so it outlives this call and its address can be
  // compared later. There is one of it, so a test can install one dynamic command. The null handle
  // asks the firmware for a new one.
  void InstallDynamic(const char16_t *Name) {
    Dynamic.CommandName = (CONST CHAR16 *)Name;
    Dynamic.Handler = RunDynamic;
    Dynamic.GetHelp = DynamicHelp;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Dynamic),
              EFI_SUCCESS);
  }

  FakeShell Shell;
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic{};
};

TEST_F(CommandRegistryTest, OrderRefusalsAndProfiles) {
  EXPECT_EQ(Profiles(), "(null)");
  EXPECT_EQ(Register(u"Zeta", 3, u"Driver1"), EFI_SUCCESS);
  EXPECT_EQ(Register(u"alpha", 0, u"Debug1"), EFI_SUCCESS);
  EXPECT_EQ(Register(u"Beta", 2, u"Driver1"), EFI_SUCCESS);
  EXPECT_EQ(Register(u"beta2", 1, u""), EFI_SUCCESS);
  // The names went in as Zeta, alpha, Beta, beta2. They come out sorted without regard to case, a
  // shorter name ahead of a longer one that begins with it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Beta", "beta2", "Zeta"}));
  // Profiles keep the order in which they were first seen, and the second Driver1, which comes
  // with Beta, adds nothing. Semicolons stand on both sides of each name.
  EXPECT_EQ(Profiles(), ";Driver1;Debug1;");

  EXPECT_EQ(Register(u"deep", 4), EFI_UNSUPPORTED) << "above the shell's support level";
  EXPECT_EQ(Register(u"ZETA"), EFI_ALREADY_STARTED) << "names compare without case";
  InstallDynamic(u"dyn");
  EXPECT_EQ(Register(u"DYN"), EFI_ALREADY_STARTED) << "a dynamic command owns its name";
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Beta", "beta2", "Zeta"}));

  // A profile whose text already occurs in the list is not added again.
  EXPECT_EQ(Register(u"gamma", 3, u"Debug"), EFI_SUCCESS);
  EXPECT_EQ(Profiles(), ";Driver1;Debug1;");
}

TEST_F(CommandRegistryTest, OutOfMemoryLeavesTheRegistryAsItWas) {
  ASSERT_EQ(Register(u"first", 3, u"One"), EFI_SUCCESS);
  // Each round lets one more allocation through, until the registration succeeds. A refused round
  // must leave nothing behind, or the next try would meet its own name and get
  // EFI_ALREADY_STARTED. The loop has no bound of its own; the assertion at its end stops it at
  // 10.
  for (int Succeed = 0;; Succeed++) {
    SCOPED_TRACE(Succeed);
    testbed::test::PoolGuard::SucceedBeforeFailing() = Succeed;
    EFI_STATUS Status = Register(u"second", 3, u"Two");
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"first", "second"}));
      EXPECT_EQ(Profiles(), ";One;Two;");
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Names(), (std::vector<std::string>{"first"}));
    ASSERT_LT(Succeed, 10);
  }
}

TEST_F(CommandRegistryTest, FindingAndRunning) {
  ASSERT_EQ(Register(u"ls"), EFI_SUCCESS);
  InstallDynamic(u"dyn");
  EXPECT_TRUE(ShellCommandIsInternal(u"LS"));
  EXPECT_FALSE(ShellCommandIsInternal(u"dyn"));
  EXPECT_TRUE(ShellCommandIsDynamic(u"Dyn"));
  EXPECT_EQ(ShellCommandFindDynamic(u"dyn"), &Dynamic);
  EXPECT_TRUE(ShellCommandIsOnList(u"dyn"));
  EXPECT_FALSE(ShellCommandIsOnList(u"none"));

  SHELL_STATUS Result = 0;
  BOOLEAN Affects = FALSE;
  EXPECT_EQ(ShellCommandInvoke(u"Ls", &Result, &Affects), EFI_SUCCESS);
  EXPECT_EQ(Result, 4u);
  EXPECT_TRUE(Affects);
  // Reset, so that a TRUE after the dynamic command could only come from that call.
  Affects = FALSE;
  EXPECT_EQ(ShellCommandInvoke(u"dyn", &Result, &Affects), EFI_SUCCESS);
  EXPECT_EQ(Result, 7u);
  EXPECT_FALSE(Affects) << "left untouched for a dynamic command";
  // Both results may be left out by a caller that does not want them.
  EXPECT_EQ(ShellCommandInvoke(u"ls", nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandInvoke(u"none", &Result, nullptr), EFI_NOT_FOUND);

  EXPECT_EQ(testbed::Utf8FromUcs2(ShellCommandGetManFile(u"ls")), "TestCommands");
  EXPECT_EQ(ShellCommandGetManFile(u"dyn"), nullptr);
  CHAR16 *Help = ShellCommandGetHelpText(u"dyn");
  ASSERT_NE(Help, nullptr);
  EXPECT_EQ(testbed::Utf8FromUcs2(Help), "dynamic help");
  gBS->FreePool(Help);
  EXPECT_EQ(ShellCommandGetHelpText(u"ls"), nullptr) << "no help package";
  EXPECT_EQ(ShellCommandGetHelpText(u"none"), nullptr);
}

TEST_F(CommandRegistryTest, HelpTextFromTheCommandsPackage) {
  // The HII calls need these two constructors, which the fixture does not run; they have to come
  // before the package is added.
  ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
  ASSERT_EQ(UefiHiiServicesLibConstructor(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
  EFI_GUID Guid = {0x7d0e2c4a, 0x1b5f, 0x4c3e, {0x9a, 0x61, 0x2f, 0x8d, 0x40, 0xb7, 0x15, 0xe3}};
  EFI_HII_HANDLE Package = HiiAddPackageList(&Guid, gImageHandle, ShellLibTestStrings, nullptr);
  ASSERT_NE(Package, nullptr);
  ASSERT_EQ(ShellCommandRegister(u"probe", RunFour, ManName, 3, u"", FALSE, Package, STR_TEST_HELP), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandRegister(u"nohelp", RunFour, ManName, 3, u"", FALSE, Package, 0x7FFF), EFI_SUCCESS);
  CHAR16 *Help = ShellCommandGetHelpText(u"PROBE");
  ASSERT_NE(Help, nullptr);
  // Just the 28 characters of the heading are compared: 12 up to the quote and 16 for the quoted
  // title.
  EXPECT_EQ(testbed::Utf8FromUcs2(Help).substr(0, 28), ".TH probe 0 \"A test command\"");
  gBS->FreePool(Help);
  EXPECT_EQ(ShellCommandGetHelpText(u"nohelp"), nullptr) << "a missing string and no dynamic command";
  HiiRemovePackageList(Package);
}

// A command library's table: nothing at all below the library's level; else its package and its
// rows at its level in table order (a refused row is left out), with help ids only when asked.
TEST_F(CommandRegistryTest, CommandLibraryTable) {
  ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
  ASSERT_EQ(UefiHiiServicesLibConstructor(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
  static EFI_GUID Guid = {0x5a3e91c7, 0x2d40, 0x4b8f, {0x8e, 0x17, 0x6c, 0x02, 0xd9, 0x3b, 0xa4, 0x51}};
  static constexpr SHELL_COMMAND_TABLE_ROW Rows[] = {
      {u"zeta", RunFour, STR_TEST_HELP, FALSE},
      {u"alpha", RunFour, STR_TEST_HELP, TRUE},
      {u"ZETA", RunFour, STR_TEST_HELP, TRUE},
  };
  static constexpr SHELL_COMMAND_TABLE_ROW HelpRows[] = {{u"beta", RunFour, STR_TEST_HELP, TRUE}};
  static EFI_GUID HelpGuid = {0x5a3e91c7, 0x2d40, 0x4b8f, {0x8e, 0x17, 0x6c, 0x02, 0xd9, 0x3b, 0xa4, 0x52}};
  SHELL_COMMAND_LIBRARY Library = {&Guid, ShellLibTestStrings, Rows, ARRAY_SIZE(Rows), 4, ManName};

  // Set to something that is not null, so the null found below must have been written by the call.
  EFI_HII_HANDLE Handle = (EFI_HII_HANDLE)&Guid;
  EXPECT_EQ(ShellCommandLibraryRegister(&Library, gImageHandle, TRUE, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, nullptr) << "above the support level: no package";
  EXPECT_TRUE(Names().empty());

  // At level 3 the library is taken. The ZETA row is refused because zeta came before it, yet the
  // call as a whole still succeeds.
  Library.Level = 3;
  ASSERT_EQ(ShellCommandLibraryRegister(&Library, gImageHandle, FALSE, &Handle), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "zeta"}));
  CONST LIST_LINK *Head = ShellCommandListHead();
  for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNextNode(Head, Link)) {
    SHELL_COMMAND_ENTRY *Entry = SHELL_COMMAND_ENTRY_FROM_LINK(Link);
    EXPECT_EQ(Entry->HiiHandle, Handle);
    EXPECT_EQ(Entry->HelpStringId, 0) << "registered without help ids";
    EXPECT_EQ(Entry->GetManFileName, ManName);
    // The two zeta rows differ in this flag: FALSE for zeta shows that the entry comes from the
    // first one.
    EXPECT_EQ(Entry->CanAffectLastError, StrCompare(Entry->CommandString, u"alpha") == 0) << "the first zeta row stays";
  }

  // Its GUID differs from the first library's in the last byte, because both package lists are
  // installed at the same time.
  SHELL_COMMAND_LIBRARY WithHelp = {&HelpGuid, ShellLibTestStrings, HelpRows, ARRAY_SIZE(HelpRows), 3, ManName};
  EFI_HII_HANDLE HelpHandle = nullptr;
  ASSERT_EQ(ShellCommandLibraryRegister(&WithHelp, gImageHandle, TRUE, &HelpHandle), EFI_SUCCESS);
  CHAR16 *Help = ShellCommandGetHelpText(u"beta");
  ASSERT_NE(Help, nullptr);
  // The text names probe although the command is beta: the help is found by the row's string id
  // and not by the command's name.
  EXPECT_EQ(testbed::Utf8FromUcs2(Help).substr(0, 9), ".TH probe");
  gBS->FreePool(Help);

  ShellCommandLibraryUnregister(&Handle);
  ShellCommandLibraryUnregister(&HelpHandle);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(HelpHandle, nullptr);
  ShellCommandLibraryUnregister(&Handle);  // a second destructor call does nothing
}

TEST_F(CommandRegistryTest, BuiltInAliases) {
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"cd ..", u"cd.."), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"mv", u"Ren"), EFI_SUCCESS);
  std::vector<std::string> Aliases;
  CONST LIST_LINK *Head = ShellCommandGetAliasList();
  for (LIST_LINK *Link = GetFirstNode(Head); !IsHeadNode(Head, Link); Link = GetNextNode(Head, Link)) {
    Aliases.push_back(testbed::Utf8FromUcs2(SHELL_ALIAS_ENTRY_FROM_LINK(Link)->Alias));
  }
  // Added as dir, cd.. and Ren, but kept sorted without case. By plain character values Ren would
  // lead, as a capital R comes before a small c.
  EXPECT_EQ(Aliases, (std::vector<std::string>{"cd..", "dir", "Ren"}));
  EXPECT_TRUE(ShellCommandIsAlias(u"DIR"));
  EXPECT_TRUE(ShellCommandIsAlias(u"ls")) << "the command an alias stands for counts too";
  EXPECT_FALSE(ShellCommandIsAlias(u"cp"));
}

}  // namespace
}  // namespace shelllib::test
