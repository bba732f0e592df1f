// Real peers read the options this library writes: the testbed dumps every variable as an
// efivarfs file, and efibootmgr (through EFIVARFS_PATH) and efibootdump (on the file) must show
// the order, each option's active mark, description, path and optional data. A hot key made
// for an option carries the CRC-32 of its Boot#### variable: the boot services' CRC of what the
// library wrote must equal zlib's crc32 of the bytes the peers read. Skipped when the tools are
// missing.
#include "BmTestSupport.h"

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>

namespace bmtest {
namespace {


class BootVariablePeer : public BmTest {
 protected:
  std::filesystem::path Dir;
  void Configure(testbed::MachineConfig &Config) override {
    Dir = std::filesystem::path(testing::TempDir()) / "bm-efivarfs";
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Config.EfivarfsDirectory = Dir.string();
  }
  void Add(UINT32 Attributes, const char16_t *Description, const char16_t *PathText, const Bytes &Data) {
    EFI_DEVICE_PATH_PROTOCOL *FilePath = Path(PathText);
    BOOT_MANAGER_LOAD_OPTION Option;
    ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, Attributes,
                                           Description, FilePath, Data.empty() ? nullptr : Data.data(), UINT32(Data.size())),
              EFI_SUCCESS);
    ASSERT_EQ(EfiBootManagerAddLoadOptionVariable(&Option, 0x10000), EFI_SUCCESS);
    EfiBootManagerFreeLoadOption(&Option);
    FreePoolBuffer(FilePath);
  }
  std::string File(const std::string &Name) { return (Dir / (Name + "-8be4df61-93ca-11d2-aa0d-00e098032b8c")).string(); }
};

Bytes Ucs2(const std::u16string &Text) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Text.data());
  return Bytes(Raw, Raw + Text.size() * 2);
}

TEST_F(BootVariablePeer, EfibootmgrAndEfibootdumpShowWhatWasWritten) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr", "efibootdump"}));
  Add(LOAD_OPTION_ACTIVE, u"Debian GNU/Linux",
      u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\EFI\\debian\\shimx64.efi", Ucs2(u"quiet splash"));
  Add(LOAD_OPTION_ACTIVE, u"UEFI PXEv4", u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)", {});
  Add(0, u"Spare", u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\spare.efi", {0x01, 0x02, 0x03});

  std::string Listing = testbed::test::HostCommandOutput("EFIVARFS_PATH=" + Dir.string() + "/ efibootmgr -v -u 2>&1");
  EXPECT_NE(Listing.find("BootOrder: 0000,0001,0002\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Boot0000* Debian GNU/Linux\tPciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51ae0001,0x800,0x1ff800)/"
                         "File(\\EFI\\debian\\shimx64.efi)quiet splash\n"),
            std::string::npos)
      << Listing;
  EXPECT_NE(Listing.find("Boot0001* UEFI PXEv4\tPciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,1)/IPv4("), std::string::npos)
      << Listing;
  EXPECT_NE(Listing.find("Boot0002  Spare\t"), std::string::npos) << Listing;  // not active

  // efibootdump on the dumped file: the three binary bytes of optional data show as three dots.
  std::string Dump = testbed::test::HostCommandOutput("efibootdump -f " + File("Boot0002") + " 2>&1");
  EXPECT_NE(Dump.find("  Spare PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51ae0001,0x800,0x1ff800)/File(\\spare.efi)...\n"),
            std::string::npos)
      << Dump;
}

TEST_F(BootVariablePeer, AHotKeyCrcMatchesZlibOverTheDumpedVariable) {
  Add(LOAD_OPTION_ACTIVE, u"Debian GNU/Linux",
      u"PciRoot(0x0)/Pci(0x1,0x1)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\EFI\\debian\\grubx64.efi", Ucs2(u"ro"));
  Bytes Variable;
  ASSERT_TRUE(GetGlobal(u"Boot0000", Variable));
  UINT32 Crc = 0;
  ASSERT_EQ(gBS->CalculateCrc32(Variable.data(), Variable.size(), &Crc), EFI_SUCCESS);

  std::ifstream In(File("Boot0000"), std::ios::binary);
  Bytes Dumped((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(Dumped.size(), 4u);
  Bytes Data(Dumped.begin() + 4, Dumped.end());  // past the attributes
  EXPECT_EQ(Data, Variable);
  EXPECT_EQ(Crc, crc32(0L, Data.data(), Data.size()));
}

}  // namespace
}  // namespace bmtest
