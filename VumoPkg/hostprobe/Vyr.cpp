// The Vyr hypervisor: found through its CPUID range, it leaves an information table at 0x1000
// whose E820 map gives the RAM; its hypercall pages are registered through an MSR and handed to
// the DXE phase in a GUID HOB.
#include "Platform.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ProcessorLayerLib.h>

#include "PlatformPcd.h"

namespace {

constexpr CHAR8 kVyrCpuidSignature[] = "VyrVMMVyrVMM";
constexpr CHAR8 kVyrTableSignature[] = "VyrHVMVUMO";
// Leaves 0x40000000, 0x40000100 and so on up to 0x4000FF00 are probed, 256 in all; the next step
// gives 0x40010000, which ends the loop.
constexpr UINT32 kVyrCpuidFirst = 0x40000000, kVyrCpuidLast = 0x4000FFFF, kVyrCpuidStep = 0x100;
constexpr UINT64 kVyrMmioHoleBase = 0xFC000000, kVyrMmioHoleSize = 0x1000000;

}  // namespace

// The base leaf is cached in mVyrCpuidBase, with 0 meaning not found, so a hit is searched for
// once while a miss is searched again on the next call.
BOOLEAN FindVyrCpuidLeaf(VOID) {
  if (mVyrCpuidBase != 0) {
    return TRUE;
  }
  for (UINT32 Leaf = kVyrCpuidFirst; Leaf <= kVyrCpuidLast; Leaf += kVyrCpuidStep) {
    UINT32 Regs[4];
    ProcessorCpuid(Leaf, 0, &Regs[0], &Regs[1], &Regs[2], &Regs[3]);
    // EBX, ECX, EDX and a NUL, compared as a string.
    CHAR8 Signature[13];
    // Regs[1] to Regs[3] lie side by side, so one 12-byte copy picks up EBX, ECX and EDX in
    // signature order.
    CopyMem(Signature, &Regs[1], 12);
    Signature[12] = '\0';
    if (CompareMem(Signature, kVyrCpuidSignature, sizeof(Signature)) == 0) {
      mVyrPresent = TRUE;
      mVyrCpuidBase = Leaf;
      return TRUE;
    }
  }
  mVyrCpuidBase = 0;
  return FALSE;
}

// The outputs are written only on success; callers must check the status before using them.
EFI_STATUS ReadVyrInfoTable(EFI_PHYSICAL_ADDRESS *E820Address, UINT32 *E820Entries) {
  CONST UINT8 *Table = (CONST UINT8 *) (UINTN) kVyrInfoTableAddress;
  // The signature with its NUL: a string comparison within the 14-byte field.
  if (CompareMem(Table, kVyrTableSignature, sizeof(kVyrTableSignature)) != 0) {
    return EFI_NOT_FOUND;
  }
  // Offset 0x1C is not a multiple of 8, hence the unaligned read.
  UINT64 Address = ReadUnaligned64((CONST UINT64 *) (Table + 0x1C));
  UINT32 Entries = ReadUnaligned32((CONST UINT32 *) (Table + 0x24));
  ASSERT(Address < 0xFFFFFFFFFFFFFFFFULL);
  if (Entries > kVyrMaxE820Entries) {
    DEBUG((DEBUG_WARN, "%a: %u E820 entries, reading the first %u\n", "ReadVyrInfoTable", Entries, kVyrMaxE820Entries));
    Entries = kVyrMaxE820Entries;
  }
  *E820Address = Address;
  *E820Entries = Entries;
  return EFI_SUCCESS;
}

// Leaf base + 2 gives the page count in EAX and the MSR number in EBX; leaf base + 1 gives the
// version.
EFI_STATUS ConnectToVyr(UINT32 CpuidBase) {
  UINT32 Pages, Msr, Ecx, Edx;
  ProcessorCpuid(CpuidBase + 2, 0, &Pages, &Msr, &Ecx, &Edx);
  EFI_PHYSICAL_ADDRESS HypercallPages = 0;
  if (Pages == 0 || EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, Pages, &HypercallPages))) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 Index = 0; Index < Pages; Index++) {
    // The pages are page-aligned, which leaves the low 12 bits free to carry the page index: page
    // 2 is written as HypercallPages + 0x2002.
    ProcessorWriteMsr(Msr, HypercallPages + Index * EFI_PAGE_SIZE + Index);
  }
  UINT32 Version, Ebx;
  ProcessorCpuid(CpuidBase + 1, 0, &Version, &Ebx, &Ecx, &Edx);
  HYPERVISOR_INFO Info;
  ZeroMem(&Info, sizeof(Info));
  Info.HypercallPages = HypercallPages;
  // The major number is in the high half: 0x00040011 reads as 4.17.
  Info.VersionMajor = (UINT16) (Version >> 16);
  Info.VersionMinor = (UINT16) Version;
  DEBUG((DEBUG_ERROR, "Detected Vyr version %d.%d\n", Info.VersionMajor, Info.VersionMinor));
  AddGuidDataHob(&gHypervisorInfoGuid, &Info, sizeof(Info));
  return EFI_SUCCESS;
}

// Depends on FindVyrCpuidLeaf having set mVyrPresent; otherwise nothing is published.
VOID PublishVyrRamRegions(VOID) {
  if (!mVyrPresent) {
    return;
  }
  DEBUG((DEBUG_INFO, "Using memory map provided by Vyr\n"));
  EFI_PHYSICAL_ADDRESS MapAddress;
  UINT32 Entries;
  EFI_STATUS Status = ReadVyrInfoTable(&MapAddress, &Entries);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  CONST VYR_E820_ENTRY *Map = (CONST VYR_E820_ENTRY *) (UINTN) MapAddress;
  for (UINT32 Index = 0; Index < Entries; Index++) {
    CONST UINT64 Base = ReadUnaligned64(&Map[Index].BaseAddr);
    // The check below subtracts so that it cannot overflow itself. Base 0xFFFFFFFFFFFFF000 leaves
    // 0xFFF, so a Length of 0x1000 is skipped.
    CONST UINT64 Length = ReadUnaligned64(&Map[Index].Length);
    // Only RAM; an entry whose end wraps describes nothing.
    if (ReadUnaligned32(&Map[Index].Type) != 1 || Length > MAX_UINT64 - Base) {
      continue;
    }
#if QOR_RELEASE_OLDER
    // Only the base decides: a region that starts below 4 GiB and crosses it still counts as
    // tested.
    CONST EFI_RESOURCE_ATTRIBUTE_TYPE Attributes = Base > 0xFFFFFFFFull ? kUntestedRamAttributes : kTestedRamAttributes;
#else
    CONST EFI_RESOURCE_ATTRIBUTE_TYPE Attributes = kTestedRamAttributes;
#endif
    AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, Attributes, Base, Length);
    MtrrSetMemoryAttribute(Base, Length, CacheWriteBack);
  }
}

// Does no search of its own, so FindVyrCpuidLeaf must have succeeded first.
EFI_STATUS InitVyrPlatform(VOID) {
  if (mVyrCpuidBase == 0) {
    return EFI_NOT_FOUND;
  }
  ConnectToVyr(mVyrCpuidBase);
  // Reserves 0xFC000000 to 0xFCFFFFFF, keeping the range from being handed out as memory.
  AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, kVyrMmioHoleBase, kVyrMmioHoleSize);
  PLATFORM_PCD_SET(Bool, PcdPciBusEnumerationDisabled, TRUE);
  return EFI_SUCCESS;
}
