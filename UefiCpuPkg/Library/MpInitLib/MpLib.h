// The multi-processor library's records: the processors' entries and controls, CPU_MP_DATA, the
// exchange record behind the start-up code in the wake-up buffer, and the operations the early
// phase's module and the native tests call.
#pragma once

#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/MtrrLib.h>
#include <Library/SynchronizationLib.h>
#include <Ppi/SecPlatformInformation2.h>
#include <Protocol/MpService.h>

#define CPU_MP_DATA_HOB_GUID \
  { 0x58eb6a19, 0x3699, 0x4c68, { 0xa8, 0x36, 0xda, 0xcd, 0x8e, 0xdc, 0xad, 0x4a } }
inline EFI_GUID gCpuMpDataHobGuid = CPU_MP_DATA_HOB_GUID;

#define WAKEUP_AP_SIGNAL SIGNATURE_32('S', 'T', 'A', 'P')

typedef enum { CpuStateIdle = 0, CpuStateReady = 1, CpuStateBusy = 2, CpuStateFinished = 3, CpuStateDisabled = 4 } CPU_STATE;
typedef enum { ApInitConfig = 1, ApInitReconfig = 2, ApInitDone = 3 } AP_INIT_STATE;
typedef enum { ApInHltLoop = 1, ApInMwaitLoop = 2, ApInRunLoop = 3 } AP_LOOP_MODE;

// One processor as the HOB keeps it.
#pragma pack(push, 1)
typedef struct {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 Health;
  UINT64 ApTopOfStack;
} PROCESSOR_ENTRY;
#pragma pack(pop)
static_assert(sizeof(PROCESSOR_ENTRY) == 20, "processor entry layout");

typedef struct {
  UINTN Cr0, Cr3, Cr4;
  UINTN Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
} CPU_VOLATILE_REGISTERS;

typedef struct {
  SPIN_LOCK ApLock;
  volatile UINT32 *StartupApSignal;
  volatile UINTN ApFunction;
  volatile UINTN ApFunctionArgument;
  BOOLEAN CpuHealthy;
  volatile UINT32 State;
  CPU_VOLATILE_REGISTERS VolatileRegisters;
  BOOLEAN Waiting;
  BOOLEAN *Finished;
  UINT64 ExpectedTime, CurrentTime, TotalTime;
  EFI_EVENT WaitEvent;
} AP_CONTROL;

// Where the start-up code is and what it holds (GetApTrampolineMap).
typedef struct {
  UINT8 *RendezvousFunnelAddress;
  UINTN ModeEntryOffset;
  UINTN RendezvousFunnelSize;
  UINT8 *RelocateApLoopFuncAddress;
  UINTN RelocateApLoopFuncSize;
} MP_ASSEMBLY_ADDRESS_MAP;

// The two sides of a BSP switch (ExchangeBspRole).
typedef enum { CPU_SWITCH_STATE_IDLE = 0, CPU_SWITCH_STATE_STORED = 1, CPU_SWITCH_STATE_LOADED = 2 } CPU_SWITCH_STATE;
typedef struct {
  volatile UINT8 State;
  UINTN StackPointer;
  IA32_DESCRIPTOR Gdtr;
  IA32_DESCRIPTOR Idtr;
} BSP_SWITCH_RECORD;
static_assert(OFFSET_OF(BSP_SWITCH_RECORD, StackPointer) == 8 && OFFSET_OF(BSP_SWITCH_RECORD, Gdtr) == 16 &&
                  OFFSET_OF(BSP_SWITCH_RECORD, Idtr) == 26,
              "switch record layout (MpFuncs.S)");

typedef struct CPU_MP_DATA CPU_MP_DATA;

// The exchange record right behind the start-up code in the wake-up buffer; the start-up code
// reads it at these offsets. The upper half of the entered count is the number of APs the
// first configuration has room for.
#pragma pack(push, 1)
typedef struct {
  volatile UINTN Lock;
  UINTN StackStart;
  UINTN StackSize;
  UINTN CFunction;
  IA32_DESCRIPTOR GdtrProfile;
  IA32_DESCRIPTOR IdtrProfile;
  UINTN BufferStart;
  UINTN ModeOffset;
  volatile UINT32 NumApsExecuting;
  UINT32 ApLimit;
  UINTN CodeSegment;
  UINTN DataSegment;
  UINTN EnableExecuteDisable;
  UINTN Cr3;
  UINTN InitFlag;
  PROCESSOR_ENTRY *CpuInfo;
  CPU_MP_DATA *CpuMpData;
  UINTN InitializeFloatingPointUnitsAddress;
} MP_CPU_EXCHANGE_INFO;
#pragma pack(pop)
static_assert(sizeof(MP_CPU_EXCHANGE_INFO) == 140, "exchange record layout");
static_assert(OFFSET_OF(MP_CPU_EXCHANGE_INFO, GdtrProfile) == 0x20 && OFFSET_OF(MP_CPU_EXCHANGE_INFO, IdtrProfile) == 0x2A &&
                  OFFSET_OF(MP_CPU_EXCHANGE_INFO, BufferStart) == 0x34 && OFFSET_OF(MP_CPU_EXCHANGE_INFO, NumApsExecuting) == 0x44 &&
                  OFFSET_OF(MP_CPU_EXCHANGE_INFO, CodeSegment) == 0x4C && OFFSET_OF(MP_CPU_EXCHANGE_INFO, Cr3) == 0x64 &&
                  OFFSET_OF(MP_CPU_EXCHANGE_INFO, InitFlag) == 0x6C && OFFSET_OF(MP_CPU_EXCHANGE_INFO, CpuMpData) == 0x7C &&
                  OFFSET_OF(MP_CPU_EXCHANGE_INFO, InitializeFloatingPointUnitsAddress) == 0x84,
              "exchange record layout (MpFuncs.S)");

