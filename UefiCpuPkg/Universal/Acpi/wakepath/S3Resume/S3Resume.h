// wakepath, the S3 resume module: its records, the module's GDT and the steps of the resume path
// (S3Resume.cpp: the PPI and the restore; S3ResumeBootOs.cpp: the executor's return and the jump
// to the waking vector; S3Performance.cpp: the resume times in the boot performance table; ModeSwitch.cpp: the mode switches, with native forms that record their
// target and end the run).
#pragma once

#include <PiPei.h>
#include <Guid/AcpiS3Context.h>
#include <Guid/BootScriptExecutorVariable.h>
#include <Library/BaseLib.h>
#include <Ppi/S3Resume2.h>

// Progress and error codes of the resume path.
#define S3_RESUME_CODE_BOOT_SCRIPT 0x03031005u  // progress: the boot script starts; error: no memory
#define S3_RESUME_CODE_OS_WAKE 0x03031006u      // progress: the jump to the operating system
#define S3_RESUME_CODE_OS_WAKE_ERROR 0x03031004u  // error: no usable waking vector
#define S3_RESUME_CODE_BOOT_SCRIPT_ERROR 0x03031003u  // error: the boot script failed

#pragma pack(push, 1)
// Handed to the boot-script executor, which fills ReturnStatus and AsmTransferControl.
typedef struct {
  UINT16 ReturnCs;
  UINT64 ReturnStatus;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnStackPointer;
  UINT64 AsmTransferControl;
  IA32_DESCRIPTOR Idtr;
} PEI_S3_RESUME_STATE;

// In SMRAM, found through the ACPI variable HOB's SMRAM descriptor.
typedef struct {
  UINT64 Signature;
  EFI_PHYSICAL_ADDRESS SmmS3ResumeEntryPoint;
  EFI_PHYSICAL_ADDRESS SmmS3StackBase;
  UINT64 SmmS3StackSize;
  UINT64 SmmS3Cr0;
  UINT64 SmmS3Cr3;
  UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnContext1;
  EFI_PHYSICAL_ADDRESS ReturnContext2;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS Smst;
} SMM_S3_RESUME_STATE;

// The fields of the ACPI FACS the resume path reads.
typedef struct {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
} S3_FACS;
#pragma pack(pop)
static_assert(sizeof(PEI_S3_RESUME_STATE) == 44, "resume state layout");
static_assert(OFFSET_OF(PEI_S3_RESUME_STATE, Idtr) == 0x22, "resume state layout");
static_assert(OFFSET_OF(SMM_S3_RESUME_STATE, ReturnCs) == 56, "SMM resume state layout");
static_assert(OFFSET_OF(S3_FACS, XFirmwareWakingVector) == 0x18, "FACS layout");
static_assert(OFFSET_OF(S3_FACS, Version) == 0x20, "FACS layout");

#define S3_FACS_SIGNATURE SIGNATURE_32('F', 'A', 'C', 'S')
#define SMM_S3_RESUME_SMM_32 SIGNATURE_64('S', 'M', 'M', 'S', '3', '_', '3', '2')
#define SMM_S3_RESUME_SMM_64 SIGNATURE_64('S', 'M', 'M', 'S', '3', '_', '6', '4')

// The module's GDT selectors.
#define S3_CODE32_SELECTOR 0x10
#define S3_DATA_SELECTOR 0x18
#define S3_CODE16_SELECTOR 0x28
#define S3_DATA16_SELECTOR 0x30
#define S3_CODE64_SELECTOR 0x38

// The 16-bit transfer routine the executor leaves: (waking vector, low-memory base).
typedef VOID(EFIAPI *S3_TRANSFER_CONTROL)(UINT32 WakingVector, UINT32 AcpiLowMemoryBase);

// ---- S3Resume.cpp ----
EFI_STATUS EFIAPI PeimS3ResumeEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
// The ACPI variable GUID HOB's SMRAM descriptor, or NULL without SMRAM.
EFI_SMRAM_DESCRIPTOR *S3ResumeSmramDescriptor(VOID);
// Loads the module's GDT and the data selector with interrupts off.
VOID S3ResumeLoadGdt(VOID);

// ---- S3ResumeBootOs.cpp ----
VOID EFIAPI S3ResumeExecuteBootScript(VOID *AcpiS3Context, VOID *EfiBootScriptExecutorVariable);
VOID EFIAPI S3ResumeBootOs(VOID *AcpiS3Context, VOID *PeiS3ResumeState);

// ---- S3Performance.cpp ----
// Performance measurement (bit 0 of PcdPerformanceLibraryPropertyMask; off in both releases).
BOOLEAN S3ResumePerformanceEnabled(VOID);
// Appends the resume times to the boot performance table "PerfDataMemAddr" names.
VOID WriteToOsS3PerformanceData(VOID);

// ---- ModeSwitch.cpp ----
// Enters a 32-bit waking vector as ACPI defines it: long mode left, 32-bit protected mode with
// flat segments (code 0x10, data 0x18) and paging off, on the stack StackTop.
VOID S3ResumeEnter32BitVector(UINT32 WakingVector, UINT32 StackTop);
// Enters the SMM resume code through the 64-bit code selector 0x38 with Context in the first
// argument on StackTop.
VOID S3ResumeEnterSmm64(UINT64 EntryPoint, VOID *Context, UINT64 StackTop);
// Calls the executor's 16-bit transfer routine.
VOID S3ResumeTransferTo16Bit(UINT64 Routine, UINT32 WakingVector);

// What the last mode switch's native form recorded before it ended the run.
typedef struct {
  UINT32 Kind;  // 16, 32 or 64 (the SMM entry)
  UINT64 Target;
  UINT64 Argument;
  UINT64 Stack;
} S3_RESUME_NATIVE_SWITCH;
extern S3_RESUME_NATIVE_SWITCH gS3ResumeNativeSwitch;
// The debug-exit value a native mode switch writes: the run ends with exit code (v << 1) | 1.
#define S3_RESUME_NATIVE_SWITCH_EXIT 0x53
