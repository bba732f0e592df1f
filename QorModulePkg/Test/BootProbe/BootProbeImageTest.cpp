// The boot probe on the testbed program's default machine (the driver-model fixture) with one
// volume: connecting the console variables, a refresh that finds the volume's disk, booting its
// auto-created option (the removable-media file \EFI\BOOT\BOOTX64.EFI, here the exit test image)
// and a file by its path; then efibootmgr and efivar read the variables through the efivarfs dump: the
// refreshed option in "BootOrder", the temporary one outside it, no "BootCurrent" after returned
// boots. A second run refreshes again without changing anything. Then systemd-boot (the Debian
// package's systemd-bootx64.efi) as a removable volume's boot file: booted by the library, its
// loader entry's efi line starts our shell, which runs one command and exits; systemd-boot's menu
// is left with Q and the boot returns success. And shim's fallback (fbx64.efi) as that boot file:
// it writes an option from the volume's BOOTX64.CSV (a hard-drive short form), boots it and
// resets; the next run's refresh keeps that option, and booting it goes through "HDDP". And GRUB
// as that boot file, reading its configuration through the volume's block I/O. And the
// boot-manager menu (frontdesk on the firmware volume) started without ready-to-boot or repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/PageRun.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;

TEST(BootProbe, RefreshesConnectsAndBootsThroughTheLibrary) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr", "efivar"}));
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base / "vol/EFI/BOOT");
  fs::create_directories(Base / "vars");
  fs::copy_file(testbed::test::ImagePath("current", "TestbedExitImage.efi"), Base / "vol/EFI/BOOT/BOOTX64.EFI");
  fs::copy_file(testbed::test::ImagePath("current", "TestbedHelloImage.efi"), Base / "vol/hello.efi");
  std::string Options = "--fs " + (Base / "vol").string() + " --efivarfs " + (Base / "vars").string() +
                        " --state " + (Base / "state").string() + " --status-codes yes --boot-logo yes";
  std::string Probe = testbed::test::ImagePath("current", "BootProbe.efi");
  std::string File = "'PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\hello.efi'";
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, Probe + " connect refresh list boot 0000 file " + File, Options, (Base / "first").string());
  EXPECT_TRANSCRIPT("connect: Success Success Success\n"
                    "Boot0000: UEFI Hard Drive [auto]\n"
                    "ExitImage: going down\n"
                    "Boot0000: Aborted\n"
                    "exit data: Exit from depth 5\n"
                    "Hello from the testbed's test image.\n"
                    "file: Not Found\n",
                    Run.Out);
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  // The machine's recorders: each boot's progress codes and the failure of its image (the exit
  // image aborts, hello without load options answers Not Found), the logo taken down after it.
  std::string Codes;
  for (const std::string &Line : testbed::test::LinesStartingWith(Run.Log, "testbed: ")) {
    if (Line.rfind("status code", 0) == 0) Codes += Line.substr(0, Line.find(" instance")) + "\n";
    if (Line.rfind("boot logo", 0) == 0) Codes += Line + "\n";
  }
  EXPECT_TRANSCRIPT("status code type 0x1 value 0x03051001\n"
                    "status code type 0x1 value 0x03058000\n"
                    "status code type 0x1 value 0x03058001\n"
                    "status code type 0x40000002 value 0x03051003\n"
                    "boot logo cleared\n"
                    "status code type 0x1 value 0x03051001\n"
                    "status code type 0x1 value 0x03058000\n"
                    "status code type 0x1 value 0x03058001\n"
                    "status code type 0x40000002 value 0x03051003\n"
                    "boot logo cleared\n",
                    Codes);

  std::string Listing = testbed::test::HostCommandOutput("EFIVARFS_PATH=" + (Base / "vars").string() + "/ efibootmgr -v 2>&1");
  EXPECT_NE(Listing.find("BootOrder: 0000\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Boot0000* UEFI Hard Drive\tPciRoot(0x0)/Pci(0x1,0x1)/Ata(0,0,0)"), std::string::npos)
      << Listing;
  EXPECT_NE(Listing.find("Boot0001* probe file\tPciRoot(0x0)/Pci(0x1,0x1)/Ata(0,0,0)/HD(1,MBR,0x51ae0001,0x800,"
                         "0x1ff800)/File(\\hello.efi)"),
            std::string::npos)
      << Listing;
  EXPECT_EQ(Listing.find("BootCurrent"), std::string::npos) << Listing;
  // efivar prints the variables themselves: "BootOrder" lists the refreshed option only, the
  // temporary option is a whole variable beside it, and no "BootCurrent" is left.
  std::string Efivar = "EFIVARFS_PATH=" + (Base / "vars").string() + "/ efivar ";
  std::string Names = testbed::test::HostCommandOutput(Efivar + "-l 2>&1");
  EXPECT_TRUE(testbed::test::Has(Names, "8be4df61-93ca-11d2-aa0d-00e098032b8c-Boot0001\n")) << Names;
  EXPECT_FALSE(testbed::test::Has(Names, "BootCurrent")) << Names;
  std::string Order = testbed::test::HostCommandOutput(Efivar + "-p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-BootOrder 2>&1");
  EXPECT_TRUE(testbed::test::Has(Order, "Non-Volatile\n\tBoot Service Access\n\tRuntime Service Access\n")) << Order;
  EXPECT_TRUE(testbed::test::Has(Order, "00000000  00 00                      ")) << Order;
  std::string Temporary = testbed::test::HostCommandOutput(Efivar + "-p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-Boot0001 2>&1");
  EXPECT_TRUE(testbed::test::Has(Temporary, "|....b.p.r.o.b.e.|\n00000010  20 00 66 00 69 00 6c 00  65 00 00 00")) << Temporary;

  // The same machine again: the refresh keeps the option and its number.
  Run = testbed::test::RunImage(TESTBED_PROGRAM, Probe + " refresh list", Options, (Base / "second").string());
  EXPECT_TRANSCRIPT("Boot0000: UEFI Hard Drive [auto]\n", Run.Out);
  fs::remove_all(Base);
}

