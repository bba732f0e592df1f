// The services-table template each pass copies into its private record: header "PEI SERV",
// revision 0x00010028, 248 bytes in the current release and 240 (without FreePages) in the older
// one, CRC32 never computed; the slots in the PI order.
#include <Library/BaseMemoryLib.h>

#include "PeiMain.h"

namespace {

// CopyMem and SetMem as the table's slots call them (destination and source, size and value).
VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) { CopyMem(Destination, Source, Length); }
VOID EFIAPI PeiSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { SetMem(Buffer, Size, Value); }

}  // namespace

CONST EFI_PEI_SERVICES gPeiServicesTemplate = {
    .Hdr = {.Signature = PEI_SERVICES_SIGNATURE,
            .Revision = PEI_SERVICES_REVISION,
            .HeaderSize = PEI_SERVICES_TABLE_SIZE,
            .CRC32 = 0,
            .Reserved = 0},
    .InstallPpi = PeiInstallPpi,
    .ReInstallPpi = PeiReInstallPpi,
    .LocatePpi = PeiLocatePpi,
    .NotifyPpi = PeiNotifyPpi,
    .GetBootMode = PeiGetBootMode,
    .SetBootMode = PeiSetBootMode,
    .GetHobList = PeiGetHobList,
    .CreateHob = PeiCreateHob,
    .FfsFindNextVolume = PeiFfsFindNextVolume,
    .FfsFindNextFile = PeiFfsFindNextFile,
    .FfsFindSectionData = PeiFfsFindSectionData,
    .InstallPeiMemory = PeiInstallPeiMemory,
    .AllocatePages = PeiAllocatePages,
    .AllocatePool = PeiAllocatePool,
    .CopyMem = PeiCopyMem,
    .SetMem = PeiSetMem,
    .ReportStatusCode = PeiReportStatusCode,
    .ResetSystem = PeiResetSystem,
    .CpuIo = (EFI_PEI_CPU_IO_PPI *)&gPeiDefaultCpuIoPpi,
    .PciCfg = (EFI_PEI_PCI_CFG2_PPI *)&gPeiDefaultPciCfgPpi,
    .FfsFindFileByName = PeiFfsFindFileByName,
    .FfsGetFileInfo = PeiFfsGetFileInfo,
    .FfsGetVolumeInfo = PeiFfsGetVolumeInfo,
    .RegisterForShadow = PeiRegisterForShadow,
    .FindSectionData3 = PeiFfsFindSectionData3,
    .FfsGetFileInfo2 = PeiFfsGetFileInfo2,
    .ResetSystem2 = PeiResetSystem2,
#if QOR_RELEASE_OLDER
    .FreePages = NULL,  // not part of the older release's 240 bytes
#else
    .FreePages = PeiFreePages,
#endif
};
static_assert(PEI_SERVICES_TABLE_SIZE == (QOR_RELEASE_OLDER ? 240 : 248), "services table size of the release");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, ResetSystem2) + sizeof(VOID *) == 240, "ResetSystem2 ends the older table");

VOID CopyServicesTemplate(PEI_PRIVATE_DATA *Private) {
  CopyMem(&Private->ServicesTable, &gPeiServicesTemplate, PEI_SERVICES_TABLE_SIZE);
}
