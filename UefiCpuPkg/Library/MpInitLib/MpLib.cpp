// The multi-processor library's common half: the start-up of the services (CPU_MP_DATA, the
// count of the processors), the APs' side (ApWakeupEntry), the wake-ups through the reset vector
// and the services behind the MP services PPI.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MtrrLib.h>
#include <Library/PcdLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>
#include <PlatformPcdTokens.h>

#include "MpLib.h"

extern "C" {
// FixedPcdGet8 and FixedPcdGet32 paste the PCD's name onto this prefix, so the names of these
// three have to keep that form.
extern const UINT8 _gPcd_FixedAtBuild_PcdCpuApLoopMode;
extern const UINT8 _gPcd_FixedAtBuild_PcdCpuApTargetCstate;
extern const UINT32 _gPcd_FixedAtBuild_PcdCpuApStackSize;
}

namespace {

constexpr UINT32 kCpuidMonitor = BIT3;           // CPUID 1 ECX
constexpr UINT32 kCpuidDebugExtensions = BIT2;   // CPUID 1 EDX
constexpr UINT64 kMsrEfer = 0xC0000080;

// ---- The state of one AP, under its own lock ----

CPU_STATE GetApState(AP_CONTROL *CpuData) {
  // The lock covers only the read. The result is a snapshot that the AP or the BSP may change as
  // soon as the lock is released, so waiters call this again in a loop.
  AcquireSpinLock(&CpuData->ApLock);
  CPU_STATE State = (CPU_STATE)CpuData->State;
  ReleaseSpinLock(&CpuData->ApLock);
  return State;
}

VOID SetApState(AP_CONTROL *CpuData, CPU_STATE State) {
  AcquireSpinLock(&CpuData->ApLock);
  CpuData->State = State;
  ReleaseSpinLock(&CpuData->ApLock);
}

// Without the debug extensions the Dr fields keep what they held before; RestoreVolatileRegisters
// makes the same CPUID check, so it does not load them either.
VOID SaveVolatileRegisters(CPU_VOLATILE_REGISTERS *Registers) {
  Registers->Cr0 = ReadCr0();
  Registers->Cr3 = ReadCr3();
  Registers->Cr4 = ReadCr4();
  UINT32 Edx;
  CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx);
  if ((Edx & kCpuidDebugExtensions) != 0) {
    Registers->Dr0 = ReadDr0();
    Registers->Dr1 = ReadDr1();
    Registers->Dr2 = ReadDr2();
    Registers->Dr3 = ReadDr3();
    Registers->Dr6 = ReadDr6();
    Registers->Dr7 = ReadDr7();
  }
}

// The first start-up passes FALSE, so an AP takes only the BSP's control registers; a wake-up from
// the HLT loop passes TRUE, since the AP then reloads its own saved set. DR7 goes last because it
// holds the enable bits: the breakpoint addresses are in place before any breakpoint is switched
// on.
VOID RestoreVolatileRegisters(CONST CPU_VOLATILE_REGISTERS *Registers, BOOLEAN WithDebugRegisters) {
  WriteCr0(Registers->Cr0);
  WriteCr3(Registers->Cr3);
  WriteCr4(Registers->Cr4);
  if (WithDebugRegisters) {
    UINT32 Edx;
    CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx);
    if ((Edx & kCpuidDebugExtensions) != 0) {
      WriteDr0(Registers->Dr0);
      WriteDr1(Registers->Dr1);
      WriteDr2(Registers->Dr2);
      WriteDr3(Registers->Dr3);
      WriteDr6(Registers->Dr6);
      WriteDr7(Registers->Dr7);
    }
  }
}

// ---- The local APIC's timer, copied from the BSP to every AP ----

VOID SaveLocalApicTimerSetting(CPU_MP_DATA *CpuMpData) {
  // Runs on the BSP in PrepareResetVector, before the start-up signal goes out, because each AP
  // copies these fields as soon as it reaches ApWakeupEntry. With the APIC software-disabled only
  // DivideValue is set, to 0; the mode and vector keep their earlier values.
  CpuMpData->CurrentTimerCount = ReadLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET);
  if ((ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET) & APIC_SVR_SOFTWARE_ENABLE) != 0) {
    GetApicTimerState(&CpuMpData->DivideValue, &CpuMpData->PeriodicMode, &CpuMpData->Vector);
  } else {
    CpuMpData->DivideValue = 0;
  }
  CpuMpData->TimerInterruptState = IsApicTimerInterruptEnabled();
}

// Called once per pass through the reset vector, ahead of the AP's loop. An AP woken from the
// MWAIT or run loop does not come here again and keeps the timer set-up it has.
VOID SyncLocalApicTimerSetting(CPU_MP_DATA *CpuMpData) {
  InitApicTimer(CpuMpData->DivideValue, CpuMpData->CurrentTimerCount, CpuMpData->PeriodicMode, CpuMpData->Vector);
  if (CpuMpData->TimerInterruptState) {
    UnmaskApicTimerInterrupt();
  } else {
    MaskApicTimerInterrupt();
  }
}

// ---- Processor numbers ----

EFI_STATUS GetProcessorNumber(CPU_MP_DATA *CpuMpData, UINTN *ProcessorNumber) {
  // The caller is identified by its current APIC id, so the entries must hold up-to-date ids;
  // ApWakeupEntry refreshes them when a procedure changed them. If no entry matches,
  // *ProcessorNumber is left untouched.
  UINT32 ApicId = GetApicId();
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuMpData->CpuInfoInHob[Index].ApicId == ApicId) {
      *ProcessorNumber = Index;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// A processor whose APIC id is in no entry counts as not being the BSP, so the services refuse it
// instead of using an unset number.
BOOLEAN CalledOnBsp(CPU_MP_DATA *CpuMpData) {
  UINTN Caller;
  return !EFI_ERROR(GetProcessorNumber(CpuMpData, &Caller)) && Caller == CpuMpData->BspNumber;
}

// Has to run on the processor it describes, since both APIC ids are read from the caller's own
// hardware. InitMpServices calls it for the BSP as number 0, and each AP calls it for itself
// during the count.
VOID InitApData(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber, UINT32 BistData, UINT64 ApTopOfStack) {
  PROCESSOR_ENTRY &Entry = CpuMpData->CpuInfoInHob[ProcessorNumber];
  Entry.InitialApicId = GetInitialApicId();
  Entry.ApicId = GetApicId();
  Entry.Health = BistData;
  Entry.ApTopOfStack = ApTopOfStack;
  AP_CONTROL &Control = CpuMpData->CpuData[ProcessorNumber];
  Control.Waiting = FALSE;
  Control.CpuHealthy = BistData == 0;
  // Several APs can get here at once, hence the shared lock. An initial id of 0xFE leaves the flag
  // alone; 0xFF or 0x100 sets it, and CountProcessors then moves every processor to x2APIC mode.
  if (Entry.InitialApicId >= 0xFF) {
    AcquireSpinLock(&CpuMpData->MpLock);
    CpuMpData->X2ApicEnable = TRUE;
    ReleaseSpinLock(&CpuMpData->MpLock);
  }
  // SetApState takes this lock, so it must be initialised first.
  InitSpinLock(&Control.ApLock);
  SetApState(&Control, CpuStateIdle);
}

// MtrrTable must already hold the BSP's settings: InitMpServices fills it with MtrrReadAll before
// it wakes any AP.
VOID InitApMicrocodeAndMtrrs(CPU_MP_DATA *CpuMpData) {
  ApplyMicrocodeUpdate(CpuMpData);
  MtrrWriteAll(&CpuMpData->MtrrTable);
}

// The same step in the form of an AP procedure. InitMpServices broadcasts it when the processors
// are already known, because APs started with ApInitReconfig skip the branch of ApWakeupEntry that
// would do it.
extern "C" VOID EFIAPI InitApMicrocodeAndMtrrsProcedure(VOID *Buffer) {
  InitApMicrocodeAndMtrrs((CPU_MP_DATA *)Buffer);
}

extern "C" VOID EFIAPI ApSetX2ApicMode(VOID *Buffer) {
  SetApicMode(LOCAL_APIC_MODE_X2APIC);
}

// The new BSP's half of a switch: the old BSP continues on this AP's context, this processor on
// the BSP's.
extern "C" VOID EFIAPI FutureBspProcedure(VOID *Buffer) {
  CPU_MP_DATA *CpuMpData = (CPU_MP_DATA *)Buffer;
  // The mirror image of the call in SwitchBspWorker: each side passes its own record first and the
  // other's second, and the exchange completes only when both processors have entered it.
  AsmExchangeRole(&CpuMpData->APInfo, &CpuMpData->BSPInfo);
}

// ---- Time-outs on the performance counter ----

}  // namespace