// Volumes shaped by the machine's settings: a drive that names itself through its disk
// information, the volume in MBR entry 2 under a chosen signature, which a file boot reaches by
// that HD node; a removable drive without a name, described by its kind.
TEST(BootProbe, DescriptionsAndPathsFollowTheMachinesDrives) {
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-drives-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base / "named");
  fs::create_directories(Base / "stick");
  fs::copy_file(testbed::test::ImagePath("current", "TestbedHelloImage.efi"), Base / "named/hello.efi");
  std::string Options = "--fs '" + (Base / "named").string() +
                        ",partition=2,signature=0x1234ABCD,model=QEMU HARDDISK,serial=QM00005' --fs " +
                        (Base / "stick").string() + ",removable --state " + (Base / "state").string();
  std::string File = "'PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(2,MBR,0x1234ABCD,0x800,0x1FF800)/\\hello.efi'";
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, testbed::test::ImagePath("current", "BootProbe.efi") +
                                                   " refresh list file " + File,
                              Options, (Base / "run").string());
  EXPECT_TRANSCRIPT("Boot0000: UEFI DVD/CDROM [auto]\n"
                    "Boot0001: UEFI QEMU HARDDISK QM00005  [auto]\n"
                    "Hello from the testbed's test image.\n"
                    "file: Not Found\n",
                    Run.Out);
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  fs::remove_all(Base);
}

