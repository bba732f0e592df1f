// What the exception-handler library's files share: the per-vector records, the handler data
// found through its GUID HOB, the stub template and the frame the common entry builds.
#pragma once

#include <Base.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/SynchronizationLib.h>
#include <Protocol/Cpu.h>
#include <Protocol/DebugSupport.h>

#define CPU_EXCEPTION_NUM 32
// Vectors whose exceptions push an error code: 8, 10-14 and 17.
#define CPU_EXCEPTION_ERROR_CODE_MASK 0x00027D00u
#define IA32_IDT_GATE_TYPE_INTERRUPT_64 0x8E

// The HOB that carries the handler data's address.
#define CPU_EXCEPTION_HANDLER_DATA_HOB_GUID \
  { 0xb21d9148, 0x9211, 0x4d8f, { 0xad, 0xd3, 0x66, 0xb1, 0x89, 0xc9, 0x2c, 0x83 } }
inline EFI_GUID gCpuExceptionHandlerDataHobGuid = CPU_EXCEPTION_HANDLER_DATA_HOB_GUID;

// Attributes beyond the hand-off table's: a vector the table did not mention.
#define EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN 0xFFFFFFFFu

typedef struct {
  SPIN_LOCK SpinLock;         // held by the processor inside a hook-after
  UINTN ApicId;               // that processor
  UINT32 Attribute;           // EFI_VECTOR_HANDOFF_* or EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN
  UINTN ExceptonHandler;      // the handler the stub replaced
  UINTN OldIp;                // the interrupted context, kept across the replaced handler
  UINTN OldCs;
  UINTN OldFlags;
  UINTN ExceptionData;
  UINTN OldSp;
  UINT8 HookAfterStubHeaderCode[16];
} RESERVED_VECTORS_DATA;
static_assert(sizeof(RESERVED_VECTORS_DATA) == 88, "reserved vector record layout");
static_assert(OFFSET_OF(RESERVED_VECTORS_DATA, ExceptonHandler) == 24, "reserved vector record layout");
static_assert(OFFSET_OF(RESERVED_VECTORS_DATA, HookAfterStubHeaderCode) == 72, "reserved vector record layout");

typedef struct {
  RESERVED_VECTORS_DATA *ReservedVectors;
  UINTN IdtEntryCount;
  EFI_CPU_INTERRUPT_HANDLER *ExternalInterruptHandler;  // none in the early phase
  SPIN_LOCK DisplayMessageSpinLock;
} EXCEPTION_HANDLER_DATA;

// The stubs (ExceptionHandlerAsm.S): 32 of ExceptionStubHeaderSize bytes from ExceptionStart,
// and the hook-after stub that a reserved record copies.
typedef struct {
  UINTN ExceptionStart;
  UINTN ExceptionStubHeaderSize;
  UINTN HookAfterStubHeaderStart;
} EXCEPTION_HANDLER_TEMPLATE_MAP;

// What the common entry places above the system context: whether the vector pushed an error
// code, and the replaced handler the common exit continues at (0: return from the exception).
typedef struct {
  EFI_SYSTEM_CONTEXT_X64 SystemContext;
  UINTN ExceptionDataFlag;
  UINTN OldIdtHandler;
} EXCEPTION_FRAME;
static_assert(OFFSET_OF(EXCEPTION_FRAME, ExceptionDataFlag) == 856, "the common entry's frame");

// An x64 interrupt gate.
#pragma pack(push, 1)
typedef struct {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Reserved0;
  UINT8 GateType;
  UINT16 OffsetHigh;
  UINT32 OffsetUpper;
  UINT32 Reserved1;
} IA32_IDT_GATE_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(IA32_IDT_GATE_DESCRIPTOR) == 16, "x64 gate layout");

extern "C" {
extern UINT8 AsmIdtVectorBegin[];
extern UINT8 AsmIdtVectorEnd[];
extern UINT8 AsmHookAfterStubHeaderBegin[];
// Called by the common entry with interrupts off.
VOID EFIAPI CommonExceptionHandler(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT_X64 *SystemContext);
}

VOID AsmGetTemplateAddressMap(EXCEPTION_HANDLER_TEMPLATE_MAP *Map);
UINTN IdtGateHandler(CONST IA32_IDT_GATE_DESCRIPTOR *Gate);

// Reads the hand-off table up to its end entry (at most 256 entries) into the records' attributes.
EFI_STATUS ReadVectorHandoffInfo(EFI_VECTOR_HANDOFF_INFO *VectorInfo, RESERVED_VECTORS_DATA *ReservedVectors,
                                 UINTN ReservedVectorCount);
EFI_STATUS InitCpuExceptionHandlersWorker(EFI_VECTOR_HANDOFF_INFO *VectorInfo, EXCEPTION_HANDLER_DATA *ExceptionHandlerData);
// The dispatch of one exception (the common entry's C half, also called by tests).
VOID DispatchCpuExceptionWorker(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext,
                                EXCEPTION_HANDLER_DATA *ExceptionHandlerData);
// The handler data of the early phase, from its HOB (NULL before InitCpuExceptionHandlers).
EXCEPTION_HANDLER_DATA *GetExceptionHandlerData(VOID);

// The dump (ExceptionDump.cpp).
CONST CHAR8 *GetExceptionNameStr(EFI_EXCEPTION_TYPE ExceptionType);
VOID EFIAPI ExceptionPrint(CONST CHAR8 *Format, ...);
VOID DumpCpuContext(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
VOID DumpModuleImageInfo(UINTN CurrentRip);
