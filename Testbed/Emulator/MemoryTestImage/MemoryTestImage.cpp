// A test module for emulator runs (kind peim, both releases) that stands in for the platform
// module's memory work until that module is in the ROM: it takes the size of low memory from the
// emulator's CMOS size registers (0x34/0x35: 64 KiB units above 16 MiB), describes it, installs
// permanent memory right after the DXE volume, publishes the DXE volume, and installs the master
// boot-mode PPI (full configuration; S3 resume when CMOS 0x0F holds 0xFE, which it clears, and then
// without the DXE volume, which SEC did not copy). It builds a CPU HOB for 36 address bits, the width of a
// machine whose memory lies below 4 GiB. As the platform module does for the multi-processor
// module, it sets the processor count from the configuration interface's item 5 (1 when the
// emulator reports none) and the AP start-up time-out 0xFFFFFFFF, and as it does for the DXE
// loader, PcdSetNxForStack when the emulator file "opt/vumo/PcdSetNxForStack" says y or 1.
#include <PiPei.h>

#include <Guid/FirmwareFileSystem2.h>
#include <FwCfgFile.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <PlatformPcdTokens.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MasterBootMode.h>

namespace {

constexpr EFI_PHYSICAL_ADDRESS kDxeVolumeBase = 0x900000;
#if QOR_RELEASE_OLDER
constexpr UINT64 kDxeVolumeSize = 0x900000;
#else
constexpr UINT64 kDxeVolumeSize = 0xA00000;
#endif
constexpr EFI_PHYSICAL_ADDRESS kPermanentMemoryBase = kDxeVolumeBase + kDxeVolumeSize;
constexpr UINT64 kPermanentMemoryMost = 96ull << 20;

CONST EFI_PEI_PPI_DESCRIPTOR mBootModeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiMasterBootModePpiGuid, NULL};

UINT8 CmosRead(UINT8 Index) {
  IoWrite8(0x70, Index);
  return IoRead8(0x71);
}

// The configuration interface's item 5: the processor count, 16 bits, little-endian.
UINT32 ProcessorCount() {
  FwCfgFileSelect(5);
  UINT32 Low = FwCfgFileRead8();
  UINT32 Count = Low | ((UINT32)FwCfgFileRead8() << 8);
  return Count == 0 || Count == 0xFFFF ? 1 : Count;
}

}  // namespace

EFI_STATUS EFIAPI MemoryTestImageEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  // CMOS 0x0F = 0xFE: an S3 resume, as the platform module decides it.
  const BOOLEAN S3Resume = CmosRead(0x0F) == 0xFE;
  if (S3Resume) {
    IoWrite8(0x70, 0x0F);
    IoWrite8(0x71, 0x00);
    PeiServicesSetBootMode(BOOT_ON_S3_RESUME);
    DEBUG((DEBUG_INFO, "TestbedEmulatorMemory: S3 resume\n"));
  }
  UINT64 LowerMemory = (((UINT64) CmosRead(0x35) << 8 | CmosRead(0x34)) << 16) + SIZE_16MB;
  DEBUG((DEBUG_INFO, "TestbedEmulatorMemory: low memory 0x%lx from CMOS\n", LowerMemory));
  if (LowerMemory < kPermanentMemoryBase + SIZE_16MB) {
    DEBUG((DEBUG_ERROR, "TestbedEmulatorMemory: too little memory for the early phase\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Length = LowerMemory - kPermanentMemoryBase;
  if (Length > kPermanentMemoryMost) {
    Length = kPermanentMemoryMost;
  }
  EFI_STATUS Status = PeiServicesInstallPeiMemory(kPermanentMemoryBase, Length);
  DEBUG((DEBUG_INFO, "TestbedEmulatorMemory: permanent memory 0x%lx, 0x%lx bytes: %r\n", kPermanentMemoryBase, Length,
         Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_RESOURCE_ATTRIBUTE_TYPE Ram =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED;
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, Ram, 0, 0xA0000);
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, Ram, SIZE_1MB, LowerMemory - SIZE_1MB);
  AddCpuHob(36, 16);
  // On resume the DXE volume is not there: SEC did not copy it.
  if (!S3Resume) {
    AddFvHob(kDxeVolumeBase, kDxeVolumeSize);
    PeiServicesInstallFvInfoPpi(&gEfiFirmwareFileSystem2Guid, (VOID *) (UINTN) kDxeVolumeBase, (UINT32) kDxeVolumeSize,
                                NULL, NULL);
  }
  UINT32 Processors = ProcessorCount();
  LibPcdSet32(PcdToken(PcdMaxLogicalProcessors), Processors);
  LibPcdSet32(PcdToken(PcdApInitTimeoutMicroseconds), 0xFFFFFFFF);
  DEBUG((DEBUG_INFO, "TestbedEmulatorMemory: %d processor(s)\n", Processors));
  // The no-execute stack setting, from the emulator file the platform module reads.
  UINT8 NxForStack = FwCfgFileFirstByte("opt/vumo/PcdSetNxForStack");
  if (NxForStack == '1' || NxForStack == 'y' || NxForStack == 'Y') {
    LibPcdSetBool(PcdToken(PcdSetNxForStack), TRUE);
    DEBUG((DEBUG_INFO, "TestbedEmulatorMemory: no-execute stack asked for\n"));
  }
  return PeiServicesInstallPpi(&mBootModeDescriptor);
}