TEST(BootProbe, SystemdBootFromARemovableVolumeChainsTheShell) {
  const std::string SystemdBoot = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";
  ASSERT_TRUE(testbed::test::FileExists(SystemdBoot)) << "systemd-boot-efi is installed by ./fw";
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-sd-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base / "vol/EFI/BOOT");
  fs::create_directories(Base / "vol/loader/entries");
  fs::create_directories(Base / "vars");
  fs::copy_file(SystemdBoot, Base / "vol/EFI/BOOT/BOOTX64.EFI");
  fs::copy_file(testbed::test::ImagePath("current", "Shell.efi"), Base / "vol/shell.efi");
  std::ofstream(Base / "vol/loader/loader.conf") << "timeout 0\ndefault shell.conf\n";
  std::ofstream(Base / "vol/loader/entries/shell.conf")
      << "title Shell\nefi /shell.efi\noptions shell.efi -nostartup -exit echo chained-from-systemd-boot\n";
  std::ofstream(Base / "keys") << "{WAIT 20000}Q";  // back in systemd-boot's menu: quit
  std::string Options = "--fs " + (Base / "vol").string() + " --efivarfs " + (Base / "vars").string() +
                        " --state " + (Base / "state").string() + " --virtual-clock --keys " + (Base / "keys").string();
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, testbed::test::ImagePath("current", "BootProbe.efi") + " refresh boot 0000", Options,
      (Base / "run").string());
  EXPECT_EQ(testbed::test::LinesStartingWith(Run.Out, "chained-from-systemd-boot").size(), 1u) << Run.Out;
  // systemd-boot's screen is not line-based: the probe's own line comes after it.
  EXPECT_TRUE(testbed::test::Has(Run.Out, "Boot0000: Success\r\n")) << Run.Out;
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  EXPECT_TRUE(fs::exists(Base / "vars/LoaderEntrySelected-4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"))
      << "systemd-boot ran and chose its entry";
  EXPECT_FALSE(fs::exists(Base / "vars/BootCurrent-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  fs::remove_all(Base);
}

// GRUB reads the volume through block I/O with its own FAT driver: its configuration beside it
// (the Debian image's built-in search ends at $cmdpath/grub.cfg) chains our hello image with an
// argument, then "exit" returns to the library, whose boot ends with success.
TEST(BootProbe, GrubReadsItsConfigurationAndChainsAnImage) {
  const std::string Grub = "/usr/lib/grub/x86_64-efi/monolithic/grubx64.efi";
  ASSERT_TRUE(testbed::test::FileExists(Grub)) << "grub-efi-amd64-bin is installed by ./fw";
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-grub-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base / "vol/EFI/BOOT");
  fs::create_directories(Base / "vars");
  fs::copy_file(Grub, Base / "vol/EFI/BOOT/BOOTX64.EFI");
  fs::copy_file(testbed::test::ImagePath("current", "TestbedHelloImage.efi"), Base / "vol/hello.efi");
  std::ofstream(Base / "vol/EFI/BOOT/grub.cfg")
      << "set timeout=0\necho grub-read-its-config\nchainloader /hello.efi from-grub\nboot\nexit\n";
  std::string Options = "--fs " + (Base / "vol").string() + " --efivarfs " + (Base / "vars").string() +
                        " --state " + (Base / "state").string() + " --virtual-clock";
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, testbed::test::ImagePath("current", "BootProbe.efi") + " refresh boot 0000", Options,
      (Base / "run").string());
  EXPECT_TRUE(testbed::test::Has(Run.Out, "\rgrub-read-its-config\n")) << Run.Out;
  EXPECT_TRUE(testbed::test::Has(Run.Out, "Hello from the testbed's test image.\r\nLoaded from a file system.\r\n"
                                          "Load options: from-grub\r\n"))
      << Run.Out;
  EXPECT_TRUE(testbed::test::Has(Run.Out, "Boot0000: Success\r\n")) << Run.Out;
  EXPECT_FALSE(testbed::test::Has(Run.Out, "unknown filesystem")) << Run.Out;
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  fs::remove_all(Base);
}

TEST(BootProbe, ShimFallbackWritesAnOptionTheNextRefreshKeeps) {
  const std::string Fallback = "/usr/lib/shim/fbx64.efi";
  ASSERT_TRUE(testbed::test::FileExists(Fallback)) << "shim-unsigned is installed by ./fw";
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-fb-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base / "vol/EFI/BOOT");
  fs::create_directories(Base / "vol/EFI/qor");
  fs::create_directories(Base / "vars");
  fs::copy_file(Fallback, Base / "vol/EFI/BOOT/BOOTX64.EFI");
  fs::copy_file(testbed::test::ImagePath("current", "TestbedHelloImage.efi"), Base / "vol/EFI/qor/hello.efi");
  {
    std::u16string Csv = u"hello.efi,Qor Hello,hello.efi fallback,entry\n";
    std::ofstream(Base / "vol/EFI/qor/BOOTX64.CSV", std::ios::binary)
        .write(reinterpret_cast<const char *>(Csv.data()), std::streamsize(Csv.size() * 2));
  }
  std::string Options = "--fs " + (Base / "vol").string() + " --efivarfs " + (Base / "vars").string() +
                        " --state " + (Base / "state").string() + " --virtual-clock";
  std::string Probe = testbed::test::ImagePath("current", "BootProbe.efi");
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Probe + " refresh boot 0000", Options, (Base / "first").string());
  EXPECT_TRUE(testbed::test::Has(Run.Out, "Load options: hello.efi fallback")) << Run.Out;
  EXPECT_TRUE(testbed::test::Has(Run.Err, "ResetSystem")) << Run.Err;

  Run = testbed::test::RunImage(TESTBED_PROGRAM, Probe + " refresh list boot 0001", Options, (Base / "second").string());
  EXPECT_TRANSCRIPT("Boot0001: Qor Hello\n"
                    "Boot0000: UEFI Hard Drive [auto]\n"
                    "Hello from the testbed's test image.\n"
                    "Loaded from a file system.\n"
                    "Load options: hello.efi fallback\n"
                    "Boot0001: Success\n",
                    Run.Out);
  EXPECT_TRUE(fs::exists(Base / "vars/HDDP-fab7e9e1-39dd-4f2b-8408-e20e906cb6de")) << "the partition was cached";
  fs::remove_all(Base);
}

