// The type of an address under a set of MTRRs, and the debug dump of the settings with the
// effective ranges they give.
#include "MtrrLibInternal.h"

namespace {

#if QOR_RELEASE_OLDER
// The older release's combination of two overlapping variable MTRRs: UC wins; WT with WT or WB
// gives WT; equal types stay; CacheInvalid yields the other; any other pair is undecided.
MTRR_MEMORY_CACHE_TYPE MtrrOldPrecedence(MTRR_MEMORY_CACHE_TYPE Type1, MTRR_MEMORY_CACHE_TYPE Type2) {
  // CacheInvalid is the start value in MtrrTypeOfAddressWorker, so the first matching MTRR must
  // pass through unchanged.
  if (Type1 == CacheInvalid) {
    return Type2;
  }
  if (Type2 == CacheInvalid) {
    return Type1;
  }
  if (Type1 == CacheUncacheable || Type2 == CacheUncacheable) {
    return CacheUncacheable;
  }
  // Both operand orders are tested, so the result does not depend on which register comes first.
  if ((Type1 == CacheWriteThrough && (Type2 == CacheWriteThrough || Type2 == CacheWriteBack)) ||
      (Type2 == CacheWriteThrough && Type1 == CacheWriteBack)) {
    return CacheWriteThrough;
  }
  // The next overlap takes an undecided result as no type yet: WC with WB gives CacheInvalid, and
  // a third match of WP then gives WP. With no further match the caller falls back to the default
  // type.
  return Type1 == Type2 ? Type1 : CacheInvalid;
}

// Reserved types (2, 3) and an undecided combination read as the default type.
MTRR_MEMORY_CACHE_TYPE MtrrOldCacheTypeFromMtrrType(UINT64 Type, MTRR_MEMORY_CACHE_TYPE Default) {
  // Type is the low byte of a base register and can hold any value from 0 to 255, so it is checked
  // before the cast.
  switch (Type) {
    case CacheUncacheable:
    case CacheWriteCombining:
    case CacheWriteThrough:
    case CacheWriteProtected:
    case CacheWriteBack:
      return (MTRR_MEMORY_CACHE_TYPE)Type;
    default:
      return Default;
  }
}
#else
MTRR_MEMORY_CACHE_TYPE MtrrResolveOverlapType(MTRR_MEMORY_CACHE_TYPE Type1, MTRR_MEMORY_CACHE_TYPE Type2) {
  // Two equal types other than UC do not precede each other, so without this return the assertion
  // below would fail for WB with WB.
  if (Type1 == Type2) {
    return Type1;
  }
  ASSERT (MtrrLibTypeLeftPrecedeRight (Type1, Type2) || MtrrLibTypeLeftPrecedeRight (Type2, Type1));
  // WT and WB give WT in either order. With assertions off, a pair without a rule, such as WC and
  // WB, yields Type2.
  return MtrrLibTypeLeftPrecedeRight(Type1, Type2) ? Type1 : Type2;
}
#endif

}  // namespace

// The checks go from strongest to weakest: MTRRs off means UC, then a fixed range decides alone,
// then the matching variable MTRRs are combined, and the default type fills the gaps.
MTRR_MEMORY_CACHE_TYPE MtrrTypeOfAddressWorker(CONST MTRR_SETTINGS *Settings, UINT32 VariableCount,
                                               CONST MTRR_ADDRESS_MASKS *Masks, UINT64 Address) {
  if ((Settings->MtrrDefType & MTRR_DEF_TYPE_E) == 0) {
    return CacheUncacheable;
  }
  // With the fixed ranges switched off, an address below 1 MiB falls through to the variable
  // MTRRs.
  if (Address < MTRR_FIXED_RANGE_END && (Settings->MtrrDefType & MTRR_DEF_TYPE_FE) != 0) {
    for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
      CONST FIXED_MTRR *Fixed = &mMtrrLibFixedMtrrTable[Index];
      if (Address >= Fixed->BaseAddress && Address < Fixed->BaseAddress + 8ULL * Fixed->UnitLength) {
        // Each unit has one byte in the register. Address 0x85000 lies 0x5000 into the register at
        // 0x80000 with 0x4000 units, so it is unit 1 and its type is in bits 8 to 15.
        UINT32 Unit = (UINT32)((Address - Fixed->BaseAddress) / Fixed->UnitLength);
        return (MTRR_MEMORY_CACHE_TYPE)((Settings->Fixed.Mtrr[Index] >> (8 * Unit)) & 0xFF);
      }
    }
  }
  CONST MTRR_MEMORY_CACHE_TYPE Default = (MTRR_MEMORY_CACHE_TYPE)(Settings->MtrrDefType & 0x7);
  // VariableCount must not exceed this room; MtrrVariableCountWorker caps its result for that
  // reason.
  VARIABLE_MTRR Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR];
  UINT32 Count = MtrrDecodeVariableMtrrs(&Settings->Variables, VariableCount, Masks, Mtrrs);
  MTRR_MEMORY_CACHE_TYPE Type = CacheInvalid;
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Comparing the offset with the length avoids forming base plus length, which could wrap.
    if (Address < Mtrrs[Index].BaseAddress || Address - Mtrrs[Index].BaseAddress >= Mtrrs[Index].Length) {
      continue;
    }
