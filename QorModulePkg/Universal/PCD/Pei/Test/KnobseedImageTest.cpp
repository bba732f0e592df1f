// The real knobseed image of each release on the testbed: loaded and relocated by the machine's
// image services, its pages made read-only and executable (an early-phase module runs in place,
// so a write to its own data would fault), and entered with its firmware file (holding the
// platform's early database of the release) and the early-phase services table. The PPIs it
// installs are then driven through the image's own members; backing variables come from the
// machine's variable store.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FakePeiServices.h"
#include "ModuleFile.h"

#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/PeCoffLib.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

namespace {

using namespace pcdpeimtest;

std::vector<uint8_t> ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The read-only variable PPI over the machine's variable store.
EFI_STATUS EFIAPI MachineGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name, CONST EFI_GUID *Guid,
                                     UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return testbed::RuntimeServices()->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, DataSize, Data);
}
EFI_PEI_READ_ONLY_VARIABLE2_PPI mMachineVariables = {MachineGetVariable, nullptr};
EFI_PEI_PPI_DESCRIPTOR mMachineVariablesDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReadOnlyVariable2PpiGuid,
    &mMachineVariables};

TEST(KnobseedImage, ServesThePlatformDatabaseRunningReadOnly) {
  std::filesystem::path Images = std::string(KNOBSEED_RELEASE) == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::vector<uint8_t> Image = ReadBytes(Images / "knobseed.efi");
  std::vector<uint8_t> Database = ReadBytes(Images / ".." / "QorModulePkg/Universal/PCD/Pei/knobseed.pcd/PcdEarly.bin");
  ASSERT_FALSE(Image.empty()) << Images / "knobseed.efi";
  ASSERT_FALSE(Database.empty());

  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Image.data(), Image.size(), &Handle),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded), EFI_SUCCESS);
  VOID *EntryPoint = nullptr;
  ASSERT_EQ(PeCoffGetEntryPoint(Loaded->ImageBase, &EntryPoint), RETURN_SUCCESS);
  uintptr_t First = (uintptr_t)Loaded->ImageBase & ~uintptr_t(0xFFF);
  uintptr_t Last = ((uintptr_t)Loaded->ImageBase + Loaded->ImageSize + 0xFFF) & ~uintptr_t(0xFFF);
  ASSERT_EQ(mprotect((void *)First, Last - First, PROT_READ | PROT_EXEC), 0);

  peitest::FakePeiServices Services;
  Services.Table().FfsFindSectionData = FindSectionData;
  Services.Table().FfsGetFileInfo = GetFileInfo;
  ASSERT_EQ(Services.Table().InstallPpi(Services.TablePointer(), &mMachineVariablesDescriptor), EFI_SUCCESS);
  std::vector<uint8_t> File = FirmwareFile(Database);
  testbed::devices::ClearDebugPortText();
  EFI_STATUS Status = ((EFI_PEIM_ENTRY_POINT2)EntryPoint)(File.data(), Services.TablePointer());
  EXPECT_EQ(Status, EFI_SUCCESS) << testbed::devices::DebugPortText();
  EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();

  // Every PPI lies in the image: the loader relocated the descriptors' pointers.
  ASSERT_EQ(Services.Ppis.size(), 5u);
  for (size_t I = 1; I < Services.Ppis.size(); I++) {
    EXPECT_GE((uintptr_t)Services.Ppis[I]->Ppi, (uintptr_t)Loaded->ImageBase);
    EXPECT_LT((uintptr_t)Services.Ppis[I]->Ppi, (uintptr_t)Loaded->ImageBase + Loaded->ImageSize);
  }
  PCD_PPI *Pcd = nullptr;
  ASSERT_EQ(Services.Table().LocatePpi(Services.TablePointer(), &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd), EFI_SUCCESS);
  GET_PCD_INFO_PPI *Info = nullptr;
  ASSERT_EQ(Services.Table().LocatePpi(Services.TablePointer(), &gGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&Info),
            EFI_SUCCESS);

  // The platform's 16 early values, plain tokens 1 to 16.
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  ASSERT_EQ(Walk.size(), 16u);
  EXPECT_EQ(Walk.front(), 1u);
  EXPECT_EQ(Walk.back(), 16u);
  EXPECT_EQ(Info->GetSku(), 0u);

  // A store of each token's own size lands in the database HOB and reads back.
  for (UINTN T = 1; T <= 16; T++) {
    EFI_PCD_INFO Got = {};
    ASSERT_EQ(Info->GetInfo(T, &Got), EFI_SUCCESS);
    EXPECT_NE(Got.PcdName, nullptr);
    switch (Got.PcdType) {
      case EFI_PCD_TYPE_8:
        EXPECT_EQ(Pcd->Set8(T, 0x5A), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get8(T), 0x5A);
        break;
      case EFI_PCD_TYPE_16:
        EXPECT_EQ(Pcd->Set16(T, 0x1234), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get16(T), 0x1234);
        break;
      case EFI_PCD_TYPE_32:
        EXPECT_EQ(Pcd->Set32(T, 0x12345678), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get32(T), 0x12345678u);
        break;
      case EFI_PCD_TYPE_64:
        EXPECT_EQ(Pcd->Set64(T, 0x123456789ull), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Get64(T), 0x123456789ull);
        break;
      case EFI_PCD_TYPE_BOOL:
        EXPECT_EQ(Pcd->SetBool(T, TRUE), EFI_SUCCESS);
        EXPECT_TRUE(Pcd->GetBool(T));
        break;
      default:
        break;
    }
    EXPECT_EQ(Pcd->Set8(T, 1) == EFI_SUCCESS, Got.PcdType == EFI_PCD_TYPE_8 || Got.PcdType == EFI_PCD_TYPE_BOOL) << T;
  }
  VOID *Hob = FindFirstGuidHob(&gPcdDataBaseHobGuid);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(std::memcmp(GET_GUID_HOB_DATA(Hob), Database.data(), 16), 0);
  EXPECT_EQ(Pcd->Get32(0), 0u);
  EXPECT_EQ(Pcd->GetSize(17), 0u);
  mprotect((void *)First, Last - First, PROT_READ | PROT_WRITE | PROT_EXEC);
}

}  // namespace
