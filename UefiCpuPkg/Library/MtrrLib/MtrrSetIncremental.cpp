// The older release's MtrrSetMemoryAttribute: it works on the registers as they are, merging
// with or overwriting the MTRRs the range overlaps and adding the new ones in free registers,
// each register write inside its own change bracket.
#include "MtrrLibInternal.h"

#if QOR_RELEASE_OLDER

namespace {

VOID WriteFixedInBracket(UINT32 Index, UINT64 Value) {
  MTRR_CONTEXT Context;
  MtrrBeginChange(&Context);
  WriteMsr64(mMtrrLibFixedMtrrTable[Index].Msr, Value);
  MtrrEndChangeEnable(&Context);
}

VOID WritePairInBracket(UINT32 Index, UINT64 Base, UINT64 Mask) {
  MTRR_CONTEXT Context;
  MtrrBeginChange(&Context);
  WriteMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Base);
  WriteMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Mask);
  MtrrEndChangeEnable(&Context);
}

BOOLEAN MtrrOldRangeOverlaps(CONST VARIABLE_MTRR *Mtrrs, UINT32 Count, UINT32 FirmwareCount, UINT64 Base, UINT64 End) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Mtrrs[Index].Msr < FirmwareCount && Mtrrs[Index].BaseAddress < End &&
        Base < Mtrrs[Index].BaseAddress + Mtrrs[Index].Length) {
      return TRUE;
    }
  }
  return FALSE;
}

// Goes over the firmware's MTRRs that overlap [*Base, *End): drops an MTRR of another type with
// exactly this range, tolerates one where either type is UC or the pair is WT and WB (the new
// MTRR overlaps it and wins), and refuses any other; merges one of the same type into the range,
// unless it already holds the range. *Overwritten: an MTRR was dropped, merged or overlapped.
RETURN_STATUS MtrrOldCombineRanges(VARIABLE_MTRR *Mtrrs, UINT32 Count, UINT32 FirmwareCount, UINT64 *Base, UINT64 *End,
                                   MTRR_MEMORY_CACHE_TYPE Type, BOOLEAN *Overwritten, BOOLEAN *Met) {
  *Overwritten = FALSE;
  *Met = FALSE;
  for (UINT32 Index = 0; Index < Count; Index++) {
    VARIABLE_MTRR *Mtrr = &Mtrrs[Index];
    CONST UINT64 MtrrEnd = Mtrr->BaseAddress + Mtrr->Length;
    if (Mtrr->Msr >= FirmwareCount || !Mtrr->Valid || Mtrr->BaseAddress >= *End || *Base >= MtrrEnd) {
      continue;
    }
    if (Mtrr->Type != (UINT64)Type) {
      if (Mtrr->BaseAddress == *Base && MtrrEnd == *End) {
        Mtrr->Valid = FALSE;
        *Overwritten = TRUE;
        continue;
      }
      CONST MTRR_MEMORY_CACHE_TYPE Other = (MTRR_MEMORY_CACHE_TYPE)Mtrr->Type;
      if (Type == CacheUncacheable || Other == CacheUncacheable ||
          (Type == CacheWriteThrough && Other == CacheWriteBack) ||
          (Type == CacheWriteBack && Other == CacheWriteThrough)) {
        *Overwritten = TRUE;
        continue;
      }
      return RETURN_ACCESS_DENIED;
    }
    if (Mtrr->BaseAddress <= *Base && MtrrEnd >= *End) {
      *Met = TRUE;
      return RETURN_SUCCESS;
    }
    *Base = MIN(*Base, Mtrr->BaseAddress);
    *End = MAX(*End, MtrrEnd);
    Mtrr->Valid = FALSE;
    *Overwritten = TRUE;
  }
  return RETURN_SUCCESS;
}

UINT32 BitCount(UINT64 Value) {
  UINT32 Count = 0;
  for (; Value != 0; Value &= Value - 1) {
    Count++;
  }
  return Count;
}

// The MTRRs [Base, Base + Length) needs: aligned blocks while the base's alignment fits, then the
// rest either positively (powers of two) or subtractively (one block rounded up, and UC blocks
// for the excess). The positive way wins ties, and is the only way for UC: UC excess blocks would
// leave the excess uncacheable too.
UINT32 MtrrOldMtrrCountAndDirection(UINT64 Base, UINT64 Length, UINT64 Alignment0, MTRR_MEMORY_CACHE_TYPE Type,
                                    BOOLEAN *Positive) {
  UINT32 Count = 0;
  while (Length != 0) {
    UINT64 Alignment = MtrrBiggestAlignment(Base, Alignment0);
    if (Alignment > Length) {
      break;
    }
    Base += Alignment;
    Length -= Alignment;
    Count++;
  }
  *Positive = TRUE;
  if (Length == 0) {
    return Count;
  }
  CONST UINT32 PositiveCount = BitCount(Length);
  CONST UINT64 RoundedUp = GetPowerOfTwo64(Length) == Length ? Length : GetPowerOfTwo64(Length) << 1;
  CONST UINT32 SubtractiveCount = 1 + BitCount(RoundedUp - Length);
  if (SubtractiveCount < PositiveCount && Type != CacheUncacheable) {
    *Positive = FALSE;
    return Count + SubtractiveCount;
  }
  return Count + PositiveCount;
}

