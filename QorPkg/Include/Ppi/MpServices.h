// Multi-processor services PPI (PI specification, volume 1): the early-phase form of the MP
// services, each call taking the PEI services table first.
#pragma once

#include <PiPei.h>
#include <Protocol/MpService.h>

// Gives early-phase code a table of calls to count, identify, start and reconfigure the
// processors. Work goes out as an EFI_AP_PROCEDURE with one argument pointer, either to all
// application processors or to a chosen one. Processors are addressed by number, and the processor
// information and procedure types are shared with the DXE protocol's header.
#define EFI_PEI_MP_SERVICES_PPI_GUID \
  { 0xee16160a, 0xe8be, 0x47a6, { 0x82, 0x0a, 0xc6, 0x90, 0x0d, 0xb0, 0x25, 0x0a } }

typedef struct _EFI_PEI_MP_SERVICES_PPI EFI_PEI_MP_SERVICES_PPI;

// The first count includes disabled processors, so it, not the enabled count, bounds the valid
// processor numbers: with 8 in total and 6 enabled, numbers still run from 0 to 7.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                         EFI_PEI_MP_SERVICES_PPI *This,
                                                                         UINTN *NumberOfProcessors,
                                                                         UINTN *NumberOfEnabledProcessors);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                   EFI_PEI_MP_SERVICES_PPI *This,
                                                                   UINTN ProcessorNumber,
                                                                   EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
// There is no event parameter, so the call blocks until the processors finish or the timeout
// expires. A timeout of 0 means no limit; 250000 is a quarter of a second. SingleThread makes the
// processors run the procedure one after another, for procedures that cannot run concurrently.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_ALL_APS)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                EFI_PEI_MP_SERVICES_PPI *This,
                                                                EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                                UINTN TimeoutInMicroSeconds,
                                                                VOID *ProcedureArgument);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_THIS_AP)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                EFI_PEI_MP_SERVICES_PPI *This,
                                                                EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                                UINTN TimeoutInMicroseconds,
                                                                VOID *ProcedureArgument);
// EnableOldBSP decides whether the former boot processor stays available as an enabled application
// processor.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_SWITCH_BSP)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
                                                           BOOLEAN EnableOldBSP);
// HealthFlag is an optional pointer; null leaves the recorded health as it is.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_ENABLEDISABLEAP)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                EFI_PEI_MP_SERVICES_PPI *This,
                                                                UINTN ProcessorNumber, BOOLEAN EnableAP,
                                                                UINT32 *HealthFlag);
// Can also be called from a procedure running on an application processor, for instance to pick
// that processor's own data slot.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_WHOAMI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PEI_MP_SERVICES_PPI *This, UINTN *ProcessorNumber);

struct _EFI_PEI_MP_SERVICES_PPI {
  EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  EFI_PEI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_PEI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  EFI_PEI_MP_SERVICES_SWITCH_BSP SwitchBSP;
  EFI_PEI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;
  EFI_PEI_MP_SERVICES_WHOAMI WhoAmI;
};
static_assert(sizeof(EFI_PEI_MP_SERVICES_PPI) == 56, "MP services PPI layout");

inline EFI_GUID gEfiPeiMpServicesPpiGuid = EFI_PEI_MP_SERVICES_PPI_GUID;
