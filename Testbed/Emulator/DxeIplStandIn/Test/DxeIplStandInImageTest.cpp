// The real DXE IPL stand-in image (current release) on the testbed, with the foundation's
// services, the early-phase host's native load-file PPI and platform stand-ins (the fixture of
// phaselift's tests): its entry installs the DXE IPL PPI; the PPI's Entry resumes through the S3
// resume PPI on boot mode 0x11 (going on with the normal boot when that returns) and hands off to the native DXE foundation with the module HOB, the new stack
// and its HOB, and page tables whose stack pages are no-execute only with the setting.
#include <csetjmp>
#include <unistd.h>

#include <Ppi/DxeIpl.h>

#include "DxeLoaderFixture.h"
#include "ModuleImage.h"

namespace dxeipltest {
namespace {

std::jmp_buf gLeave;

VOID EFIAPI LeavingDxeCoreEntry(VOID *Context1, VOID *Context2) {
  DxeCoreEntry(Context1, Context2);
  std::longjmp(gLeave, 1);
}

class DxeIplStandIn : public DxeLoader {
 protected:
  // Installs the image's PPI and calls its Entry; true when the DXE foundation was entered.
  bool Boot() {
    // Images see the host's CPUID: the CPU HOB gives the address width.
    AddCpuHob(36, 16);
    pei::RegisterNativeModule("dxe-core", reinterpret_cast<const void *>(&LeavingDxeCoreEntry));
    ModuleImage Image = LoadModuleImage(std::string(QOR_IMAGES_CURRENT_DIR) + "/DxeIplStandIn.efi");
    static EFI_FFS_FILE_HEADER File;
    EXPECT_NE(Image.Entry, nullptr);
    if (Image.Entry == nullptr || Image.Entry(&File, Services()) != EFI_SUCCESS) {
      return false;
    }
    EFI_DXE_IPL_PPI *Ipl = nullptr;
    EXPECT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ipl)), EFI_SUCCESS);
    dev::SetControlRegister(3, 0x800000);
    EFI_PEI_HOB_POINTERS HobList;
    HobList.Raw = static_cast<UINT8 *>(GetHobList());
    alarm(60);  // a stop inside the image spins: fail instead of hanging
    bool Entered = false;
    if (setjmp(gLeave) == 0) {
      Ipl->Entry(Ipl, const_cast<EFI_PEI_SERVICES **>(Services()), HobList);
    } else {
      Entered = true;
    }
    alarm(0);
    return Entered;
  }
};

TEST_F(DxeIplStandIn, HandsOffWithTheModuleHobTheNewStackAndPageTables) {
  ASSERT_TRUE(Boot()) << dev::DebugPortText();
  ASSERT_EQ(gDxeEntry.Calls, 1u);
  EXPECT_TRUE(gDxeEntry.HobListOk) << gDxeEntry.Dump;
  EXPECT_EQ(gDxeEntry.HobList, reinterpret_cast<uint64_t>(GetHobList()));
  EXPECT_EQ(gDxeEntry.Frame % 16, 0u);
  EXPECT_NE(gDxeEntry.Cr3, 0x800000u);
  // The module HOB names the file, the stack HOB the new 128 KiB; the old stack stays described.
  EFI_HOB_MEMORY_ALLOCATION *Stack = nullptr;
  bool Module = false, OldStackKept = false;
  for (EFI_HOB_MEMORY_ALLOCATION *A : Allocations()) {
    if (CompareGuid(&A->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid)) {
      Stack = A;
    }
    if (CompareGuid(&A->AllocDescriptor.Name, &gEfiHobMemoryAllocModuleGuid)) {
      auto *M = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION_MODULE *>(A);
      Module = CompareGuid(&M->ModuleName, &kDxeCoreFileName) && A->AllocDescriptor.MemoryLength % 0x1000 == 0;
    }
    OldStackKept |= A->AllocDescriptor.MemoryBaseAddress == PermanentBase() &&
                    A->AllocDescriptor.MemoryLength == kOldStackBytes && A->AllocDescriptor.MemoryType == EfiBootServicesData;
  }
  ASSERT_NE(Stack, nullptr);
  EXPECT_EQ(Stack->AllocDescriptor.MemoryLength, 0x20000u);
  EXPECT_LE(Stack->AllocDescriptor.MemoryBaseAddress, gDxeEntry.Frame);
  EXPECT_GT(Stack->AllocDescriptor.MemoryBaseAddress + 0x20000, gDxeEntry.Frame);
  EXPECT_TRUE(Module);
  EXPECT_TRUE(OldStackKept);
  EXPECT_EQ(dev::DebugPortText().find("ASSERT"), std::string::npos) << dev::DebugPortText();
}

// Images see the host's CPUID, which reports NX: the setting alone decides here (the stand-in
// without NX is the emulator's concern).
TEST_F(DxeIplStandIn, TheStackIsNoExecuteOnlyWithTheSetting) {
  for (bool Setting : {true, false}) {
    SCOPED_TRACE(Setting);
    Start(kDefaultPermanentBytes);
    gNxForStack = Setting;
    dev::WriteMsr(MSR_IA32_EFER, 0);
    ASSERT_TRUE(Boot()) << dev::DebugPortText();
    EXPECT_EQ((dev::ReadMsr(MSR_IA32_EFER) & MSR_IA32_EFER_NXE) != 0, Setting);
  }
}

TEST_F(DxeIplStandIn, OnS3ItResumesAndGoesOnWhenTheResumeReturns) {
  SetBootMode(BOOT_ON_S3_RESUME);
  ASSERT_EQ(PeiServicesInstallPpi(pei::S3ResumeDescriptor()), EFI_SUCCESS);
  pei::SetS3ResumeAnswer(EFI_DEVICE_ERROR);
  EXPECT_TRUE(Boot());
  EXPECT_EQ(pei::S3ResumeCalls(), 1u);
  EXPECT_EQ(gDxeEntry.Calls, 1u);
}

}  // namespace
}  // namespace dxeipltest