// Turns microseconds into counter ticks and notes the starting time. A result of 0 means no limit
// to HasApTimeoutExpired, and *CurrentTime is set even then. At 3,000,000 Hz, 500 microseconds
// give 1,500,000,000 / 1,000,000 = 1500 ticks.
UINT64 ComputeApTimeout(UINTN Microseconds, UINT64 *CurrentTime) {
  *CurrentTime = ReadPerformanceCounter();
  if (Microseconds == 0) {
    return 0;
  }
  UINT64 Frequency = GetPerformanceCounterRange(nullptr, nullptr);
  // Frequency x microseconds / 10^6, or frequency x whole seconds when the product overflows.
  UINT64 Product;
  if (!__builtin_mul_overflow(Frequency, (UINT64)Microseconds, &Product)) {
    return DivU64x32(Product, 1000000);
  }
  // Dividing first avoids the overflow but drops the part below a second. At 10^9 Hz, 2 x 10^10
  // microseconds would need 2 x 10^19, more than 64 bits hold; 20,000 whole seconds give 2 x 10^13
  // ticks instead.
  UINT64 Seconds = DivU64x32((UINT64)Microseconds, 1000000);
  BOOLEAN Overflow = __builtin_mul_overflow(Frequency, Seconds, &Product);
  ASSERT(!Overflow);
  return Product;
}

// Adds the ticks since the last call to *TotalTime and moves *PreviousTime forward. One call can
// account for a single wrap of the counter, so it must be polled more often than the counter goes
// round. Reaching Timeout exactly is not yet expiry; the total must exceed it.
BOOLEAN HasApTimeoutExpired(UINT64 *PreviousTime, UINT64 *TotalTime, UINT64 Timeout) {
  if (Timeout == 0) {
    return FALSE;
  }
  UINT64 Start, End;
  GetPerformanceCounterRange(&Start, &End);
  UINT64 Current = ReadPerformanceCounter();
  UINT64 Delta;
  // Start below End means the counter runs upward, otherwise downward. Upward from 0 to 0xFFFFFF,
  // a step from 0xFFFFF0 to 0x10 wraps: 15 ticks to the end, 16 from the start and 1 for the wrap
  // itself make 32.
  if (Start < End) {
    Delta = Current >= *PreviousTime ? Current - *PreviousTime : (End - *PreviousTime) + (Current - Start) + 1;
  } else {
    Delta = *PreviousTime >= Current ? *PreviousTime - Current : (*PreviousTime - End) + (Start - Current) + 1;
  }
  *TotalTime += Delta;
  *PreviousTime = Current;
  return *TotalTime > Timeout;
}

