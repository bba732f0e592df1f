// Runs the client libraries' self-test image of both releases on the testbed program, with an
// emulator file to find and an efivarfs dump, and has efibootmgr read the boot option the image
// added (efibootmgr, which ./fw installs, must be there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/HostCapability.h>

namespace {

// Runs once for each release named by the parameter, which picks the image directory and keeps the
// two runs' files apart. The test starts the image on an empty variable store, checks its exit,
// output and log, then reads the same store with efibootmgr.
class ClientLibSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ClientLibSelfTest, EveryCheckHoldsInsideTheImage) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/ClientLibSelfTest.efi";
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  std::string Base = testing::TempDir() + "/clientlib-selftest-" + GetParam();
  std::string Vars = Base + ".efivarfs";
  // A Boot0000 variable left by an earlier run would push the new option to another number.
  std::filesystem::remove_all(Vars);
  std::filesystem::create_directories(Vars);
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, Image, "--efivarfs " + Vars + " --fw-cfg etc/selftest=string:hello", Base);
  int Status = Run.Status;
  const std::string &Out = Run.Out, &Err = Run.Err;
  // Fatal, because WEXITSTATUS means something only after a normal exit.
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  // The 3 is the number of rows in the image's kChecks table and must follow it.
  EXPECT_NE(Out.find("ClientLibSelfTest: 3 checks, 0 failed"), std::string::npos) << Out << Err;
  EXPECT_NE(Err.find("ClientLibSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  const std::string &Log = Run.Log;
  EXPECT_EQ(Log.find("ASSERT"), std::string::npos) << Log;
  if (GetParam() == "current") {
    EXPECT_NE(Log.find("ToviFwCfg interface (DMA) is supported."), std::string::npos) << Log;
  }
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr"}));
  std::string Listing = Base + ".efibootmgr";
  // Errors go into the listing too, so a failed expectation below shows them.
  std::system(("EFIVARFS_PATH=" + Vars + "/ efibootmgr -v -u >" + Listing + " 2>&1").c_str());
  std::string Text = testbed::test::ReadFile(Listing);
  EXPECT_NE(Text.find("BootOrder: 0000"), std::string::npos) << Text;
  // The closing "self" is the option's optional data, 8 bytes of UTF-16 text.
  EXPECT_NE(Text.find("Boot0000* Self test\tPciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51ae0001,0x800,0x1ff800)/"
                      "File(\\EFI\\BOOT\\BOOTX64.EFI)self"),
            std::string::npos)
      << Text;
}

INSTANTIATE_TEST_SUITE_P(Releases, ClientLibSelfTest, ::testing::Values("current", "older"));

}  // namespace
