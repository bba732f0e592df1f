// The phase-independent half: the hand-off table, the IDT's gates and the dispatch of an
// exception to the handler it was hooked before or after, or to the dump.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/SynchronizationLib.h>

#include "CpuExceptionCommon.h"

namespace {

// Hand-off tables are far shorter; a table without its end entry stops here.
constexpr UINTN kMaxHandoffEntries = 256;

// The range test comes first because a shift by a negative count or by 32 and more is undefined.
// Vector 14 gives true, vector 6 false.
BOOLEAN HasErrorCode(EFI_EXCEPTION_TYPE ExceptionType) {
  return ExceptionType >= 0 && ExceptionType < 32 && (CPU_EXCEPTION_ERROR_CODE_MASK & (1u << ExceptionType)) != 0;
}

// Spreads the address over the gate's three offset fields: 0x112345678 becomes low 0x5678, high
// 0x1234 and upper 1. The selector is left to the caller.
VOID SetGateHandler(IA32_IDT_GATE_DESCRIPTOR *Gate, UINTN Handler) {
  Gate->OffsetLow = (UINT16)Handler;
  Gate->OffsetHigh = (UINT16)(Handler >> 16);
  Gate->OffsetUpper = (UINT32)(Handler >> 32);
  Gate->GateType = IA32_IDT_GATE_TYPE_INTERRUPT_64;
}

// Points the gates at the stubs and records what hooked vectors had before. IdtEntryCount must not
// exceed the 32 records; the worker caps it.
VOID FillIdtTable(IA32_IDT_GATE_DESCRIPTOR *IdtTable, UINTN IdtEntryCount, RESERVED_VECTORS_DATA *ReservedVectors,
                  CONST EXCEPTION_HANDLER_TEMPLATE_MAP &TemplateMap) {
  UINT16 CodeSegment = ReadCs();
  for (UINTN Index = 0; Index < IdtEntryCount; Index++) {
    // The selector is set before the do-not-hook test, so a gate that keeps its old offset also
    // gets the current code segment.
    IdtTable[Index].Selector = CodeSegment;
    RESERVED_VECTORS_DATA &Reserved = ReservedVectors[Index];
    if (Reserved.Attribute == EFI_VECTOR_HANDOFF_DO_NOT_HOOK) {
      continue;  // the SEC phase's handler stays
    }
    if (Reserved.Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER || Reserved.Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
      // The old address must be read before SetGateHandler overwrites the gate, or the chain would
      // lead back to our own stub.
      Reserved.ExceptonHandler = IdtGateHandler(&IdtTable[Index]);
      if (Reserved.Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
        InitSpinLock(&Reserved.SpinLock);
        // Each record needs its own copy, since the vector number is patched into the code. The
        // processor later executes this copy in place, so the record must not move.
        CopyMem(Reserved.HookAfterStubHeaderCode, (VOID *)TemplateMap.HookAfterStubHeaderStart,
                TemplateMap.ExceptionStubHeaderSize);
        Reserved.HookAfterStubHeaderCode[1] = (UINT8)Index;  // push imm8: the vector
      }
    }
    // Stubs lie back to back in vector order: if they were 8 bytes long, vector 14 would start 112
    // bytes in.
    SetGateHandler(&IdtTable[Index], TemplateMap.ExceptionStart + Index * TemplateMap.ExceptionStubHeaderSize);
  }
}

}  // namespace

UINTN IdtGateHandler(CONST IA32_IDT_GATE_DESCRIPTOR *Gate) {
  // The fields are widened before shifting; a 32-bit OffsetUpper could not be shifted by 32.
  return (UINTN)Gate->OffsetLow | ((UINTN)Gate->OffsetHigh << 16) | ((UINTN)Gate->OffsetUpper << 32);
}

VOID AsmGetTemplateAddressMap(EXCEPTION_HANDLER_TEMPLATE_MAP *Map) {
  Map->ExceptionStart = (UINTN)AsmIdtVectorBegin;
  // The division holds only while the 32 stubs have equal length. FillIdtTable also uses this size
  // to copy the hook-after stub.
  Map->ExceptionStubHeaderSize = (UINTN)(AsmIdtVectorEnd - AsmIdtVectorBegin) / CPU_EXCEPTION_NUM;
  Map->HookAfterStubHeaderStart = (UINTN)AsmHookAfterStubHeaderBegin;
}

