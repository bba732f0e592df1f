// Memory detection: RAM sizes from CMOS and the emulator's E820 map, the physical address width
// with the 64-bit PCI aperture, the permanent memory of the early phase, the RAM HOBs and the
// MTRRs' first settings.
#include "Platform.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Library/ToviFwCfgLib.h>

#include "PlatformPcd.h"

namespace {

VOID AddTestedMemoryHob(UINT64 Base, UINT64 Length) {
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kTestedRamAttributes, Base, Length);
}

VOID AddTestedMemoryRangeHob(UINT64 Base, UINT64 Limit) { AddTestedMemoryHob(Base, Limit - Base); }

BOOLEAN IsS3Resume(VOID) { return mPlatformBootMode == BOOT_ON_S3_RESUME; }

#if !QOR_RELEASE_OLDER
constexpr UINT64 kApertureLimit = 1ull << 48;
// The aperture file holds at most this many bytes of text.
constexpr UINTN kApertureTextMax = 7;

// The aperture size from "opt/vumo/X-PciMmio64Mb" in bytes; FALSE (with the warning) for a file
// too long, or a number whose MiB do not fit in bytes; Found tells whether the file is there.
BOOLEAN ReadApertureFile(UINT64 *Size, BOOLEAN *Found) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN FileSize;
  *Found = !EFI_ERROR(FwCfgFindFile("opt/vumo/X-PciMmio64Mb", &Item, &FileSize));
  if (!*Found) {
    return FALSE;
  }
  // Seven characters and the terminator fill Text exactly. Size is written only on success, so the
  // caller's default survives a refused file.
  if (FileSize <= kApertureTextMax) {
    CHAR8 Text[kApertureTextMax + 1];
    FwCfgSelectItem(Item);
    FwCfgReadBytes(FileSize, Text);
    Text[FileSize] = '\0';
    CONST UINT64 Mb = ParseDecimalText(Text);
    if (Mb <= (MAX_UINT64 >> 20)) {
      *Size = Mb << 20;
      return TRUE;
    }
  }
  DEBUG((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n", "GetFirstNonAddress"));
  return FALSE;
}

// The aperture of Size bytes above FirstNonAddress: both rounded as the DXE phase expects. FALSE
// when it would end above 2^48 (the address width's limit).
BOOLEAN PlaceAperture(UINT64 FirstNonAddress, UINT64 *Size, UINT64 *Base) {
  // Bounding both inputs first keeps the roundings below from wrapping. Size and Base are written
  // only on success, so the caller can try again with another size.
  if (*Size > kApertureLimit || FirstNonAddress > kApertureLimit) {
    return FALSE;
  }
  CONST UINT64 Rounded = ALIGN_VALUE(*Size, SIZE_1GB);
  UINT64 Start = ALIGN_VALUE(FirstNonAddress, SIZE_1GB);
  // The base goes up to a multiple of the largest power of two not above the rounded size. RAM
  // ending at 5 GiB with a 32 GiB aperture gives a base of 32 GiB and an end of 64 GiB.
  Start = ALIGN_VALUE(Start, GetPowerOfTwo64(Rounded));
  if (Start > kApertureLimit || Rounded > kApertureLimit - Start) {
    return FALSE;
  }
  *Size = Rounded;
  *Base = Start;
  return TRUE;
}
#endif

}  // namespace

UINT32 SizeBelow4GiBFromCmos(VOID) {
  // The two bytes count 64 KiB units above 16 MiB: 0x7F00 units are 0x7F000000 bytes, and the 16
  // MiB bring that to 0x80000000, or 2 GiB.
  CONST UINT32 Units = ((UINT32) ReadCmos8(0x35) << 8) | ReadCmos8(0x34);
  return (UINT32) (Units * SIZE_64KB + SIZE_16MB);
}

UINT64 SizeAbove4GiBFromCmos(VOID) {
  // A 24-bit count of 64 KiB units, lowest byte at 0x5B: 0x4000 units are 1 GiB. The result is a
  // size, so callers add BASE_4GB to get an end address.
  CONST UINT64 Units = ((UINT64) ReadCmos8(0x5D) << 16) | ((UINT64) ReadCmos8(0x5C) << 8) | ReadCmos8(0x5B);
  return Units * SIZE_64KB;
}

