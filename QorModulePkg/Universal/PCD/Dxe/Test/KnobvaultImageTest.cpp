// knobseed and knobvault, the real images of each release, one after the other on the testbed's
// machine with the firmware volume over the release's image list: knobseed loaded from its
// firmware file, relocated, mapped read-only and entered with that file (its raw section holds
// the early database) and the early-phase services; the host-bridge step through its PPI; the
// HOB list handed to DXE; knobvault loaded from Fv(...)/FvFile(guid), reading its own raw
// section. Then the early values and the SKU reach knobvault, DXE stores land in the HOB, a store
// into PcdBootTimeout is the "Timeout" variable efibootmgr reads, and TestbedPcdImage (the
// configuration-value client) works on both host bridges without any stand-in.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakePeiServices.h"
#include "ModuleFile.h"

#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/PeCoffLib.h>
#include <PlatformPcdTokens.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/LibraryMachine.h>

namespace {

EFI_STATUS EFIAPI MachineGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name, CONST EFI_GUID *Guid,
                                     UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return testbed::RuntimeServices()->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, DataSize, Data);
}
EFI_PEI_READ_ONLY_VARIABLE2_PPI mMachineVariables = {MachineGetVariable, nullptr};
EFI_PEI_PPI_DESCRIPTOR mMachineVariablesDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReadOnlyVariable2PpiGuid,
    &mMachineVariables};

std::string RunCommand(const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Out;
  char Buffer[512];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
  pclose(Pipe);
  return Out;
}

