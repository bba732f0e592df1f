// map over several disks whose device paths differ only in fields that the display-only text
// leaves out (every ATA disk shows as ".../Ata(0x0)"): each disk keeps a name list of its own, in
// the listing, in the standard format and when one of them is deleted. Real shell on the
// `testbed` program, both releases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;

std::string Crlf(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

std::string Entry(const std::string &Name, const std::string &Aliases, const std::string &Path) {
  return std::string(10 - Name.size(), ' ') + Name + " Alias(s):" + Aliases + "\n          " + Path + "\n";
}

TEST(MapDiskNamesShellTest, DisksWithTheSameDisplayTextKeepTheirOwnNames) {
  const std::string Disk = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)";
  const std::string Fs0 = Entry("FS0:", "HD0a1:;BLK1:", Disk + "/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
  const std::string Header = "Mapping table\n";
  for (const char *Release : {"current", "older"}) {
    std::string Base = testing::TempDir() + "mapdisks-" + Release;
    mkdir(Base.c_str(), 0755);
    std::string Options;
    for (const char *Image : {"/a.img", "/b.img"}) {
      testbed::test::WriteTextFile(Base + Image, std::string(1 << 20, '\0'));
      Options += " --disk " + Base + Image;
    }
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Base + "/fs";
    Request.TestbedOptions = Options;
    Request.Script =
        "@echo -off\r\nfs0:\r\necho ==start\r\nmap\r\nmap -sfo\r\nmap -d blk2:\r\nmap\r\n";
    std::string Out = RunShell(Request).Out;
    size_t At = Out.find("==start\r\n");
    ASSERT_NE(At, std::string::npos) << Out;
    // The stand-in disk under FS0 is BLK0 (its partition BLK1), the two images BLK2 and BLK3.
    std::string Expected = Header + Fs0 + Entry("BLK0:", "", Disk) + Entry("BLK2:", "", Disk) +
                           Entry("BLK3:", "", Disk) +
                           "ShellCommand,\"map\"\n"
                           "Mappings,\"FS0:\",\"" + Disk + "/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\",\"\"\n"
                           "Mappings,\"BLK0:\",\"" + Disk + "\",\"\"\n"
                           "Mappings,\"BLK2:\",\"" + Disk + "\",\"\"\n"
                           "Mappings,\"BLK3:\",\"" + Disk + "\",\"\"\n" +
                           // Deleting one disk's name leaves the other disks' names alone.
                           Header + Fs0 + Entry("BLK0:", "", Disk) + Entry("BLK3:", "", Disk);
    EXPECT_EQ(Out.substr(At + 9), Crlf(Expected)) << Release;
  }
}

}  // namespace