namespace {

// Waits until FinishedApLimit APs have counted themselves in FinishedCount or the time is up. A
// limit of 0 returns at once, unlike the 0 of HasApTimeoutExpired, which never expires. With fewer
// APs present than FinishedApLimit the count cannot get there, so the full time passes.
VOID TimedWaitForApFinish(CPU_MP_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeLimit) {
  if (TimeLimit == 0) {
    return;
  }
  CpuMpData->TotalTime = 0;
  CpuMpData->ExpectedTime = ComputeApTimeout(TimeLimit, &CpuMpData->CurrentTime);
  while (CpuMpData->FinishedCount < FinishedApLimit &&
         !HasApTimeoutExpired(&CpuMpData->CurrentTime, &CpuMpData->TotalTime, CpuMpData->ExpectedTime)) {
    CpuPause();
  }
  if (CpuMpData->FinishedCount >= FinishedApLimit) {
    UINT64 Frequency = GetPerformanceCounterRange(nullptr, nullptr);
    // Ticks back to microseconds: 1500 ticks at 3,000,000 Hz print as 500. A frequency of 0 prints
    // 0 instead of dividing by it.
    DEBUG((DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n", __func__, FinishedApLimit,
           Frequency == 0 ? 0 : DivU64x64Remainder(MultU64x32(CpuMpData->TotalTime, 1000000), Frequency, nullptr)));
  }
}

// Until the AP has taken its start-up signal.
VOID WaitApWakeupSignal(volatile UINT32 *ApStartupSignalBuffer) {
  // Exchanging the value for itself changes nothing, so this is an atomic read. The loop ends when
  // the AP replaces the signal with 0 in ApWakeupEntry; there is no time limit.
  while (AtomicCompareExchange32(ApStartupSignalBuffer, WAKEUP_AP_SIGNAL, WAKEUP_AP_SIGNAL) == WAKEUP_AP_SIGNAL) {
    CpuPause();
  }
}

// The code and the exchange data behind it, rounded up to whole pages: 0x1234 bytes ask for
// 0x2000.
UINTN WakeupBufferSize(CONST CPU_MP_DATA *CpuMpData) {
  return ALIGN_VALUE(CpuMpData->AddressMap.RendezvousFunnelSize + sizeof(MP_CPU_EXCHANGE_INFO), EFI_PAGE_SIZE);
}

// Filled afresh for every pass through the reset vector, because the buffer is only borrowed and
// its old contents are put back afterwards. It must be complete before the start-up signal is
// sent, as the APs read it straight away.
VOID FillExchangeInfoData(CPU_MP_DATA *CpuMpData) {
  volatile MP_CPU_EXCHANGE_INFO *Info = CpuMpData->MpCpuExchangeInfo;
  Info->Lock = 0;
  Info->StackStart = CpuMpData->Buffer;
  Info->StackSize = CpuMpData->CpuApStackSize;
  Info->CFunction = (UINTN)ApWakeupEntry;
  Info->BufferStart = CpuMpData->WakeupBuffer;
  Info->ModeOffset = CpuMpData->AddressMap.ModeEntryOffset;
  Info->NumApsExecuting = 0;
  // Room for this many APs: one beyond would take a stack past the stacks' allocation.
  UINT32 Maximum = LibPcdGet32(PcdToken(PcdMaxLogicalProcessors));
  // A maximum of 8 leaves room for 7 APs beside the BSP; a maximum of 0 gives 0 and does not wrap
  // round to 0xFFFFFFFF.
  Info->ApLimit = Maximum == 0 ? 0 : Maximum - 1;
  Info->CodeSegment = ReadCs();
  Info->DataSegment = ReadDs();
  // BIT11 of EFER enables the execute-disable bit in page tables. The APs share the BSP's CR3, and
  // an entry with that bit set would fault as reserved on a processor where the feature is off.
  Info->EnableExecuteDisable = (ReadMsr64((UINT32)kMsrEfer) & BIT11) != 0 ? 1 : 0;
  Info->Cr3 = ReadCr3();
  Info->InitFlag = CpuMpData->InitFlag;
  Info->CpuInfo = CpuMpData->CpuInfoInHob;
  Info->CpuMpData = CpuMpData;
  Info->InitializeFloatingPointUnitsAddress = (UINTN)EnableSseState;
  IA32_DESCRIPTOR Gdtr, Idtr;
  ReadGdtr(&Gdtr);
  ReadIdtr(&Idtr);
  CopyMem((VOID *)&Info->GdtrProfile, &Gdtr, sizeof(Gdtr));
  CopyMem((VOID *)&Info->IdtrProfile, &Idtr, sizeof(Idtr));
}

// Borrows the wake-up buffer for the start-up code; FALSE when there is none.
BOOLEAN PrepareResetVector(CPU_MP_DATA *CpuMpData) {
  // MAX_UINTN marks an address not yet found. Once found it is kept for all later wake-ups; after
  // a failure the next call searches again.
  if (CpuMpData->WakeupBuffer == MAX_UINTN) {
    CpuMpData->WakeupBuffer = FindWakeupBuffer(WakeupBufferSize(CpuMpData));
  }
  if (CpuMpData->WakeupBuffer == MAX_UINTN) {
    DEBUG((DEBUG_ERROR, "MpInitLib: no wake-up buffer below 1 MiB, the APs are not started\n"));
    return FALSE;
  }
  // The save must come before the copy of the start-up code, or RestoreWakeupBuffer would put the
  // start-up code back in place of the owner's data.
  CopyMem((VOID *)CpuMpData->BackupBuffer, (VOID *)CpuMpData->WakeupBuffer, CpuMpData->BackupBufferSize);
  CopyMem((VOID *)CpuMpData->WakeupBuffer, CpuMpData->AddressMap.RendezvousFunnelAddress,
          CpuMpData->AddressMap.RendezvousFunnelSize);
  CpuMpData->MpCpuExchangeInfo =
      (MP_CPU_EXCHANGE_INFO *)(CpuMpData->WakeupBuffer + CpuMpData->AddressMap.RendezvousFunnelSize);
  FillExchangeInfoData(CpuMpData);
  // Taken here, with the signal not yet sent, so that SyncLocalApicTimerSetting on the APs finds
  // the BSP's present timer values.
  SaveLocalApicTimerSetting(CpuMpData);
  return TRUE;
}

// The last step of a wake-up through the reset vector. An AP reads its exchange data at the top of
// ApWakeupEntry, before it clears its signal, so once WaitApWakeupSignal has returned it no longer
// needs the buffer.
VOID RestoreWakeupBuffer(CPU_MP_DATA *CpuMpData) {
  CopyMem((VOID *)CpuMpData->WakeupBuffer, (VOID *)CpuMpData->BackupBuffer, CpuMpData->BackupBufferSize);
}

// Hands Procedure to one AP or to every enabled AP. After the count it returns once the signals
// are taken, not when the work is done: callers then watch FinishedCount or the AP's state. For a
// single AP the state is not checked here, so the caller decides whether the AP may be
// interrupted.
VOID WakeUpAp(CPU_MP_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
              VOID *ProcedureArgument) {
  // Cleared before any AP can run; a later reset could wipe out the increment of a fast AP.
  CpuMpData->FinishedCount = 0;
  // An AP halted in the HLT loop can only be reached by INIT-SIPI-SIPI. The same way is forced
  // whenever InitFlag is not ApInitDone, which is how ResetApToIdle gets hold of an AP that is
  // still busy.
  BOOLEAN ResetVectorRequired = CpuMpData->ApLoopMode == ApInHltLoop || CpuMpData->InitFlag != ApInitDone;
  if (ResetVectorRequired) {
    if (!PrepareResetVector(CpuMpData)) {
      return;
    }
  } else if (CpuMpData->ApLoopMode == ApInMwaitLoop) {
    // Set before the signal is written, so the APs use it the next time they go into MWAIT.
    CpuMpData->ApTargetCState = FixedPcdGet8(PcdCpuApTargetCstate);
  }
  if (Broadcast) {
    for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
      AP_CONTROL *CpuData = &CpuMpData->CpuData[Index];
      // A disabled AP never runs a broadcast procedure.
      if (Index == CpuMpData->BspNumber || GetApState(CpuData) == CpuStateDisabled) {
        continue;
      }
      // The order matters: function and argument first, then the ready state, then the signal. The
      // AP looks at its state only after the signal, and reads the function only if the state is
      // ready.
      CpuData->ApFunction = (UINTN)Procedure;
      CpuData->ApFunctionArgument = (UINTN)ProcedureArgument;
      SetApState(CpuData, CpuStateReady);
      // An AP on its first start-up does not clear its signal, so one set now would wake it again
      // as soon as it parked.
      if (CpuMpData->InitFlag != ApInitConfig) {
        *CpuData->StartupApSignal = WAKEUP_AP_SIGNAL;
      }
    }
    if (ResetVectorRequired) {
      // A start-up IPI carries only the page number of its target, so the buffer must be
      // page-aligned and below 1 MiB: 0x9F000 is sent as vector 0x9F.
      SendInitSipiSipiAllExcludingSelf((UINT32)CpuMpData->WakeupBuffer);
    }
    // During the count the BSP knows neither how many APs exist nor their signals, so it can only
    // wait for a time. Afterwards it waits for each AP it has signalled.
    if (CpuMpData->InitFlag == ApInitConfig) {
      UINT32 Maximum = LibPcdGet32(PcdToken(PcdMaxLogicalProcessors));
      TimedWaitForApFinish(CpuMpData, Maximum - 1, LibPcdGet32(PcdToken(PcdApInitTimeoutMicroseconds)));
    } else {
      for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
        AP_CONTROL *CpuData = &CpuMpData->CpuData[Index];
        if (Index != CpuMpData->BspNumber && GetApState(CpuData) != CpuStateDisabled) {
          WaitApWakeupSignal(CpuData->StartupApSignal);
        }
      }
    }
  } else {
    AP_CONTROL *CpuData = &CpuMpData->CpuData[ProcessorNumber];
    CpuData->ApFunction = (UINTN)Procedure;
    CpuData->ApFunctionArgument = (UINTN)ProcedureArgument;
    SetApState(CpuData, CpuStateReady);
    // During the count an AP has no number yet, so it cannot be addressed singly.
    ASSERT(CpuMpData->InitFlag != ApInitConfig);
    *CpuData->StartupApSignal = WAKEUP_AP_SIGNAL;
    if (ResetVectorRequired) {
      // The signal goes to the APIC id, which need not equal the processor number.
      SendInitSipiSipi(CpuMpData->CpuInfoInHob[ProcessorNumber].ApicId, (UINT32)CpuMpData->WakeupBuffer);
    }
    WaitApWakeupSignal(CpuData->StartupApSignal);
  }
  if (ResetVectorRequired) {
    RestoreWakeupBuffer(CpuMpData);
  }
}

