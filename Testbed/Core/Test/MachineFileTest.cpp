// The machine description and the command line: what each setting does, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <Testbed/Core.h>

namespace {

// Feeds literal machine text and argument lists to the parsers and compares the resulting
// MachineConfig fields or the error message. Parsing changes the config it is handed instead of
// starting afresh, so a setting the text leaves out keeps its earlier value; several tests preload
// or reuse a config to show this. The command-line tests build on the same settings and check how
// file and options combine. The last test covers status names and the conversion between UTF-8 and
// UCS-2.
TEST(MachineFile, ReadsEverySetting) {
  // Comment lines, comments after a value and blank lines must all be skipped. Options are split
  // at commas and not at blanks, which is why the model "QEMU HARDDISK" survives whole.
  const char *Text =
      "# a machine\n"
      "memory = 512M\n"
      "host-bridge = 0x29C0   # the Q35-like one\n"
      "processors = 4\n"
      "debug-log = /tmp/debug.log\n"
      "serial-log = /tmp/serial.log\n"
      "state = /tmp/vars.state\n"
      "efivarfs = /tmp/efivars\n"
      "fs = /srv/boot,ro,label=BOOT\n"
      "fs = /srv/data\n"
      "fs = /srv/stick,removable,partition=3,signature=0x1234ABCD,model=QEMU HARDDISK,serial=QM00005\n"
      "fs = /srv/ram,bare\n"
      "disk = /tmp/disk.img,ro\n"
      "network-boot = 525400ABCDEF,vlan=20,ipv6,uri,file=/srv/boot.efi\n"
      "network-boot = 525400000001\n"
      "fw-cfg = etc/boot-menu-wait=string:5\n"
      "fw-cfg = opt/file=file:/tmp/blob\n"
      "fw-cfg-signature = QEMU\n"
      "keys = /tmp/keys.txt\n"
      "grid = 100x31\n"
      "virtual-clock = yes\n"
      "images = /build/current/images/images.txt\n"
      "early = knobseed\n"
      "driver = widget\n"
      "driver = knobvault\n"
      "variable-lock = yes\n"
      "graphics-modes = 640x480,1024x768\n"
      "\n";
  testbed::MachineConfig Config;
  std::string Error;
  ASSERT_TRUE(testbed::ParseMachineText(Text, Config, Error)) << Error;
  EXPECT_EQ(Config.MemoryBytes, 512ull << 20);
  EXPECT_EQ(Config.HostBridgeDeviceId, 0x29C0);
  EXPECT_EQ(Config.Processors, 4u);
  EXPECT_EQ(Config.DebugLogFile, "/tmp/debug.log");
  EXPECT_EQ(Config.SerialLogFile, "/tmp/serial.log");
  EXPECT_EQ(Config.StateFile, "/tmp/vars.state");
  EXPECT_EQ(Config.EfivarfsDirectory, "/tmp/efivars");
  // Each fs line adds an entry in text order: boot, data, stick, ram. The count is asserted
  // because the indexing below would run past a shorter vector.
  ASSERT_EQ(Config.FileSystems.size(), 4u);
  EXPECT_TRUE(Config.FileSystems[3].Bare);
  EXPECT_FALSE(Config.FileSystems[2].Bare);
  ASSERT_EQ(Config.NetworkBoots.size(), 2u);
  // The twelve hex digits are taken in pairs from the left, so 525400ABCDEF gives 52 54 00 AB CD
  // EF.
  const uint8_t Mac[6] = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(Config.NetworkBoots[0].Mac, Mac, 6), 0);
  EXPECT_EQ(Config.NetworkBoots[0].Vlan, 20);
  EXPECT_EQ(Config.NetworkBoots[0].IpVersion, 6);
  EXPECT_TRUE(Config.NetworkBoots[0].Uri);
  EXPECT_EQ(Config.NetworkBoots[0].HostFile, "/srv/boot.efi");
  // The second network-boot line has no options, so the checks on entry 1 pin down what each
  // option is when left out.
  EXPECT_EQ(Config.NetworkBoots[1].Mac[5], 1);
  EXPECT_EQ(Config.NetworkBoots[1].Vlan, 0);
  EXPECT_EQ(Config.NetworkBoots[1].IpVersion, 0);
  EXPECT_FALSE(Config.NetworkBoots[1].Uri);
  EXPECT_EQ(Config.NetworkBoots[1].HostFile, "");
  EXPECT_EQ(Config.FileSystems[0].HostDirectory, "/srv/boot");
  EXPECT_TRUE(Config.FileSystems[0].ReadOnly);
  EXPECT_EQ(Config.FileSystems[0].Label, "BOOT");
  EXPECT_FALSE(Config.FileSystems[1].ReadOnly);
  EXPECT_FALSE(Config.FileSystems[1].Removable);
  // A plain fs line gets partition 1 and signature 0. An explicit signature=0 is refused further
  // down, so 0 can stand for "not given".
  EXPECT_EQ(Config.FileSystems[1].Partition, 1u);
  EXPECT_EQ(Config.FileSystems[1].Signature, 0u);
  EXPECT_EQ(Config.FileSystems[1].Model, "");
  EXPECT_TRUE(Config.FileSystems[2].Removable);
  EXPECT_EQ(Config.FileSystems[2].Partition, 3u);
  EXPECT_EQ(Config.FileSystems[2].Signature, 0x1234ABCDu);
  EXPECT_EQ(Config.FileSystems[2].Model, "QEMU HARDDISK");
  EXPECT_EQ(Config.FileSystems[2].Serial, "QM00005");
  ASSERT_EQ(Config.Disks.size(), 1u);
  EXPECT_TRUE(Config.Disks[0].ReadOnly);
  ASSERT_EQ(Config.FwCfgItems.size(), 2u);
  // The item's name ends at the second equals sign of the line. The prefix then picks the field:
  // "string:5" fills Value with 5, "file:/tmp/blob" fills HostFile.
  EXPECT_EQ(Config.FwCfgItems[0].Name, "etc/boot-menu-wait");
  EXPECT_EQ(Config.FwCfgItems[0].Value, "5");
  EXPECT_EQ(Config.FwCfgItems[1].HostFile, "/tmp/blob");
  EXPECT_EQ(Config.FwCfgSignature, "QEMU");
  EXPECT_EQ(Config.KeyScriptFile, "/tmp/keys.txt");
  // One grid line sets three fields: the console kind, the columns and the rows.
  EXPECT_EQ(Config.Console, testbed::ConsoleKind::Grid);
  EXPECT_EQ(Config.GridColumns, 100u);
  EXPECT_EQ(Config.GridRows, 31u);
  EXPECT_TRUE(Config.VirtualClock);
  EXPECT_EQ(Config.ImageList, "/build/current/images/images.txt");
  EXPECT_EQ(Config.EarlyImages, (std::vector<std::string>{"knobseed"}));
  // The parentheses around the vector are needed: the preprocessor would otherwise split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(Config.DriverImages, (std::vector<std::string>{"widget", "knobvault"}));
  EXPECT_TRUE(Config.VariableLock);
  EXPECT_EQ(Config.GraphicsModes, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {1024, 768}}));
}

