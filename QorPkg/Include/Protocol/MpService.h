// Multi-processor services protocol (PI specification, volume 2) and the processor records the
// early-phase multi-processor services PPI shares with it.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Pi/PiMultiPhase.h>

// Lets the boot processor (BSP) count and describe the processors, run procedures on the
// application processors (APs), and enable, disable or swap them. Processors are addressed by a
// number from 0 up to the total count minus one, which GetNumberOfProcessors gives. That number
// differs from the hardware identifier kept in ProcessorId. Apart from WhoAmI, which an AP may
// call to learn its own number, the services are for the BSP only.
#define EFI_MP_SERVICES_PROTOCOL_GUID \
  { 0x3fdda605, 0xa76e, 0x4f46, { 0xad, 0x29, 0x12, 0xf4, 0x53, 0x1b, 0x3d, 0x08 } }

typedef struct _EFI_MP_SERVICES_PROTOCOL EFI_MP_SERVICES_PROTOCOL;

// The processor list ends here; a processor number with this bit asks for extended topology.
#define END_OF_CPU_LIST 0xffffffff
// Combined with the number by OR in GetProcessorInfo: processor 3 becomes 0x01000003. Without it,
// ExtendedInformation must not be relied on.
#define CPU_V2_EXTENDED_TOPOLOGY BIT24

// StatusFlag bits.
#define PROCESSOR_AS_BSP_BIT 0x00000001
#define PROCESSOR_ENABLED_BIT 0x00000002
// The three bits combine freely: 0x7 is a healthy, enabled BSP and 0x6 a healthy, enabled AP.
#define PROCESSOR_HEALTH_STATUS_BIT 0x00000004

typedef struct {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
} EFI_CPU_PHYSICAL_LOCATION;

typedef struct {
  UINT32 Package;
  UINT32 Module;
  UINT32 Tile;
  UINT32 Die;
  UINT32 Core;
  UINT32 Thread;
} EFI_CPU_PHYSICAL_LOCATION2;

typedef union {
  EFI_CPU_PHYSICAL_LOCATION2 Location2;
} EXTENDED_PROCESSOR_INFORMATION;

// The 8-byte identifier, 4-byte flags and 12-byte location fill the first 24 bytes with no
// padding, and the six-level location fills the other 24.
typedef struct {
  UINT64 ProcessorId;
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  EXTENDED_PROCESSOR_INFORMATION ExtendedInformation;
} EFI_PROCESSOR_INFORMATION;
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48, "processor information layout");
static_assert(OFFSET_OF(EFI_PROCESSOR_INFORMATION, Location) == 12, "processor information layout");

typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(EFI_MP_SERVICES_PROTOCOL *This,
                                                                     UINTN *NumberOfProcessors,
                                                                     UINTN *NumberOfEnabledProcessors);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_PROCESSOR_INFO)(EFI_MP_SERVICES_PROTOCOL *This,
                                                               UINTN ProcessorNumber,
                                                               EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
// SingleThread TRUE runs the APs one after another, FALSE all together. With a NULL WaitEvent the
// call blocks until they finish or time out; otherwise it returns at once and signals the event
// later. A timeout of 0 waits without limit. FailedCpuList, when given, receives an allocated list
// of the processors that did not finish, which the caller must free.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_ALL_APS)(EFI_MP_SERVICES_PROTOCOL *This,
                                                            EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                            EFI_EVENT WaitEvent, UINTN TimeoutInMicroSeconds,
                                                            VOID *ProcedureArgument, UINTN **FailedCpuList);
// Finished is useful with a WaitEvent: after the event is signalled it tells completion (TRUE)
// from timeout (FALSE).
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_THIS_AP)(EFI_MP_SERVICES_PROTOCOL *This,
                                                            EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                            EFI_EVENT WaitEvent, UINTN TimeoutInMicroseconds,
                                                            VOID *ProcedureArgument, BOOLEAN *Finished);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_SWITCH_BSP)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                       BOOLEAN EnableOldBSP);
// HealthFlag is optional; NULL leaves the health state alone, and otherwise only its
// PROCESSOR_HEALTH_STATUS_BIT is used.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_ENABLEDISABLEAP)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                            BOOLEAN EnableAP, UINT32 *HealthFlag);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_WHOAMI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

struct _EFI_MP_SERVICES_PROTOCOL {
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  EFI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  EFI_MP_SERVICES_SWITCH_BSP SwitchBSP;
  EFI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;
  EFI_MP_SERVICES_WHOAMI WhoAmI;
};
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56, "MP services layout");

inline EFI_GUID gEfiMpServiceProtocolGuid = EFI_MP_SERVICES_PROTOCOL_GUID;