// Works in two modes over the same entries: with a MaxAddress it only reports the highest RAM end,
// at least 4 GiB; with NULL it adds the RAM HOBs. On an error MaxAddress is left unwritten, so
// callers must fall back to the CMOS size.
EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  EFI_STATUS Status = FwCfgFindFile("etc/e820", &Item, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size % sizeof(VYR_E820_ENTRY) != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  if (MaxAddress != NULL) {
    *MaxAddress = BASE_4GB;
  }
  FwCfgSelectItem(Item);
  for (UINTN Processed = 0; Processed < Size; Processed += sizeof(VYR_E820_ENTRY)) {
    VYR_E820_ENTRY Entry;
    FwCfgReadBytes(sizeof(Entry), &Entry);
    DEBUG((DEBUG_VERBOSE, "%a: Base=0x%Lx Length=0x%Lx Type=%u\n", "ScanOrAdd64BitE820Ram", Entry.BaseAddr,
           Entry.Length, Entry.Type));
    // RAM above 4 GiB only; an entry whose end wraps describes nothing.
    if (Entry.Type != 1 || Entry.BaseAddr <= 0xFFFFFFFFull || Entry.Length > MAX_UINT64 - Entry.BaseAddr) {
      continue;
    }
    CONST UINT64 End = Entry.BaseAddr + Entry.Length;
    if (MaxAddress != NULL) {
      if (End > *MaxAddress) {
        *MaxAddress = End;
        DEBUG((DEBUG_VERBOSE, "%a: MaxAddress=0x%Lx\n", "ScanOrAdd64BitE820Ram", End));
      }
      continue;
    }
    // Rounds inward so that a HOB covers whole pages of RAM only: an entry from 0x100000800 to
    // 0x100002800 yields [0x100001000, 0x100002000). A base in the last page would wrap when
    // rounded up, so it becomes MAX_UINT64 and fails the test below.
    CONST UINT64 Base = Entry.BaseAddr > MAX_UINT64 - EFI_PAGE_MASK ? MAX_UINT64 : ALIGN_VALUE(Entry.BaseAddr, EFI_PAGE_SIZE);
    CONST UINT64 Limit = End & ~(UINT64) EFI_PAGE_MASK;
    if (Base < Limit) {
      AddTestedMemoryRangeHob(Base, Limit);
      DEBUG((DEBUG_VERBOSE, "%a: AddMemoryRangeHob [0x%Lx, 0x%Lx)\n", "ScanOrAdd64BitE820Ram", Base, Limit));
    }
  }
  return EFI_SUCCESS;
}

