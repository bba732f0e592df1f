// Where early-phase modules find the PEI services table: the foundation keeps the address of the
// pointer to the table in the 8 bytes just below the processor's interrupt descriptor table, so
// no module needs a writable global variable (early-phase images run in place from flash).
#pragma once

#include <PiPei.h>

// The pointer kept in the slot below the IDT's base (asserted non-NULL).
CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesPointer(VOID);
// Stores the pointer in the slot (asserted non-NULL).
VOID EFIAPI SetPeiServicesPointer(CONST EFI_PEI_SERVICES **PeiServicesTablePointer);
// Once permanent memory is installed: copies the slot and the whole IDT into boot-services-code
// pages and loads the IDT register with the copy, so the pointer outlives temporary RAM.
VOID EFIAPI MigratePeiServicesPointer(VOID);
