// The real phaselift image on the testbed, run in place read-only with the foundation's
// services and the early-phase host's native modules: the first run registers for shadowing,
// the second installs its PPIs, its decompression PPI copies a section, and its DXE IPL PPI hands
// off to the native DXE foundation (which leaves the run by a long jump, as the DXE phase never
// comes back). Images see the host's CPUID, so a CPU HOB gives the address width.
#include <csetjmp>
#include <unistd.h>

#include "DxeLoaderFixture.h"
#include "ModuleImage.h"
#include "Sections.h"

namespace dxeipltest {
namespace {

std::jmp_buf gLeave;

VOID EFIAPI LeavingDxeCoreEntry(VOID *Context1, VOID *Context2) {
  DxeCoreEntry(Context1, Context2);
  std::longjmp(gLeave, 1);
}

bool Inside(const ModuleImage &Image, const void *Address) {
  uint64_t At = reinterpret_cast<uint64_t>(Address);
  return At >= Image.Base && At < Image.Base + Image.Size;
}

TEST_F(DxeLoader, TheRealImageHandsOffToTheDxeFoundation) {
  alarm(60);  // a stop inside the image spins: fail instead of hanging
  pei::RegisterNativeModule("dxe-core", reinterpret_cast<const void *>(&LeavingDxeCoreEntry));
  AddCpuHob(36, 16);
  ModuleImage Image = LoadModuleImage(std::string(QOR_IMAGES_OLDER_DIR) + "/phaselift.efi");
  ASSERT_NE(Image.Entry, nullptr);
  static EFI_FFS_FILE_HEADER File;
  ShadowAnswers = {EFI_SUCCESS};
  ASSERT_EQ(Image.Entry(&File, Services()), EFI_SUCCESS);
  VOID *Ppi = nullptr;
  EXPECT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, nullptr, &Ppi), EFI_NOT_FOUND);
  ASSERT_EQ(Image.Entry(&File, Services()), EFI_SUCCESS);

  EFI_PEI_DECOMPRESS_PPI *Decompress = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiDecompressPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Decompress)),
            EFI_SUCCESS);
  EXPECT_TRUE(Inside(Image, reinterpret_cast<const void *>(Decompress->Decompress)));
  std::vector<uint8_t> Data(100, 0x5C);
  sections::Bytes Section = sections::Compression(EFI_NOT_COMPRESSED, 100, Data);
  VOID *Output = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(Decompress->Decompress(Decompress, Section.As<EFI_COMPRESSION_SECTION>(), &Output, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 100u);
  EXPECT_EQ(reinterpret_cast<UINTN>(Output) & EFI_PAGE_MASK, 0xFFCu);
  EXPECT_EQ(std::memcmp(Output, Data.data(), 100), 0);
  sections::Bytes Compressed = sections::Compression(EFI_STANDARD_COMPRESSION, 100, Data);
  EXPECT_EQ(Decompress->Decompress(Decompress, Compressed.As<EFI_COMPRESSION_SECTION>(), &Output, &Size), EFI_NOT_FOUND);

  EFI_DXE_IPL_PPI *Ipl = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ipl)), EFI_SUCCESS);
  ASSERT_TRUE(Inside(Image, reinterpret_cast<const void *>(Ipl->Entry)));
  dev::SetControlRegister(3, 0x800000);
  EFI_PEI_HOB_POINTERS HobList;
  HobList.Raw = static_cast<UINT8 *>(GetHobList());
  if (setjmp(gLeave) == 0) {
    Ipl->Entry(Ipl, const_cast<EFI_PEI_SERVICES **>(Services()), HobList);
    ADD_FAILURE() << "the DXE IPL returned";
  }
  alarm(0);
  ASSERT_EQ(gDxeEntry.Calls, 1u) << dev::DebugPortText();
  EXPECT_EQ(gDxeEntry.HobList, reinterpret_cast<uint64_t>(HobList.Raw));
  EXPECT_TRUE(gDxeEntry.HobListOk) << gDxeEntry.Dump;
  EXPECT_EQ(gDxeEntry.Frame % 16, 0u);
  EXPECT_NE(gDxeEntry.Cr3, 0x800000u);
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, 0x03021001));  // with the image's own file GUID as caller
  // The stack's pages are no-execute (the host has NX): EFER.NXE was set through the trapped wrmsr.
  EXPECT_EQ(dev::ReadMsr(MSR_IA32_EFER) & MSR_IA32_EFER_NXE, MSR_IA32_EFER_NXE);
  testbed::HobDump Dump = testbed::ParseHobDump(gDxeEntry.Dump);
  ASSERT_TRUE(Dump.Complete) << Dump.Error;
  EXPECT_EQ(dev::DebugPortText().find("ASSERT"), std::string::npos) << dev::DebugPortText();
}

}  // namespace
}  // namespace dxeipltest
