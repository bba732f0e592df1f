// signalhub, the status-code router of the current release: the status-code PPI whose reports
// go to every handler registered through the handler-registration PPI. Registrations live in
// GUID HOBs (packets of 64 slots), since the module runs in place without writable globals.
// Image code; the same sources are the native library ReportStatusCodeRouterPeiLib.
#pragma once

#include <PiPei.h>

#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/StatusCode.h>

#define STATUS_CODE_CALLBACK_HOB_GUID \
  { 0xe701458c, 0x4900, 0x4ca5, { 0xb7, 0x72, 0x3d, 0x37, 0x94, 0x9f, 0x79, 0x27 } }
inline EFI_GUID gStatusCodeCallbackGuid = STATUS_CODE_CALLBACK_HOB_GUID;

#define STATUS_CODE_CALLBACK_SLOTS 64

typedef struct {
  UINT64 NumberOfEntries;  // slots in use from the front; a slot below it may be 0 (unregistered)
  EFI_PEI_RSC_HANDLER_CALLBACK Callback[STATUS_CODE_CALLBACK_SLOTS];
} STATUS_CODE_CALLBACK_PACKET;
static_assert(sizeof(STATUS_CODE_CALLBACK_PACKET) == 520 && OFFSET_OF(STATUS_CODE_CALLBACK_PACKET, Callback) == 8,
              "callback packet HOB data");

EFI_STATUS EFIAPI GenericStatusCodePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// A new, empty packet at the end of the HOB list.
STATUS_CODE_CALLBACK_PACKET *CreateCallbackPacket(VOID);

// The status-code PPI's ReportStatusCode: every registered handler, in packet and slot order.
EFI_STATUS EFIAPI ReportDispatcher(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                   CONST EFI_STATUS_CODE_DATA *Data);
// The registration PPI's Register and Unregister.
EFI_STATUS EFIAPI RscHandlerRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI RscHandlerUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