// Selection sort of the entries by APIC id (the APs are parked, their records idle); the BSP's
// number follows its entry.
VOID SortCpusByApicId(CPU_MP_DATA *CpuMpData) {
  // Starting from ids 4, 0, 2 with the BSP first, the passes give 0, 4, 2 and then 0, 2, 4, and
  // BspNumber goes from 0 to 2. The numbers change here, so an AP looks its own up again at the
  // next wake-up.
  PROCESSOR_ENTRY *Entries = CpuMpData->CpuInfoInHob;
  UINT32 Count = CpuMpData->CpuCount;
  for (UINT32 Index = 0; Index + 1 < Count; Index++) {
    UINT32 Smallest = Index;
    for (UINT32 Other = Index + 1; Other < Count; Other++) {
      if (Entries[Other].ApicId < Entries[Smallest].ApicId) {
        Smallest = Other;
      }
    }
    if (Smallest != Index) {
      // The processor's control record (health, saved registers, signal) moves with its entry.
      PROCESSOR_ENTRY Kept;
      CopyMem(&Kept, &Entries[Index], sizeof(Kept));
      CopyMem(&Entries[Index], &Entries[Smallest], sizeof(Kept));
      CopyMem(&Entries[Smallest], &Kept, sizeof(Kept));
      AP_CONTROL Control;
      // A parked AP goes on watching the slot whose address it already holds. If the record's
      // StartupApSignal stayed behind, the BSP would signal the wrong processor.
      CopyMem(&Control, &CpuMpData->CpuData[Index], sizeof(Control));
      CopyMem(&CpuMpData->CpuData[Index], &CpuMpData->CpuData[Smallest], sizeof(Control));
      CopyMem(&CpuMpData->CpuData[Smallest], &Control, sizeof(Control));
    }
  }
  UINT32 BspId = GetInitialApicId();
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Entries[Index].ApicId == BspId) {
      CpuMpData->BspNumber = Index;
    }
  }
}

// CpuCount includes the BSP, which never counts itself as finished, hence the 1 less. There is no
// time limit.
VOID WaitForApsFinished(CPU_MP_DATA *CpuMpData) {
  while (CpuMpData->FinishedCount < CpuMpData->CpuCount - 1) {
    CpuPause();
  }
}

// CpuCount starts at 1 for the BSP, and each AP adds itself in ApWakeupEntry while InitFlag is
// ApInitConfig. WakeUpAp waits for a set time; WaitForApsFinished then covers APs that have added
// themselves but are not through their set-up.
VOID CountProcessors(CPU_MP_DATA *CpuMpData) {
  CpuMpData->InitFlag = ApInitConfig;
  CpuMpData->X2ApicEnable = FALSE;
  WakeUpAp(CpuMpData, TRUE, 0, nullptr, nullptr);
  // Must change before the next wake-up: with ApInitConfig still set, a woken AP would count
  // itself a second time.
  CpuMpData->InitFlag = ApInitDone;
  ASSERT(CpuMpData->CpuCount <= LibPcdGet32(PcdToken(PcdMaxLogicalProcessors)));
  WaitForApsFinished(CpuMpData);
  // An xAPIC id has 8 bits and 0xFF is the broadcast address, so 256 processors, or one id of 0xFF
  // and above, need x2APIC mode. The BSP itself follows only after all APs have finished
  // switching.
  if (CpuMpData->CpuCount > 255 || CpuMpData->X2ApicEnable) {
    DEBUG((DEBUG_INFO, "Force x2APIC mode!\n"));
    WakeUpAp(CpuMpData, TRUE, 0, ApSetX2ApicMode, nullptr);
    WaitForApsFinished(CpuMpData);
    SetApicMode(LOCAL_APIC_MODE_X2APIC);
    // The broadcast leaves the APs in the finished state, and StartupAllApsWorker accepts only
    // idle ones.
    for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
      SetApState(&CpuMpData->CpuData[Index], CpuStateIdle);
    }
  }
  DEBUG((DEBUG_INFO, "APIC MODE is %d\n", GetApicMode()));
  SortCpusByApicId(CpuMpData);
  DEBUG((DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", CpuMpData->CpuCount));
}

// Back to idle through INIT-SIPI-SIPI, whatever the AP was doing.
VOID ResetApToIdle(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber) {
  // ApInitReconfig makes WakeUpAp use the reset vector even for an AP parked in MWAIT. The null
  // procedure makes the AP pass through ApWakeupEntry without running anything, mark itself
  // finished and raise FinishedCount to 1.
  CpuMpData->InitFlag = ApInitReconfig;
  WakeUpAp(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr);
  while (CpuMpData->FinishedCount < 1) {
    CpuPause();
  }
  CpuMpData->InitFlag = ApInitDone;
  SetApState(&CpuMpData->CpuData[ProcessorNumber], CpuStateIdle);
}

// One polling step of StartupAllApsWorker: collects the APs that have finished, starts the next
// one in a single-threaded run, then tests for completion and for the time-out. EFI_NOT_READY asks
// for another call.
EFI_STATUS CheckAllApsDone(CPU_MP_DATA *CpuMpData) {
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_CONTROL *CpuData = &CpuMpData->CpuData[Index];
    if (!CpuData->Waiting || GetApState(CpuData) != CpuStateFinished) {
      continue;
    }
    // Despite its name this counts the APs that are done; the run is complete when it equals
    // StartCount.
    CpuMpData->RunningCount = CpuMpData->RunningCount + 1;
    CpuData->Waiting = FALSE;
    SetApState(CpuData, CpuStateIdle);
    if (CpuMpData->SingleThread) {
      for (UINTN Next = 0; Next < CpuMpData->CpuCount; Next++) {
        // Waiting and idle together mean not yet started. A started AP is ready, busy or finished,
        // so it is not picked twice: with APs 1, 2 and 3, the end of 1 starts 2 and the end of 2
        // starts 3.
        if (CpuMpData->CpuData[Next].Waiting && GetApState(&CpuMpData->CpuData[Next]) == CpuStateIdle) {
          WakeUpAp(CpuMpData, FALSE, Next, CpuMpData->Procedure, CpuMpData->ProcArguments);
          break;
        }
      }
    }
  }
  // Tested before the time-out, so a run whose last AP finished by this poll succeeds even if the
  // time is up.
  if (CpuMpData->RunningCount == CpuMpData->StartCount) {
    return EFI_SUCCESS;
  }
  if (!HasApTimeoutExpired(&CpuMpData->CurrentTime, &CpuMpData->TotalTime, CpuMpData->ExpectedTime)) {
    return EFI_NOT_READY;
  }
  // With 3 APs started and 1 done, the list gets 3 slots: two processor numbers and the end mark.
  // In a single-threaded run, APs whose turn never came are still waiting and are listed too.
  UINTN Listed = 0;
  if (CpuMpData->FailedCpuList != nullptr) {
    // One slot per AP still waiting, and the end mark.
    *CpuMpData->FailedCpuList =
        (UINTN *)AllocatePoolBuffer((CpuMpData->StartCount - CpuMpData->RunningCount + 1) * sizeof(UINTN));
    ASSERT(*CpuMpData->FailedCpuList != NULL);
  }
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_CONTROL *CpuData = &CpuMpData->CpuData[Index];
    if (Index == CpuMpData->BspNumber || !CpuData->Waiting) {
      continue;
    }
    if (CpuMpData->FailedCpuList != nullptr && *CpuMpData->FailedCpuList != nullptr) {
      (*CpuMpData->FailedCpuList)[Listed++] = Index;
    }
    // Stops the AP wherever it is in the procedure, so a later run finds it idle. Its number has
    // to be listed first, while Waiting still tells which APs failed.
    ResetApToIdle(CpuMpData, Index);
    CpuData->Waiting = FALSE;
  }
  if (CpuMpData->FailedCpuList != nullptr && *CpuMpData->FailedCpuList != nullptr) {
    (*CpuMpData->FailedCpuList)[Listed] = END_OF_CPU_LIST;
  }
  return EFI_TIMEOUT;
}

