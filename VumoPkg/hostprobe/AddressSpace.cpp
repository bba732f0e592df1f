// What the DXE phase receives besides RAM: the emulated variable store, the DXE volume, the
// MMIO and I/O apertures with the memory-type defaults, and the no-execute values.
#include "Platform.h"

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/MemoryTypeInformation.h>
#include <HostBridge.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

#include "PlatformPcd.h"

namespace {

// The DXE phase's first guess of each memory type's pages, so that its memory map stays stable
// across boots.
CONST EFI_MEMORY_TYPE_INFORMATION mDefaultMemoryTypeInformation[] = {
    {EfiACPIMemoryNVS, 0x004},       {EfiACPIReclaimMemory, 0x008},     {EfiReservedMemoryType, 0x004},
    {EfiRuntimeServicesData, 0x024}, {EfiRuntimeServicesCode, 0x030},   {EfiBootServicesCode, 0x180},
    {EfiBootServicesData, 0xF00},    {EfiMaxMemoryType, 0x000},
};
// Each record is a 4-byte type and a 4-byte page count; the EfiMaxMemoryType record ends the list.
static_assert(sizeof(mDefaultMemoryTypeInformation) == 64, "memory type information: 8 records");

constexpr UINT64 kIoApicBase = 0xFEC00000, kIoApicSize = 0x1000;
constexpr UINT64 kHpetBase = 0xFED00000, kHpetSize = 0x400;
constexpr UINT64 kRootComplexBase = 0xFED1C000, kRootComplexSize = 0x4000;
// The PCI aperture stops below the I/O APIC, HPET and root complex ranges, which get descriptors
// of their own.
constexpr UINT64 kPciWindowEnd = 0xFC000000;

VOID AddIoMemoryHob(UINT64 Base, UINT64 Length) {
  AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, Base, Length);
}

#if !QOR_RELEASE_OLDER
VOID AddReservedMemoryHob(UINT64 Base, UINT64 Length, BOOLEAN Cacheable) {
  AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_RESERVED, Cacheable ? kTestedRamAttributes : kMmioAttributes, Base,
                           Length);
}
#endif

VOID AddIoPortHobs(VOID) {
  // Both ranges end at the top of the 64 KiB port space: 0xC000 + 0x4000 and 0x6000 + 0xA000 are
  // each 0x10000.
  UINT64 IoBase = 0xC000, IoSize = 0x4000;
#if !QOR_RELEASE_OLDER
  if (!mVyrPresent && mHostBridgeId == HOST_BRIDGE_DEVICE_ID_29C0) {
    IoBase = 0x6000;
    IoSize = 0xA000;
  }
#endif
  AddResourceDescriptorHob(EFI_RESOURCE_IO, kIoAttributes, IoBase, IoSize);
#if !QOR_RELEASE_OLDER
  // The settings repeat the range of the HOB, so a change to one must reach the other.
  PLATFORM_PCD_SET(64, PcdPciIoBase, IoBase);
  PLATFORM_PCD_SET(64, PcdPciIoSize, IoSize);
#endif
}

}  // namespace

