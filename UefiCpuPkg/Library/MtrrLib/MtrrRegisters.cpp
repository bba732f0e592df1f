// The processor side of the MTRRs: the fixed-range table, the address masks, the counts, the
// change bracket, get-all and set-all, and the public entry that sets a range's type.
#include "MtrrLibInternal.h"

// The rows ascend and adjoin: eight units of 64 KiB end at 0x80000, where the next row starts. A
// row's index is also its register's index in the settings' Fixed.Mtrr array, so reordering rows
// would change the meaning of saved settings.
CONST FIXED_MTRR mMtrrLibFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR] = {
    {0x250, 0x0, SIZE_64KB},     {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000},
    {0x268, 0xC0000, SIZE_4KB},  {0x269, 0xC8000, SIZE_4KB},  {0x26A, 0xD0000, SIZE_4KB},
    {0x26B, 0xD8000, SIZE_4KB},  {0x26C, 0xE0000, SIZE_4KB},  {0x26D, 0xE8000, SIZE_4KB},
    {0x26E, 0xF0000, SIZE_4KB},  {0x26F, 0xF8000, SIZE_4KB},
};

// Indexed by the type's encoding, with R* for the reserved values 2, 3 and 7; users mask the index
// with 7.
CONST CHAR8 *CONST mMtrrMemoryCacheTypeShortName[8] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};

VOID MtrrInitAddressMask(MTRR_ADDRESS_MASKS *Masks) {
  UINT32 Eax = 0;
  // 36 bits is assumed when the processor does not report its address width.
  UINT8 Width = 36;
  CpuidLeaf(0x80000000, &Eax, NULL, NULL, NULL);
  if (Eax >= 0x80000008) {
    CpuidLeaf(0x80000008, &Eax, NULL, NULL, NULL);
    Width = (UINT8)(Eax & 0xFF);
  }
  Masks->Width = Width;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. A width of 36 gives
  // 0xFFFFFFFFF here and 0xFFFFFF000 for the address mask.
  Masks->ValidBitsMask = Width >= 64 ? MAX_UINT64 : (1ULL << Width) - 1;
  Masks->ValidAddressMask = Masks->ValidBitsMask & ~0xFFFULL;
}

BOOLEAN EFIAPI MtrrIsSupported(VOID) {
  UINT32 Edx = 0;
  CpuidLeaf(1, NULL, NULL, NULL, &Edx);
  // Must come before the read below, since reading an MSR that the processor lacks raises a fault.
  if ((Edx & BIT12) == 0) {
    return FALSE;
  }
  UINT64 Cap = ReadMsr64(MSR_IA32_MTRRCAP);
  // Both kinds are required: at least one variable MTRR and the fixed ranges.
  return (Cap & 0xFF) != 0 && (Cap & BIT8) != 0;
}

UINT32 MtrrVariableCountWorker(VOID) {
  UINT32 Count = (UINT32)(ReadMsr64(MSR_IA32_MTRRCAP) & 0xFF);
  ASSERT (Count <= MTRR_NUMBER_OF_VARIABLE_MTRR);
  // A count beyond the records' room is used as the room: pairs above 32 stay untouched.
  return Count <= MTRR_NUMBER_OF_VARIABLE_MTRR ? Count : MTRR_NUMBER_OF_VARIABLE_MTRR;
}

UINT32 MtrrFirmwareVariableCountWorker(UINT32 VariableCount) {
  UINT32 Reserved = FixedPcdGet32(PcdCpuNumberOfReservedVariableMtrrs);
  // The counts are unsigned, so 2 present with 4 reserved must give 0 and not wrap.
  return VariableCount < Reserved ? 0 : VariableCount - Reserved;
}

UINT32 EFIAPI MtrrVariableCount(VOID) { return MtrrIsSupported() ? MtrrVariableCountWorker() : 0; }

UINT32 EFIAPI MtrrFirmwareVariableCount(VOID) {
  return MtrrIsSupported() ? MtrrFirmwareVariableCountWorker(MtrrVariableCountWorker()) : 0;
}

MTRR_MEMORY_CACHE_TYPE EFIAPI MtrrDefaultMemoryType(VOID) {
  return (MTRR_MEMORY_CACHE_TYPE)(ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) & 0x7);
}

// Opens the bracket: until MtrrEndChange runs with the same context, interrupts, caches and MTRRs
// are off, so the code in between should only write MTRRs.
VOID MtrrBeginChange(MTRR_CONTEXT *Context) {
  Context->InterruptState = SaveAndDisableInterrupts();
  DisableCache();  // CR0.CD, then the caches flushed
  Context->Cr4 = ReadCr4();
  // With global pages off, the flush that follows also drops global TLB entries.
  WriteCr4(Context->Cr4 & ~(UINTN)BIT7);
  FlushTlb();
  // MTRRs stay off while the registers change, so a half-written base and mask pair never takes
  // effect.
  WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) & ~(UINT64)MTRR_DEF_TYPE_E);
}

// Does not turn the MTRRs on; the caller has done so through the default-type register or uses
// MtrrEndChangeEnable.
VOID MtrrEndChange(MTRR_CONTEXT *Context) {
  // Drops translations cached with the old memory types before caching resumes.
  FlushTlb();
  // Clears CD and NW, which brings back normal caching.
  WriteCr0(ReadCr0() & ~(UINTN)(BIT30 | BIT29));
  WriteCr4(Context->Cr4);
  RestoreInterrupts(Context->InterruptState);
}

VOID MtrrEndChangeEnable(MTRR_CONTEXT *Context) {
  WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, ReadMsr64(MSR_IA32_MTRR_DEF_TYPE) | MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE);
  MtrrEndChange(Context);
}