// The probe started from the firmware volume (its loaded image's device is the volume), booting
// the shell by a stale memory-mapped path: found on the probe's own volume, and, once the shell's
// file has moved to the machine's second volume, found there.
TEST(BootProbe, StaleMemoryMappedPathsFindTheirFileOnTheVolumesThatHoldIt) {
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-volumes-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base);
  std::string Probe = testbed::test::ImagePath("current", "BootProbe.efi");
  const std::string Steps =
      " origin data shell.efi,-nostartup,-noversion,-nomap,-exit,echo,shell-started "
      "file 'MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)'";
  for (bool Moved : {false, true}) {
    SCOPED_TRACE(Moved ? "on the second volume" : "on the probe's own volume");
    std::string Options = "--from-volume --virtual-clock --state " + (Base / "state").string() +
                          (Moved ? " --second-volume Shell" : "");
    testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, Probe + Steps, Options,
                                                            (Base / (Moved ? "moved" : "own")).string());
    EXPECT_TRANSCRIPT("origin: Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)\n"
                      "shell-started\n"
                      "file: Success\n",
                      Run.Out);
    EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  }
  // A probe the volume does not hold cannot start from it.
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Probe + " origin", "--from-volume --second-volume BootProbe",
                              (Base / "gone").string());
  EXPECT_NE(Run.Err.find("is not on the firmware volume"), std::string::npos) << Run.Err;
  fs::remove_all(Base);
}


// The driver-health probe started from the firmware volume before the boot probe: the records
// before a boot, then the repair the boot runs first: the repair (its progress on the console),
// the configuration asked for three times, the reconnect, and after the listing of what is left
// the warm reset the rebooting controller asks for; nothing of the boot itself.
TEST(BootProbe, ABootRepairsTheDriverHealthProbesControllersAndResets) {
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-health-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base);
  std::string Probe = testbed::test::ImagePath("current", "BootProbe.efi");
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, Probe + " health file 'VenHw(8D3C5E71-2B4A-4F60-A19E-37C25D08B46F)' health",
      "--driver knobvault --driver DriverHealthProbe --state " + (Base / "state").string(), (Base / "run").string());
  EXPECT_TRANSCRIPT("health: Health Probe Repaired Controller RepairRequired\n"
                    "health: Health Probe Configured Controller ConfigurationRequired\n"
                    "health: Health Probe Reconnected Controller ReconnectRequired\n"
                    "health: Health Probe Rebooting Controller RebootRequired\n"
                    "[BDS]RepairNotify: 1/1\n",
                    Run.Out);
  std::string Listing;
  for (const std::string &Line : testbed::test::Lines(Run.Log)) {
    if (Line.size() > 4 && std::isdigit(static_cast<unsigned char>(Line[0])) && std::isdigit(static_cast<unsigned char>(Line[1])) && Line[2] == ':') {
      Listing += Line + "\n";
    }
  }
  EXPECT_TRANSCRIPT("00: Health Probe Repaired Controller - Healthy\n"
                    "01: Health Probe Configured Controller - Healthy\n"
                    "02: Health Probe Reconnected Controller - Healthy\n"
                    "03: Health Probe Rebooting Controller - Reboot Required\n",
                    Listing);
  EXPECT_NE(Run.Log.find("[BDS] One of the Driver Health instances requires rebooting."), std::string::npos) << Run.Log;
  EXPECT_NE(Run.Err.find("testbed: ResetSystem warm"), std::string::npos) << Run.Err;
  fs::remove_all(Base);
}

