// The current release's MtrrSetMemoryAttribute: the effective map of the MTRRs as they are, the
// requested range inserted into it, and then the least set of variable MTRRs that gives the
// whole map, computed before anything is written and reconciled with the registers so that only
// changed registers are written.
#include "MtrrLibInternal.h"

#if !QOR_RELEASE_OLDER

namespace {

// The range list has room for 2 x (VCNT + 1) entries: every MTRR can split one range in three.
constexpr UINT32 kRangeCapacity = 2 * (MTRR_NUMBER_OF_VARIABLE_MTRR + 1);

struct Plan {
  CONST MTRR_MEMORY_RANGE *Ranges;  // the desired map
  UINT32 RangeCount;
  UINT64 Alignment0;                // the alignment of address 0
  VARIABLE_MTRR *Mtrrs;             // the working list
  UINT32 Count;
  UINT32 Capacity;
};

// Inserts [Base, Base + Length) with Type into the sorted, gap-free list, merging with
// neighbours of the same type.
RETURN_STATUS MtrrInsertRange(MTRR_MEMORY_RANGE *Ranges, UINT32 Capacity, UINT32 *Count, UINT64 Base, UINT64 Length,
                              MTRR_MEMORY_CACHE_TYPE Type) {
  UINT32 StartIndex = *Count, EndIndex = *Count;
  UINT64 LengthLeft = 0, LengthRight = 0;
  CONST UINT64 Last = Base + Length - 1;
  for (UINT32 Index = 0; Index < *Count; Index++) {
    CONST UINT64 RangeStart = Ranges[Index].BaseAddress, RangeLast = RangeStart + Ranges[Index].Length - 1;
    if (StartIndex == *Count && Base >= RangeStart && Base <= RangeLast) {
      StartIndex = Index;
      LengthLeft = Base - RangeStart;
    }
    if (EndIndex == *Count && Last >= RangeStart && Last <= RangeLast) {
      EndIndex = Index;
      LengthRight = RangeLast - Last;
      break;
    }
  }
  ASSERT (StartIndex != *Count && EndIndex != *Count);
  if (StartIndex == *Count || EndIndex == *Count) {
    return RETURN_UNSUPPORTED;
  }
  if (StartIndex == EndIndex && Ranges[StartIndex].Type == Type) {
    return RETURN_SUCCESS;
  }
  if (LengthLeft == 0 && StartIndex > 0 && Ranges[StartIndex - 1].Type == Type) {
    StartIndex--;
    Base = Ranges[StartIndex].BaseAddress;
    Length += Ranges[StartIndex].Length;
  }
  if (LengthRight == 0 && EndIndex + 1 < *Count && Ranges[EndIndex + 1].Type == Type) {
    EndIndex++;
    Length += Ranges[EndIndex].Length;
  }
  // Ranges StartIndex..EndIndex become the left remainder, the new range and the right remainder.
  CONST INT32 Delta = (INT32)(EndIndex - StartIndex) - (LengthLeft != 0 ? 1 : 0) - (LengthRight != 0 ? 1 : 0);
  if ((INT64)*Count - Delta > (INT64)Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  CONST MTRR_MEMORY_CACHE_TYPE RightType = Ranges[EndIndex].Type;
  CopyMem(&Ranges[(INT32)EndIndex + 1 - Delta], &Ranges[EndIndex + 1],
          (*Count - EndIndex - 1) * sizeof(MTRR_MEMORY_RANGE));
  UINT32 At = StartIndex;
  if (LengthLeft != 0) {
    Ranges[At++].Length = LengthLeft;
  }
  Ranges[At].BaseAddress = Base;
  Ranges[At].Length = Length;
  Ranges[At].Type = Type;
  if (LengthRight != 0) {
    Ranges[At + 1].BaseAddress = Base + Length;
    Ranges[At + 1].Length = LengthRight;
    Ranges[At + 1].Type = RightType;
  }
  *Count = (UINT32)((INT32)*Count - Delta);
  return RETURN_SUCCESS;
}

// The map the valid MTRRs give: the default type everywhere, then the WB MTRRs, the others, and
// the UC ones last, so that each type wins where it must.
RETURN_STATUS MtrrApplyVariableRanges(CONST VARIABLE_MTRR *Mtrrs, UINT32 MtrrCount, MTRR_MEMORY_RANGE *Ranges,
                                      UINT32 Capacity, UINT32 *Count) {
  for (UINT32 Pass = 0; Pass < 3; Pass++) {
    for (UINT32 Index = 0; Index < MtrrCount; Index++) {
      CONST UINT64 Type = Mtrrs[Index].Type;
      CONST BOOLEAN InPass = Pass == 0   ? Type == CacheWriteBack
                             : Pass == 1 ? Type != CacheWriteBack && Type != CacheUncacheable
                                         : Type == CacheUncacheable;
      if (!Mtrrs[Index].Valid || !InPass) {
        continue;
      }
      RETURN_STATUS Status = MtrrInsertRange(Ranges, Capacity, Count, Mtrrs[Index].BaseAddress, Mtrrs[Index].Length,
                                             (MTRR_MEMORY_CACHE_TYPE)Type);
      if (RETURN_ERROR (Status)) {
        return Status;
      }
    }
  }
  return RETURN_SUCCESS;
}

// The number of MTRRs that cover [Base, Base + Length) positively: aligned blocks while the
// start's alignment fits, then ever smaller powers of two.
UINT32 MtrrCountRangeMtrrs(UINT64 Base, UINT64 Length, UINT64 Alignment0) {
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
  while (Length != 0) {
    Length -= GetPowerOfTwo64(Length);
    Count++;
  }
  return Count;
}

// Whether [SubBase, SubBase + SubLength) may be covered by an MTRR of Type and still show its
// own types: each desired range there must take precedence over Type.
BOOLEAN MtrrRangeTypePrecedes(CONST Plan *P, MTRR_MEMORY_CACHE_TYPE Type, UINT64 SubBase, UINT64 SubLength) {
  for (UINT32 Index = 0; Index < P->RangeCount && SubLength != 0; Index++) {
    CONST MTRR_MEMORY_RANGE *Range = &P->Ranges[Index];
    CONST UINT64 End = Range->BaseAddress + Range->Length;
    if (SubBase < Range->BaseAddress || SubBase >= End) {
      continue;
    }
    if (!MtrrLibTypeLeftPrecedeRight(Range->Type, Type)) {
      return FALSE;
    }
    if (End - SubBase >= SubLength) {
      return TRUE;
    }
    SubLength -= End - SubBase;
    SubBase = End;
  }
  ASSERT (FALSE);  // the list covers the whole address space
  return FALSE;
}

BOOLEAN MtrrWorkingHas(CONST Plan *P, UINT64 Base, UINT64 Length) {
  for (UINT32 Index = 0; Index < P->Count; Index++) {
    if (P->Mtrrs[Index].BaseAddress == Base && P->Mtrrs[Index].Length == Length) {
      return TRUE;
    }
  }
  return FALSE;
}

// The least number of MTRRs for [Base, Base + Length) of Type, with the best number of blocks to
// subtract below the start (SubLeft) and past the end (SubRight).
UINT32 MtrrCalculateLeastMtrrs(CONST Plan *P, UINT64 Base, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type,
                               UINT32 *SubLeft, UINT32 *SubRight) {
  const UINT64 Top = P->Alignment0 * 2;  // the end of the address space
  UINT32 LeftNew = 0;
  *SubLeft = 0;
  *SubRight = 0;
  if (Base != 0) {
    UINT32 Best = MtrrCountRangeMtrrs(Base, Length, P->Alignment0);
    UINT64 Start = Base, Widened = Length;
    UINT32 Blocks = 0, NewBlocks = 0;
    while (Start != 0) {
      UINT64 Alignment = MtrrBiggestAlignment(Start, P->Alignment0);
      if (!MtrrRangeTypePrecedes(P, Type, Start - Alignment, Alignment)) {
        break;
      }
      if (!MtrrWorkingHas(P, Start - Alignment, Alignment)) {
        NewBlocks++;
      }
      Blocks++;
      Start -= Alignment;
      Widened += Alignment;
      UINT32 Cost = MtrrCountRangeMtrrs(Start, Widened, P->Alignment0) + NewBlocks;
      if (Cost <= Best) {
        Best = Cost;
        *SubLeft = Blocks;
        LeftNew = NewBlocks;
      }
    }
    for (UINT32 Index = 0; Index < *SubLeft; Index++) {
      UINT64 Alignment = MtrrBiggestAlignment(Base, P->Alignment0);
      Base -= Alignment;
      Length += Alignment;
    }
  }
  UINT32 Middle = 0;
  UINT64 Alignment = MtrrBiggestAlignment(Base, P->Alignment0);
  while (Length != 0 && Alignment <= Length) {
    Base += Alignment;
    Length -= Alignment;
    Middle++;
    Alignment = MtrrBiggestAlignment(Base, P->Alignment0);
  }
  UINT32 BestRight = MtrrCountRangeMtrrs(Base, Length, P->Alignment0);
  if (Length != 0) {
    UINT64 Rest = Length;
    UINT32 Blocks = 0;
    while (Rest < Alignment) {
      UINT64 End = Base + Rest;
      UINT64 Block = MtrrBiggestAlignment(End, P->Alignment0);
      if (End >= Top || Block > Top - End || !MtrrRangeTypePrecedes(P, Type, End, Block)) {
        break;
      }
      Blocks++;
      Rest += Block;
      UINT32 Cost = MtrrCountRangeMtrrs(Base, Rest, P->Alignment0) + Blocks;
      if (Cost <= BestRight) {
        BestRight = Cost;
        *SubRight = Blocks;
      }
    }
  }
  return LeftNew + Middle + BestRight;
}

RETURN_STATUS MtrrComputeVariableMtrrs(Plan *P, UINT64 Base, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);

// Adds one aligned block. CacheInvalid stands for a subtracted block: it gets, for each desired
// range it overlaps, the MTRRs of that range's own type.
RETURN_STATUS MtrrAppendVariableMtrr(Plan *P, UINT64 Base, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  ASSERT ((Base & ~(Length - 1)) == Base);
  if (Type == CacheInvalid) {
    for (UINT32 Index = 0; Index < P->RangeCount; Index++) {
      CONST MTRR_MEMORY_RANGE *Range = &P->Ranges[Index];
      CONST UINT64 Start = MAX(Base, Range->BaseAddress);
      CONST UINT64 End = MIN(Base + Length, Range->BaseAddress + Range->Length);
      if (Start >= End) {
        continue;
      }
      RETURN_STATUS Status = MtrrComputeVariableMtrrs(P, Start, End - Start, Range->Type);
      if (RETURN_ERROR (Status)) {
        return Status;
      }
    }
    return RETURN_SUCCESS;
  }
  for (UINT32 Index = 0; Index < P->Count; Index++) {
    if (P->Mtrrs[Index].BaseAddress == Base && P->Mtrrs[Index].Length == Length) {
      ASSERT (P->Mtrrs[Index].Type == Type);
      return RETURN_SUCCESS;
    }
  }
  if (P->Count == P->Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  VARIABLE_MTRR *Mtrr = &P->Mtrrs[P->Count++];
  Mtrr->BaseAddress = Base;
  Mtrr->Length = Length;
  Mtrr->Type = Type;
  Mtrr->Msr = 0;
  Mtrr->Valid = TRUE;
  Mtrr->Used = TRUE;
  return RETURN_SUCCESS;
}

RETURN_STATUS MtrrComputeVariableMtrrs(Plan *P, UINT64 Base, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  UINT32 SubLeft, SubRight;
  UINT32 Least = MtrrCalculateLeastMtrrs(P, Base, Length, Type, &SubLeft, &SubRight);
  if (P->Count + Least > P->Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  RETURN_STATUS Status = RETURN_SUCCESS;
  for (UINT32 Index = 0; Index < SubLeft && !RETURN_ERROR (Status); Index++) {
    UINT64 Alignment = MtrrBiggestAlignment(Base, P->Alignment0);
    Base -= Alignment;
    Length += Alignment;
    ASSERT (Alignment <= Length);
    Status = MtrrAppendVariableMtrr(P, Base, Alignment, CacheInvalid);
  }
  while (Length != 0 && !RETURN_ERROR (Status)) {
    UINT64 Alignment = MtrrBiggestAlignment(Base, P->Alignment0);
    if (Alignment > Length) {
      break;
    }
    Status = MtrrAppendVariableMtrr(P, Base, Alignment, Type);
    Base += Alignment;
    Length -= Alignment;
  }
  for (UINT32 Index = 0; Index < SubRight && !RETURN_ERROR (Status); Index++) {
    UINT64 End = Base + Length;
    UINT64 Alignment = MtrrBiggestAlignment(End, P->Alignment0);
    Status = MtrrAppendVariableMtrr(P, End, Alignment, CacheInvalid);
    Length += Alignment;
  }
  while (Length != 0 && !RETURN_ERROR (Status)) {
    UINT64 Block = MtrrBiggestAlignment(Base, P->Alignment0);
    if (Block > Length) {
      Block = GetPowerOfTwo64(Length);
    }
    Status = MtrrAppendVariableMtrr(P, Base, Block, Type);
    Base += Block;
    Length -= Block;
  }
  return Status;
}

}  // namespace

RETURN_STATUS MtrrSetMemoryAttributeWorker(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  MTRR_ADDRESS_MASKS Masks;
  MtrrInitAddressMask(&Masks);
  RETURN_STATUS Checked = MtrrCheckRange(BaseAddress, Length, &Masks);
  if (RETURN_ERROR (Checked)) {
    return Checked;
  }

  // Below 1 MiB: a working copy of the fixed registers, each read when first touched.
  UINT64 Fixed[MTRR_NUMBER_OF_FIXED_MTRR];
  BOOLEAN FixedRead[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  BOOLEAN FixedModified[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  INT32 LastIndex = -1;
  while (Length != 0 && BaseAddress < MTRR_FIXED_RANGE_END) {
    UINT64 ClearMask, OrMask;
    RETURN_STATUS Status = MtrrProgramFixedRange(Type, &BaseAddress, &Length, &LastIndex, &ClearMask, &OrMask);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
    if (!FixedRead[LastIndex]) {
      Fixed[LastIndex] = ReadMsr64(mMtrrLibFixedMtrrTable[LastIndex].Msr);
      FixedRead[LastIndex] = TRUE;
    }
    UINT64 Value = (Fixed[LastIndex] & ~ClearMask) | OrMask;
    if (Value != Fixed[LastIndex]) {
      Fixed[LastIndex] = Value;
      FixedModified[LastIndex] = TRUE;
    }
  }

  CONST UINT32 VariableCount = MtrrVariableCountWorker();
  CONST UINT32 FirmwareCount = MtrrFirmwareVariableCountWorker(VariableCount);
  MTRR_VARIABLE_SETTINGS Original;
  BOOLEAN VariableModified[MTRR_NUMBER_OF_VARIABLE_MTRR] = {};
  MTRR_VARIABLE_SETTINGS Target;
  if (Length != 0) {
    CONST MTRR_MEMORY_CACHE_TYPE DefaultType = MtrrDefaultMemoryType();
    MtrrReadVariableMtrrs(VariableCount, &Original);
    for (UINT32 Index = 0; Index < VariableCount; Index++) {
      Target.Mtrr[Index] = Original.Mtrr[Index];
    }
    VARIABLE_MTRR Existing[MTRR_NUMBER_OF_VARIABLE_MTRR];
    CONST UINT32 ExistingCount = MtrrDecodeVariableMtrrs(&Original, VariableCount, &Masks, Existing);

    MTRR_MEMORY_RANGE Ranges[kRangeCapacity];
    UINT32 RangeCount = 1;
    Ranges[0].BaseAddress = 0;
    Ranges[0].Length = Masks.ValidBitsMask + 1;
    Ranges[0].Type = DefaultType;
    RETURN_STATUS Status = MtrrApplyVariableRanges(Existing, ExistingCount, Ranges, 2 * VariableCount + 1, &RangeCount);
    ASSERT (Status == 0);
    ASSERT (RangeCount <= 2 * FirmwareCount + 1);
    Status = MtrrInsertRange(Ranges, 2 * (FirmwareCount + 1), &RangeCount, 0, MTRR_FIXED_RANGE_END, CacheUncacheable);
    ASSERT_RETURN_ERROR (Status);
    Status = MtrrInsertRange(Ranges, 2 * (FirmwareCount + 1), &RangeCount, BaseAddress, Length, Type);
    if (RETURN_ERROR (Status)) {
      return Status;
    }

    VARIABLE_MTRR Working[MTRR_NUMBER_OF_VARIABLE_MTRR + 1];
    Plan P = {Ranges, RangeCount, 1ULL << (Masks.Width - 1), Working, 0, FirmwareCount + 1};
    for (UINT32 Index = 0; Index < RangeCount; Index++) {
      if (Ranges[Index].Type == DefaultType) {
        continue;
      }
      Status = MtrrComputeVariableMtrrs(&P, Ranges[Index].BaseAddress, Ranges[Index].Length, Ranges[Index].Type);
      if (RETURN_ERROR (Status)) {
        return Status;
      }
    }
    // Below 1 MiB the fixed ranges decide: an MTRR of exactly that range is not needed.
    if (P.Count > 0 && Working[0].BaseAddress == 0 && Working[0].Length == MTRR_FIXED_RANGE_END) {
      ASSERT (Working[0].Type == CacheUncacheable);
      CopyMem(&Working[0], &Working[1], (P.Count - 1) * sizeof(VARIABLE_MTRR));
      P.Count--;
    }
    if (P.Count > FirmwareCount) {
      return RETURN_OUT_OF_RESOURCES;
    }

    // An MTRR already in a firmware register stays there; every other valid register is
    // cleared, and the MTRRs still without a register fill the free ones from the bottom.
    for (UINT32 Index = 0; Index < ExistingCount; Index++) {
      BOOLEAN Kept = FALSE;
      for (UINT32 W = 0; W < P.Count && !Kept; W++) {
        if (Working[W].Used && Existing[Index].Msr < FirmwareCount &&
            Working[W].BaseAddress == Existing[Index].BaseAddress && Working[W].Length == Existing[Index].Length &&
            Working[W].Type == Existing[Index].Type) {
          Working[W].Used = FALSE;  // needs no register
          Kept = TRUE;
        }
      }
      if (!Kept) {
        Target.Mtrr[Existing[Index].Msr].Base = 0;
        Target.Mtrr[Existing[Index].Msr].Mask = 0;
      }
    }
    UINT32 Free = 0;
    for (UINT32 W = 0; W < P.Count; W++) {
      if (!Working[W].Used) {
        continue;
      }
      while (Free < FirmwareCount && (Target.Mtrr[Free].Mask & MTRR_MASK_VALID) != 0) {
        Free++;
      }
      ASSERT (Free < FirmwareCount);
      if (Free >= FirmwareCount) {
        return RETURN_OUT_OF_RESOURCES;
      }
      Target.Mtrr[Free].Base = (Working[W].BaseAddress & Masks.ValidAddressMask) | Working[W].Type;
      Target.Mtrr[Free].Mask = (~(Working[W].Length - 1) & Masks.ValidAddressMask) | MTRR_MASK_VALID;
    }
    for (UINT32 Index = 0; Index < VariableCount; Index++) {
      VariableModified[Index] = Target.Mtrr[Index].Base != Original.Mtrr[Index].Base ||
                                Target.Mtrr[Index].Mask != Original.Mtrr[Index].Mask;
    }
  }

  BOOLEAN Changed = FALSE;
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Changed = Changed || FixedModified[Index];
  }
  for (UINT32 Index = 0; Index < VariableCount; Index++) {
    Changed = Changed || VariableModified[Index];
  }
  if (!Changed) {
    return RETURN_SUCCESS;
  }
  MTRR_CONTEXT Context;
  MtrrBeginChange(&Context);
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    if (FixedModified[Index]) {
      WriteMsr64(mMtrrLibFixedMtrrTable[Index].Msr, Fixed[Index]);
    }
  }
  for (UINT32 Index = 0; Index < VariableCount; Index++) {
    if (VariableModified[Index]) {
      WriteMsr64(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Target.Mtrr[Index].Base);
      WriteMsr64(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Target.Mtrr[Index].Mask);
    }
  }
  MtrrEndChangeEnable(&Context);
  return RETURN_SUCCESS;
}

#endif
