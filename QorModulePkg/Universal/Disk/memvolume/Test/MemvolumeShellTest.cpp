// The real shell with memvolume started before it: a probe run from the shell registers a FAT
// picture as a RAM disk and leaves it, and map -r then lists the disk under its RAM-disk path.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

TEST(MemvolumeShell, MapResetListsTheRegisteredRamDisk) {
  std::string Folder = testing::TempDir() + "memvolume-shell.fs";
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  ASSERT_EQ(std::system(("mkfs.fat -C " + Folder + "/disk.img 100 >/dev/null").c_str()), 0);
  std::filesystem::copy_file(ImagePath("current", "MemvolumeRegisterProbe.efi"), Folder + "/MemvolumeRegisterProbe.efi");
  ShellRunRequest Request;
  Request.Folder = Folder;
  Request.TestbedOptions = "--driver knobvault --driver memvolume";
  Request.Script = "fs0:\\MemvolumeRegisterProbe.efi\nmap -r\n";
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Status, 0) << Run.Err << Run.Out;
  // The disk's range: the picture's 102400 bytes, wherever the pages lie.
  std::smatch Range;
  ASSERT_TRUE(std::regex_search(Run.Out, Range, std::regex("registered 102400 bytes: (VirtualDisk\\(0x([0-9A-F]+),0x([0-9A-F]+),0\\))")))
      << Run.Out;
  EXPECT_EQ(std::stoull(Range[3].str(), nullptr, 16) - std::stoull(Range[2].str(), nullptr, 16) + 1, 102400u);
  // The table made again holds the disk as a block device under that path (no file system on
  // the testbed reads FAT from a block device).
  size_t Reset = Run.Out.find("Shell> map -r");
  ASSERT_NE(Reset, std::string::npos) << Run.Out;
  EXPECT_TRANSCRIPT("Shell> map -r\n"
                    "Mapping table\n"
                    "      FS0: Alias(s):HD1a1:;BLK1:\n"
                    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\n"
                    "     BLK0: Alias(s):\n"
                    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\n"
                    "     BLK2: Alias(s):\n"
                    "          " + Range[1].str() + "\n",
                    Run.Out.substr(Reset));
  std::filesystem::remove_all(Folder);
}

}  // namespace