TEST(MachineFile, TheFirstDriverOrEarlyLineReplacesThatDefaultListAndNoneEmptiesIt) {
  struct {
    const char *Text;
    // What the two lists must hold after parsing, starting from the defaults loaded in the loop.
    std::vector<std::string> Early, Drivers;
  } const Cases[] = {
      {"memory = 64M\n", {"early-default"}, {"first-default", "second-default"}},
      {"driver = widget\n", {"early-default"}, {"widget"}},
      {"driver = none\n", {"early-default"}, {}},
      {"driver = widget\ndriver = none\ndriver = bare\n", {"early-default"}, {"bare"}},
      {"early = none\n", {}, {"first-default", "second-default"}},
      {"early = probe\nearly = knobseed\ndriver = knobvault\n", {"probe", "knobseed"}, {"knobvault"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    testbed::MachineConfig Config;
    // Preloaded defaults make replacing distinguishable from appending. For "widget, none, bare"
    // the driver list goes from the two defaults to {widget}, then to {}, then to {bare}.
    Config.EarlyImages = {"early-default"};
    Config.DriverImages = {"first-default", "second-default"};
    std::string Error;
    ASSERT_TRUE(testbed::ParseMachineText(Case.Text, Config, Error)) << Error;
    EXPECT_EQ(Config.EarlyImages, Case.Early);
    EXPECT_EQ(Config.DriverImages, Case.Drivers);
  }
}

TEST(MachineFile, DriverLinesCarryTheirArgumentsAndTheDisplayItsConsole) {
  testbed::MachineConfig Config;
  std::string Error;
  ASSERT_TRUE(testbed::ParseMachineText("driver = knobvault\ndriver = pcdset  PcdBootTimeout=3 PcdTestKeyUsed=1\n"
                                        "display-outputs = 2\nconsole = display\n",
                                        Config, Error))
      << Error;
  EXPECT_EQ(Config.DriverImages, (std::vector<std::string>{"knobvault", "pcdset"}));
  // The arguments run parallel to DriverImages, so knobvault needs an empty entry to keep index 1
  // with pcdset. The extra blank after the driver's name is dropped.
  EXPECT_EQ(Config.DriverArguments, (std::vector<std::string>{"", "PcdBootTimeout=3 PcdTestKeyUsed=1"}));
  EXPECT_EQ(Config.DisplayOutputs, 2u);
  EXPECT_TRUE(Config.DisplayConsole);
  // A display console is also a grid console; DisplayConsole is what tells the two apart.
  EXPECT_EQ(Config.Console, testbed::ConsoleKind::Grid);
  // The same config is parsed again on purpose: "none" has to clear both parallel lists, and
  // "console = grid" has to take the display flag back.
  ASSERT_TRUE(testbed::ParseMachineText("driver = none\nconsole = grid\n", Config, Error)) << Error;
  EXPECT_TRUE(Config.DriverImages.empty());
  EXPECT_TRUE(Config.DriverArguments.empty());
  EXPECT_FALSE(Config.DisplayConsole);
}

TEST(MachineFile, TheDefaultMachineFileSaysWhatTheDefaultsAre) {
  // Starts from a bare MachineConfig and not from the program's defaults, so a value missing from
  // the file cannot match merely by being inherited from them.
  testbed::MachineConfig FromFile;
  testbed::MachineConfig Defaults = testbed::ProgramDefaultMachine();
  std::string Error;
  ASSERT_TRUE(testbed::ParseMachineFile(TESTBED_DEFAULT_MACHINE, FromFile, Error)) << Error;
  EXPECT_EQ(FromFile.MemoryBytes, Defaults.MemoryBytes);
  EXPECT_EQ(FromFile.HostBridgeDeviceId, Defaults.HostBridgeDeviceId);
  EXPECT_EQ(FromFile.Processors, Defaults.Processors);
  EXPECT_EQ(FromFile.Console, Defaults.Console);
  EXPECT_EQ(FromFile.VirtualClock, Defaults.VirtualClock);
  EXPECT_EQ(FromFile.DriverModel, Defaults.DriverModel);
  EXPECT_EQ(FromFile.EarlyImages, Defaults.EarlyImages);
  EXPECT_EQ(FromFile.DriverImages, Defaults.DriverImages);
  EXPECT_EQ(FromFile.VariableLock, Defaults.VariableLock);
  EXPECT_EQ(FromFile.FwCfgSignature, Defaults.FwCfgSignature);
}

TEST(MachineFile, RefusesWhatItCannotMean) {
  const char *const Cases[] = {
      "memory = lots\n",       "host-bridge = 0x1234\n", "processors = 0\n",      "fs = /srv,rw,bogus\n",
      "disk = a,b,c\n",        "grid = 80\n",            "grid = 0x25\n",          "virtual-clock = maybe\n",
      "colour = blue\n",       "just words\n",           "fw-cfg = name=bytes\n",  "memory = 99999999999999999999G\n",
      "driver = a/b\n",        "driver =\n",            "early = a b\n",         "early =\n",
      "graphics-modes = 640x\n", "graphics-modes = 640x480,\n", "graphics-modes = 0x480\n",
      "fs = /srv,partition=0\n", "fs = /srv,partition=5\n", "fs = /srv,signature=0\n",
      "fs = /srv,signature=0x100000000\n", "fs = /srv,model=\n", "fw-cfg-signature = TOV\n",
      "fw-cfg-signature = TOVIS\n", "display-outputs = 3\n", "console = screen\n",
      "network-boot = 5254001234\n", "network-boot = 52540012345G\n", "network-boot = 525400123456,vlan=0\n",
      "network-boot = 525400123456,vlan=4095\n", "network-boot = 525400123456,ipv5\n",
      "network-boot = 525400123456,file=\n",
  };
  for (const char *Text : Cases) {
    SCOPED_TRACE(Text);
    // A new config and error string for each case, so a message left by an earlier one cannot
    // satisfy the check.
    testbed::MachineConfig Config;
    std::string Error;
    EXPECT_FALSE(testbed::ParseMachineText(Text, Config, Error));
    EXPECT_NE(Error.find("line 1"), std::string::npos) << Error;
  }
}

TEST(CommandLine, OptionsOverrideTheMachineFileAndArgumentsFollowTheImage) {
  std::string Path = testing::TempDir() + "/core-test.machine";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser opens it.
  std::ofstream(Path) << "memory = 128M\nstate = /from/file\nfs = /file/fs\n";
  // The --fs option stands before --machine, yet the file's entry must come first in the result:
  // the order of these words does not decide which settings win.
  std::vector<std::string> Words = {"testbed", "--fs",          "/cli/fs,ro", "--machine",     Path,
                                    "--state", "/from/cli",     "--grid",     "60x10",         "--screen",
                                    "/tmp/s",  "--virtual-clock", "App.efi",  "--not-an-option", "two words"};
  // These pointers refer into the strings of Words, so Words must stay alive and unchanged until
  // parsing is done.
  std::vector<char *> Argv;
  for (std::string &W : Words) {
    Argv.push_back(W.data());
  }
  testbed::CommandLine Line;
  std::string Error;
  ASSERT_TRUE(testbed::ParseCommandLine(static_cast<int>(Argv.size()), Argv.data(), Line, Error)) << Error;
  EXPECT_EQ(Line.Config.MemoryBytes, 128ull << 20);
  EXPECT_EQ(Line.Config.StateFile, "/from/cli");
  ASSERT_EQ(Line.Config.FileSystems.size(), 2u);  // the file's, then the command line's
  EXPECT_EQ(Line.Config.FileSystems[1].HostDirectory, "/cli/fs");
  EXPECT_EQ(Line.Config.Console, testbed::ConsoleKind::Grid);
  EXPECT_EQ(Line.ScreenFile, "/tmp/s");
  EXPECT_TRUE(Line.Config.VirtualClock);
  EXPECT_EQ(Line.ImagePath, "App.efi");
  // The first word that is neither an option nor an option's value is the image. Whatever follows
  // belongs to the image, even when it starts with dashes.
  EXPECT_EQ(Line.Arguments, (std::vector<std::string>{"--not-an-option", "two words"}));

  struct {
    std::vector<std::string> Words;
    const char *Message;
  } const Bad[] = {
      {{"testbed"}, "no image given"},
      {{"testbed", "--fs"}, "needs a value"},
      {{"testbed", "--bogus", "x", "App.efi"}, "unknown setting"},
      {{"testbed", "--machine", "/no/such/file", "App.efi"}, "cannot read"},
  };
  for (const auto &Case : Bad) {
    // The table is const, but argv needs writable characters, hence the copy.
    std::vector<std::string> Copy = Case.Words;
    std::vector<char *> V;
    for (std::string &W : Copy) {
      V.push_back(W.data());
    }
    // Line still holds App.efi from the successful parse, and the case with no image must fail all
    // the same.
    EXPECT_FALSE(testbed::ParseCommandLine(static_cast<int>(V.size()), V.data(), Line, Error));
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Error;
  }
}

TEST(CoreText, StatusNamesAndUcs2) {
  EXPECT_EQ(testbed::StatusName(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_EQ(testbed::StatusName(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  EXPECT_EQ(testbed::StatusName(EFI_COMPROMISED_DATA), "EFI_COMPROMISED_DATA");
  EXPECT_EQ(testbed::StatusName(EFI_WARN_STALE_DATA), "EFI_WARN_STALE_DATA");
  // ENCODE_ERROR sets the top bit, and 29 is 0x1d. A status without a name is printed as its full
  // hex value.
  EXPECT_EQ(testbed::StatusName(ENCODE_ERROR(29)), "EFI_STATUS 0x800000000000001d");
  // The literal is broken before "e" because e is a hex digit and would be read as part of the
  // \x9f escape. The text mixes one-, two- and three-byte UTF-8 sequences; the arrow U+2192
  // becomes e2 86 92.
  EXPECT_EQ(testbed::Utf8FromUcs2(u"Gr\u00fc\u00dfe \u2192 x"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x86\x92 x");
  EXPECT_EQ(testbed::Ucs2FromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x86\x92 x"), u"Gr\u00fc\u00dfe \u2192 x");
}

}  // namespace