class BothImages : public testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    Dump = std::filesystem::path(testing::TempDir()) / ("efivars-" + std::to_string(GetParam()));
    std::filesystem::remove_all(Dump);
    std::filesystem::create_directories(Dump);
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.DriverModel = true;
    Config.PcdStandIn = false;
    Config.HostBridgeDeviceId = GetParam();
    Config.ImageList = testbed::test::ImagesDirectory(QOR_TEST_RELEASE) + "/images.txt";
    Config.EfivarfsDirectory = Dump.string();
    // The early-phase services reset the device models, so they come before the machine; the
    // machine's reset in turn clears the processor model's IDT register, which points at the
    // services again afterwards.
    Services = std::make_unique<peitest::FakePeiServices>();
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    testbed::devices::SetIdtr({(uint16_t)Services->IdtLimit(), (uint64_t)(UINTN)Services->Idt()});
    Bs = testbed::BootServices();
  }
  void TearDown() override {
    if (ReadOnlyBase != 0) mprotect((void *)ReadOnlyBase, ReadOnlySize, PROT_READ | PROT_WRITE | PROT_EXEC);
  }

  EFI_HANDLE Load(const std::string &Name) {
    std::vector<uint8_t> Path = testbed::FirmwareFilePath(Name);
    EXPECT_FALSE(Path.empty()) << Name << " is not on the firmware volume";
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL *)Path.data(), nullptr,
                            0, &Image),
              EFI_SUCCESS);
    return Image;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded(EFI_HANDLE Image) {
    EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Info), EFI_SUCCESS);
    return Info;
  }
  // The early-phase module's firmware file as the volume holds it: header and sections.
  std::vector<uint8_t> FirmwareFile(EFI_LOADED_IMAGE_PROTOCOL *Info) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Info->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv), EFI_SUCCESS);
    const EFI_GUID &Name = ((MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Info->FilePath)->FvFileName;
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINT32 Authentication = 0;
    EXPECT_EQ(Fv->ReadFile(Fv, &Name, &Data, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
    EXPECT_EQ(Type, EFI_FV_FILETYPE_PEIM);
    std::vector<uint8_t> File(sizeof(EFI_FFS_FILE_HEADER), 0);
    std::memcpy(File.data(), &Name, sizeof(EFI_GUID));
    File[18] = Type;
    uint32_t Total = (uint32_t)(File.size() + Size);
    std::memcpy(&File[20], &Total, 3);
    File.insert(File.end(), (uint8_t *)Data, (uint8_t *)Data + Size);
    Bs->FreePool(Data);
    return File;
  }

  std::filesystem::path Dump;
  std::unique_ptr<peitest::FakePeiServices> Services;
  EFI_BOOT_SERVICES *Bs = nullptr;
  uintptr_t ReadOnlyBase = 0;
  size_t ReadOnlySize = 0;
};

TEST_P(BothImages, EarlyValuesReachKnobvaultAndItsStoresLandInTheHobAndTheVariables) {
  // ---- The early phase: knobseed in place, read-only ----
  EFI_HANDLE Seed = Load("knobseed");
  EFI_LOADED_IMAGE_PROTOCOL *SeedInfo = Loaded(Seed);
  ASSERT_NE(SeedInfo, nullptr);
  VOID *Entry = nullptr;
  ASSERT_EQ(PeCoffGetEntryPoint(SeedInfo->ImageBase, &Entry), RETURN_SUCCESS);
  std::vector<uint8_t> File = FirmwareFile(SeedInfo);
  ReadOnlyBase = (uintptr_t)SeedInfo->ImageBase & ~uintptr_t(0xFFF);
  ReadOnlySize = (((uintptr_t)SeedInfo->ImageBase + SeedInfo->ImageSize + 0xFFF) & ~uintptr_t(0xFFF)) - ReadOnlyBase;
  ASSERT_EQ(mprotect((void *)ReadOnlyBase, ReadOnlySize, PROT_READ | PROT_EXEC), 0);

  Services->Table().FfsFindSectionData = pcdpeimtest::FindSectionData;
  Services->Table().FfsGetFileInfo = pcdpeimtest::GetFileInfo;
  ASSERT_EQ(Services->Table().InstallPpi(Services->TablePointer(), &mMachineVariablesDescriptor), EFI_SUCCESS);
  testbed::devices::ClearDebugPortText();
  ASSERT_EQ(((EFI_PEIM_ENTRY_POINT2)Entry)(File.data(), Services->TablePointer()), EFI_SUCCESS)
      << testbed::devices::DebugPortText();
  PCD_PPI *Early = nullptr;
  ASSERT_EQ(Services->Table().LocatePpi(Services->TablePointer(), &gPcdPpiGuid, 0, nullptr, (VOID **)&Early),
            EFI_SUCCESS);
  GET_PCD_INFO_PPI *EarlyInfo = nullptr;
  ASSERT_EQ(Services->Table().LocatePpi(Services->TablePointer(), &gGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&EarlyInfo),
            EFI_SUCCESS);
  // The platform's step: the host bridge the machine has, through the real PPI.
  ASSERT_EQ(Early->Set16(PcdToken(PcdHostBridgeDevId), GetParam()), EFI_SUCCESS);
  ASSERT_EQ(Early->Set32(PcdToken(PcdMaxLogicalProcessors), 3), EFI_SUCCESS);

  // ---- DXE: the early phase's HOB list, then knobvault from the volume ----
  ASSERT_EQ(Bs->InstallConfigurationTable(&gEfiHobListGuid, Services->ArenaBase()), EFI_SUCCESS);
  EFI_HANDLE Vault = Load("knobvault");
  ASSERT_EQ(Bs->StartImage(Vault, nullptr, nullptr), EFI_SUCCESS) << testbed::devices::DebugPortText();
  EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();
  PCD_PROTOCOL *Pcd = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&Pcd), EFI_SUCCESS);
  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, (VOID **)&Info), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), GetParam());
  EXPECT_EQ(Pcd->Get32(PcdToken(PcdMaxLogicalProcessors)), 3u);
  EXPECT_EQ(Info->GetSku(), EarlyInfo->GetSku());
  // Every token of both images, in order.
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  ASSERT_EQ(Walk.size(), (size_t)PcdToken(PcdBootTimeout));
  EXPECT_EQ(Walk.back(), (UINTN)PcdToken(PcdBootTimeout));
  // A DXE store into an early value lands in the early database HOB.
  ASSERT_EQ(Pcd->Set32(PcdToken(PcdMaxLogicalProcessors), 5), EFI_SUCCESS);
  EXPECT_EQ(Early->Get32(PcdToken(PcdMaxLogicalProcessors)), 5u);

  // ---- PcdBootTimeout is the "Timeout" variable ----
  ASSERT_EQ(Pcd->Set16(PcdToken(PcdBootTimeout), 7), EFI_SUCCESS);
  UINT16 Timeout = 0;
  UINTN Size = sizeof(Timeout);
  UINT32 Attributes = 0;
  ASSERT_EQ(testbed::RuntimeServices()->GetVariable((CHAR16 *)u"Timeout", &gEfiGlobalVariableGuid, &Attributes, &Size,
                                                    &Timeout),
            EFI_SUCCESS);
  EXPECT_EQ(Timeout, 7);
  EXPECT_EQ(Attributes, 7u);
  ASSERT_TRUE(testbed::test::ToolsInstalled({"efibootmgr"}));
  std::string Listing = RunCommand("EFIVARFS_PATH='" + Dump.string() + "/' efibootmgr 2>&1");
  EXPECT_NE(Listing.find("Timeout: 7 seconds"), std::string::npos) << Listing;

  // ---- The configuration-value client on this machine's host bridge ----
  std::string Client = testbed::test::ReadFile(testbed::test::ImagePath(QOR_TEST_RELEASE, "TestbedPcdImage.efi"));
  EFI_HANDLE ClientImage = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Client.data(), Client.size(), &ClientImage),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(ClientImage, nullptr, nullptr), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HostBridges, BothImages, testing::Values(uint16_t(0x1237), uint16_t(0x29C0)));

}  // namespace
