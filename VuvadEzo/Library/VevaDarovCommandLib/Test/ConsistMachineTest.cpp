// Consistent names over the testbed's storage: machines with several volumes and disks on the
// i440FX-like and Q35-like host bridges, the table in the order of the controllers' path texts,
// and the names of every volume, partition and whole disk found through the boot services.
#include "ConsistTestSupport.h"

#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace consisttest {
namespace {

namespace fs = std::filesystem;

class ConsistMachineTest : public ConsistTest {
 protected:
  void SetUp() override {
    Top = fs::temp_directory_path() / ("consist-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Top);
    fs::create_directories(Top);
  }
  void TearDown() override {
    ShellCommandConsistMapUninit(Table);
    fs::remove_all(Top);
  }

  // A machine with the given number of host-directory volumes and image disks.
  void Start(UINT16 HostBridge, int Volumes, int Disks) {
    testbed::MachineConfig Config;
    Config.HostBridgeDeviceId = HostBridge;
    for (int Index = 0; Index < Volumes; Index++) {
      fs::path Dir = Top / ("vol" + std::to_string(Index));
      fs::create_directories(Dir);
      Config.FileSystems.push_back({Dir.string(), false, ""});
    }
    for (int Index = 0; Index < Disks; Index++) {
      fs::path Image = Top / ("disk" + std::to_string(Index) + ".img");
      std::ofstream(Image, std::ios::binary) << std::string(16 * 512, '\0');
      Config.Disks.push_back({Image.string(), false});
    }
    StartMachine(Config);
  }

  std::vector<std::string> TableTexts() const {
    std::vector<std::string> Out;
    for (UINTN Index = 0; Table != nullptr && Table[Index] != nullptr; Index++) Out.push_back(PathText(Table[Index]));
    return Out;
  }

  // Every handle with block I/O or a file system: its path text to its name.
  std::map<std::string, std::string> Names() const {
    std::map<std::string, std::string> Out;
    for (EFI_GUID *Guid : {&gEfiBlockIoProtocolGuid, &gEfiSimpleFileSystemProtocolGuid}) {
      UINTN Count = 0;
      EFI_HANDLE *Handles = nullptr;
      EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
      for (UINTN Index = 0; Index < Count; Index++) {
        EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
        Out[PathText(Path)] = TakeText(ShellCommandConsistMapName(Path, Table));
      }
      FreePoolBuffer(Handles);
    }
    return Out;
  }

  fs::path Top;
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
};

constexpr const char *kPartition = "/HD(1,MBR,0x%X,0x800,0x1FF800)";

std::string Partition(UINT32 Position) {
  char Text[64];
  snprintf(Text, sizeof(Text), kPartition, 0x51AE0001u + Position);
  return Text;
}

TEST_F(ConsistMachineTest, IdeAndScsiDisksOfAnI440fxMachine) {
  // Two volumes and four image disks: six positions, the last two on the SCSI controller.
  Start(0x1237, 2, 4);
  ASSERT_EQ(ShellCommandConsistMapInit(&Table), EFI_SUCCESS);
  EXPECT_EQ(TableTexts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x1,0x1)", "PciRoot(0x0)/Pci(0x3,0x0)"}));
  const std::string Ide = "PciRoot(0x0)/Pci(0x1,0x1)", Scsi = "PciRoot(0x0)/Pci(0x3,0x0)";
  std::map<std::string, std::string> Expected = {
      {Ide + "/Ata(Primary,Master,0x0)" + Partition(0), "HD0a1:"},
      {Ide + "/Ata(Primary,Slave,0x0)" + Partition(1), "HD0b1:"},
      {Ide + "/Ata(Primary,Master,0x0)", "F0a:"},  // the volumes' whole disks
      {Ide + "/Ata(Primary,Slave,0x0)", "F0b:"},
      {Ide + "/Ata(Secondary,Master,0x0)", "F0c:"},
      {Ide + "/Ata(Secondary,Slave,0x0)", "F0d:"},
      {Scsi + "/Scsi(0x0,0x0)", "F1a0:"},
      {Scsi + "/Scsi(0x1,0x0)", "F1b0:"},
  };
  EXPECT_EQ(Names(), Expected);
}

TEST_F(ConsistMachineTest, TableFollowsTheTextOfTheControllersPaths) {
  // On the Q35-like machine the SATA controller at Pci(0x1F,0x2) comes before the SCSI controller
  // at Pci(0x3,0x0): the paths' texts are compared, not their numbers, nor the handles' order.
  Start(0x29C0, 2, 5);
  ASSERT_EQ(ShellCommandConsistMapInit(&Table), EFI_SUCCESS);
  EXPECT_EQ(TableTexts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x1F,0x2)", "PciRoot(0x0)/Pci(0x3,0x0)"}));
  const std::string Sata = "PciRoot(0x0)/Pci(0x1F,0x2)", Scsi = "PciRoot(0x0)/Pci(0x3,0x0)";
  std::map<std::string, std::string> Expected = {
      {Sata + "/Sata(0x0,0x0,0x0)" + Partition(0), "HD0a1:"},
      {Sata + "/Sata(0x1,0x0,0x0)" + Partition(1), "HD0b1:"},
      {Sata + "/Sata(0x0,0x0,0x0)", "F0a:"},
      {Sata + "/Sata(0x1,0x0,0x0)", "F0b:"},
      {Sata + "/Sata(0x2,0x0,0x0)", "F0c:"},
      {Sata + "/Sata(0x3,0x0,0x0)", "F0d:"},
      {Sata + "/Sata(0x4,0x0,0x0)", "F0e:"},
      {Sata + "/Sata(0x5,0x0,0x0)", "F0f:"},
      {Scsi + "/Scsi(0x0,0x0)", "F1a0:"},
  };
  EXPECT_EQ(Names(), Expected);
}

TEST_F(ConsistMachineTest, OnlyStorageHandlesEnterTheTable) {
  Start(0x1237, 1, 0);
  // A controller path without block I/O or a file system, and a second disk on the volume's
  // controller: neither adds an entry. A device of a later controller whose text sorts first
  // moves the others down.
  InstallDevice(FromText("PciRoot(0x0)/Pci(0x0,0x0)/Ata(Primary,Master,0x0)"), {});
  InstallDevice(FromText("PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)"), {&gEfiBlockIoProtocolGuid});
  InstallDevice(FromText("PciRoot(0x0)/Pci(0x0,0x5)/Ata(Primary,Slave,0x0)/HD(1,MBR,0x1,0x800,0x10)"),
                {&gEfiSimpleFileSystemProtocolGuid});
  ASSERT_EQ(ShellCommandConsistMapInit(&Table), EFI_SUCCESS);
  EXPECT_EQ(TableTexts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x0,0x5)", "PciRoot(0x0)/Pci(0x1,0x1)"}));
  std::map<std::string, std::string> Expected = {
      {"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)" + Partition(0), "HD1a1:"},
      {"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)", "F1a:"},
      {"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)", "F1c:"},
      {"PciRoot(0x0)/Pci(0x0,0x5)/Ata(Primary,Slave,0x0)/HD(1,MBR,0x00000001,0x800,0x10)", "HD0b1:"},
  };
  EXPECT_EQ(Names(), Expected);
  EFI_DEVICE_PATH_PROTOCOL *Other = FromText("PciRoot(0x0)/Pci(0x0,0x0)/Ata(Primary,Master,0x0)");
  EXPECT_EQ(ShellCommandConsistMapName(Other, Table), nullptr);  // not storage: no consistent name
  FreePoolBuffer(Other);
}

TEST_F(ConsistMachineTest, MachineWithoutStorage) {
  Start(0x1237, 0, 0);
  ASSERT_EQ(ShellCommandConsistMapInit(&Table), EFI_SUCCESS);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table[0], nullptr);
  EXPECT_EQ(ShellCommandConsistMapInit(nullptr), EFI_INVALID_PARAMETER);
  ShellCommandConsistMapUninit(nullptr);
}

}  // namespace
}  // namespace consisttest
