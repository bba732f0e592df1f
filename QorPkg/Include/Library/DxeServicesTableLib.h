// The image-wide DXE services table pointer, found by the library constructor in the system
// table's configuration table.
#pragma once

#include <Uefi.h>
#include <Pi/PiDxeCis.h>

extern EFI_DXE_SERVICES *gDS;

EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
