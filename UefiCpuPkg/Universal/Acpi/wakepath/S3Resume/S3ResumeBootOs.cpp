// The second half of the resume path: SMRAM closed and locked, the boot-script executor entered
// with a return entry point, and, once it comes back there, the jump to the operating system's
// waking vector.
#include "S3Resume.h"

#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/BootScriptDone.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MmAccess.h>

namespace {

// Carries the resume from the restored state to the operating system in two halves that meet only
// through the boot-script executor. S3ResumeExecuteBootScript closes and locks SMRAM, records a
// return address, stack and IDT in a PEI_S3_RESUME_STATE, and switches to the executor's stack;
// the executor comes back by entering S3ResumeBootOs with that record. The second half announces
// the finished boot script, checks the FACS, and signals the end of PEI only once a waking vector
// is known to exist. A wake that cannot go on is reported and halts.
const EFI_PEI_PPI_DESCRIPTOR mBootScriptDonePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &gBootScriptDonePpiGuid, NULL};
const EFI_PEI_PPI_DESCRIPTOR mEndOfPeiPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &gEfiEndOfPeiSignalPpiGuid, NULL};

// The stack the 32-bit waking vector starts on, in the resume path's own frame.
constexpr UINTN kOsStackSize = 0x80;

// The first error ends the walk, so the number of regions need not be known: with two regions,
// indexes 0 and 1 succeed and 2 fails.
template <typename Operation>
VOID ForEachRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess, Operation Call) {
  EFI_PEI_SERVICES **PeiServices = (EFI_PEI_SERVICES **) GetPeiServicesPointer();
  for (UINTN Index = 0;; Index++) {
    if (EFI_ERROR(Call(PeiServices, MmAccess, Index))) {
      break;
    }
  }
}

// Callers still return after this, so that no jump is tried should a debugger step out of the dead
// loop.
VOID OsWakeFailed(VOID) {
  ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, S3_RESUME_CODE_OS_WAKE_ERROR);
  CpuDeadLoop();
}

}  // namespace