// If a vector appears twice, the later entry wins. A bad attribute ends the scan, but attributes
// stored before it stay in the records.
EFI_STATUS ReadVectorHandoffInfo(EFI_VECTOR_HANDOFF_INFO *VectorInfo, RESERVED_VECTORS_DATA *ReservedVectors,
                                 UINTN ReservedVectorCount) {
  for (UINTN Entry = 0; Entry < kMaxHandoffEntries && VectorInfo[Entry].Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY;
       Entry++) {
    UINT32 Attribute = VectorInfo[Entry].Attribute;
    if (Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      return EFI_INVALID_PARAMETER;
    }
    // Entries for vectors beyond the records are skipped without an error.
    if (VectorInfo[Entry].VectorNumber < ReservedVectorCount) {
      ReservedVectors[VectorInfo[Entry].VectorNumber].Attribute = Attribute;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InitCpuExceptionHandlersWorker(EFI_VECTOR_HANDOFF_INFO *VectorInfo, EXCEPTION_HANDLER_DATA *ExceptionHandlerData) {
  RESERVED_VECTORS_DATA *ReservedVectors = ExceptionHandlerData->ReservedVectors;
  // Filling with 0xFF sets every Attribute to EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN, so with a null
  // table all vectors get our stub and none is chained. It must precede the table read, which it
  // would otherwise wipe.
  SetMem(ReservedVectors, sizeof(RESERVED_VECTORS_DATA) * CPU_EXCEPTION_NUM, 0xFF);
  if (VectorInfo != nullptr) {
    EFI_STATUS Status = ReadVectorHandoffInfo(VectorInfo, ReservedVectors, CPU_EXCEPTION_NUM);
    if (EFI_ERROR(Status)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  // Limit is the offset of the last byte: 0x1FF gives 512 / 16 = 32 gates, while 0xFFF gives 256
  // and is capped below.
  UINTN IdtEntryCount = (Idtr.Limit + 1) / sizeof(IA32_IDT_GATE_DESCRIPTOR);
  if (IdtEntryCount > CPU_EXCEPTION_NUM) {
    IdtEntryCount = CPU_EXCEPTION_NUM;
  }
  EXCEPTION_HANDLER_TEMPLATE_MAP TemplateMap;
  AsmGetTemplateAddressMap(&TemplateMap);
  // HookAfterStubHeaderCode has room for 16 bytes, and FillIdtTable copies this many into it.
  ASSERT(TemplateMap.ExceptionStubHeaderSize <= 16);
  FillIdtTable((IA32_IDT_GATE_DESCRIPTOR *)Idtr.Base, IdtEntryCount, ReservedVectors, TemplateMap);
  return EFI_SUCCESS;
}

// A hook-after vector comes through here twice per exception: the first pass returns early to run
// the replaced handler, the second restores the context and goes on to the registered handler or
// the dump. Other vectors need one pass.
VOID DispatchCpuExceptionWorker(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext,
                                EXCEPTION_HANDLER_DATA *ExceptionHandlerData) {
  EFI_SYSTEM_CONTEXT_X64 *Context = SystemContext.SystemContextX64;
  // The two words the common entry keeps above the context.
  EXCEPTION_FRAME *Frame = BASE_CR(Context, EXCEPTION_FRAME, SystemContext);
  RESERVED_VECTORS_DATA *ReservedVectors = ExceptionHandlerData->ReservedVectors;
  // A vector outside 0 to 31 has no record; it gets neither a handler nor a dump, and the function
  // just returns.
  BOOLEAN Reserved = ExceptionType >= 0 && (UINTN)ExceptionType < CPU_EXCEPTION_NUM;
  UINT32 Attribute = Reserved ? ReservedVectors[ExceptionType].Attribute : EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN;
  if (Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
    RESERVED_VECTORS_DATA &Vector = ReservedVectors[ExceptionType];
    // Both tests matter. A held lock with another processor's id means that one is still in its
    // chain, so this processor must wait in the other branch; a matching id alone may be left over
    // from an earlier exception.
    if (Vector.SpinLock == SPIN_LOCK_ACQUIRED && Vector.ApicId == GetApicId()) {
      // Back from the replaced handler through the hook-after stub: resume the interrupted code.
      Context->Rip = Vector.OldIp;
      Context->Cs = Vector.OldCs;
      Context->Rflags = Vector.OldFlags;
      Context->ExceptionData = Vector.ExceptionData;
      Context->Rsp = Vector.OldSp;
      ReleaseSpinLock(&Vector.SpinLock);
    } else {
      // This lock outlives the call and is released in the second pass, because the record has
      // room for just one interrupted context.
      AcquireSpinLock(&Vector.SpinLock);
      Vector.ApicId = GetApicId();
      // The context is saved before Rip and Rflags are changed below, so the second pass restores
      // the original interrupt flag too.
      Vector.OldIp = Context->Rip;
      Vector.OldCs = Context->Cs;
      Vector.OldFlags = Context->Rflags;
      Vector.ExceptionData = Context->ExceptionData;
      Vector.OldSp = Context->Rsp;
      // The replaced handler runs first and returns into the hook-after stub, interrupts off.
      Context->Rip = (UINTN)Vector.HookAfterStubHeaderCode;
      Context->Rflags &= ~(UINT64)BIT9;
      Frame->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
      Frame->OldIdtHandler = Vector.ExceptonHandler;
      return;
    }
  } else if (Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
    // The replaced handler is only noted here and runs after this function returns, so the
    // registered handler below goes first.
    Frame->ExceptionDataFlag = HasErrorCode(ExceptionType) ? 1 : 0;
    Frame->OldIdtHandler = ReservedVectors[ExceptionType].ExceptonHandler;
  }
  EFI_CPU_INTERRUPT_HANDLER *External = ExceptionHandlerData->ExternalInterruptHandler;
  if (External != nullptr && Reserved && External[ExceptionType] != nullptr) {
    External[ExceptionType](ExceptionType, SystemContext);
  } else if (Reserved) {
    // Nobody handles it: one dump at a time, then this processor stops.
    AcquireSpinLock(&ExceptionHandlerData->DisplayMessageSpinLock);
    DumpCpuContext(ExceptionType, SystemContext);
    // Releasing before the dead loop lets the next faulting processor print; otherwise it would
    // wait for this lock forever.
    ReleaseSpinLock(&ExceptionHandlerData->DisplayMessageSpinLock);
    CpuDeadLoop();
  }
}