#if QOR_RELEASE_OLDER
    Type = MtrrOldPrecedence(Type, MtrrOldCacheTypeFromMtrrType(Mtrrs[Index].Type, Default));
#else
    CONST MTRR_MEMORY_CACHE_TYPE This = (MTRR_MEMORY_CACHE_TYPE)Mtrrs[Index].Type;
    Type = Type == CacheInvalid ? This : MtrrResolveOverlapType(Type, This);
#endif
  }
  return Type == CacheInvalid ? Default : Type;
}

namespace {

// The next address above Address where a variable MTRR starts or ends (Limit when none).
UINT64 NextBoundary(CONST VARIABLE_MTRR *Mtrrs, UINT32 Count, UINT64 Address, UINT64 Limit) {
  // Between two neighbouring boundaries the set of matching MTRRs does not change, so one type
  // lookup holds for the whole stretch. The strict comparisons with Address make the caller's loop
  // move forward.
  UINT64 Next = Limit;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT64 Start = Mtrrs[Index].BaseAddress, End = Start + Mtrrs[Index].Length;
    if (Start > Address && Start < Next) {
      Next = Start;
    }
    if (End > Address && End < Next) {
      Next = End;
    }
  }
  return Next;
}

// Joins neighbouring stretches of one type into one line. A range's end is printed only when the
// next type begins, so the last range stays open and the user of the printer has to close it.
struct RangePrinter {
  MTRR_MEMORY_CACHE_TYPE Current = CacheInvalid;
  VOID Type(UINT64 Address, MTRR_MEMORY_CACHE_TYPE Type) {
    if (Type == Current) {
      return;
    }
    if (Current != CacheInvalid) {
      DEBUG ((DEBUG_CACHE, "%016lx\n", Address - 1));
    }
    // A fixed-range byte can be larger than 7; the mask keeps the index inside the table of eight
    // names.
    DEBUG ((DEBUG_CACHE, "%a:%016lx-", mMtrrMemoryCacheTypeShortName[Type & 7], Address));
    Current = Type;
  }
};

}  // namespace

VOID MtrrPrintAllSettingsWorker(CONST MTRR_SETTINGS *Settings) {
  MTRR_ADDRESS_MASKS Masks;
  MtrrInitAddressMask(&Masks);
  CONST UINT32 VariableCount = MtrrVariableCountWorker();
  DEBUG ((DEBUG_CACHE, "MTRR Settings\n"));
  DEBUG ((DEBUG_CACHE, "=============\n"));
  DEBUG ((DEBUG_CACHE, "MTRR Default Type: %016lx\n", Settings->MtrrDefType));
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG ((DEBUG_CACHE, "Fixed MTRR[%02d]   : %016lx\n", Index, Settings->Fixed.Mtrr[Index]));
  }
  for (UINT32 Index = 0; Index < VariableCount; Index++) {
    DEBUG ((DEBUG_CACHE, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Index, Settings->Variables.Mtrr[Index].Base,
            Settings->Variables.Mtrr[Index].Mask));
  }
  DEBUG ((DEBUG_CACHE, "\n"));
  DEBUG ((DEBUG_CACHE, "MTRR Ranges\n"));
  DEBUG ((DEBUG_CACHE, "====================================\n"));
  RangePrinter Printer;
  // The table's rows ascend without gaps up to 1 MiB, so the printer gets its addresses in order.
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    CONST FIXED_MTRR *Fixed = &mMtrrLibFixedMtrrTable[Index];
    for (UINT32 Unit = 0; Unit < 8; Unit++) {
      UINT64 Address = Fixed->BaseAddress + (UINT64)Unit * Fixed->UnitLength;
      Printer.Type(Address, MtrrTypeOfAddressWorker(Settings, VariableCount, &Masks, Address));
    }
  }
  VARIABLE_MTRR Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR];
  CONST UINT32 Count = MtrrDecodeVariableMtrrs(&Settings->Variables, VariableCount, &Masks, Mtrrs);
  CONST UINT64 Limit = Masks.ValidBitsMask + 1;
  // With 36 address bits and one variable MTRR over [0, 2 GiB), the loop looks up 1 MiB and
  // 0x80000000, then stops at the limit 0x1000000000.
  for (UINT64 Address = MTRR_FIXED_RANGE_END; Address < Limit && Address != 0;
       Address = NextBoundary(Mtrrs, Count, Address, Limit)) {
    Printer.Type(Address, MtrrTypeOfAddressWorker(Settings, VariableCount, &Masks, Address));
  }
  // Closes the range that the printer left open, at the highest address the processor supports.
  DEBUG ((DEBUG_CACHE, "%016lx\n\n", Masks.ValidBitsMask));
}

VOID EFIAPI MtrrPrintAllSettings(MTRR_SETTINGS *Settings) {
  DEBUG_CODE_BEGIN ();
  if (MtrrIsSupported()) {
    MTRR_SETTINGS Current;
    // NULL asks for the processor's present settings. They are zeroed first because MtrrReadAll
    // fills only the variable pairs the processor has.
    if (Settings == NULL) {
      ZeroMem(&Current, sizeof(Current));
      Settings = MtrrReadAll(&Current);
    }
    MtrrPrintAllSettingsWorker(Settings);
  }
  DEBUG_CODE_END ();
}