// Puts one MTRR into the first firmware register whose valid bit is clear.
VOID MtrrOldProgram(UINT32 FirmwareCount, CONST MTRR_ADDRESS_MASKS *Masks, UINT64 Base, UINT64 Length, UINT64 Type) {
  for (UINT32 Index = 0; Index < FirmwareCount; Index++) {
    if ((ReadMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index) & MTRR_MASK_VALID) == 0) {
      WritePairInBracket(Index, (Base & Masks->ValidAddressMask) | Type,
                         (~(Length - 1) & Masks->ValidAddressMask) | MTRR_MASK_VALID);
      return;
    }
  }
  ASSERT (FALSE);  // counted before
}

}  // namespace

RETURN_STATUS MtrrSetMemoryAttributeWorker(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  MTRR_ADDRESS_MASKS Masks;
  MtrrInitAddressMask(&Masks);
  RETURN_STATUS Checked = MtrrCheckRange(BaseAddress, Length, &Masks);
  if (RETURN_ERROR (Checked)) {
    return Checked;
  }
  INT32 LastIndex = -1;
  while (Length != 0 && BaseAddress < MTRR_FIXED_RANGE_END) {
    UINT64 ClearMask, OrMask;
    RETURN_STATUS Status = MtrrProgramFixedRange(Type, &BaseAddress, &Length, &LastIndex, &ClearMask, &OrMask);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
    WriteFixedInBracket((UINT32)LastIndex,
                        (ReadMsr64(mMtrrLibFixedMtrrTable[LastIndex].Msr) & ~ClearMask) | OrMask);
  }
  if (Length == 0) {
    return RETURN_SUCCESS;
  }
  if (BaseAddress == MTRR_FIXED_RANGE_END) {
    BaseAddress = 0;  // the fixed ranges decide below 1 MiB, so one MTRR can start at 0
    Length += MTRR_FIXED_RANGE_END;
  }

  CONST UINT32 VariableCount = MtrrVariableCountWorker();
  CONST UINT32 FirmwareCount = MtrrFirmwareVariableCountWorker(VariableCount);
  MTRR_VARIABLE_SETTINGS Settings;
  MtrrReadVariableMtrrs(VariableCount, &Settings);
  VARIABLE_MTRR Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR];
  CONST UINT32 Count = MtrrDecodeVariableMtrrs(&Settings, VariableCount, &Masks, Mtrrs);
  UINT64 End = BaseAddress + Length;
  BOOLEAN Overwritten = FALSE, Met = FALSE;
  if (MtrrOldRangeOverlaps(Mtrrs, Count, FirmwareCount, BaseAddress, End)) {
    RETURN_STATUS Status = MtrrOldCombineRanges(Mtrrs, Count, FirmwareCount, &BaseAddress, &End, Type, &Overwritten, &Met);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }
  Length = End - BaseAddress;
  UINT32 InUse = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    InUse += Mtrrs[Index].Valid && Mtrrs[Index].Msr < FirmwareCount ? 1 : 0;
  }
  BOOLEAN Positive = TRUE;
  CONST UINT64 Alignment0 = 1ULL << (Masks.Width - 1);
  CONST UINT32 Needed =
      (Met || (!Overwritten && Type == MtrrDefaultMemoryType()))
          ? 0
          : MtrrOldMtrrCountAndDirection(BaseAddress, Length, Alignment0, Type, &Positive);
  if (InUse + Needed > FirmwareCount) {
    return RETURN_OUT_OF_RESOURCES;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (!Mtrrs[Index].Valid) {
      WritePairInBracket(Mtrrs[Index].Msr, 0, 0);
    }
  }
  if (Needed == 0) {
    return RETURN_SUCCESS;
  }
  while (Length != 0) {
    UINT64 Alignment = MtrrBiggestAlignment(BaseAddress, Alignment0);
    if (Alignment > Length) {
      break;
    }
    MtrrOldProgram(FirmwareCount, &Masks, BaseAddress, Alignment, Type);
    BaseAddress += Alignment;
    Length -= Alignment;
  }
  if (Length == 0) {
    return RETURN_SUCCESS;
  }
  if (!Positive) {
    CONST UINT64 RoundedUp = GetPowerOfTwo64(Length) << 1;
    MtrrOldProgram(FirmwareCount, &Masks, BaseAddress, RoundedUp, Type);
    UINT64 Excess = RoundedUp - Length, Top = BaseAddress + RoundedUp;
    while (Excess != 0) {
      UINT64 Block = GetPowerOfTwo64(Excess);
      Top -= Block;
      MtrrOldProgram(FirmwareCount, &Masks, Top, Block, CacheUncacheable);
      Excess -= Block;
    }
    return RETURN_SUCCESS;
  }
  while (Length != 0) {
    UINT64 Block = GetPowerOfTwo64(Length);
    MtrrOldProgram(FirmwareCount, &Masks, BaseAddress, Block, Type);
    BaseAddress += Block;
    Length -= Block;
  }
  return RETURN_SUCCESS;
}

#endif
