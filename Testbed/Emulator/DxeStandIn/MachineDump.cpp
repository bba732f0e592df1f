// The DXE stand-in's machine dump: what only the machine shows, printed before the HOB dump so
// that the runner reads both. One line each, "MACHINE <KIND> key=value ...":
//   MSR        index=, value=      the MTRR registers (capabilities, default type, fixed, variable)
//              and EFER
//   CONTROL    cr0= cr3= cr4=
//   PTE        address= entry= size=4k|2m|1g|none   the page-table entry that maps each page of the
//              stack HOB's range and the page on either side, found by walking CR3
//   E820       base= length= type=   the emulator's "etc/e820" file, through its configuration
//              interface (the expected memory map, read apart from the code under test)
//   MPDATA     address= count= bsp=  the multi-processor module's CPU_MP_DATA (through its HOB)
//   CPU        index= initial-apic= apic= health= stack-top=   its processor entries
//   BIST       index= location= health=   the self-test record's entries
//   PCDDB      offset= bytes=<hex>    the configuration database HOB's bytes, 32 a line
//   PAGING     asked=0|1             whether the configuration file "opt/test/paging" asks the
//              stand-in to halt for the monitor
#include <PiPei.h>

#include <Guid/PcdDataBaseHobGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Ppi/SecPlatformInformation2.h>

#include <FwCfgFile.h>
#include <HobCheck.h>

#include "MachineDump.h"

namespace {

// CPU_MP_DATA's HOB: the 8-byte address of the multi-processor module's record, whose first
// fields are the processor entries' address (64-bit), the count and the BSP's number (32-bit).
constexpr EFI_GUID kCpuMpDataHobGuid = {0x58eb6a19, 0x3699, 0x4c68, {0xa8, 0x36, 0xda, 0xcd, 0x8e, 0xdc, 0xad, 0x4a}};
constexpr EFI_GUID kBistHobGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
constexpr UINTN kMostHobs = 4096;
constexpr UINT32 kMostProcessors = 1024;
constexpr UINT32 kMostVariableMtrrs = 32;


VOID Emit(CONST CHAR8 *Format, ...) {
  CHAR8 Line[192];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintToAsciiBufferV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  HobCheckWriteDebugPort(Line, Length);
}

// The GUID HOB named Guid in the list, or NULL; the walk stops at the end HOB, at a malformed
// length or after kMostHobs HOBs (the HOB checker reports what is wrong with the list).
CONST EFI_HOB_GUID_TYPE *FindGuidHob(CONST VOID *HobList, CONST EFI_GUID &Guid) {
  CONST UINT8 *At = (CONST UINT8 *)HobList;
  for (UINTN Count = 0; At != NULL && Count < kMostHobs; Count++) {
    CONST auto *Header = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        (Header->HobLength & 7) != 0) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareMem(&((CONST EFI_HOB_GUID_TYPE *)At)->Name, &Guid, sizeof(Guid)) == 0) {
      return (CONST EFI_HOB_GUID_TYPE *)At;
    }
    At += Header->HobLength;
  }
  return NULL;
}

CONST EFI_HOB_MEMORY_ALLOCATION *FindStackHob(CONST VOID *HobList) {
  CONST UINT8 *At = (CONST UINT8 *)HobList;
  for (UINTN Count = 0; Count < kMostHobs; Count++) {
    CONST auto *Header = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        (Header->HobLength & 7) != 0) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION && Header->HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION) &&
        CompareMem(&((CONST EFI_HOB_MEMORY_ALLOCATION *)At)->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid,
                   sizeof(EFI_GUID)) == 0) {
      return (CONST EFI_HOB_MEMORY_ALLOCATION *)At;
    }
    At += Header->HobLength;
  }
  return NULL;
}

UINT32 DataSize(CONST EFI_HOB_GUID_TYPE *Hob) { return Hob->Header.HobLength - (UINT32)sizeof(EFI_HOB_GUID_TYPE); }

// ---- Registers ----

VOID DumpMsr(UINT32 Index) { Emit("MACHINE MSR index=0x%x value=0x%lx\n", Index, ProcessorReadMsr(Index)); }

