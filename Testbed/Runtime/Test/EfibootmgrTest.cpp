// The efivarfs dump as Debian's efibootmgr and efivar read it: a Boot0001 written through
// SetVariable must come out as the same option.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Efivarfs.h"
#include "RuntimeFixture.h"
#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>

namespace testbed {
namespace {


// A load option: active, "Testbed Shell", a file-path node and the end node.
std::string LoadOption() {
  std::string Option;
  // Appends the value's two bytes as they lie in memory, which gives the little-endian form of a
  // load option on a little-endian host.
  auto Put16 = [&Option](uint16_t Value) { Option.append(reinterpret_cast<const char *>(&Value), 2); };
  const std::u16string Description = u"Testbed Shell";
  const std::u16string File = u"\\EFI\\BOOT\\SHELL.EFI";
  // A node's length counts its own 4-byte header and the path with its terminator: 19 characters
  // give 4 + 20 * 2 = 44.
  uint16_t NodeLength = static_cast<uint16_t>(4 + (File.size() + 1) * 2);
  uint32_t Attributes = LOAD_OPTION_ACTIVE;
  Option.append(reinterpret_cast<const char *>(&Attributes), 4);
  // The length of the whole device path list, so the 4-byte end node is added: 44 + 4 = 48. It
  // stands before the description, although the list itself follows it.
  Put16(static_cast<uint16_t>(NodeLength + 4));
  for (char16_t C : Description) Put16(C);
  Put16(0);
  Option += char(MEDIA_DEVICE_PATH);
  Option += char(4);  // file path
  Put16(NodeLength);
  for (char16_t C : File) Put16(C);
  Put16(0);
  Option += char(END_DEVICE_PATH_TYPE);
  Option += char(END_ENTIRE_DEVICE_PATH_SUBTYPE);
  // The end node is just a header, so its length is 4.
  Put16(4);
  return Option;
}

TEST(Efivarfs, DumpLayoutAndStaleFiles) {
  TemporaryDirectory Dir;
  std::string Stale = Dir.Path() + "/Old-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::string Other = Dir.Path() + "/notes.txt";
  // The unnamed stream closes at the end of its statement, so both files are on disk before the
  // machine starts and looks at the directory.
  std::ofstream(Stale) << "x";
  std::ofstream(Other) << "x";
  MachineConfig Config;
  Config.EfivarfsDirectory = Dir.Path();
  RuntimeMachineForTest M(Config);
  ASSERT_EQ(M.Set(u"Probe", kTestGuid, kBs, "hi"), EFI_SUCCESS);
  std::string Path = Dir.Path() + "/Probe-" + GuidToString(kTestGuid);
  std::ifstream In(Path, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), {});
  // The file holds four attribute bytes, here 2 for boot-service access, and then the data. The
  // length 6 is given because the literal contains zero bytes.
  EXPECT_EQ(Bytes, std::string("\x02\0\0\0hi", 6));
  EXPECT_EQ(GuidToString(kGlobalGuid), "8be4df61-93ca-11d2-aa0d-00e098032b8c");

