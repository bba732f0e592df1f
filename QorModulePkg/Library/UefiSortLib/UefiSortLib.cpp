// Quick sort of fixed-size elements with a caller's comparison, and the comparison functions the
// shell sorts file lists, map names and handle lists with.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Located on first use and kept for the image's life.
EFI_UNICODE_COLLATION_PROTOCOL *mUnicodeCollation;

EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation() {
  if (mUnicodeCollation == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL, (VOID **) &mUnicodeCollation);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      mUnicodeCollation = NULL;
    }
  }
  return mUnicodeCollation;
}

// Case-insensitive comparison through the collation protocol; without one (the assertion above
// is off in the older release) an exact comparison rather than a call through NULL.
INTN CompareNoCase(CONST CHAR16 *First, CONST CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = UnicodeCollation();
  if (Collation == NULL) {
    return StrCompare(First, Second);
  }
  return Collation->StriColl(Collation, (CHAR16 *) First, (CHAR16 *) Second);
}

// Exchanges two elements in place, a word at a time and then the rest byte by byte.
VOID SwapElements(UINT8 *First, UINT8 *Second, UINTN ElementSize) {
  UINTN Done = 0;
  for (; Done + sizeof(UINT64) <= ElementSize; Done += sizeof(UINT64)) {
    UINT64 Word;
    __builtin_memcpy(&Word, First + Done, sizeof(Word));
    __builtin_memcpy(First + Done, Second + Done, sizeof(Word));
    __builtin_memcpy(Second + Done, &Word, sizeof(Word));
  }
  for (; Done < ElementSize; Done++) {
    UINT8 Byte = First[Done];
    First[Done] = Second[Done];
    Second[Done] = Byte;
  }
}

// Moves the median of the first, middle and last elements to the last place, where the
// partition takes its pivot: input already in order (or in reverse) then splits in halves
// instead of peeling one element a pass.
VOID MedianToLast(UINT8 *Base, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction) {
  UINT8 *First = Base;
  UINT8 *Middle = Base + (Count / 2) * ElementSize;
  UINT8 *Last = Base + (Count - 1) * ElementSize;
  // Order the three so that First <= Middle <= Last, then put the middle one last.
  if (CompareFunction(Middle, First) < 0) {
    SwapElements(Middle, First, ElementSize);
  }
  if (CompareFunction(Last, Middle) < 0) {
    SwapElements(Last, Middle, ElementSize);
    if (CompareFunction(Middle, First) < 0) {
      SwapElements(Middle, First, ElementSize);
    }
  }
  SwapElements(Middle, Last, ElementSize);
}

}  // namespace

// The pivot is the median of the first, middle and last elements, moved to the last place. The
// smaller of the two parts around it is sorted by a recursive
// call and the larger one by the loop, so the depth of recursion stays logarithmic: an array
// that is already in order would otherwise recurse once per element and overflow a firmware
// stack of a few dozen kilobytes.
VOID EFIAPI QuickSortRecurse(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                             VOID *Buffer) {
  ASSERT (BufferToSort != NULL);
  ASSERT (CompareFunction != NULL);
  ASSERT (Buffer != NULL);
  UINT8 *Base = (UINT8 *) BufferToSort;
  while (Count >= 2 && ElementSize != 0) {
    if (Count >= 3) {
      MedianToLast(Base, Count, ElementSize, CompareFunction);
    }
    UINT8 *Pivot = Base + (Count - 1) * ElementSize;
    UINTN NextSwap = 0;
    for (UINTN Index = 0; Index < Count - 1; Index++) {
      UINT8 *Element = Base + Index * ElementSize;
      if (CompareFunction(Element, Pivot) <= 0) {
        if (Index != NextSwap) {
          SwapElements(Base + NextSwap * ElementSize, Element, ElementSize);
        }
        NextSwap++;
      }
    }
    if (NextSwap != Count - 1) {
      SwapElements(Base + NextSwap * ElementSize, Pivot, ElementSize);
    }
    UINTN Before = NextSwap;
    UINTN After = Count - NextSwap - 1;
    UINT8 *AfterBase = Base + (NextSwap + 1) * ElementSize;
    if (Before <= After) {
      if (Before >= 2) {
        QuickSortRecurse(Base, Before, ElementSize, CompareFunction, Buffer);
      }
      Base = AfterBase;
      Count = After;
    } else {
      if (After >= 2) {
        QuickSortRecurse(AfterBase, After, ElementSize, CompareFunction, Buffer);
      }
      Count = Before;
    }
  }
}

VOID EFIAPI QuickSortBuffer(VOID *BufferToSort, CONST UINTN Count, CONST UINTN ElementSize,
                            SORT_COMPARE CompareFunction) {
  ASSERT (BufferToSort != NULL);
  ASSERT (CompareFunction != NULL);
  if (Count < 2 || ElementSize == 0) {
    return;
  }
  VOID *Scratch = AllocateZeroedPool(ElementSize);
  ASSERT (Scratch != NULL);
  if (Scratch == NULL) {
    return;
  }
  QuickSortRecurse(BufferToSort, Count, ElementSize, CompareFunction, Scratch);
  FreePoolBuffer(Scratch);
}

INTN EFIAPI CompareDevicePathsAsText(CONST VOID *Buffer1, CONST VOID *Buffer2) {
  ASSERT (Buffer1 != NULL);
  ASSERT (Buffer2 != NULL);
  CONST EFI_DEVICE_PATH_PROTOCOL *First = *(EFI_DEVICE_PATH_PROTOCOL *CONST *) Buffer1;
  CONST EFI_DEVICE_PATH_PROTOCOL *Second = *(EFI_DEVICE_PATH_PROTOCOL *CONST *) Buffer2;
  if (First == NULL) {
    return Second == NULL ? 0 : -1;
  }
  if (Second == NULL) {
    return 1;
  }
  CHAR16 *FirstText = DevicePathToText(First, FALSE, FALSE);
  CHAR16 *SecondText = DevicePathToText(Second, FALSE, FALSE);
  INTN Result;
  if (FirstText == NULL) {
    Result = -1;
  } else if (SecondText == NULL) {
    Result = 1;
  } else {
    Result = CompareNoCase(FirstText, SecondText);
  }
  if (FirstText != NULL) {
    FreePoolBuffer(FirstText);
  }
  if (SecondText != NULL) {
    FreePoolBuffer(SecondText);
  }
  return Result;
}

INTN EFIAPI CompareStringsNoCase(CONST VOID *Buffer1, CONST VOID *Buffer2) {
  ASSERT (Buffer1 != NULL);
  ASSERT (Buffer2 != NULL);
  return CompareNoCase(*(CHAR16 *CONST *) Buffer1, *(CHAR16 *CONST *) Buffer2);
}

INTN EFIAPI CompareStringsCase(CONST VOID *Buffer1, CONST VOID *Buffer2) {
  ASSERT (Buffer1 != NULL);
  ASSERT (Buffer2 != NULL);
  return StrCompare(*(CHAR16 *CONST *) Buffer1, *(CHAR16 *CONST *) Buffer2);
}
