// The early phase's processor exception handlers (CpuExceptionHandlerLib): 32 stubs in the IDT,
// the SEC phase's vector hand-off honoured (keep, hook before, hook after), and a dump of the
// processor context for an exception nobody handles.
#pragma once

#include <Base.h>
#include <Ppi/VectorHandoffInfo.h>

// Points the first 32 gates of the current IDT at this library's stubs, as VectorInfo (the SEC
// phase's hand-off table, or NULL) allows. EFI_INVALID_PARAMETER for an unknown attribute.
EFI_STATUS EFIAPI InitCpuExceptionHandlers(EFI_VECTOR_HANDOFF_INFO *VectorInfo);