VOID MtrrReadVariableMtrrs(UINT32 Count, MTRR_VARIABLE_SETTINGS *Settings) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Base and mask registers alternate, so pair 3 has its base 6 registers after the first base.
    Settings->Mtrr[Index].Base = ReadMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index);
    Settings->Mtrr[Index].Mask = ReadMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index);
  }
}

RETURN_STATUS MtrrCheckRange(UINT64 BaseAddress, UINT64 Length, CONST MTRR_ADDRESS_MASKS *Masks) {
  if (Length == 0) {
    return RETURN_INVALID_PARAMETER;
  }
  // The base is checked first, so the subtraction cannot go below zero. With 36 bits, base
  // 0xFFFFFF000 leaves room for 0x1000, and a length of 0x2000 is refused.
  if ((BaseAddress & ~Masks->ValidAddressMask) != 0 || (Length & ~Masks->ValidAddressMask) != 0 ||
      Length > Masks->ValidBitsMask + 1 - BaseAddress) {
    return RETURN_UNSUPPORTED;
  }
  return RETURN_SUCCESS;
}

// Without MTRR support the settings come back unchanged, and variable pairs beyond the processor's
// count are left as they were.
MTRR_SETTINGS *EFIAPI MtrrReadAll(MTRR_SETTINGS *Settings) {
  if (!MtrrIsSupported()) {
    return Settings;
  }
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Settings->Fixed.Mtrr[Index] = ReadMsr64(mMtrrLibFixedMtrrTable[Index].Msr);
  }
  MtrrReadVariableMtrrs(MtrrVariableCountWorker(), &Settings->Variables);
  Settings->MtrrDefType = ReadMsr64(MSR_IA32_MTRR_DEF_TYPE);
  return Settings;
}

MTRR_SETTINGS *EFIAPI MtrrWriteAll(MTRR_SETTINGS *Settings) {
  if (!MtrrIsSupported()) {
    return Settings;
  }
  MTRR_CONTEXT Context;
  MtrrBeginChange(&Context);
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    WriteMsr64(mMtrrLibFixedMtrrTable[Index].Msr, Settings->Fixed.Mtrr[Index]);
  }
  UINT32 Count = MtrrVariableCountWorker();
  for (UINT32 Index = 0; Index < Count; Index++) {
    WriteMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Settings->Variables.Mtrr[Index].Base);
    WriteMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Settings->Variables.Mtrr[Index].Mask);
  }
  // Written last, because its enable bit puts all the new ranges into effect at once. Settings
  // saved with MTRRs off stay off, since the plain MtrrEndChange follows.
  WriteMsr64(MSR_IA32_MTRR_DEF_TYPE, Settings->MtrrDefType);
  MtrrEndChange(&Context);
  return Settings;
}

UINT32 MtrrDecodeVariableMtrrs(CONST MTRR_VARIABLE_SETTINGS *Settings, UINT32 Count, CONST MTRR_ADDRESS_MASKS *Masks,
                               VARIABLE_MTRR *Mtrrs) {
  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    CONST MTRR_VARIABLE_SETTING *Pair = &Settings->Mtrr[Index];
    // Unused pairs are skipped, so a record's position can differ from its register's; Msr keeps
    // the pair number.
    if ((Pair->Mask & MTRR_MASK_VALID) == 0) {
      continue;
    }
    Mtrrs[Used].BaseAddress = Pair->Base & Masks->ValidAddressMask;
    // The mask's clear address bits give the size: with 36 bits, mask 0xF80000800 leaves
    // 0x7FFFFFFF, and adding 1 makes 2 GiB. This relies on the mask's set bits being contiguous.
    Mtrrs[Used].Length = ((~(Pair->Mask & Masks->ValidAddressMask)) & Masks->ValidBitsMask) + 1;
    Mtrrs[Used].Type = Pair->Base & 0xFF;
    Mtrrs[Used].Msr = Index;
    Mtrrs[Used].Valid = TRUE;
    Mtrrs[Used].Used = TRUE;
    Used++;
  }
  return Used;
}

BOOLEAN MtrrLibTypeLeftPrecedeRight(MTRR_MEMORY_CACHE_TYPE Left, MTRR_MEMORY_CACHE_TYPE Right) {
  // UC precedes every type, itself included. Apart from that only WT before WB is ordered, so for
  // WC with WB the answer is FALSE both ways.
  return Left == CacheUncacheable || (Left == CacheWriteThrough && Right == CacheWriteBack);
}

UINT64 MtrrBiggestAlignment(UINT64 Address, UINT64 Alignment0) {
  // A number ANDed with its two's complement keeps its lowest set bit: 0x6000 gives 0x2000. Zero
  // has no set bit, so the caller supplies the answer.
  return Address == 0 ? Alignment0 : Address & (~Address + 1);
}

RETURN_STATUS EFIAPI MtrrSetMemoryAttribute(PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                            MTRR_MEMORY_CACHE_TYPE Attribute) {
  RETURN_STATUS Status = MtrrIsSupported() ? MtrrSetMemoryAttributeWorker(BaseAddress, Length, Attribute)
                                           : RETURN_UNSUPPORTED;
  DEBUG ((DEBUG_CACHE, "MtrrSetMemoryAttribute() %a: [%016lx, %016lx) - %r\n",
          mMtrrMemoryCacheTypeShortName[Attribute & 7], BaseAddress, BaseAddress + Length, Status));
  if (!RETURN_ERROR (Status)) {
    // NULL makes the dump read the registers again, so it shows what the processor now holds.
    MtrrPrintAllSettings(NULL);
  }
  return Status;
}
