// TestbedPeimImage of one release on the host-compiled foundation's own services table (what the
// early-phase host offers module tests natively): the module runs in place from a volume, then
// again from a copy in memory, and each run leaves its record; the steps of its script reach the
// foundation's PPI database, notifications and memory services.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/PeCoffLib.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>

#include "PeimScript.h"
#include "Volume.h"

#include "../PeiMain.h"

namespace pei = testbed::pei;

namespace {

const std::string kRelease = PEIM_RELEASE;
constexpr uint64_t kModuleVolumeBase = 0x860000;    // in the boot volume's range, after the empty volume
constexpr uint64_t kAnnouncedVolumeBase = 0x870000;  // the volume the module announces
const EFI_GUID kWatched = {0x6e0d4c2a, 0x93b1, 0x4f57, {0x8a, 0x2e, 0x51, 0xc0, 0x7d, 0x19, 0xb6, 0x04}};

std::vector<uint8_t> Script(const std::vector<TESTBED_PEIM_STEP> &Steps) {
  TESTBED_PEIM_SCRIPT_HEADER Header = {TESTBED_PEIM_SCRIPT_SIGNATURE, static_cast<UINT32>(Steps.size())};
  std::vector<uint8_t> Bytes(sizeof(Header) + Steps.size() * sizeof(TESTBED_PEIM_STEP));
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  std::memcpy(Bytes.data() + sizeof(Header), Steps.data(), Steps.size() * sizeof(TESTBED_PEIM_STEP));
  return Bytes;
}

template <typename T>
std::vector<T> Records(CONST EFI_PEI_SERVICES **Services, EFI_GUID Guid) {
  std::vector<T> Found;
  VOID *List = nullptr;
  EXPECT_EQ((*Services)->GetHobList(Services, &List), EFI_SUCCESS);
  for (auto *Hob = static_cast<EFI_HOB_GENERIC_HEADER *>(List); Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(Hob) + Hob->HobLength)) {
    auto *Guided = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&Guided->Name, &Guid, sizeof(Guid)) == 0) {
      T Record;
      std::memcpy(&Record, Guided + 1, sizeof(T));
      Found.push_back(Record);
    }
  }
  return Found;
}

