// The early phase's half: the handler data in pool, its address in a GUID HOB from which the
// handlers find it again (early modules keep no writable globals), and the common entry's call.
#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>

#include "CpuExceptionCommon.h"

// Prepares the exception handler data once and finds it again at each exception.
// InitCpuExceptionHandlers allocates the data and its 32 records, lets the worker fill the IDT,
// and publishes the pointer in the HOB after that has succeeded. CommonExceptionHandler fetches
// the pointer and passes the exception on to DispatchCpuExceptionWorker.
EXCEPTION_HANDLER_DATA *GetExceptionHandlerData(VOID) {
  VOID *Hob = FindFirstGuidHob(&gCpuExceptionHandlerDataHobGuid);
  if (Hob == nullptr) {
    return nullptr;
  }
  return *(EXCEPTION_HANDLER_DATA **)GET_GUID_HOB_DATA(Hob);
}

extern "C" VOID EFIAPI CommonExceptionHandler(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT_X64 *SystemContext) {
  EXCEPTION_HANDLER_DATA *ExceptionHandlerData = GetExceptionHandlerData();
  if (ExceptionHandlerData == nullptr) {
    CpuDeadLoop();
    // CpuDeadLoop can return when a test installs its own dead-loop handler; the return then keeps
    // the null pointer from the dispatcher.
    return;
  }
  EFI_SYSTEM_CONTEXT Context;
  Context.SystemContextX64 = SystemContext;
  DispatchCpuExceptionWorker(ExceptionType, Context, ExceptionHandlerData);
}

EFI_STATUS EFIAPI InitCpuExceptionHandlers(EFI_VECTOR_HANDOFF_INFO *VectorInfo) {
  EXCEPTION_HANDLER_DATA *ExceptionHandlerData = (EXCEPTION_HANDLER_DATA *)AllocatePoolBuffer(sizeof(EXCEPTION_HANDLER_DATA));
  ASSERT(ExceptionHandlerData != NULL);
  RESERVED_VECTORS_DATA *ReservedVectors =
      (RESERVED_VECTORS_DATA *)AllocatePoolBuffer(sizeof(RESERVED_VECTORS_DATA) * CPU_EXCEPTION_NUM);
  ASSERT(ReservedVectors != NULL);
  if (ExceptionHandlerData == nullptr || ReservedVectors == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ExceptionHandlerData->ReservedVectors = ReservedVectors;
  ExceptionHandlerData->IdtEntryCount = CPU_EXCEPTION_NUM;
  ExceptionHandlerData->ExternalInterruptHandler = nullptr;
  InitSpinLock(&ExceptionHandlerData->DisplayMessageSpinLock);
  EFI_STATUS Status = InitCpuExceptionHandlersWorker(VectorInfo, ExceptionHandlerData);
  if (EFI_ERROR(Status)) {
    // The worker fails only on a bad hand-off table, before it touches the IDT, so no gate leads
    // to the records freed here.
    FreePoolBuffer(ReservedVectors);
    FreePoolBuffer(ExceptionHandlerData);
    return Status;
  }
  // The HOB holds the pointer, not the structure, which is why GetExceptionHandlerData
  // dereferences the HOB's data once.
  AddGuidDataHob(&gCpuExceptionHandlerDataHobGuid, &ExceptionHandlerData, sizeof(ExceptionHandlerData));
  return EFI_SUCCESS;
}