VOID DumpRegisters() {
  UINT32 Edx = 0;
  ProcessorCpuid(1, 0, NULL, NULL, NULL, &Edx);
  if ((Edx & BIT12) != 0) {  // MTRRs
    UINT64 Capabilities = ProcessorReadMsr(0xFE);
    DumpMsr(0xFE);
    DumpMsr(0x2FF);
    if ((Capabilities & BIT8) != 0) {
      static constexpr UINT32 kFixed[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
      for (UINT32 Index : kFixed) {
        DumpMsr(Index);
      }
    }
    UINT32 Variable = (UINT32)(Capabilities & 0xFF);
    for (UINT32 Pair = 0; Pair < Variable && Pair < kMostVariableMtrrs; Pair++) {
      DumpMsr(0x200 + 2 * Pair);
      DumpMsr(0x201 + 2 * Pair);
    }
  }
  DumpMsr(0xC0000080);
  Emit("MACHINE CONTROL cr0=0x%lx cr3=0x%lx cr4=0x%lx\n", (UINT64)ProcessorReadCr0(), (UINT64)ProcessorReadCr3(),
       (UINT64)ProcessorReadCr4());
}

// ---- Page tables ----

constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ull;

// The entry that maps Address (4 levels of CR3), and the size it maps; "none" with the first
// entry that is not present.
VOID DumpPageEntry(UINT64 Address) {
  UINT64 Table = ProcessorReadCr3() & kAddressMask;
  static constexpr UINT32 kShift[] = {39, 30, 21, 12};
  static constexpr CONST CHAR8 *kSize[] = {"512g", "1g", "2m", "4k"};
  for (UINTN Level = 0; Level < 4; Level++) {
    UINT64 Entry = ((volatile UINT64 *)(UINTN)Table)[(Address >> kShift[Level]) & 0x1FF];
    if ((Entry & 1) == 0) {
      Emit("MACHINE PTE address=0x%lx entry=0x%lx size=none\n", Address, Entry);
      return;
    }
    // A page-size bit ends the walk at the directory-pointer and directory levels.
    if (Level == 3 || ((Level == 1 || Level == 2) && (Entry & BIT7) != 0)) {
      Emit("MACHINE PTE address=0x%lx entry=0x%lx size=%a\n", Address, Entry, kSize[Level]);
      return;
    }
    Table = Entry & kAddressMask;
  }
}

VOID DumpStackPages(CONST VOID *HobList) {
  CONST EFI_HOB_MEMORY_ALLOCATION *Stack = FindStackHob(HobList);
  if (Stack == NULL) {
    return;
  }
  UINT64 Base = Stack->AllocDescriptor.MemoryBaseAddress & ~(UINT64)0xFFF;
  UINT64 Length = Stack->AllocDescriptor.MemoryLength;
  if (Length > SIZE_1MB) {  // a stack HOB this large is the HOB checker's to report
    Length = SIZE_1MB;
  }
  for (UINT64 Page = Base - SIZE_4KB; Page <= Base + Length; Page += SIZE_4KB) {
    DumpPageEntry(Page);
  }
}

// ---- The emulator's configuration interface ----

VOID DumpE820() {
  UINT16 Item;
  UINT32 Size;
  if (!FwCfgFileFind("etc/e820", &Item, &Size)) {
    return;
  }
  FwCfgFileSelect(Item);
  for (UINT32 At = 0; At + 20 <= Size; At += 20) {
    UINT8 Entry[20];
    for (UINT8 &Byte : Entry) {
      Byte = FwCfgFileRead8();
    }
    UINT64 Base, Length;
    UINT32 Type;
    CopyMem(&Base, Entry, 8);
    CopyMem(&Length, Entry + 8, 8);
    CopyMem(&Type, Entry + 16, 4);
    Emit("MACHINE E820 base=0x%lx length=0x%lx type=%u\n", Base, Length, Type);
  }
}

// Whether "opt/test/paging" starts with '1' or 'y'.
BOOLEAN PagingAsked() {
  UINT8 First = FwCfgFileFirstByte("opt/test/paging");
  return First == '1' || First == 'y' || First == 'Y';
}

// ---- The early phase's records ----

VOID DumpProcessors(CONST VOID *HobList) {
  CONST EFI_HOB_GUID_TYPE *Hob = FindGuidHob(HobList, kCpuMpDataHobGuid);
  if (Hob != NULL && DataSize(Hob) >= 8) {
    UINT64 Address;
    CopyMem(&Address, Hob + 1, 8);
    CONST UINT8 *MpData = (CONST UINT8 *)(UINTN)Address;
    UINT64 Entries;
    UINT32 Count, Bsp;
    CopyMem(&Entries, MpData, 8);
    CopyMem(&Count, MpData + 8, 4);
    CopyMem(&Bsp, MpData + 12, 4);
    Emit("MACHINE MPDATA address=0x%lx count=%u bsp=%u\n", Address, Count, Bsp);
    for (UINT32 Index = 0; Entries != 0 && Index < Count && Index < kMostProcessors; Index++) {
      CONST UINT8 *Entry = (CONST UINT8 *)(UINTN)Entries + 20 * Index;
      UINT32 InitialApicId, ApicId, Health;
      UINT64 StackTop;
      CopyMem(&InitialApicId, Entry, 4);
      CopyMem(&ApicId, Entry + 4, 4);
      CopyMem(&Health, Entry + 8, 4);
      CopyMem(&StackTop, Entry + 12, 8);
      Emit("MACHINE CPU index=%u initial-apic=%u apic=%u health=0x%x stack-top=0x%lx\n", Index, InitialApicId, ApicId,
           Health, StackTop);
    }
  }
  Hob = FindGuidHob(HobList, kBistHobGuid);
  if (Hob != NULL && DataSize(Hob) >= 4) {
    CONST UINT8 *Data = (CONST UINT8 *)(Hob + 1);
    UINT32 Count;
    CopyMem(&Count, Data, 4);
    Emit("MACHINE BISTRECORD count=%u size=%u\n", Count, DataSize(Hob));
    for (UINT32 Index = 0; Index < Count && 8 + 64 * (UINT64)(Index + 1) <= DataSize(Hob); Index++) {
      UINT32 Location, Health;
      CopyMem(&Location, Data + 8 + 64 * Index, 4);
      CopyMem(&Health, Data + 8 + 64 * Index + 8, 4);
      Emit("MACHINE BIST index=%u location=%u health=0x%x\n", Index, Location, Health);
    }
  }
}

VOID DumpConfigurationDatabase(CONST VOID *HobList) {
  CONST EFI_HOB_GUID_TYPE *Hob = FindGuidHob(HobList, gPcdDataBaseHobGuid);
  if (Hob == NULL) {
    return;
  }
  CONST UINT8 *Data = (CONST UINT8 *)(Hob + 1);
  UINT32 Size = DataSize(Hob);
  Emit("MACHINE PCDDBSIZE size=%u\n", Size);
  for (UINT32 At = 0; At < Size; At += 32) {
    CHAR8 Hex[2 * 32 + 1];
    UINT32 Count = Size - At < 32 ? Size - At : 32;
    for (UINT32 Index = 0; Index < Count; Index++) {
      static constexpr CHAR8 kDigits[] = "0123456789abcdef";
      Hex[2 * Index] = kDigits[Data[At + Index] >> 4];
      Hex[2 * Index + 1] = kDigits[Data[At + Index] & 0xF];
    }
    Hex[2 * Count] = 0;
    Emit("MACHINE PCDDB offset=%u bytes=%a\n", At, Hex);
  }
}

}  // namespace

// Whether the machine is the emulator itself rather than the testbed's image mode (whose processor
// model has no page tables of its own to walk and runs no real-mode code): the emulator's
// configuration interface carries its ACPI table loader, "etc/table-loader", which the testbed's
// model of the interface does not offer. The signature says nothing here: the testbed answers the
// emulator's own when its machine is given it, as the ROM's platform module expects.
BOOLEAN InEmulator(VOID) {
  UINT16 Item;
  UINT32 Size;
  return FwCfgFileFind("etc/table-loader", &Item, &Size);
}

BOOLEAN DumpMachine(CONST VOID *HobList) {
  if (!InEmulator()) {
    return FALSE;
  }
  Emit("MACHINE BEGIN\n");
  DumpRegisters();
  if (HobList != NULL && ((CONST EFI_HOB_GENERIC_HEADER *)HobList)->HobType == EFI_HOB_TYPE_HANDOFF) {
    DumpStackPages(HobList);
    DumpProcessors(HobList);
    DumpConfigurationDatabase(HobList);
  }
  DumpE820();
  BOOLEAN Paging = PagingAsked();
  Emit("MACHINE PAGING asked=%u\n", Paging ? 1 : 0);
  Emit("MACHINE END\n");
  return Paging;
}