TEST(ModuleImage, RunsItsScriptInPlaceAndFromMemoryOnTheFoundationsServices) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  std::string Error;
  ASSERT_TRUE(pei::MapLowMemory(256ull << 20, Error)) << Error;
  pei::RunOptions Options;
  Options.Older = kRelease == "older";
  CONST EFI_PEI_SERVICES **Services = pei::StartFoundation(Options, PeiFoundationImageEntry, Error);
  ASSERT_NE(Services, nullptr) << Error;

  // The module's file: its image, rebased to run where the volume holds it, and the script.
  std::string Image = testbed::test::ReadFile(testbed::test::ImagePath(kRelease, "TestbedPeimImage.efi"));
  ASSERT_FALSE(Image.empty());
  qor::fvbuild::Section Pe32, Raw;
  Pe32.Kind = qor::fvbuild::SectionKind::Pe32;
  Pe32.Data.assign(Image.begin(), Image.end());
  Pe32.Source = "TestbedPeimImage.efi";
  Raw.Kind = qor::fvbuild::SectionKind::Raw;
  Raw.Data = Script({
      {TestbedPeimNotifyPpi, 1, kWatched, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 0},
      {TestbedPeimInstallPpi, 1, kWatched, 0x1234, 0},
      {TestbedPeimRegisterForShadow, 1, {}, 0, 0},
      {TestbedPeimInstallMemory, 1, {}, 0x2000000, 0x1000000},
      {TestbedPeimAnnounceVolume, 1, {}, kAnnouncedVolumeBase, 0x1000},
      {TestbedPeimInstallPpi, 0, kWatched, 0x5678, 0},
      {TestbedPeimReportStatusCode, 2, {}, EFI_PROGRESS_CODE, 0x5678},
  });
  qor::fvbuild::File Module;
  Module.Name = {0x1d6b8e42, 0x37c5, 0x4f0a, {0x9e, 0x81, 0xc2, 0xa4, 0x5f, 0x7b, 0x03, 0xd9}};  // its FILE_GUID
  Module.Type = EFI_FV_FILETYPE_PEIM;
  Module.Sections = {Pe32, Raw};
  qor::fvbuild::Volume Volume;
  Volume.Label = "modules";
  Volume.Base = kModuleVolumeBase;
  Volume.Size = 0x10000;
  Volume.Files.push_back(Module);
  qor::fvbuild::BuildOutput Out;
  ASSERT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
  // The module's file (the builder may put a pad file before it).
  const qor::fvbuild::MapFile *Found = nullptr;
  for (const qor::fvbuild::MapFile &File : Out.Map[0].Files) {
    Found = File.Type == EFI_FV_FILETYPE_PEIM ? &File : Found;
  }
  ASSERT_NE(Found, nullptr);
  const qor::fvbuild::MapFile &Placed = *Found;
  ASSERT_TRUE(Placed.EntryPoint.has_value());
  std::memcpy(reinterpret_cast<void *>(kModuleVolumeBase), Out.Image.data(), Out.Image.size());
  testbed::NoteImageRange(kModuleVolumeBase, Out.Image.size(), "module volume");
  auto *FileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(Placed.Address);
  std::vector<uint8_t> Announced = pei::EmptyBootVolume(0x1000);
  std::memcpy(reinterpret_cast<void *>(kAnnouncedVolumeBase), Announced.data(), Announced.size());
  // The module's volume reaches the foundation as any announced volume does, so that the module
  // finds its own script through the volume services.
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI ModuleVolume = {};
  std::memcpy(&ModuleVolume.FvFormat, &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID));
  ModuleVolume.FvInfo = reinterpret_cast<VOID *>(kModuleVolumeBase);
  ModuleVolume.FvInfoSize = static_cast<UINT32>(Out.Image.size());
  EFI_PEI_PPI_DESCRIPTOR ModuleVolumeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &gEfiPeiFirmwareVolumeInfoPpiGuid, &ModuleVolume};
  ASSERT_EQ((*Services)->InstallPpi(Services, &ModuleVolumeDescriptor), EFI_SUCCESS);

  // In place from the volume.
  auto InPlace = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(*Placed.EntryPoint);
  EXPECT_EQ(InPlace(FileHandle, Services), EFI_SUCCESS);

  // Again from a copy in memory, as after shadowing; its pages read-only, so that a write to its
  // own image would fault.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(testbed::BootServices()->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, (VOID *)Image.data(),
                                                Image.size(), &Handle),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(testbed::BootServices()->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded),
            EFI_SUCCESS);
  VOID *CopyEntry = nullptr;
  ASSERT_EQ(PeCoffGetEntryPoint(Loaded->ImageBase, &CopyEntry), RETURN_SUCCESS);
  const uint64_t CopyBase = reinterpret_cast<uint64_t>(Loaded->ImageBase);
  const uint64_t First = CopyBase & ~0xFFFull, Last = (CopyBase + Loaded->ImageSize + 0xFFF) & ~0xFFFull;
  ASSERT_EQ(mprotect(reinterpret_cast<void *>(First), Last - First, PROT_READ | PROT_EXEC), 0);
  EXPECT_EQ(reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(CopyEntry)(FileHandle, Services), EFI_SUCCESS);

  // One record per run: where it ran, which run it was, what each step returned.
  auto Runs = Records<TESTBED_PEIM_RUN_RECORD>(Services, TESTBED_PEIM_RUN_GUID);
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(Runs[0].Pass, 1u);
  EXPECT_EQ(Runs[0].FromMemory, 0);
  EXPECT_GT(Runs[0].EntryAddress, Placed.Address);
  EXPECT_LT(Runs[0].EntryAddress, Placed.Address + Placed.Size);
  EXPECT_EQ(Runs[0].FileHandle, Placed.Address);
  ASSERT_EQ(Runs[0].StepsRun, 6u);
  const EFI_STATUS FirstRun[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND /* not being dispatched */, EFI_SUCCESS,
                                 EFI_SUCCESS, EFI_SUCCESS};
  for (size_t Step = 0; Step < std::size(FirstRun); Step++) {
    EXPECT_EQ(Runs[0].Status[Step], FirstRun[Step]) << "step " << Step;
  }
  EXPECT_EQ(Runs[1].Pass, 2u);
  EXPECT_EQ(Runs[1].FromMemory, 1);
  EXPECT_GE(Runs[1].EntryAddress, CopyBase);
  EXPECT_LT(Runs[1].EntryAddress, CopyBase + Loaded->ImageSize);
  ASSERT_EQ(Runs[1].StepsRun, 2u);
  EXPECT_EQ(Runs[1].Status[0], EFI_SUCCESS);
  EXPECT_EQ(Runs[1].Status[1], EFI_NOT_AVAILABLE_YET);  // no status-code PPI yet

  // The callback runs for every instance installed after it: twice from the first run, once
  // from the second.
  auto Notified = Records<TESTBED_PEIM_NOTIFY_RECORD>(Services, TESTBED_PEIM_NOTIFY_GUID);
  ASSERT_EQ(Notified.size(), 3u);
  const uint64_t Values[] = {0x1234, 0x5678, 0x5678};
  for (size_t Index = 0; Index < Notified.size(); Index++) {
    EXPECT_EQ(std::memcmp(&Notified[Index].Guid, &kWatched, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Notified[Index].Value, Values[Index]);
    EXPECT_EQ(Notified[Index].Flags, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
    // The notify function that was registered: the one in the volume.
    EXPECT_GT(Notified[Index].NotifyAddress, Placed.Address);
    EXPECT_LT(Notified[Index].NotifyAddress, Placed.Address + Placed.Size);
  }

  // The foundation holds what the steps gave it.
  const UINT64 *Watched = nullptr;
  ASSERT_EQ((*Services)->LocatePpi(Services, const_cast<EFI_GUID *>(&kWatched), 0, nullptr, (VOID **)&Watched),
            EFI_SUCCESS);
  EXPECT_EQ(*Watched, 0x1234u);  // instance 0
  // The boot volume, the module's and the one it announced.
  EFI_PEI_FV_HANDLE Recorded = nullptr;
  ASSERT_EQ((*Services)->FfsFindNextVolume(Services, 2, &Recorded), EFI_SUCCESS);
  EXPECT_EQ(Recorded, reinterpret_cast<EFI_PEI_FV_HANDLE>(kAnnouncedVolumeBase));
  EXPECT_EQ((*Services)->FfsFindNextVolume(Services, 3, &Recorded), EFI_NOT_FOUND);
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(Services);
  EXPECT_TRUE(Private->MemoryInstallPending);
  EXPECT_EQ(Private->PhysicalMemoryBegin, 0x2000000u);
  EXPECT_EQ(Private->PhysicalMemoryLength, 0x1000000u);
}

}  // namespace