// The same polling step for a single AP, on the clock in the AP's own record. Completion is tested
// first, so a procedure that ended just as the time ran out counts as done.
EFI_STATUS CheckThisApDone(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber) {
  AP_CONTROL *CpuData = &CpuMpData->CpuData[ProcessorNumber];
  if (GetApState(CpuData) == CpuStateFinished) {
    if (CpuData->Finished != nullptr) {
      *CpuData->Finished = TRUE;
    }
    SetApState(CpuData, CpuStateIdle);
    return EFI_SUCCESS;
  }
  if (HasApTimeoutExpired(&CpuData->CurrentTime, &CpuData->TotalTime, CpuData->ExpectedTime)) {
    if (CpuData->Finished != nullptr) {
      *CpuData->Finished = FALSE;
    }
    ResetApToIdle(CpuMpData, ProcessorNumber);
    return EFI_TIMEOUT;
  }
  return EFI_NOT_READY;
}

}  // namespace

// ---- The APs' side ----

extern "C" VOID EFIAPI ApWakeupEntry(MP_CPU_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex) {
  // Each AP arrives here from the start-up code and does not return. In the MWAIT and run loops
  // one turn of the outer loop is one wake-up; in the HLT loop the AP stays halted, and the next
  // wake-up enters this function anew through the reset vector.
  CPU_MP_DATA *CpuMpData = ExchangeInfo->CpuMpData;
  ProgramApicVirtualWire();
  SyncLocalApicTimerSetting(CpuMpData);
  UINTN CurrentApicMode = GetApicMode();
  UINTN ProcessorNumber = 0;
  volatile UINT32 *ApStartupSignalBuffer = nullptr;
  for (;;) {
    if (CpuMpData->InitFlag == ApInitConfig) {
      AtomicIncrement32(&CpuMpData->CpuCount);
      // ApIndex is the processor number only during the count. The sort may renumber the APs
      // afterwards, which is why the other branch looks the number up by APIC id.
      ProcessorNumber = ApIndex;
      // Stacks lie one after another and grow down from the end of their slot: with 0x8000 bytes
      // each, number 1 has its top at Buffer + 0x10000. The self-test result is read from the
      // topmost UINTN there.
      UINT64 ApTopOfStack = CpuMpData->Buffer + (ProcessorNumber + 1) * CpuMpData->CpuApStackSize;
      UINT32 BistData = *(UINT32 *)(UINTN)(ApTopOfStack - sizeof(UINTN));
      InitApMicrocodeAndMtrrs(CpuMpData);
      // The BSP's control registers; its debug registers stay its own.
      RestoreVolatileRegisters(&CpuMpData->CpuData[CpuMpData->BspNumber].VolatileRegisters, FALSE);
      InitApData(CpuMpData, ProcessorNumber, BistData, ApTopOfStack);
      ApStartupSignalBuffer = CpuMpData->CpuData[ProcessorNumber].StartupApSignal;
    } else {
      GetProcessorNumber(CpuMpData, &ProcessorNumber);
      AP_CONTROL *CpuData = &CpuMpData->CpuData[ProcessorNumber];
      ApStartupSignalBuffer = CpuData->StartupApSignal;
      // Tells the BSP that the wake-up has arrived. Left set, the signal would also let the AP
      // straight through the parking loop below.
      AtomicCompareExchange32(ApStartupSignalBuffer, WAKEUP_AP_SIGNAL, 0);
      if (CpuMpData->ApLoopMode == ApInHltLoop) {
        RestoreVolatileRegisters(&CpuData->VolatileRegisters, TRUE);
      }
      // A disabled AP can be reset along with the others by a broadcast. It is not in the ready
      // state, so it runs nothing and parks again, though it does count itself in FinishedCount.
      if (GetApState(CpuData) == CpuStateReady) {
        EFI_AP_PROCEDURE Procedure = (EFI_AP_PROCEDURE)CpuData->ApFunction;
        if (Procedure != nullptr) {
          SetApState(CpuData, CpuStateBusy);
          Procedure((VOID *)CpuData->ApFunctionArgument);
          if (CpuMpData->SwitchBspFlag) {
            // This is the old BSP now, on the new BSP's former AP context.
            GetProcessorNumber(CpuMpData, &ProcessorNumber);
            CpuData = &CpuMpData->CpuData[ProcessorNumber];
            CpuData->ApFunction = 0;
            CpuData->ApFunctionArgument = 0;
            ApStartupSignalBuffer = CpuData->StartupApSignal;
            // The exchange left the old BSP on the stack of the AP that took its place, so its
            // entry must name that stack from now on.
            CpuMpData->CpuInfoInHob[ProcessorNumber].ApTopOfStack =
                CpuMpData->CpuInfoInHob[CpuMpData->NewBspNumber].ApTopOfStack;
          } else {
            PROCESSOR_ENTRY &Entry = CpuMpData->CpuInfoInHob[ProcessorNumber];
            // A procedure may give the processor a new APIC id. The entry has to follow, or
            // GetProcessorNumber would no longer find this AP at its next wake-up.
            if (Entry.ApicId != GetApicId() || Entry.InitialApicId != GetInitialApicId()) {
              if (CurrentApicMode != GetApicMode()) {
                // The procedure changed the APIC mode: the ids the services know are stale.
                ASSERT(CurrentApicMode == GetApicMode());
                CpuDeadLoop();
              } else {
                Entry.ApicId = GetApicId();
                Entry.InitialApicId = GetInitialApicId();
              }
            }
          }
        }
        // Also reached with a null procedure, which is what ResetApToIdle relies on.
        // CheckAllApsDone and CheckThisApDone watch for this state.
        SetApState(CpuData, CpuStateFinished);
      }
    }
    // Comes after the state change, so a BSP that waits on the count finds the final states.
    AtomicIncrement32(&CpuMpData->FinishedCount);
    if (CpuMpData->ApLoopMode == ApInHltLoop) {
      // INIT clears these registers; the next wake-up through the reset vector loads them again
      // from here.
      SaveVolatileRegisters(&CpuMpData->CpuData[ProcessorNumber].VolatileRegisters);
      // HLT can end on an NMI, for example, so the AP halts again each time; only INIT-SIPI-SIPI
      // takes it out of this loop.
      for (;;) {
        DisableInterrupts();
        HaltCpu();
        CpuPause();
      }
    }
    if (CpuMpData->ApLoopMode == ApInMwaitLoop) {
      for (;;) {
        DisableInterrupts();
        // The monitor is armed before the signal is read. A signal written between the read and
        // the MWAIT then ends the MWAIT at once instead of being missed.
        CpuMonitor((UINTN)ApStartupSignalBuffer, 0, 0);
        if (*ApStartupSignalBuffer == WAKEUP_AP_SIGNAL) {
          break;
        }
        // The hint holds the target C-state in bits 7 to 4: a target of 2 is passed as 0x20.
        CpuMwait((UINTN)CpuMpData->ApTargetCState << 4, 0);
      }
    } else {
      while (*ApStartupSignalBuffer != WAKEUP_AP_SIGNAL) {
        CpuPause();
      }
    }
  }
}