// The configuration the probe's configured controller asks for, shown for real: with formpainter
// under the testbed's form browser, each repair pass offers the driver's form set, whose form
// opens on the screen; Esc leaves it and the next pass asks again. Three answers of
// "configuration required" make three forms: after two Escapes the third is on the screen waiting
// for a key, after three the controller is healthy and the repair goes on to the reset.
TEST(BootProbe, TheConfigurationRequiredIsTheDriversFormShownOnEveryPassUntilHealthy) {
  const std::string Boot = "file 'VenHw(8D3C5E71-2B4A-4F60-A19E-37C25D08B46F)'";
  testbed::test::PageRun Waiting = testbed::test::RunPage("BootProbe", Boot, "{ESC}{ESC}", "--driver DriverHealthProbe");
  EXPECT_TRANSCRIPT("┌──────────────────────────────────────────────────────────────────────────────┐\n"
                    "│                         Health Probe Configuration                           │\n"
                    "└──────────────────────────────────────────────────────────────────────────────┘\n"
                    "\n"
                    "   Leaving configures the controller                     Asked for by the\n"
                    "                                                         configured controller\n",
                    testbed::test::PageTop(Waiting.Screen));
  EXPECT_EQ(Waiting.Err.find("ResetSystem"), std::string::npos) << Waiting.Err;

  testbed::test::PageRun Done = testbed::test::RunPage("BootProbe", Boot, "{ESC}{ESC}{ESC}", "--driver DriverHealthProbe");
  EXPECT_NE(Done.Log.find("01: Health Probe Configured Controller - Healthy"), std::string::npos) << Done.Log;
  EXPECT_NE(Done.Err.find("testbed: ResetSystem warm"), std::string::npos) << Done.Err << Done.Screen;
}

// Disk images downloaded by HTTP boot providers become RAM disks of memvolume (the real driver,
// through its EFI_RAM_DISK_PROTOCOL) with the testbed's FAT volume on them. The URI is tried on
// each provider in turn: the first disk has no boot file, the second's \EFI\BOOT\BOOTX64.EFI is
// a driver, the third's is the hello image, which boots (answering Not Found without load
// options, Success with them). Every RAM disk is gone again after each boot: the useless ones
// when they were passed over, the booted one when its image returned, and one whose boot file
// passes for an application but does not load when the load failed.
TEST(BootProbe, DownloadedDiskImagesBootFromMemvolumeRamDisksThatGoAfterwards) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"mkfs.fat", "mmd", "mcopy"}));
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-ramdisk-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base);
  std::string Providers;
  const char *const Files[] = {nullptr, "TestbedDriverImage.efi", "TestbedHelloImage.efi"};
  for (int Index = 0; Index < 3; Index++) {
    std::string Disk = (Base / ("disk" + std::to_string(Index) + ".img")).string();
    ASSERT_EQ(std::system(("mkfs.fat -C " + Disk + " 2048 >/dev/null && mmd -i " + Disk + " ::EFI ::EFI/BOOT").c_str()),
              0);
    if (Files[Index] != nullptr) {
      ASSERT_EQ(std::system(("mcopy -i " + Disk + " " + testbed::test::ImagePath("current", Files[Index]) +
                             " ::EFI/BOOT/BOOTX64.EFI").c_str()),
                0);
    }
    Providers += " --network-boot 52540012345" + std::to_string(Index) + ",ipv4,uri,file=" + Disk + ",ramdisk";
  }
  std::string Uri = "'Uri(http://192.0.2.1/disk.img)'";
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM,
      testbed::test::ImagePath("current", "BootProbe.efi") + " ramdisks file " + Uri + " ramdisks data hi file " + Uri +
          " ramdisks",
      "--driver knobvault --driver memvolume" + Providers, (Base / "run").string());
  EXPECT_TRANSCRIPT("ramdisks: 0\n"
                    "Hello from the testbed's test image.\n"
                    "file: Not Found\n"
                    "ramdisks: 0\n"
                    "Hello from the testbed's test image.\n"
                    "Loaded from a file system.\n"
                    "Load options: hi\n"
                    "file: Success\n"
                    "ramdisks: 0\n",
                    Run.Out);
  EXPECT_NE(Run.Log.find("[Bds] Expand Uri(http://192.0.2.1/disk.img) -> PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400123452,0x1)/"),
            std::string::npos)
      << Run.Log;
  EXPECT_EQ(Run.Log.find("[Bds] Unregister RAM disk: Not Found"), std::string::npos) << Run.Log;
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;

  // A boot file that looks like an application but does not load: the boot fails with the
  // loader's status and its RAM disk goes all the same.
  std::string Bogus = (Base / "bogus.efi").string(), Disk = (Base / "bogus.img").string();
  std::string Pe(0x400, '\0');
  Pe.replace(0, 2, "MZ");
  Pe[0x3C] = char(0x80);
  Pe.replace(0x80, 4, std::string("PE\0\0", 4));
  Pe[0x84] = char(0x64), Pe[0x85] = char(0x86);                // x64
  Pe[0x98] = char(0x0B), Pe[0x99] = char(0x02);                // PE32+
  Pe[0x80 + 92] = 10;                                          // an application
  std::ofstream(Bogus, std::ios::binary) << Pe;
  ASSERT_EQ(std::system(("mkfs.fat -C " + Disk + " 2048 >/dev/null && mmd -i " + Disk + " ::EFI ::EFI/BOOT && mcopy -i " +
                         Disk + " " + Bogus + " ::EFI/BOOT/BOOTX64.EFI").c_str()),
            0);
  testbed::test::ProgramRun Failed = testbed::test::RunImage(
      TESTBED_PROGRAM, testbed::test::ImagePath("current", "BootProbe.efi") + " file " + Uri + " ramdisks",
      "--driver knobvault --driver memvolume --network-boot 525400123459,ipv4,uri,file=" + Disk + ",ramdisk",
      (Base / "failed").string());
  EXPECT_TRANSCRIPT("file: Load Error\n"
                    "ramdisks: 0\n",
                    Failed.Out);
  EXPECT_NE(Failed.Log.find("[Bds] Unregister RAM disk: Success"), std::string::npos) << Failed.Log;
  fs::remove_all(Base);
}