VOID ReserveVariableStoreArea(VOID) {
#if QOR_RELEASE_OLDER
  VOID *Store = AllocateAlignedRuntimePageRange(kVariableStorePages, SIZE_64KB);
  PLATFORM_PCD_SET(64, PcdEmuVariableStoreBase, (UINT64) (UINTN) Store);
#else
  EFI_PHYSICAL_ADDRESS Store = 0;
  CONST UINT64 Bytes = 2 * kFtwSpareSize;
  // Runtime services data stays reserved once the operating system runs, so the store is not
  // handed out as free memory.
  EFI_STATUS Status = PeiServicesAllocatePages(EfiRuntimeServicesData, (UINTN) EFI_SIZE_TO_PAGES(Bytes), &Store);
  ASSERT_EFI_ERROR(Status);
  (VOID) Status;
  DEBUG((DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", Store, (UINT32) (Bytes / 1024)));
  PLATFORM_PCD_SET(64, PcdEmuVariableStoreBase, Store);
#endif
}

VOID PublishFirmwareVolumes(VOID) {
  DEBUG((DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n"));
  // With S3 the range must survive into the resume, so it is marked as NVS memory, which the
  // operating system preserves. Otherwise it becomes free after boot services end.
  AddMemoryAllocationHob(kEarlyVolumeBase, kEarlyVolumeSize, mS3Capable ? EfiACPIMemoryNVS : EfiBootServicesData);
  AddFvHob(kDxeVolumeBase, kDxeVolumeSize);
  // The volume HOB only announces the volume to the DXE phase; this allocation keeps its memory
  // from being given to someone else, and the PPI below makes the volume known to the PEI phase.
  AddMemoryAllocationHob(kDxeVolumeBase, kDxeVolumeSize, EfiBootServicesData);
  PeiServicesInstallFvInfoPpi(NULL, (VOID *) (UINTN) kDxeVolumeBase, (UINT32) kDxeVolumeSize, NULL, NULL);
}

VOID BuildAddressSpaceHobs(VOID) {
  AddGuidDataHob(&gEfiMemoryTypeInformationGuid, mDefaultMemoryTypeInformation, sizeof(mDefaultMemoryTypeInformation));
#if QOR_RELEASE_OLDER
  // The older release describes the I/O ports first, under the hypervisor too.
  AddIoPortHobs();
#endif
  AddIoMemoryHob(kLegacyHoleBase, kLegacyHoleSize);
  if (mVyrPresent) {
#if !QOR_RELEASE_OLDER
    AddIoPortHobs();
#endif
    // With mVyrPresent set, only the legacy hole and the I/O ports are described; the PCI
    // aperture, the fixed device ranges and their settings below are skipped.
    return;
  }
  CONST UINT64 TopOfLowRam = SizeBelow4GiBFromCmos();
  UINT64 PciBase;
  if (mHostBridgeId == HOST_BRIDGE_DEVICE_ID_29C0) {
#if QOR_RELEASE_OLDER
    PciBase = 0xC0000000;
#else
    CONST UINT64 PciExBarBase = kPciExpressBarBase;
    // Low RAM must end at or below the PCI Express window, since the window is described as
    // reserved memory further down.
    ASSERT(TopOfLowRam <= PciExBarBase);
    (VOID) PciExBarBase;
    PciBase = kPciExpressBarBase + kPciExpressBarSize;
#endif
  } else {
    // The aperture starts where low RAM ends, but never below 2 GiB: 1 GiB of low RAM gives
    // 0x80000000, 3 GiB gives 0xC0000000.
    PciBase = TopOfLowRam < kBase2GiB ? kBase2GiB : TopOfLowRam;
  }
  // A base of 0xC0000000 leaves 0x3C000000 bytes.
  CONST UINT64 PciSize = kPciWindowEnd - PciBase;
  AddIoMemoryHob(PciBase, PciSize);
#if !QOR_RELEASE_OLDER
  PLATFORM_PCD_SET(64, PcdPciMmio32Base, PciBase);
  PLATFORM_PCD_SET(64, PcdPciMmio32Size, PciSize);
#endif
  AddIoMemoryHob(kIoApicBase, kIoApicSize);
  AddIoMemoryHob(kHpetBase, kHpetSize);
  if (mHostBridgeId == HOST_BRIDGE_DEVICE_ID_29C0) {
    AddIoMemoryHob(kRootComplexBase, kRootComplexSize);
#if !QOR_RELEASE_OLDER
    AddReservedMemoryHob(kPciExpressBarBase, kPciExpressBarSize, FALSE);
    // The descriptor states what the range is, uncached here; the allocation puts it into the
    // memory map as reserved, so that nothing else is placed there.
    AddMemoryAllocationHob(kPciExpressBarBase, kPciExpressBarSize, EfiReservedMemoryType);
#endif
  }
  AddIoMemoryHob(FixedPcdGet64(PcdCpuLocalApicBaseAddress), SIZE_1MB);
#if !QOR_RELEASE_OLDER
  AddIoPortHobs();
#endif
}

VOID ApplyNoExecuteSettings(VOID) {
  BOOLEAN Value;
  // Value is set only when the file parses. A missing or malformed file therefore leaves the
  // setting as it was, which is not the same as FALSE.
  if (!EFI_ERROR(ParseEmulatorBoolFile("opt/vumo/PcdPropertiesTableEnable", &Value))) {
    PLATFORM_PCD_SET(Bool, PcdPropertiesTableEnable, Value);
  }
  if (!EFI_ERROR(ParseEmulatorBoolFile("opt/vumo/PcdSetNxForStack", &Value))) {
    PLATFORM_PCD_SET(Bool, PcdSetNxForStack, Value);
  }
}
