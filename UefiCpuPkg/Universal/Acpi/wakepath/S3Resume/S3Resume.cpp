// The S3 resume PPI and the first half of the resume path: the state the DXE phase saved is
// taken out of the lock box, SMRAM is opened for the SMM resume code when there is any, and the
// boot script runs.
#include "S3Resume.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LockBoxLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Ppi/MmAccess.h>
#include <Ppi/S3Resume2.h>

namespace {

// The module runs in place: its PPI and descriptors are read-only data.
const EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};

const EFI_PEI_PPI_DESCRIPTOR mPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &gEfiPeiS3Resume2PpiGuid, (VOID *) &mS3ResumePpi};

// Flat descriptors, with the accessed bit already set so that loading a selector never writes to
// the table in place: 0x10 32-bit code, 0x18 data, 0x28 16-bit code, 0x30 16-bit data, 0x38
// 64-bit code; the others null.
constexpr UINT64 mGdtEntries[9] = {
    0,
    0,
    0x00CF9B000000FFFFull,  // 0x10
    0x00CF93000000FFFFull,  // 0x18
    0,
    0x00009B000000FFFFull,  // 0x28
    0x000093000000FFFFull,  // 0x30
    0x00AF9B000000FFFFull,  // 0x38
    0,
};

// An 8-byte pointer out of the lock box; a missing entry or one of another size leaves 0.
UINT64 RestorePointer(CONST EFI_GUID *Guid) {
  UINT64 Pointer = 0;
  UINTN Length = sizeof(Pointer);
  RETURN_STATUS Status = RestoreLockBox(Guid, &Pointer, &Length);
  ASSERT_EFI_ERROR(Status);
  if (RETURN_ERROR(Status) || Length != sizeof(Pointer)) {
    return 0;
  }
  return Pointer;
}

// Applies Operation (Open, Close or Lock) to every region, index 0, 1, ... until a call fails.
template <typename Operation>
VOID ForEachSmramRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess, Operation Call) {
  EFI_PEI_SERVICES **PeiServices = (EFI_PEI_SERVICES **) GetPeiServicesPointer();
  for (UINTN Index = 0;; Index++) {
    if (EFI_ERROR(Call(PeiServices, MmAccess, Index))) {
      break;
    }
  }
}

}  // namespace

EFI_SMRAM_DESCRIPTOR *S3ResumeSmramDescriptor(VOID) {
  EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *) FindFirstGuidHob(&gEfiAcpiVariableGuid);
  if (Hob == NULL) {
    return NULL;
  }
  return (EFI_SMRAM_DESCRIPTOR *) (Hob + 1);
}

VOID S3ResumeLoadGdt(VOID) {
  IA32_DESCRIPTOR Gdtr = {(UINT16) (sizeof(mGdtEntries) - 1), (UINTN) mGdtEntries};
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  WriteGdtr(&Gdtr);
  ProcessorWriteDataSelectors(S3_DATA_SELECTOR);
  RestoreInterrupts(InterruptState);
}

