// The DXE foundation's page tables: an identity map of the whole physical address space with
// 2 MB pages (1 GB pages when the build and the processor allow), the stack's 4 KiB pages
// no-execute when the configuration asks for it and the processor has NX.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <PlatformPcdTokens.h>

#include "DxeIpl.h"

namespace {

constexpr UINT64 kSize4K = 0x1000, kSize2M = 0x200000, kSize1G = 0x40000000;

struct StackRange {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Size;
  BOOLEAN NoExecute;
  BOOLEAN Overlaps(UINT64 Address, UINT64 Length) const {
    return NoExecute && Base < Address + Length && Address < Base + Size;
  }
};

BOOLEAN ExtendedLeafAtLeast(UINT32 Leaf) {
  UINT32 MaxExtended = 0;
  CpuidLeaf(0x80000000, &MaxExtended, NULL, NULL, NULL);
  return MaxExtended >= Leaf;
}

BOOLEAN ProcessorHasNx(VOID) {
  UINT32 Edx = 0;
  if (!ExtendedLeafAtLeast(0x80000001)) {
    return FALSE;
  }
  CpuidLeaf(0x80000001, NULL, NULL, NULL, &Edx);
  return (Edx & BIT20) != 0;
}

BOOLEAN ProcessorHas1GPages(VOID) {
  UINT32 Edx = 0;
  if (!ExtendedLeafAtLeast(0x80000001)) {
    return FALSE;
  }
  CpuidLeaf(0x80000001, NULL, NULL, NULL, &Edx);
  return (Edx & BIT26) != 0;
}

UINT64 *AllocateTablePages(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, Pages, &Address))) {
    return NULL;
  }
  return (UINT64 *) (UINTN) Address;
}

// A 2 MB page at Address as 512 4 KiB pages, those inside the stack no-execute; 0 without room.
UINT64 SplitPageTo4K(UINT64 Address, const StackRange &Stack) {
  UINT64 *Table = AllocateTablePages(1);
  if (Table == NULL) {
    return 0;
  }
  for (UINTN Index = 0; Index < 512; Index++, Address += kSize4K) {
    Table[Index] = Address | IA32_PG_P | IA32_PG_RW;
    if (Stack.Overlaps(Address, kSize4K)) {
      Table[Index] |= IA32_PG_NX;
    }
  }
  return (UINT64) (UINTN) Table;
}

// A 2 MB leaf, or its split table when it overlaps the stack; 0 without room.
UINT64 Entry2M(UINT64 Address, const StackRange &Stack) {
  if (!Stack.Overlaps(Address, kSize2M)) {
    return Address | IA32_PG_P | IA32_PG_RW | IA32_PG_PS;
  }
  UINT64 Table = SplitPageTo4K(Address, Stack);
  return Table == 0 ? 0 : Table | IA32_PG_P | IA32_PG_RW;
}

// A 1 GB page at Address as 512 2 MB pages (those over the stack split further); 0 without room.
UINT64 SplitPageTo2M(UINT64 Address, const StackRange &Stack) {
  UINT64 *Table = AllocateTablePages(1);
  if (Table == NULL) {
    return 0;
  }
  for (UINTN Index = 0; Index < 512; Index++, Address += kSize2M) {
    Table[Index] = Entry2M(Address, Stack);
    if (Table[Index] == 0) {
      return 0;
    }
  }
  return (UINT64) (UINTN) Table;
}

VOID EnableNoExecute(VOID) { WriteMsr64(MSR_IA32_EFER, ReadMsr64(MSR_IA32_EFER) | MSR_IA32_EFER_NXE); }

}  // namespace

UINT8 PhysicalAddressBits(VOID) {
  UINT8 Bits = 36;
  EFI_HOB_CPU *Cpu = (EFI_HOB_CPU *) FindFirstHobOfType(EFI_HOB_TYPE_CPU);
  if (Cpu != NULL) {
    Bits = Cpu->SizeOfMemorySpace;
  } else if (ExtendedLeafAtLeast(0x80000008)) {
    UINT32 Eax = 0;
    CpuidLeaf(0x80000008, &Eax, NULL, NULL, NULL);
    Bits = (UINT8) Eax;
  }
  // Four levels map 48 bits; fewer than one 1 GB entry's 30 are not worth a table.
  if (Bits > 48) {
    Bits = 48;
  }
  if (Bits < 30) {
    Bits = 30;
  }
  return Bits;
}