  struct stat Info;
  EXPECT_NE(stat(Stale.c_str(), &Info), 0) << "a variable of an earlier run is gone";
  EXPECT_EQ(stat(Other.c_str(), &Info), 0) << "other files stay";
  // The test never sets Lang; the machine seeds it at its start, so the dump must cover such
  // variables too.
  EXPECT_EQ(stat((Dir.Path() + "/Lang-8be4df61-93ca-11d2-aa0d-00e098032b8c").c_str(), &Info), 0);
  ASSERT_EQ(M.Set(u"Probe", kTestGuid, 0, ""), EFI_SUCCESS);
  EXPECT_NE(stat(Path.c_str(), &Info), 0) << "a deleted variable's file is removed";
}

TEST(Efivarfs, EfibootmgrReadsABootOption) {
  // Missing tools fail the test here, before the listings are compared.
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr", "efivar"}));
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.EfivarfsDirectory = Dir.Path();
  RuntimeMachineForTest M(Config);
  ASSERT_EQ(M.Set(u"Boot0001", kGlobalGuid, kNvBsRt, LoadOption()), EFI_SUCCESS);
  // BootOrder is an array of 16-bit option numbers, low byte first, so 01 00 names Boot0001.
  ASSERT_EQ(M.Set(u"BootOrder", kGlobalGuid, kNvBsRt, std::string("\x01\x00", 2)), EFI_SUCCESS);

  // The variable applies to the one command it precedes and points the tools at the dump instead
  // of the host's own variables.
  std::string Env = "EFIVARFS_PATH='" + Dir.Path() + "/' ";
  std::string Listing = testbed::test::HostCommandOutput(Env + "efibootmgr 2>&1");
  EXPECT_NE(Listing.find("BootOrder: 0001"), std::string::npos) << Listing;
  // The star is how efibootmgr marks an active option, so this also checks the attribute word at
  // the option's start.
  EXPECT_NE(Listing.find("Boot0001* Testbed Shell"), std::string::npos) << Listing;
  std::string Verbose = testbed::test::HostCommandOutput(Env + "efibootmgr -v 2>&1");
  EXPECT_NE(Verbose.find("File(\\EFI\\BOOT\\SHELL.EFI)"), std::string::npos) << Verbose;

  std::string Printed = testbed::test::HostCommandOutput(Env + "efivar --print --name=8be4df61-93ca-11d2-aa0d-00e098032b8c-Boot0001 2>&1");
  EXPECT_NE(Printed.find("Attributes:"), std::string::npos) << Printed;
  EXPECT_NE(Printed.find("Non-Volatile"), std::string::npos) << Printed;
  EXPECT_NE(Printed.find("Runtime Service Access"), std::string::npos) << Printed;
}

// The way back: efibootmgr changes the dump, and a machine that imports the directory starts
// with those variables (the state file's are replaced).
TEST(Efivarfs, ImportStartsFromWhatEfibootmgrWrote) {
  TemporaryDirectory Dir;
  // The state file lives outside the dump, so the import directory holds only variables and the
  // files added below.
  TemporaryDirectory StateDir;
  {
    MachineConfig Config;
    Config.EfivarfsDirectory = Dir.Path();
    Config.StateFile = StateDir.Path() + "/state";
    RuntimeMachineForTest M(Config);
    ASSERT_EQ(M.Set(u"Boot0001", kGlobalGuid, kNvBsRt, LoadOption()), EFI_SUCCESS);
    ASSERT_EQ(M.Set(u"Boot0002", kGlobalGuid, kNvBsRt, LoadOption()), EFI_SUCCESS);
    ASSERT_EQ(M.Set(u"BootOrder", kGlobalGuid, kNvBsRt, std::string("\x01\x00\x02\x00", 4)), EFI_SUCCESS);
  }
  std::string Env = "EFIVARFS_PATH='" + Dir.Path() + "/' ";
  // The three commands reverse the order, make Boot0001 inactive and set BootNext to 2. Their
  // output is dropped; their effect is judged by what the second machine reads.
  testbed::test::HostCommandOutput(Env + "efibootmgr -o 2,1 >/dev/null 2>&1");
  testbed::test::HostCommandOutput(Env + "efibootmgr -b 1 -A >/dev/null 2>&1");
  testbed::test::HostCommandOutput(Env + "efibootmgr -n 2 >/dev/null 2>&1");
  // A file that is not of the dump's form, and one too short to hold attributes, are skipped.
  std::ofstream(Dir.Path() + "/notes.txt") << "x";
  std::ofstream(Dir.Path() + "/Short-" + GuidToString(kTestGuid)) << "ab";

  MachineConfig Config;
  // The state file still comes from the first machine, whose order was 1, 2. Reading 2, 1 below
  // therefore shows that the imported variables win.
  Config.EfivarfsImportDirectory = Dir.Path();
  Config.StateFile = StateDir.Path() + "/state";
  RuntimeMachineForTest M(Config);
  UINT32 Attributes = 0;
  EXPECT_EQ(M.Get(u"BootOrder", kGlobalGuid, &Attributes), std::string("\x02\x00\x01\x00", 4));
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(M.Get(u"BootNext", kGlobalGuid), std::string("\x02\x00", 2));
  std::string Inactive = LoadOption();
  // The attribute word comes first with its low byte leading, so clearing byte 0 removes
  // LOAD_OPTION_ACTIVE and leaves the rest of the option as it was.
  Inactive[0] = 0;
  EXPECT_EQ(M.Get(u"Boot0001", kGlobalGuid), Inactive);
  EXPECT_EQ(M.Get(u"Boot0002", kGlobalGuid), LoadOption());
  EXPECT_EQ(M.Get(u"Short", kTestGuid), "<absent>");
}

}  // namespace
}  // namespace testbed
