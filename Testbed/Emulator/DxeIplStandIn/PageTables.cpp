// The DXE IPL stand-in's page tables: 4 levels, 2 MiB leaves, one 4 KiB table for each 2 MiB page
// of a no-execute stack.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <PlatformPcdTokens.h>

#include "DxeIplStandIn.h"

namespace {

// Bits 0 and 1 make an entry present and writable, bit 7 makes a second-level entry a 2 MiB leaf,
// and bit 63 forbids execution.
constexpr UINT64 kPresentWritable = 0x3, kLargePage = 0x80, kNoExecute = 1ull << 63;
constexpr UINT64 kPage2M = 0x200000;

UINT32 HighestExtendedLeaf(VOID) {
  UINT32 Eax = 0;
  CpuidLeaf(0x80000000, &Eax, NULL, NULL, NULL);
  return Eax;
}

UINT8 AddressBits(VOID) {
  UINT8 Bits = 36;
  EFI_HOB_CPU *Cpu = (EFI_HOB_CPU *) FindFirstHobOfType(EFI_HOB_TYPE_CPU);
  if (Cpu != NULL) {
    Bits = Cpu->SizeOfMemorySpace;
  } else if (HighestExtendedLeaf() >= 0x80000008) {
    UINT32 Eax = 0;
    CpuidLeaf(0x80000008, &Eax, NULL, NULL, NULL);
    Bits = (UINT8) Eax;
  }
  // The lower bound keeps the shift by Bits - 30 from going negative; above 48 bits the top level
  // would need more than its 512 entries.
  return Bits > 48 ? 48 : (Bits < 30 ? 30 : Bits);
}

BOOLEAN ProcessorHasNx(VOID) {
  UINT32 Edx = 0;
  if (HighestExtendedLeaf() < 0x80000001) {
    return FALSE;
  }
  CpuidLeaf(0x80000001, NULL, NULL, NULL, &Edx);
  return (Edx & BIT20) != 0;
}

UINT64 *AllocateTables(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, Pages, &Address))) {
    return NULL;
  }
  // Entries left unfilled must read as not present: with 36 bits only 64 of the third-level
  // table's 512 are written.
  ZeroMem((VOID *) (UINTN) Address, EFI_PAGES_TO_SIZE(Pages));
  return (UINT64 *) (UINTN) Address;
}

}  // namespace

UINTN BuildIdentityPageTables(EFI_PHYSICAL_ADDRESS StackBase, UINT64 StackSize) {
  const UINT8 Bits = AddressBits();
  // 36 bits give 1 top entry and 64 third-level ones; 40 bits give 2 and 512.
  const UINTN TopEntries = Bits <= 39 ? 1 : (UINTN) 1 << (Bits - 39);
  const UINTN ThirdEntries = Bits <= 39 ? (UINTN) 1 << (Bits - 30) : 512;
  BOOLEAN NoExecute = LibPcdGetBool(PcdToken(PcdSetNxForStack));
  if (NoExecute && !ProcessorHasNx()) {
    DEBUG((DEBUG_WARN, "DXE IPL stand-in: the processor has no NX; the DXE stack stays executable\n"));
    NoExecute = FALSE;
  }
  // The stack's 2 MiB pages, split into 4 KiB ones when it is to be no-execute.
  const UINT64 FirstSplit = StackBase & ~(kPage2M - 1);
  // A stack of 0x20000 bytes at 0x1F0000 ends at 0x210000 and so touches two 2 MiB pages: Splits
  // is 2.
  const UINTN Splits = NoExecute ? (UINTN) ((ALIGN_VALUE(StackBase + StackSize, kPage2M) - FirstSplit) / kPage2M) : 0;
  // One block holds the top table, then each third-level table followed by its second-level ones,
  // then the split tables. For 36 bits that is 66 tables plus Splits.
  UINT64 *Tables = AllocateTables((ThirdEntries + 1) * TopEntries + 1 + Splits);
  if (Tables == NULL) {
    return 0;
  }
  UINT64 *Next = Tables + 512;
  UINT64 *SplitTables = Tables + 512 * ((ThirdEntries + 1) * TopEntries + 1);
  UINT64 Address = 0;
  for (UINTN Top = 0; Top < TopEntries; Top++) {
    UINT64 *Third = Next;
    Next += 512;
    Tables[Top] = (UINT64) (UINTN) Third | kPresentWritable;
    for (UINTN T = 0; T < ThirdEntries; T++) {
      UINT64 *Second = Next;
      Next += 512;
      Third[T] = (UINT64) (UINTN) Second | kPresentWritable;
      // Address is not reset between tables, so each leaf maps the next 2 MiB onto itself.
      for (UINTN S = 0; S < 512; S++, Address += kPage2M) {
        if (Splits == 0 || Address < FirstSplit || Address >= FirstSplit + Splits * kPage2M) {
          Second[S] = Address | kPresentWritable | kLargePage;
          continue;
        }
        UINT64 *Small = SplitTables + 512 * ((Address - FirstSplit) / kPage2M);
        for (UINTN P = 0; P < 512; P++) {
          UINT64 Page = Address + P * EFI_PAGE_SIZE;
          Small[P] = Page | kPresentWritable;
          if (Page >= StackBase && Page < StackBase + StackSize) {
            Small[P] |= kNoExecute;
          }
        }
        // Without the large-page bit the entry points to the 4 KiB table, whose pages outside the
        // stack stay executable.
        Second[S] = (UINT64) (UINTN) Small | kPresentWritable;
      }
    }
  }
  // Bit 63 is reserved until this enable bit is set, so it has to be on before the caller loads
  // the tables into CR3.
  if (NoExecute) {
    WriteMsr64(0xC0000080, ReadMsr64(0xC0000080) | BIT11);
  }
  return (UINTN) Tables;
}