EFI_STATUS EFIAPI PeimS3ResumeEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  EFI_STATUS Status = PeiServicesInstallPpi(&mPpiList);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  (VOID) This;
  DEBUG((DEBUG_INFO, "Enter S3 PEIM\r\n"));

  ACPI_S3_CONTEXT *AcpiS3Context = (ACPI_S3_CONTEXT *) (UINTN) RestorePointer(&gEfiAcpiVariableGuid);
  // Each restore that fails stops here, also where no assertion is compiled in: without the saved
  // state there is nothing to resume, and a normal boot would overwrite the sleeping system.
  ASSERT(AcpiS3Context != NULL);
  if (AcpiS3Context == NULL) {
    CpuDeadLoop();
    return EFI_NOT_FOUND;
  }
  RETURN_STATUS Status = RestoreLockBox(&gEfiAcpiS3ContextGuid, NULL, NULL);
  ASSERT_EFI_ERROR(Status);
  if (RETURN_ERROR(Status)) {
    CpuDeadLoop();
    return Status;
  }
  BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable =
      (BOOT_SCRIPT_EXECUTOR_VARIABLE *) (UINTN) RestorePointer(&gEfiBootScriptExecutorVariableGuid);
  ASSERT(EfiBootScriptExecutorVariable != NULL);
  if (EfiBootScriptExecutorVariable == NULL) {
    CpuDeadLoop();
    return EFI_NOT_FOUND;
  }
  Status = RestoreLockBox(&gEfiBootScriptExecutorContextGuid, NULL, NULL);
  ASSERT_EFI_ERROR(Status);
  if (RETURN_ERROR(Status)) {
    CpuDeadLoop();
    return Status;
  }

  DEBUG((DEBUG_INFO, "AcpiS3Context = %x\n", AcpiS3Context));
  DEBUG((DEBUG_INFO, "Waking Vector = %x\n",
         AcpiS3Context->AcpiFacsTable != 0 ? ((S3_FACS *) (UINTN) AcpiS3Context->AcpiFacsTable)->FirmwareWakingVector
                                           : 0));
  DEBUG((DEBUG_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", AcpiS3Context->AcpiFacsTable));
  DEBUG((DEBUG_INFO, "AcpiS3Context->IdtrProfile = %x\n", AcpiS3Context->IdtrProfile));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n", AcpiS3Context->S3NvsPageTableAddress));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n", AcpiS3Context->S3DebugBufferAddress));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackBase = %x\n", AcpiS3Context->BootScriptStackBase));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackSize = %x\n", AcpiS3Context->BootScriptStackSize));
  DEBUG((DEBUG_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
         EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint));

  Status = RestoreAllLockBoxInPlace();
  if (RETURN_ERROR(Status)) {
    // A damaged lock box: nothing of it may be trusted, and there is no way back to a normal boot.
    CpuDeadLoop();
    return EFI_VOLUME_CORRUPTED;
  }

  // The long-mode switch and the page-table rebuild for a 64-bit waking vector are off in this
  // build: the early phase already runs in long mode.

  EFI_SMRAM_DESCRIPTOR *Smram = S3ResumeSmramDescriptor();
  if (Smram != NULL) {
    EFI_PEI_MM_ACCESS_PPI *MmAccess = NULL;
    EFI_STATUS Located = PeiServicesLocatePpi(&gEfiPeiMmAccessPpiGuid, 0, NULL, (VOID **) &MmAccess);
    if (!EFI_ERROR(Located)) {
      ForEachSmramRegion(MmAccess, MmAccess->Open);
    }
    SMM_S3_RESUME_STATE *SmmS3ResumeState = (SMM_S3_RESUME_STATE *) (UINTN) Smram->CpuStart;
    SmmS3ResumeState->ReturnCs = ReadCs();
    SmmS3ResumeState->ReturnContext1 = (EFI_PHYSICAL_ADDRESS) (UINTN) AcpiS3Context;
    SmmS3ResumeState->ReturnContext2 = (EFI_PHYSICAL_ADDRESS) (UINTN) EfiBootScriptExecutorVariable;
    SmmS3ResumeState->ReturnEntryPoint = (EFI_PHYSICAL_ADDRESS) (UINTN) S3ResumeExecuteBootScript;
    // The SMM code comes back on this stack: what lies below it is no longer needed.
    SmmS3ResumeState->ReturnStackPointer = (EFI_PHYSICAL_ADDRESS) ((UINTN) __builtin_frame_address(0) & ~(UINTN) 0xF);
    DEBUG((DEBUG_INFO, "SMM S3 Signature                = %x\n", SmmS3ResumeState->Signature));
    DEBUG((DEBUG_INFO, "SMM S3 Stack Base               = %x\n", SmmS3ResumeState->SmmS3StackBase));
    DEBUG((DEBUG_INFO, "SMM S3 Stack Size               = %x\n", SmmS3ResumeState->SmmS3StackSize));
    DEBUG((DEBUG_INFO, "SMM S3 Resume Entry Point       = %x\n", SmmS3ResumeState->SmmS3ResumeEntryPoint));
    DEBUG((DEBUG_INFO, "SMM S3 CR0                      = %x\n", SmmS3ResumeState->SmmS3Cr0));
    DEBUG((DEBUG_INFO, "SMM S3 CR3                      = %x\n", SmmS3ResumeState->SmmS3Cr3));
    DEBUG((DEBUG_INFO, "SMM S3 CR4                      = %x\n", SmmS3ResumeState->SmmS3Cr4));
    DEBUG((DEBUG_INFO, "SMM S3 Return CS                = %x\n", SmmS3ResumeState->ReturnCs));
    DEBUG((DEBUG_INFO, "SMM S3 Return Entry Point       = %x\n", SmmS3ResumeState->ReturnEntryPoint));
    DEBUG((DEBUG_INFO, "SMM S3 Return Context1          = %x\n", SmmS3ResumeState->ReturnContext1));
    DEBUG((DEBUG_INFO, "SMM S3 Return Context2          = %x\n", SmmS3ResumeState->ReturnContext2));
    DEBUG((DEBUG_INFO, "SMM S3 Return Stack Pointer     = %x\n", SmmS3ResumeState->ReturnStackPointer));
    DEBUG((DEBUG_INFO, "SMM S3 Smst                     = %x\n", SmmS3ResumeState->Smst));
    const UINT64 SmmStackTop = SmmS3ResumeState->SmmS3StackBase + SmmS3ResumeState->SmmS3StackSize;
    if (SmmS3ResumeState->Signature == SMM_S3_RESUME_SMM_32) {
      SwitchStack((SWITCH_STACK_ENTRY_POINT) (UINTN) SmmS3ResumeState->SmmS3ResumeEntryPoint, AcpiS3Context, NULL,
                  (VOID *) (UINTN) SmmStackTop);
    }
    if (SmmS3ResumeState->Signature == SMM_S3_RESUME_SMM_64) {
      BOOLEAN InterruptState = SaveAndDisableInterrupts();
      S3ResumeLoadGdt();
      WriteCr3((UINTN) SmmS3ResumeState->SmmS3Cr3);
      S3ResumeEnterSmm64(SmmS3ResumeState->SmmS3ResumeEntryPoint, AcpiS3Context, SmmStackTop);
      RestoreInterrupts(InterruptState);
    }
  }

  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_DEVICE_ERROR;
}
