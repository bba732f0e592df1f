// The storage, collation and device-path parts as a machine installs them: found through the
// boot services alone, as images find them.
#include "StorageTestSupport.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/UnicodeCollation.h>
#include <Testbed/Machine.h>

namespace {

using namespace storagetest;

class MachineStorageTest : public VolumeTest {};

std::vector<EFI_HANDLE> HandlesWith(EFI_GUID &Protocol) {
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return {};
  }
  std::vector<EFI_HANDLE> Result(Handles, Handles + Count);
  Bs->FreePool(Handles);
  return Result;
}

TEST_F(MachineStorageTest, VolumesAndDisksOnTheirHandles) {
  fs::path Image = Top / "disk.img";
  WriteHost(Image, std::string(8 * 512, '\0'));
  WriteHost(Dir / "startup.nsh", "echo hi");
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
  Config.Disks.push_back({Image.string(), false});
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
            EFI_SUCCESS);
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Collation)),
            EFI_SUCCESS);
  EXPECT_STREQ(Collation->SupportedLanguages, "en");

  auto TextOf = [&](EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)), EFI_SUCCESS);
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    std::string Result = Narrow(Text);
    Bs->FreePool(Text);  // the caller frees to the machine's pool
    return Result;
  };
  std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_EQ(TextOf(Volumes[0]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
  std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Blocks.size(), 3u);  // the volume's disk and partition, the image
  EXPECT_EQ(TextOf(Blocks[0]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)");
  EXPECT_EQ(TextOf(Blocks[2]), "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)");

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Volumes[0], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume)),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Script;
  ASSERT_EQ(Open(Root, u"STARTUP.NSH", kRead, &Script), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Script), "echo hi");
  Script->Close(Script);
  std::vector<UINT8> Label = GetInfo(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Label.data())), u"BOOT");
  Root->Close(Root);
}

TEST_F(MachineStorageTest, MissingVolumeDirectoryFailsTheMachine) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.FileSystems.push_back({(Top / "missing").string(), false, ""});
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_NOT_FOUND);
}

}  // namespace