struct CPU_MP_DATA {
  PROCESSOR_ENTRY *CpuInfoInHob;
  volatile UINT32 CpuCount;
  UINT32 BspNumber;
  SPIN_LOCK MpLock;
  UINTN Buffer;          // the AP stacks
  UINTN CpuApStackSize;
  MP_ASSEMBLY_ADDRESS_MAP AddressMap;
  UINTN WakeupBuffer;    // MAX_UINTN until chosen
  UINTN BackupBuffer;
  UINTN BackupBufferSize;
  volatile UINT32 StartCount;
  volatile UINT32 FinishedCount;
  volatile UINT32 RunningCount;
  BOOLEAN SingleThread;
  EFI_AP_PROCEDURE Procedure;
  VOID *ProcArguments;
  UINT64 ExpectedTime, CurrentTime, TotalTime;
  EFI_EVENT WaitEvent;
  UINTN **FailedCpuList;
  volatile UINT32 InitFlag;
  BOOLEAN X2ApicEnable;
  volatile BOOLEAN SwitchBspFlag;
  UINTN NewBspNumber;
  BSP_SWITCH_RECORD BSPInfo;
  BSP_SWITCH_RECORD APInfo;
  MTRR_SETTINGS MtrrTable;
  UINT8 ApLoopMode;
  UINT8 ApTargetCState;
  AP_CONTROL *CpuData;
  volatile MP_CPU_EXCHANGE_INFO *MpCpuExchangeInfo;
  UINT32 CurrentTimerCount;
  UINTN DivideValue;
  UINT8 Vector;
  BOOLEAN PeriodicMode;
  BOOLEAN TimerInterruptState;
};
static_assert(OFFSET_OF(CPU_MP_DATA, CpuCount) == 8, "the start-up code reads the count here");

extern "C" {
// The start-up code (MpFuncs.S): copied to the wake-up buffer; the park code; the role exchange.
VOID EFIAPI AsmGetAddressMap(MP_ASSEMBLY_ADDRESS_MAP *AddressMap);
VOID EFIAPI AsmExchangeRole(BSP_SWITCH_RECORD *MyInfo, BSP_SWITCH_RECORD *OthersInfo);
// What the start-up code calls on each AP, on its stack.
VOID EFIAPI ApWakeupEntry(MP_CPU_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex);
}

// ---- MpLib.cpp ----
EFI_STATUS EFIAPI InitMpServices(VOID);
CPU_MP_DATA *GetCpuMpData(VOID);
EFI_STATUS EFIAPI GetNumberOfProcessors(UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
EFI_STATUS EFIAPI GetProcessorInfo(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                   EFI_HEALTH_FLAGS *HealthData);
EFI_STATUS EFIAPI StartupAllApsWorker(EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument, UINTN **FailedCpuList);
EFI_STATUS EFIAPI StartupThisApWorker(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument, BOOLEAN *Finished);
EFI_STATUS EFIAPI SwitchBspWorker(UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
EFI_STATUS EFIAPI EnableDisableApWorker(UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag);
EFI_STATUS EFIAPI GetCallingProcessorNumber(UINTN *ProcessorNumber);
// Performance-counter ticks for Microseconds (0 for 0), and whether they have passed since
// *CurrentTime, adding the ticks seen to *TotalTime.
UINT64 ComputeApTimeout(UINTN Microseconds, UINT64 *CurrentTime);
BOOLEAN HasApTimeoutExpired(UINT64 *PreviousTime, UINT64 *TotalTime, UINT64 Timeout);

// ---- PeiMpLib.cpp ----
UINTN FindWakeupBuffer(UINTN WakeupBufferSize);
VOID SaveCpuMpData(CPU_MP_DATA *CpuMpData);
CPU_MP_DATA *FindCpuMpDataHob(VOID);

// ---- Microcode.cpp ----
VOID ApplyMicrocodeUpdate(CPU_MP_DATA *CpuMpData);