// ---- Start-up ----

CPU_MP_DATA *GetCpuMpData(VOID) {
  // The services find the shared state through the HOB, which InitMpServices writes as its last
  // step, so it must have run before them.
  return FindCpuMpDataHob();
}

// Lays out one allocation for all processors, records the BSP in slot 0, then either takes over
// the processors found by an earlier run or starts and counts the APs. The state is published only
// at the end.
EFI_STATUS EFIAPI InitMpServices(VOID) {
  MP_ASSEMBLY_ADDRESS_MAP AddressMap;
  AsmGetAddressMap(&AddressMap);
  // Park mode and the start-up signal slots.
  UINT8 ApLoopMode = FixedPcdGet8(PcdCpuApLoopMode);
  UINTN MonitorSize = sizeof(UINT32);
  if (ApLoopMode == ApInMwaitLoop) {
    UINT32 Ecx;
    CpuidLeaf(1, nullptr, nullptr, &Ecx, nullptr);
    // Without MONITOR/MWAIT support the APs park in the HLT loop, and every later wake-up goes
    // through the reset vector.
    if ((Ecx & kCpuidMonitor) == 0) {
      ApLoopMode = ApInHltLoop;
    } else {
      UINT32 Ebx;
      CpuidLeaf(5, nullptr, &Ebx, nullptr, nullptr);
      // EBX bits 15 to 0 give the largest monitor line. One line per processor keeps a signal for
      // one AP from waking its neighbours; with 64-byte lines, 8 processors take 512 bytes.
      MonitorSize = Ebx & 0xFFFF;
      if (MonitorSize < sizeof(UINT32)) {
        MonitorSize = sizeof(UINT32);
      }
    }
  }
  DEBUG((DEBUG_INFO, "AP Loop Mode is %d\n", ApLoopMode));

  UINT32 MaxLogicalProcessorNumber = LibPcdGet32(PcdToken(PcdMaxLogicalProcessors));
  ASSERT(MaxLogicalProcessorNumber != 0);
  if (MaxLogicalProcessorNumber == 0) {
    MaxLogicalProcessorNumber = 1;
  }
  UINTN ApStackSize = FixedPcdGet32(PcdCpuApStackSize);
  UINTN BackupBufferSize = AddressMap.RendezvousFunnelSize + sizeof(MP_CPU_EXCHANGE_INFO);
  // In this order: stacks, signal slots, backup of the wake-up buffer, CPU_MP_DATA, AP_CONTROL
  // records, PROCESSOR_ENTRY records. The extra 64 bytes cover the at most 7 lost when CPU_MP_DATA
  // is aligned to 8. A new part needs its share both here and in the address sums below.
  UINTN BufferSize = ApStackSize * MaxLogicalProcessorNumber + MonitorSize * MaxLogicalProcessorNumber +
                     BackupBufferSize + sizeof(CPU_MP_DATA) + sizeof(AP_CONTROL) * MaxLogicalProcessorNumber +
                     sizeof(PROCESSOR_ENTRY) * MaxLogicalProcessorNumber + 64;
  UINT8 *MpBuffer = (UINT8 *)AllocatePageRange(EFI_SIZE_TO_PAGES(BufferSize));
  ASSERT(MpBuffer != NULL);
  if (MpBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(MpBuffer, EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(BufferSize)));
  UINTN Buffer = (UINTN)MpBuffer;
  UINTN MonitorBuffer = Buffer + ApStackSize * MaxLogicalProcessorNumber;
  UINTN BackupBuffer = MonitorBuffer + MonitorSize * MaxLogicalProcessorNumber;
  CPU_MP_DATA *CpuMpData = (CPU_MP_DATA *)ALIGN_VALUE(BackupBuffer + BackupBufferSize, 8);
  CpuMpData->Buffer = Buffer;
  CpuMpData->CpuApStackSize = ApStackSize;
  CpuMpData->BackupBuffer = BackupBuffer;
  CpuMpData->BackupBufferSize = BackupBufferSize;
  CpuMpData->WakeupBuffer = MAX_UINTN;
  CpuMpData->CpuCount = 1;
  CpuMpData->BspNumber = 0;
  CpuMpData->CpuData = (AP_CONTROL *)(CpuMpData + 1);
  CpuMpData->CpuInfoInHob = (PROCESSOR_ENTRY *)(CpuMpData->CpuData + MaxLogicalProcessorNumber);
  InitSpinLock(&CpuMpData->MpLock);
  CopyMem(&CpuMpData->AddressMap, &AddressMap, sizeof(AddressMap));
  CpuMpData->ApLoopMode = ApLoopMode;
  CpuMpData->ApTargetCState = FixedPcdGet8(PcdCpuApTargetCstate);
  // Done for every possible processor, not just those present, because an AP uses its lock and
  // signal slot before the BSP knows that it exists.
  for (UINTN Index = 0; Index < MaxLogicalProcessorNumber; Index++) {
    InitSpinLock(&CpuMpData->CpuData[Index].ApLock);
    CpuMpData->CpuData[Index].StartupApSignal = (UINT32 *)(MonitorBuffer + MonitorSize * Index);
  }
  // The BSP: its registers, which every AP takes over, and its entry.
  SaveVolatileRegisters(&CpuMpData->CpuData[0].VolatileRegisters);
  // The BSP owns the first stack slot, and its self-test result is given as 0, so it counts as
  // healthy.
  InitApData(CpuMpData, 0, 0, CpuMpData->Buffer + ApStackSize);
  ApplyMicrocodeUpdate(CpuMpData);
  MtrrReadAll(&CpuMpData->MtrrTable);
  ProgramApicVirtualWire();

  CPU_MP_DATA *Older = FindCpuMpDataHob();
  if (Older != nullptr) {
    // Started before (the module runs again from memory): take over what was found then.
    CpuMpData->CpuCount = Older->CpuCount;
    CpuMpData->BspNumber = Older->BspNumber;
    // The APs still need the reset vector to get onto the new stacks, but must not count
    // themselves again.
    CpuMpData->InitFlag = ApInitReconfig;
    CopyMem(CpuMpData->CpuInfoInHob, Older->CpuInfoInHob, sizeof(PROCESSOR_ENTRY) * CpuMpData->CpuCount);
    for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
      InitSpinLock(&CpuMpData->CpuData[Index].ApLock);
      // The same limits as in CountProcessors: index 255 exists only with 256 processors or more.
      if (CpuMpData->CpuInfoInHob[Index].InitialApicId >= 255 || Index > 254) {
        CpuMpData->X2ApicEnable = TRUE;
      }
      CpuMpData->CpuData[Index].CpuHealthy = CpuMpData->CpuInfoInHob[Index].Health == 0;
      CpuMpData->CpuData[Index].ApFunction = 0;
      // In HLT mode an AP loads its own record right after the reset. The new records are still
      // zero, so they get the BSP's registers first.
      CopyMem(&CpuMpData->CpuData[Index].VolatileRegisters, &CpuMpData->CpuData[0].VolatileRegisters,
              sizeof(CPU_VOLATILE_REGISTERS));
    }
    if (CpuMpData->CpuCount > 1) {
      WakeUpAp(CpuMpData, TRUE, 0, InitApMicrocodeAndMtrrsProcedure, CpuMpData);
      WaitForApsFinished(CpuMpData);
      CpuMpData->InitFlag = ApInitDone;
      for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
        SetApState(&CpuMpData->CpuData[Index], CpuStateIdle);
      }
    }
  } else if (MaxLogicalProcessorNumber > 1) {
    CountProcessors(CpuMpData);
  }
  // Covers the paths that woke no AP. A leftover ApInitReconfig would send every later wake-up
  // through the reset vector.
  CpuMpData->InitFlag = ApInitDone;
  SaveCpuMpData(CpuMpData);
  return EFI_SUCCESS;
}

