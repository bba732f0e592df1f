// The real apwaker image on the foundation's services: loaded into the early-phase layout and
// entered as the foundation enters a module, with four processors pinned to host processors (the
// image's CPUID is the host's, so the model takes the host's APIC ids). Its count, its MP services
// PPI and its BIST record, with procedures of the test run on the APs by the image.
#include <algorithm>

#include <Library/PeCoffLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>
#include <Testbed/Core.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>

#include "MpTestMachine.h"

namespace {

using namespace mptest;

constexpr uint64_t kImageBase = 0x1800000;

struct Call {
  EFI_PEI_MP_SERVICES_PPI *Ppi;
  CONST EFI_PEI_SERVICES **Services;
  RunLog Log;
};

VOID EFIAPI NoteWho(VOID *Argument) {
  Call *C = static_cast<Call *>(Argument);
  UINTN Number = 99;
  C->Ppi->WhoAmI(C->Services, C->Ppi, &Number);
  C->Log.Note(Number);
}

class ApwakerImage : public MpMachine {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(testbed::pei::MapLowMemory(0x4000000, Error)) << Error;
    MpMachine::SetUp();
    LowMemory();
  }

  // The image, rebased to kImageBase; its entry point.
  EFI_PEIM_ENTRY_POINT2 Load() {
    std::string File = testbed::test::ReadFile(testbed::test::ImagePath("current", "apwaker.efi"));
    EXPECT_FALSE(File.empty());
    PE_COFF_BUFFER Source = {reinterpret_cast<const UINT8 *>(File.data()), File.size()};
    PE_COFF_IMAGE_CONTEXT Image = {};
    Image.ReadFile = PeCoffReadFromBuffer;
    Image.ReadHandle = &Source;
    EXPECT_EQ(PeCoffGetImageInfo(&Image), RETURN_SUCCESS);
    Image.LoadedBase = kImageBase;
    EXPECT_EQ(PeCoffLoadImage(&Image), RETURN_SUCCESS);
    EXPECT_EQ(PeCoffRelocateImage(&Image), RETURN_SUCCESS);
    testbed::NoteImageRange(kImageBase, Image.TotalSize, "apwaker.efi");
    return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Image.Entry);
  }
};

TEST_F(ApwakerImage, CountsAndServesAsTheRealImage) {
  // The processors start at power-on: the BSP keeps the foundation's IDT.
  dev::DescriptorRegister Idtr = dev::Idtr();
  std::string Why;
  if (!dev::UseHostProcessors(4, Why)) {
    QOR_SKIP_WITHOUT_HOST_CAPABILITY(Why);
  }
  dev::SetIdtr(Idtr);
  Mtrrs();
  MaxProcessors() = 4;
  EFI_PEIM_ENTRY_POINT2 Entry = Load();
  ASSERT_NE(Entry, nullptr);
  ASSERT_EQ(Entry(nullptr, Services()), EFI_SUCCESS);
  EXPECT_TRUE(dev::WaitProcessorsParked());

  EFI_PEI_MP_SERVICES_PPI *Ppi = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiMpServicesPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ppi)), EFI_SUCCESS);
  UINTN Total = 0, Enabled = 0;
  ASSERT_EQ(Ppi->GetNumberOfProcessors(Services(), Ppi, &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Total, 4u);
  EXPECT_EQ(Enabled, 4u);
  // Sorted by APIC id; the BSP is the processor this thread is.
  std::vector<uint32_t> Ids, Expected;
  UINTN Bsp = 99;
  for (UINTN Number = 0; Number < Total; Number++) {
    EFI_PROCESSOR_INFORMATION Info;
    ASSERT_EQ(Ppi->GetProcessorInfo(Services(), Ppi, Number, &Info), EFI_SUCCESS);
    Ids.push_back(uint32_t(Info.ProcessorId));
    if ((Info.StatusFlag & PROCESSOR_AS_BSP_BIT) != 0) {
      Bsp = Number;
    }
  }
  for (unsigned Index = 0; Index < 4; Index++) {
    Expected.push_back(dev::ProcessorApicId(Index));
  }
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Ids, Expected);
  ASSERT_LT(Bsp, 4u);
  EXPECT_EQ(Ids[Bsp], dev::ProcessorApicId(0));
  // Every AP took the BSP's MTRRs and control registers.
  std::vector<uint64_t> BspMtrrs;
  for (uint32_t Msr : kMtrrMsrs) {
    BspMtrrs.push_back(dev::ReadMsr(Msr));
  }
  for (unsigned Index = 1; Index < 4; Index++) {
    dev::AsProcessor(Index, [&] {
      for (size_t At = 0; At < std::size(kMtrrMsrs); At++) {
        EXPECT_EQ(dev::ReadMsr(kMtrrMsrs[At]), BspMtrrs[At]) << Index;
      }
      EXPECT_EQ(dev::ControlRegister(4), 0x6E8u);
    });
  }
  // Procedures of the test on the APs, one after the other, then on one of them.
  Call Order{Ppi, Services(), {}};
  ASSERT_EQ(Ppi->StartupAllAPs(Services(), Ppi, NoteWho, TRUE, 5000000, &Order), EFI_SUCCESS);
  std::vector<UINTN> Aps;
  for (UINTN Number = 0; Number < 4; Number++) {
    if (Number != Bsp) Aps.push_back(Number);
  }
  EXPECT_EQ(Order.Log.Numbers, Aps);
  Call One{Ppi, Services(), {}};
  ASSERT_EQ(Ppi->StartupThisAP(Services(), Ppi, NoteWho, Aps[1], 5000000, &One), EFI_SUCCESS);
  EXPECT_EQ(One.Log.Numbers, (std::vector<UINTN>{Aps[1]}));
  EXPECT_EQ(Ppi->StartupThisAP(Services(), Ppi, NoteWho, Bsp, 0, &One), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Ppi->EnableDisableAP(Services(), Ppi, Aps[0], FALSE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Ppi->GetNumberOfProcessors(Services(), Ppi, &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Enabled, 3u);
  // The BIST record of every processor.
  std::vector<EFI_HOB_GUID_TYPE *> Bist = GuidHobs(gEfiSecPlatformInformation2PpiGuid);
  ASSERT_EQ(Bist.size(), 1u);
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Bist[0]), 72u + 64u * 4);
  EXPECT_NE(dev::DebugPortText().find("MpInitLib: Find 4 processors in system."), std::string::npos);
}

}  // namespace