// Entered either by a direct call from S3RestoreConfig2 or by the SMM resume code through
// ReturnEntryPoint, hence the two untyped contexts.
VOID EFIAPI S3ResumeExecuteBootScript(VOID *Context1, VOID *Context2) {
  ACPI_S3_CONTEXT *AcpiS3Context = (ACPI_S3_CONTEXT *) Context1;
  BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable = (BOOT_SCRIPT_EXECUTOR_VARIABLE *) Context2;
  DEBUG((DEBUG_INFO, "S3ResumeExecuteBootScript()\n"));

  if (S3ResumeSmramDescriptor() != NULL) {
    // Every processor enters SMM once more before SMRAM closes.
    SendSmiIpiAllExcludingSelf();
    // The broadcast leaves out the sender, which therefore signals itself by its own APIC ID.
    SendSmiIpi(GetApicId());
    EFI_PEI_MM_ACCESS_PPI *MmAccess = NULL;
    if (!EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiMmAccessPpiGuid, 0, NULL, (VOID **) &MmAccess))) {
      DEBUG((DEBUG_INFO, "Close all SMRAM regions before executing boot script\n"));
      // Closing has to come before locking, because locked SMRAM can no longer be opened or closed
      // until a reset.
      ForEachRegion(MmAccess, MmAccess->Close);
      DEBUG((DEBUG_INFO, "Lock all SMRAM regions before executing boot script\n"));
      ForEachRegion(MmAccess, MmAccess->Lock);
    }
  }

  S3ResumeLoadGdt();

  // Allocated rather than local: the executor returns on a stack that starts at this frame's
  // address, so locals below it could be overwritten while S3ResumeBootOs still reads the record.
  PEI_S3_RESUME_STATE *PeiS3ResumeState = (PEI_S3_RESUME_STATE *) AllocatePoolBuffer(sizeof(PEI_S3_RESUME_STATE));
  if (PeiS3ResumeState == NULL) {
    ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, S3_RESUME_CODE_BOOT_SCRIPT);
    ASSERT(FALSE);
    CpuDeadLoop();
    return;
  }
  DEBUG((DEBUG_INFO, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState));
  PeiS3ResumeState->ReturnCs = S3_CODE32_SELECTOR;
  PeiS3ResumeState->ReturnStatus = 0;
  PeiS3ResumeState->ReturnEntryPoint = (UINT64) (UINTN) S3ResumeBootOs;
  // Rounded down to 16 bytes, for example 0x81F7E8 to 0x81F7E0.
  PeiS3ResumeState->ReturnStackPointer = (UINT64) ((UINTN) __builtin_frame_address(0) & ~(UINTN) 0xF);
  PeiS3ResumeState->AsmTransferControl = 0;
  ReadIdtr(&PeiS3ResumeState->Idtr);

  ReportStatusCodeSimple(EFI_PROGRESS_CODE, S3_RESUME_CODE_BOOT_SCRIPT);

  DEBUG((DEBUG_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  // The stack grows down, so it starts at base plus size: 0x1000 and 0x8000 give 0x9000.
  SwitchStack((SWITCH_STACK_ENTRY_POINT) (UINTN) EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint,
              AcpiS3Context, PeiS3ResumeState,
              (VOID *) (UINTN) (AcpiS3Context->BootScriptStackBase + AcpiS3Context->BootScriptStackSize));
  // The executor returns through S3ResumeBootOs, never here.
  CpuDeadLoop();
}

VOID EFIAPI S3ResumeBootOs(VOID *Context1, VOID *Context2) {
  ACPI_S3_CONTEXT *AcpiS3Context = (ACPI_S3_CONTEXT *) Context1;
  PEI_S3_RESUME_STATE *PeiS3ResumeState = (PEI_S3_RESUME_STATE *) Context2;

  // Comes first because the PEI services pointer is kept just below the IDT, and the calls that
  // follow need it.
  WriteIdtr(&PeiS3ResumeState->Idtr);
  // A failed boot script is reported as a minor error, and the wake still goes ahead.
  if (PeiS3ResumeState->ReturnStatus != 0) {
    ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MINOR, S3_RESUME_CODE_BOOT_SCRIPT_ERROR);
  }
  EFI_STATUS Status = PeiServicesInstallPpi(&mBootScriptDonePpi);
  ASSERT_EFI_ERROR(Status);

  S3_FACS *Facs = (S3_FACS *) (UINTN) AcpiS3Context->AcpiFacsTable;
  if (Facs == NULL || Facs->Signature != S3_FACS_SIGNATURE ||
      (Facs->FirmwareWakingVector == 0 && Facs->XFirmwareWakingVector == 0)) {
    OsWakeFailed();
    return;
  }

  Status = PeiServicesInstallPpi(&mEndOfPeiPpi);
  ASSERT_EFI_ERROR(Status);
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, S3_RESUME_CODE_OS_WAKE);
  if (S3ResumePerformanceEnabled()) {
    WriteToOsS3PerformanceData();
  }

  // The extended vector wins when both are set; the 16-bit one is used only when it is zero.
  if (Facs->XFirmwareWakingVector != 0) {
    UINT8 OsStack[kOsStackSize] __attribute__((aligned(16)));
    const UINTN StackTop = (UINTN) OsStack + kOsStackSize;
    DEBUG((DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", __FUNCTION__, (UINTN) OsStack, kOsStackSize));
    // Both low flag bits and version 2 are needed: flags of 0x1 take the 32-bit path, 0x3 stops
    // here.
    if (Facs->Version == 2 && (Facs->Flags & 0x3) == 0x3) {
      DEBUG((DEBUG_INFO, "Transfer to 64bit OS waking vector - %x\r\n", Facs->XFirmwareWakingVector));
      ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, S3_RESUME_CODE_OS_WAKE_ERROR);
      DEBUG((DEBUG_ERROR, "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n"));
      ASSERT(FALSE);
      CpuDeadLoop();
      return;
    }
    DEBUG((DEBUG_INFO, "Transfer to 32bit OS waking vector - %x\r\n", Facs->XFirmwareWakingVector));
    if (Facs->XFirmwareWakingVector > MAX_UINT32) {
      // A 32-bit vector above 4 GiB cannot be entered; it is not cut down to another address.
      OsWakeFailed();
      return;
    }
    S3ResumeEnter32BitVector((UINT32) Facs->XFirmwareWakingVector, (UINT32) StackTop);
  } else {
    DEBUG((DEBUG_INFO, "Transfer to 16bit OS waking vector - %x\r\n", Facs->FirmwareWakingVector));
    // The routine's address was zero at the hand-over and is filled in by the executor.
    S3ResumeTransferTo16Bit(PeiS3ResumeState->AsmTransferControl, Facs->FirmwareWakingVector);
  }
  // The transfer does not come back.
  OsWakeFailed();
}