// ---- Services ----

EFI_STATUS EFIAPI GetNumberOfProcessors(UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr && NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CalledOnBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Enabled = 0;
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (GetApState(&CpuMpData->CpuData[Index]) != CpuStateDisabled) {
      Enabled++;
    }
  }
  if (NumberOfProcessors != nullptr) {
    *NumberOfProcessors = CpuMpData->CpuCount;
  }
  if (NumberOfEnabledProcessors != nullptr) {
    *NumberOfEnabledProcessors = Enabled;
  }
  return EFI_SUCCESS;
}

// The caller is checked before the parameters, so an AP gets EFI_DEVICE_ERROR even with a null
// buffer.
EFI_STATUS EFIAPI GetProcessorInfo(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                   EFI_HEALTH_FLAGS *HealthData) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CalledOnBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorInfoBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  PROCESSOR_ENTRY &Entry = CpuMpData->CpuInfoInHob[ProcessorNumber];
  AP_CONTROL *CpuData = &CpuMpData->CpuData[ProcessorNumber];
  ZeroMem(ProcessorInfoBuffer, sizeof(*ProcessorInfoBuffer));
  ProcessorInfoBuffer->ProcessorId = Entry.ApicId;
  ProcessorInfoBuffer->StatusFlag = 0;
  if (ProcessorNumber == CpuMpData->BspNumber) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  }
  if (CpuData->CpuHealthy) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  }
  if (GetApState(CpuData) != CpuStateDisabled) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_ENABLED_BIT;
  }
  GetProcessorLocation(Entry.ApicId, &ProcessorInfoBuffer->Location.Package, &ProcessorInfoBuffer->Location.Core,
                       &ProcessorInfoBuffer->Location.Thread);
  // This is the self-test value from start-up. The health bit in StatusFlag comes from CpuHealthy,
  // which EnableDisableApWorker can change, so the two may differ.
  if (HealthData != nullptr) {
    HealthData->Uint32 = Entry.Health;
  }
  return EFI_SUCCESS;
}