BOOLEAN NoExecuteStackWanted(VOID) {
  if (!LibPcdGetBool(PcdToken(PcdSetNxForStack))) {
    return FALSE;
  }
  // EFER.NXE without NX faults, and bit 63 without NXE is a reserved-bit fault.
  // The one line says why the stack stays executable; it is printed in both releases (the
  // older one's DEBUG prints are compiled out).
  if (!ProcessorHasNx()) {
    DebugMessage(DEBUG_WARN, "DXE IPL: the processor has no NX; the DXE stack stays executable\n");
    return FALSE;
  }
  return TRUE;
}

UINTN CreateIdentityPageTables(EFI_PHYSICAL_ADDRESS StackBase, UINTN StackSize) {
  const BOOLEAN Page1G = FixedPcdGetBool(PcdUse1GPageTable) && ProcessorHas1GPages();
  const UINT8 Bits = PhysicalAddressBits();
  const UINTN TopLevelEntries = Bits <= 39 ? 1 : (UINTN) 1 << (Bits - 39);
  const UINTN ThirdLevelEntries = Bits <= 39 ? (UINTN) 1 << (Bits - 30) : 512;
  const StackRange Stack = {StackBase, StackSize, NoExecuteStackWanted()};

  const UINTN Pages = Page1G ? TopLevelEntries + 1 : (ThirdLevelEntries + 1) * TopLevelEntries + 1;
  UINT64 *Tables = AllocateTablePages(Pages);
  BOOLEAN OutOfPages = Tables == NULL;
  UINT64 *TopLevel = Tables;
  UINT64 *Next = Tables + 512;
  UINT64 Address = 0;
  for (UINTN Top = 0; !OutOfPages && Top < TopLevelEntries; Top++) {
    UINT64 *ThirdLevel = Next;
    Next += 512;
    TopLevel[Top] = (UINT64) (UINTN) ThirdLevel | IA32_PG_P | IA32_PG_RW;
    for (UINTN Third = 0; !OutOfPages && Third < ThirdLevelEntries; Third++) {
      if (Page1G) {
        if (Stack.Overlaps(Address, kSize1G)) {
          UINT64 Split = SplitPageTo2M(Address, Stack);
          OutOfPages = Split == 0;
          ThirdLevel[Third] = Split | IA32_PG_P | IA32_PG_RW;
        } else {
          ThirdLevel[Third] = Address | IA32_PG_P | IA32_PG_RW | IA32_PG_PS;
        }
        Address += kSize1G;
        continue;
      }
      UINT64 *SecondLevel = Next;
      Next += 512;
      ThirdLevel[Third] = (UINT64) (UINTN) SecondLevel | IA32_PG_P | IA32_PG_RW;
      for (UINTN Second = 0; !OutOfPages && Second < 512; Second++, Address += kSize2M) {
        SecondLevel[Second] = Entry2M(Address, Stack);
        OutOfPages = SecondLevel[Second] == 0;
      }
    }
    // Entries beyond the mapped range are not present.
    ZeroMem(&ThirdLevel[ThirdLevelEntries], (512 - ThirdLevelEntries) * sizeof(UINT64));
  }
  if (OutOfPages) {
    // Tables at address 0 would take the machine down with them: stop here instead.
    DEBUG ((DEBUG_ERROR, "DXE IPL: no pages for the page tables (%d address bits)\n", Bits));
    DxeIplStop(DXE_IPL_ERROR_CODE, DXE_IPL_OUT_OF_RESOURCES);
    return 0;
  }
  ZeroMem(&TopLevel[TopLevelEntries], (512 - TopLevelEntries) * sizeof(UINT64));
  if (Stack.NoExecute) {
    EnableNoExecute();
  }
  return (UINTN) TopLevel;
}