// The boot-manager menu (frontdesk, by its file name on the firmware volume) booted with the
// driver-health probe loaded: the menu starts and "Continue" returns, with no ready-to-boot code
// and no repair (which would end in the probe's warm reset); the boot's status codes name the boot
// probe's own file, the menu's its own.
TEST(BootProbe, TheBootManagerMenuStartsWithoutReadyToBootOrRepair) {
  testbed::test::PageRun R = testbed::test::RunPage(
      "BootProbe", "file 'Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)'",
      "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", "--driver DriverHealthProbe --status-codes yes");
  EXPECT_NE(R.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << R.Err;
  EXPECT_NE(R.Log.find("[Bds] Booting Boot Manager Menu."), std::string::npos) << R.Log;
  EXPECT_NE(R.Screen.find("Boot Maintenance Manager"), std::string::npos) << "the menu ran\n" << R.Screen;
  std::string Codes;
  for (const std::string &Line : testbed::test::LinesStartingWith(R.Log, "testbed: ")) {
    if (Line.rfind("status code", 0) == 0) Codes += Line + "\n";
  }
  EXPECT_TRANSCRIPT("status code type 0x1 value 0x03058000 instance 0 caller 3B8E5D21-7A4C-4F96-B1E0-6C2D9A47F813\n"
                    "status code type 0x1 value 0x03058001 instance 0 caller 3B8E5D21-7A4C-4F96-B1E0-6C2D9A47F813\n"
                    // the menu's own, under its own file name
                    "status code type 0x1 value 0x03050007 instance 0 caller 462CAA21-7614-4503-836E-8AB6F4662331\n"
                    "status code type 0x1 value 0x03050006 instance 0 caller 462CAA21-7614-4503-836E-8AB6F4662331\n",
                    Codes);
  EXPECT_EQ(R.Log.find("RepairNotify"), std::string::npos) << R.Log;
  EXPECT_EQ(R.Err.find("ResetSystem"), std::string::npos) << R.Err;
}

// Drivers that only later Dispatch calls start: the driver-health probe at the first, the widget
// bus driver (on the machine's network controller) at the second. Connecting everything goes on
// dispatching until nothing is left, so the widget, loaded by the second Dispatch, gets its
// controller and makes its two ports (none before the connection).
TEST(BootProbe, ConnectingEverythingConnectsABusDriverLoadedByTheSecondDispatch) {
  fs::path Base = fs::path(testing::TempDir()) / ("bootprobe-dispatch-" + std::to_string(getpid()));
  fs::remove_all(Base);
  fs::create_directories(Base);
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM,
      testbed::test::ImagePath("current", "BootProbe.efi") +
          " paths 'PciRoot(0x0)/Pci(0x4,0x0)/Ctrl' connect paths 'PciRoot(0x0)/Pci(0x4,0x0)/Ctrl'",
      "--driver knobvault --deferred-driver DriverHealthProbe --deferred-driver widget", (Base / "run").string());
  EXPECT_TRANSCRIPT("connect: Success Success Success\n"
                    "path: PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x0)\n"
                    "path: PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x1)\n",
                    Run.Out);
  EXPECT_NE(Run.Err.find("BootProbe.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  fs::remove_all(Base);
}

}  // namespace