// Runs Procedure on all enabled APs, together or one after another, and returns only when they are
// done or the time is up. WaitEvent is stored but does not make the call return earlier.
EFI_STATUS EFIAPI StartupAllApsWorker(EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument, UINTN **FailedCpuList) {
  // Cleared before any check, so the caller finds a null list on each early return.
  if (FailedCpuList != nullptr) {
    *FailedCpuList = nullptr;
  }
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CalledOnBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (CpuMpData->CpuCount == 1) {
    return EFI_NOT_STARTED;
  }
  if (Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN HasEnabledAp = FALSE;
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Index == CpuMpData->BspNumber) {
      continue;
    }
    CPU_STATE State = GetApState(&CpuMpData->CpuData[Index]);
    if (State != CpuStateDisabled) {
      HasEnabledAp = TRUE;
      // One busy AP refuses the whole call, and nothing has been changed by then.
      if (State != CpuStateIdle) {
        return EFI_NOT_READY;
      }
    }
  }
  if (!HasEnabledAp) {
    return EFI_NOT_STARTED;
  }
  CpuMpData->StartCount = 0;
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_CONTROL *CpuData = &CpuMpData->CpuData[Index];
    CpuData->Waiting = FALSE;
    if (Index != CpuMpData->BspNumber && GetApState(CpuData) == CpuStateIdle) {
      // Waiting marks the APs of this run, and StartCount is their number; CheckAllApsDone clears
      // the mark as each one ends.
      CpuData->Waiting = TRUE;
      CpuMpData->StartCount = CpuMpData->StartCount + 1;
    }
  }
  // Kept because in a single-threaded run CheckAllApsDone starts the later APs with them.
  CpuMpData->Procedure = Procedure;
  CpuMpData->ProcArguments = ProcedureArgument;
  CpuMpData->SingleThread = SingleThread;
  CpuMpData->FinishedCount = 0;
  CpuMpData->RunningCount = 0;
  CpuMpData->FailedCpuList = FailedCpuList;
  // The clock starts once, before the first AP. In a single-threaded run the limit therefore
  // covers all the APs together, not each one.
  CpuMpData->ExpectedTime = ComputeApTimeout(TimeoutInMicroseconds, &CpuMpData->CurrentTime);
  CpuMpData->TotalTime = 0;
  CpuMpData->WaitEvent = WaitEvent;
  if (!SingleThread) {
    WakeUpAp(CpuMpData, TRUE, 0, Procedure, ProcedureArgument);
  } else {
    BOOLEAN Started = FALSE;
    for (UINTN Index = 0; Index < CpuMpData->CpuCount && !Started; Index++) {
      if (CpuMpData->CpuData[Index].Waiting) {
        WakeUpAp(CpuMpData, FALSE, Index, Procedure, ProcedureArgument);
        Started = TRUE;
      }
    }
    if (!Started) {
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status;
  do {
    Status = CheckAllApsDone(CpuMpData);
  } while (Status == EFI_NOT_READY);
  return Status;
}

EFI_STATUS EFIAPI StartupThisApWorker(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument, BOOLEAN *Finished) {
  if (Finished != nullptr) {
    *Finished = FALSE;
  }
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CalledOnBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  if (ProcessorNumber == CpuMpData->BspNumber || Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AP_CONTROL *CpuData = &CpuMpData->CpuData[ProcessorNumber];
  if (GetApState(CpuData) == CpuStateDisabled) {
    return EFI_INVALID_PARAMETER;
  }
  // Kept in the AP's own record, where CheckThisApDone reads it, apart from the clock of a run on
  // all APs.
  CpuData->WaitEvent = WaitEvent;
  CpuData->Finished = Finished;
  CpuData->ExpectedTime = ComputeApTimeout(TimeoutInMicroseconds, &CpuData->CurrentTime);
  CpuData->TotalTime = 0;
  WakeUpAp(CpuMpData, FALSE, ProcessorNumber, Procedure, ProcedureArgument);
  EFI_STATUS Status;
  do {
    Status = CheckThisApDone(CpuMpData, ProcessorNumber);
  } while (Status == EFI_NOT_READY);
  return Status;
}

EFI_STATUS EFIAPI SwitchBspWorker(UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  // Interrupts and the APIC timer are held off before the checks, so each outcome, refusals
  // included, must leave through the restoring lines at the end.
  BOOLEAN OldInterruptState = SaveAndDisableInterrupts();
  BOOLEAN OldTimerInterruptState = IsApicTimerInterruptEnabled();
  MaskApicTimerInterrupt();
  EFI_STATUS Status = EFI_SUCCESS;
  if (!CalledOnBsp(CpuMpData)) {
    Status = EFI_DEVICE_ERROR;
  } else if (ProcessorNumber >= CpuMpData->CpuCount) {
    Status = EFI_NOT_FOUND;
  } else if (ProcessorNumber == CpuMpData->BspNumber ||
             GetApState(&CpuMpData->CpuData[ProcessorNumber]) == CpuStateDisabled) {
    Status = EFI_INVALID_PARAMETER;
  } else if (GetApState(&CpuMpData->CpuData[ProcessorNumber]) != CpuStateIdle) {
    Status = EFI_NOT_READY;
  }
  if (!EFI_ERROR(Status)) {
    CpuMpData->BSPInfo.State = CPU_SWITCH_STATE_IDLE;
    CpuMpData->APInfo.State = CPU_SWITCH_STATE_IDLE;
    // Set before the wake-up: the old BSP reads it when it comes out of the exchange inside
    // ApWakeupEntry, and so learns that it has to look up its own number.
    CpuMpData->SwitchBspFlag = TRUE;
    CpuMpData->NewBspNumber = ProcessorNumber;
    // The old BSP gives up its flag while it still runs this code. After the exchange the same
    // function continues on the other processor, which sets its own.
    WriteMsr64(MSR_IA32_APIC_BASE, ReadMsr64(MSR_IA32_APIC_BASE) & ~(UINT64)MSR_IA32_APIC_BASE_BSP);
    WakeUpAp(CpuMpData, FALSE, ProcessorNumber, FutureBspProcedure, CpuMpData);
    AsmExchangeRole(&CpuMpData->BSPInfo, &CpuMpData->APInfo);
    // On the new BSP from here.
    WriteMsr64(MSR_IA32_APIC_BASE, ReadMsr64(MSR_IA32_APIC_BASE) | MSR_IA32_APIC_BASE_BSP);
    // BspNumber still names the old BSP here and in the state change below, so it may be updated
    // only after both.
    while (GetApState(&CpuMpData->CpuData[CpuMpData->BspNumber]) != CpuStateFinished) {
      CpuPause();
    }
    CpuMpData->SwitchBspFlag = FALSE;
    SetApState(&CpuMpData->CpuData[CpuMpData->BspNumber], EnableOldBSP ? CpuStateIdle : CpuStateDisabled);
    CpuMpData->BspNumber = (UINT32)ProcessorNumber;
  }
  // After a switch this runs on the new BSP, which takes over the timer and interrupt state the
  // old one had.
  if (OldTimerInterruptState) {
    UnmaskApicTimerInterrupt();
  }
  RestoreInterrupts(OldInterruptState);
  return Status;
}

EFI_STATUS EFIAPI EnableDisableApWorker(UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CalledOnBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber == CpuMpData->BspNumber) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  if (!EnableAP) {
    // Only the state changes; the AP stays parked and later broadcasts pass it by. Enabling goes
    // through a reset instead, which ends with the AP idle.
    SetApState(&CpuMpData->CpuData[ProcessorNumber], CpuStateDisabled);
  } else {
    ResetApToIdle(CpuMpData, ProcessorNumber);
  }
  if (HealthFlag != nullptr) {
    CpuMpData->CpuData[ProcessorNumber].CpuHealthy = (*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCallingProcessorNumber(UINTN *ProcessorNumber) {
  if (ProcessorNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No check for the BSP here, so an AP's procedure may ask for its own number too.
  return GetProcessorNumber(GetCpuMpData(), ProcessorNumber);
}