// Starts from the end of RAM, moves it past the hot-plug area and the 64-bit PCI aperture where
// the release has them, and turns the result into an address width. PeiMemoryCap sizes the page
// tables from that width, so this has to run before PublishPeiMemory.
VOID ComputePhysicalAddressWidth(VOID) {
  UINT64 FirstNonAddress;
#if QOR_RELEASE_OLDER
  FirstNonAddress = BASE_4GB + SizeAbove4GiBFromCmos();
#else
  if (EFI_ERROR(ScanOrAdd64BitE820Ram(&FirstNonAddress))) {
    FirstNonAddress = BASE_4GB + SizeAbove4GiBFromCmos();
  }
  CONST UINT64 DefaultSize = LibPcdGet64(PcdToken(PcdPciMmio64Size));
  UINT64 Pci64Size = DefaultSize;
  UINT64 Pci64Base = 0;
  BOOLEAN FromFile = FALSE;
  // The result can be ignored: Pci64Size keeps the default unless the file gave a usable number. A
  // file holding 0 turns the aperture off.
  ReadApertureFile(&Pci64Size, &FromFile);
  if (Pci64Size != 0) {
    FIRMWARE_CONFIG_ITEM Item;
    UINTN Size;
    if (!EFI_ERROR(FwCfgFindFile("etc/reserved-memory-end", &Item, &Size)) && Size == sizeof(UINT64)) {
      UINT64 HotPlugMemoryEnd;
      FwCfgSelectItem(Item);
      FwCfgReadBytes(sizeof(HotPlugMemoryEnd), &HotPlugMemoryEnd);
      DEBUG((DEBUG_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", "GetFirstNonAddress", HotPlugMemoryEnd));
      // An end below the RAM already found would move the aperture onto RAM.
      if (HotPlugMemoryEnd >= FirstNonAddress) {
        FirstNonAddress = HotPlugMemoryEnd;
      } else {
        DEBUG((DEBUG_WARN, "%a: ignoring reserved-memory-end 0x%Lx below 0x%Lx\n", "GetFirstNonAddress",
               HotPlugMemoryEnd, FirstNonAddress));
      }
    }
    if (!PlaceAperture(FirstNonAddress, &Pci64Size, &Pci64Base)) {
      // The file's size would end the aperture above the addressable range: as a malformed file.
      if (FromFile) {
        DEBUG((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n", "GetFirstNonAddress"));
      }
      // One retry with the build's default size. If the default was what failed, the second
      // attempt fails the same way and the aperture is disabled.
      Pci64Size = DefaultSize;
      if (Pci64Size != 0 && !PlaceAperture(FirstNonAddress, &Pci64Size, &Pci64Base)) {
        Pci64Size = 0;
      }
    }
  }
  if (Pci64Size == 0) {
    if (!IsS3Resume()) {
      DEBUG((DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
      PLATFORM_PCD_SET(64, PcdPciMmio64Size, 0);
    }
  } else {
    if (!IsS3Resume()) {
      PLATFORM_PCD_SET(64, PcdPciMmio64Base, Pci64Base);
      PLATFORM_PCD_SET(64, PcdPciMmio64Size, Pci64Size);
      DEBUG((DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress", Pci64Base, Pci64Size));
    }
    // Done on S3 resume as well, although the settings above are skipped there, so that the width
    // still covers the aperture.
    FirstNonAddress = Pci64Base + Pci64Size;
  }
#endif
  // The number of address bits that reach every byte below FirstNonAddress.
  UINT8 Width = (UINT8) HighestSetBit64(FirstNonAddress);
  // An exact power of two needs no extra bit, because FirstNonAddress itself is not addressed: 64
  // GiB gives 36. For 5 GiB the highest set bit is 32, so 33 bits are needed.
  if (GetPowerOfTwo64(FirstNonAddress) != FirstNonAddress) {
    Width++;
  }
  mPhysMemAddressWidth = Width < 36 ? 36 : Width;
#if !QOR_RELEASE_OLDER
  // A placed aperture ends at or below 2^48, so this can only fire when there is no aperture and
  // RAM or the reserved end lies higher.
  ASSERT(mPhysMemAddressWidth <= 48);
#endif
}

namespace {

// The early phase's page tables for the address width, and 64 MiB more.
UINT64 PeiMemoryCap(VOID) {
  BOOLEAN Page1GSupport = FALSE;
#if !QOR_RELEASE_OLDER
  if (FixedPcdGetBool(PcdUse1GPageTable)) {
    UINT32 Eax, Ebx, Ecx, Edx;
    ProcessorCpuid(0x80000000, 0, &Eax, &Ebx, &Ecx, &Edx);
    // The feature leaf is read only if the processor reports extended leaves beyond the first; bit
    // 26 of its EDX announces 1 GiB pages.
    if (Eax > 0x80000000) {
      ProcessorCpuid(0x80000001, 0, &Eax, &Ebx, &Ecx, &Edx);
      Page1GSupport = (Edx & BIT26) != 0;
    }
  }
#endif
  UINT32 Pml4Entries, PdpEntries, TotalPages;
  // One PML4 entry spans 2^39 bytes and one PDP entry 2^30. Up to 39 bits a single PML4 entry is
  // enough and only the PDP entries grow: width 36 needs 64 of them.
  if (mPhysMemAddressWidth <= 39) {
    Pml4Entries = 1;
    PdpEntries = 1u << (mPhysMemAddressWidth - 30);
    ASSERT(PdpEntries <= 0x200);
  } else {
    Pml4Entries = 1u << (mPhysMemAddressWidth - 39);
    ASSERT(Pml4Entries <= 0x200);
    PdpEntries = 0x200;
  }
  if (Page1GSupport) {
    TotalPages = Pml4Entries + 1;
  } else {
    // One PML4 page, then for each PML4 entry a PDP page and its page directories. Width 36 gives
    // (64 + 1) * 1 + 1 = 66 pages; width 48 gives 513 * 512 + 1 = 0x40201, the bound asserted
    // below. With 1 GiB pages the directories drop out.
    TotalPages = (PdpEntries + 1) * Pml4Entries + 1;
  }
  ASSERT(TotalPages <= 0x40201);
  return (UINT64) TotalPages * EFI_PAGE_SIZE + kSize64MiB;
}

}  // namespace

// Chooses the range the early phase uses as permanent memory. It reads mS3Capable,
// mPhysMemAddressWidth and, in the current release, mCpuCountLimit, so the steps that set them
// must come first.
VOID PublishPeiMemory(VOID) {
  UINT64 LowerMemory = SizeBelow4GiBFromCmos();
#if QOR_RELEASE_OLDER
  if (IsS3Resume()) {
    EFI_STATUS Status = PublishPeiMemoryRange(kOlderS3AreaBase, kOlderS3AreaSize);
    ASSERT_RETURN_ERROR(Status);
    (VOID) Status;
    return;
  }
#else
  if (mS3Capable) {
    CONST UINT64 AreaSize = (UINT64) FixedPcdGet32(PcdCpuApStackSize) * mCpuCountLimit + kS3AreaExtra;
    // The first comparison guards the subtraction in the second, which would otherwise wrap for an
    // area larger than low RAM.
    if (AreaSize > LowerMemory || LowerMemory - AreaSize < kPermanentMemoryBase) {
      // The area would reach into the DXE volume or below 0: no S3 on this machine.
      DEBUG((DEBUG_ERROR, "%a: the S3 area (0x%Lx bytes for %u processors) does not fit below 0x%Lx; S3 disabled\n",
             "PublishPeiMemory", AreaSize, mCpuCountLimit, LowerMemory));
      // InstallRamRegions reads this flag later, so clearing it also drops the S3 reservations;
      // the setting was already published as TRUE and has to be taken back.
      mS3Capable = FALSE;
      PLATFORM_PCD_SET(Bool, PcdAcpiS3Enable, FALSE);
    } else {
      mS3AreaSize = (UINT32) AreaSize;
      mS3AreaBase = (UINT32) (LowerMemory - AreaSize);
      // Permanent memory now ends where the S3 area begins, so the two cannot overlap.
      LowerMemory = mS3AreaBase;
    }
  }
  if (IsS3Resume()) {
    EFI_STATUS Status = PublishPeiMemoryRange(mS3AreaBase, mS3AreaSize);
    ASSERT_RETURN_ERROR(Status);
    (VOID) Status;
    return;
  }
#endif
  CONST UINT64 Cap = PeiMemoryCap();
  DEBUG((DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory", mPhysMemAddressWidth,
         (UINT32) (Cap >> 10)));
  UINT64 Base = kPermanentMemoryBase;
  if (LowerMemory <= Base) {
    DEBUG((DEBUG_ERROR, "%a: low RAM ends at 0x%Lx, not above the permanent memory's base 0x%Lx\n",
           "PublishPeiMemory", LowerMemory, Base));
    // The return after the dead loop matters if that loop ever comes back: the subtraction below
    // would wrap to a huge size.
    ASSERT(LowerMemory > Base);
    ProcessorDeadLoop();
    return;
  }
  UINT64 Size = LowerMemory - Base;
  // Keeps only the top of low RAM. With RAM ending at 0x80000000, no S3 area and 66 table pages,
  // Cap is 0x4042000 and Base becomes 0x7BFBE000.
  if (Size > Cap) {
    Base = LowerMemory - Cap;
    Size = Cap;
  }
  EFI_STATUS Status = PublishPeiMemoryRange(Base, Size);
  ASSERT_RETURN_ERROR(Status);
  (VOID) Status;
}

VOID ToviInitializeRam(VOID) {
  DEBUG((DEBUG_INFO, "%a called\n", "ToviInitializeRam"));
  // Read again from CMOS because PublishPeiMemory lowers only its own copy; the S3 area is still
  // RAM and belongs in the HOB below.
  CONST UINT64 LowerMemory = SizeBelow4GiBFromCmos();
  if (IsS3Resume()) {
#if !QOR_RELEASE_OLDER
    AddTestedMemoryRangeHob(0, kLegacyHoleBase);
#endif
  } else {
    AddTestedMemoryRangeHob(0, kLegacyHoleBase);
    AddTestedMemoryRangeHob(BASE_1MB, LowerMemory);
    CONST UINT64 Above = SizeAbove4GiBFromCmos();
#if QOR_RELEASE_OLDER
    if (Above != 0) {
      AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kUntestedRamAttributes, BASE_4GB, Above);
    }
#else
    // The CMOS size is used only when the E820 file cannot be used; adding both would describe the
    // same RAM twice.
    if (EFI_ERROR(ScanOrAdd64BitE820Ram(NULL)) && Above != 0) {
      AddTestedMemoryHob(BASE_4GB, Above);
    }
#endif
  }

  if (!MtrrIsSupported()) {
    return;
  }
  MTRR_SETTINGS MtrrSettings;
  MtrrReadAll(&MtrrSettings);
  // The three checks expect MTRRs still disabled with default type 0. The OR into MtrrDefType
  // below relies on that, since it cannot clear old type bits.
  ASSERT((MtrrSettings.MtrrDefType & BIT11) == 0);
  ASSERT((MtrrSettings.MtrrDefType & BIT10) == 0);
  ASSERT((MtrrSettings.MtrrDefType & 0x7) == 0);
  // Everything becomes write-back first, and the legacy hole and the range from the end of low RAM
  // to 4 GiB are then made uncacheable. RAM above 4 GiB keeps the write-back default and needs no
  // variable MTRR.
  SetMem(&MtrrSettings.Fixed, sizeof(MtrrSettings.Fixed), CacheWriteBack);
  ZeroMem(&MtrrSettings.Variables, sizeof(MtrrSettings.Variables));
  MtrrSettings.MtrrDefType |= BIT11 | BIT10 | CacheWriteBack;
  MtrrWriteAll(&MtrrSettings);
  RETURN_STATUS Status = MtrrSetMemoryAttribute(kLegacyHoleBase, kLegacyHoleSize, CacheUncacheable);
  ASSERT_RETURN_ERROR(Status);
  Status = MtrrSetMemoryAttribute(LowerMemory, BASE_4GB - LowerMemory, CacheUncacheable);
  ASSERT_RETURN_ERROR(Status);
  (VOID) Status;
}

VOID InstallRamRegions(VOID) {
  if (mVyrPresent) {
    PublishVyrRamRegions();
  } else {
    ToviInitializeRam();
  }
  // The reservations and the lock box clearing below belong to a normal boot; on resume, clearing
  // would wipe what that boot stored.
  if (IsS3Resume()) {
    return;
  }
  if (mS3Capable) {
    // What the resume path needs untouched.
#if QOR_RELEASE_OLDER
    AddMemoryAllocationHob(kOlderS3AreaBase, kOlderS3AreaSize, EfiACPIMemoryNVS);
#else
    AddMemoryAllocationHob(mS3AreaBase, mS3AreaSize, EfiACPIMemoryNVS);
#endif
    AddMemoryAllocationHob(kTemporaryRamBase, kTemporaryRamSize, EfiACPIMemoryNVS);
    AddMemoryAllocationHob(kGuidedSectionTableBase, kGuidedSectionTableSize, EfiACPIMemoryNVS);
    AddMemoryAllocationHob(kSecPageTablesBase, kSecPageTablesSize, EfiACPIMemoryNVS);
  }
  ZeroMem((VOID *) (UINTN) kLockBoxBase, kLockBoxSize);
  // With S3 the page must outlive the boot, so it is ACPI NVS, which the operating system
  // preserves; otherwise it is boot-services memory that can be reclaimed.
  AddMemoryAllocationHob(kLockBoxBase, kLockBoxSize, mS3Capable ? EfiACPIMemoryNVS : EfiBootServicesData);
}
