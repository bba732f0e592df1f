// The HOB checker and its dump.
#include <Guid/MemoryStatusCodeRecord.h>
#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

#include "HobCheck.h"

namespace {

// Walks a HOB list up to twice and sends a text dump of it through the caller's writer. The first
// walk checks each HOB's length and place before DumpHob reads its fields, and stops at the first
// fault or at the end HOB. The second runs only when the first found no fault, relies on the
// lengths proved there, and tests the memory allocations for coverage and overlap. A fault is kept
// as a reason with up to two HOB indices, which the closing line reports.
constexpr UINTN kMaximumAllocations = 256;
constexpr EFI_GUID kSecGuid = HOB_CHECK_TESTBED_SEC_GUID;
constexpr EFI_GUID kPeimGuid = HOB_CHECK_TESTBED_PEIM_GUID;

// Each Emit formats into the same Line, so the writer has to use the text before it returns. One
// piece is cut at 255 characters, but a HOB's line may consist of several pieces.
struct DUMP_STATE {
  HOB_CHECK_WRITER Writer;
  CHAR8 Line[256];
};

VOID EFIAPI Emit(DUMP_STATE &State, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintToAsciiBufferV(State.Line, sizeof(State.Line), Format, Marker);
  VA_END(Marker);
  State.Writer(State.Line, Length);
}

BOOLEAN SameGuid(CONST EFI_GUID &A, CONST EFI_GUID &B) { return CompareMem(&A, &B, sizeof(EFI_GUID)) == 0; }

// The GUID HOB's data, decoded when the GUID is one the checker knows.
VOID DumpGuidData(DUMP_STATE &State, CONST EFI_HOB_GUID_TYPE *Hob) {
  CONST UINT8 *Data = (CONST UINT8 *)(Hob + 1);
  // The walk has checked that HobLength covers EFI_HOB_GUID_TYPE, so the subtraction cannot wrap.
  UINTN Size = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  if (SameGuid(Hob->Name, gEfiMemoryTypeInformationGuid)) {
    Emit(State, " memory-types");
    for (UINTN At = 0; At + 8 <= Size; At += 8) {
      UINT32 Type, Pages;
      CopyMem(&Type, Data + At, 4);
      CopyMem(&Pages, Data + At + 4, 4);
      Emit(State, " %u:0x%x", Type, Pages);
    }
  } else if (SameGuid(Hob->Name, gMemoryStatusCodeRecordGuid) && Size >= sizeof(MEMORY_STATUSCODE_PACKET_HEADER)) {
    // The early phase's status-code log, oldest record first: "type:value" each.
    MEMORY_STATUSCODE_PACKET_HEADER Header;
    CopyMem(&Header, Data, sizeof(Header));
    UINT32 Slots = (UINT32)((Size - sizeof(Header)) / sizeof(MEMORY_STATUSCODE_RECORD));
    // The log's stated capacity is capped by the records the HOB has room for, so a large
    // MaxRecordsNumber cannot lead the copy past the data.
    UINT32 Max = Header.MaxRecordsNumber < Slots ? Header.MaxRecordsNumber : Slots;
    // With PacketIndex 0 the log has not wrapped, and RecordIndex records stand from slot 0 on.
    // After a wrap all slots count and RecordIndex is the oldest: with RecordIndex 1 and Max 3 the
    // order is slots 1, 2, 0.
    UINT32 Count = Header.PacketIndex == 0 ? (Header.RecordIndex < Max ? Header.RecordIndex : Max) : Max;
    UINT32 First = Header.PacketIndex == 0 || Max == 0 ? 0 : Header.RecordIndex % Max;
    Emit(State, " status-codes wraps=%u", Header.PacketIndex);
    for (UINT32 Index = 0; Index < Count; Index++) {
      MEMORY_STATUSCODE_RECORD Record;
      CopyMem(&Record, Data + sizeof(Header) + ((First + Index) % Max) * sizeof(Record), sizeof(Record));
      Emit(State, " 0x%x:0x%x", Record.CodeType, Record.Value);
    }
  } else if (SameGuid(Hob->Name, kSecGuid)) {
    CHAR8 Text[64];
    UINTN Length = 0;
    for (; Length < Size && Length < sizeof(Text) - 1 && Data[Length] != 0; Length++) {
      // A space would split the text into two words of the dump line, so it becomes '_' like
      // control and non-ASCII bytes. At most 63 characters are kept, which leaves room for the
      // NUL.
      Text[Length] = (Data[Length] >= 0x21 && Data[Length] < 0x7F) ? (CHAR8)Data[Length] : '_';
    }
    Text[Length] = 0;
    Emit(State, " sec=%a", Text);
  } else if (SameGuid(Hob->Name, kPeimGuid) && Size >= 10) {
    UINT64 Entry;
    CopyMem(&Entry, Data, 8);
    Emit(State, " peim-entry=0x%lx from-memory=%u pass=%u", Entry, Data[8], Data[9]);
  } else {
    Emit(State, " data=%u", (UINT32)Size);
  }
}

// Reads the fields of the HOB's type unchecked, so the length must have passed MinimumLength
// first. The cases print no line end, which lets DumpGuidData and the module fields add to the
// line; the last Emit closes it.
VOID DumpHob(DUMP_STATE &State, UINTN Index, CONST EFI_HOB_GENERIC_HEADER *Hob) {
  EFI_PEI_HOB_POINTERS P;
  P.Header = (EFI_HOB_GENERIC_HEADER *)Hob;
  UINT16 Length = Hob->HobLength;
  switch (Hob->HobType) {
    case EFI_HOB_TYPE_HANDOFF:
      Emit(State,
           "HOB %u HANDOFF len=%u version=%u bootmode=0x%x memtop=0x%lx membottom=0x%lx freetop=0x%lx "
           "freebottom=0x%lx end=0x%lx",
           (UINT32)Index, Length, P.HandoffInformationTable->Version, P.HandoffInformationTable->BootMode,
           P.HandoffInformationTable->EfiMemoryTop, P.HandoffInformationTable->EfiMemoryBottom,
           P.HandoffInformationTable->EfiFreeMemoryTop, P.HandoffInformationTable->EfiFreeMemoryBottom,
           P.HandoffInformationTable->EfiEndOfHobList);
      break;
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      Emit(State, "HOB %u ALLOCATION len=%u base=0x%lx length=0x%lx type=%u name=%g", (UINT32)Index, Length,
           P.MemoryAllocation->AllocDescriptor.MemoryBaseAddress, P.MemoryAllocation->AllocDescriptor.MemoryLength,
           (UINT32)P.MemoryAllocation->AllocDescriptor.MemoryType, &P.MemoryAllocation->AllocDescriptor.Name);
      // MinimumLength asks only for the plain allocation HOB, so the module fields are read just
      // when the HOB is long enough to hold them.
      if (Length >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE)) {
        Emit(State, " module=%g entry=0x%lx", &P.MemoryAllocationModule->ModuleName,
             P.MemoryAllocationModule->EntryPoint);
      }
      break;
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      Emit(State, "HOB %u RESOURCE len=%u type=%u attributes=0x%x base=0x%lx length=0x%lx", (UINT32)Index, Length,
           P.ResourceDescriptor->ResourceType, P.ResourceDescriptor->ResourceAttribute,
           P.ResourceDescriptor->PhysicalStart, P.ResourceDescriptor->ResourceLength);
      break;
    case EFI_HOB_TYPE_GUID_EXTENSION:
      Emit(State, "HOB %u GUID len=%u guid=%g", (UINT32)Index, Length, &P.Guid->Name);
      DumpGuidData(State, P.Guid);
      break;
    case EFI_HOB_TYPE_FV:
      Emit(State, "HOB %u FV len=%u base=0x%lx length=0x%lx", (UINT32)Index, Length, P.FirmwareVolume->BaseAddress,
           P.FirmwareVolume->Length);
      break;
    case EFI_HOB_TYPE_FV2:
      Emit(State, "HOB %u FV2 len=%u base=0x%lx length=0x%lx fv=%g file=%g", (UINT32)Index, Length,
           P.FirmwareVolume2->BaseAddress, P.FirmwareVolume2->Length, &P.FirmwareVolume2->FvName,
           &P.FirmwareVolume2->FileName);
      break;
    case EFI_HOB_TYPE_CPU:
      Emit(State, "HOB %u CPU len=%u memory-bits=%u io-bits=%u", (UINT32)Index, Length, P.Cpu->SizeOfMemorySpace,
           P.Cpu->SizeOfIoSpace);
      break;
    case EFI_HOB_TYPE_MEMORY_POOL:
      Emit(State, "HOB %u POOL len=%u", (UINT32)Index, Length);
      break;
    case EFI_HOB_TYPE_UNUSED:
      Emit(State, "HOB %u UNUSED len=%u", (UINT32)Index, Length);
      break;
    case EFI_HOB_TYPE_END_OF_HOB_LIST:
      Emit(State, "HOB %u END len=%u", (UINT32)Index, Length);
      break;
    default:
      Emit(State, "HOB %u OTHER len=%u type=0x%x", (UINT32)Index, Length, Hob->HobType);
      break;
  }
  Emit(State, "\n");
}

// The minimum length of each HOB type the checker reads fields of.
UINT16 MinimumLength(UINT16 Type) {
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF: return sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return sizeof(EFI_HOB_MEMORY_ALLOCATION);
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);
    case EFI_HOB_TYPE_GUID_EXTENSION: return sizeof(EFI_HOB_GUID_TYPE);
    case EFI_HOB_TYPE_FV: return sizeof(EFI_HOB_FIRMWARE_VOLUME);
    case EFI_HOB_TYPE_FV2: return sizeof(EFI_HOB_FIRMWARE_VOLUME2);
    case EFI_HOB_TYPE_CPU: return sizeof(EFI_HOB_CPU);
    default: return sizeof(EFI_HOB_GENERIC_HEADER);
  }
}

// Compares without adding base and length, a sum that could wrap near the top of the address
// space; the first two tests keep both subtractions from going below zero. In a range at 0x1000 of
// length 0x3000, base 0x3000 passes with length 0x1000 (0x2000 <= 0x2000) and fails with 0x2000
// (0x2000 > 0x1000).
BOOLEAN Inside(UINT64 Base, UINT64 Length, UINT64 RangeBase, UINT64 RangeLength) {
  return Base >= RangeBase && Length <= RangeLength && Base - RangeBase <= RangeLength - Length;
}

}  // namespace

BOOLEAN EFIAPI HobCheckAndDump(CONST VOID *HobList, HOB_CHECK_WRITER Writer) {
  DUMP_STATE State;
  State.Writer = Writer;
  Emit(State, "HOBDUMP BEGIN\n");
  UINTN Count = 0;
  CONST CHAR8 *Reason = NULL;
  UINTN ReasonIndex = MAX_UINTN, ReasonOther = MAX_UINTN;  // MAX_UINTN: the reason names no HOB
  CONST auto *HandOff = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)HobList;
  CONST UINT64 Start = (UINT64)(UINTN)HobList;
  UINT64 End = 0;  // address of the end HOB
  if (HobList == NULL || HandOff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      HandOff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || (HandOff->Header.HobLength & 7) != 0) {
    Reason = "no hand-off HOB first";
  } else {
    End = HandOff->EfiEndOfHobList;
    // These fields bound the walk, so a fault here keeps it from starting and no HOB is dumped.
    // End + 8 is the first byte after the end HOB, which must not reach into the free memory.
    if (!(HandOff->EfiMemoryBottom <= Start && Start < End && End + 8 <= HandOff->EfiFreeMemoryBottom &&
          HandOff->EfiFreeMemoryBottom <= HandOff->EfiFreeMemoryTop &&
          HandOff->EfiFreeMemoryTop <= HandOff->EfiMemoryTop) || (End & 7) != 0) {
      Reason = "inconsistent hand-off";
    }
  }
  // The walk: every HOB inside [Start, End + 8), the last one the end HOB at End.
  UINT64 At = Start;
  BOOLEAN Ended = FALSE;
  while (Reason == NULL) {
    if (At + sizeof(EFI_HOB_GENERIC_HEADER) > End + 8) {
      Reason = "missing end HOB";
      ReasonIndex = Count;
      break;
    }
    CONST auto *Hob = (CONST EFI_HOB_GENERIC_HEADER *)(UINTN)At;
    // A length of 0 would leave At in place and repeat the same HOB forever. The type's minimum is
    // tested here because DumpHob reads the fields next.
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || (Hob->HobLength & 7) != 0 ||
        Hob->HobLength < MinimumLength(Hob->HobType)) {
      Reason = "bad length of HOB";
      ReasonIndex = Count;
      break;
    }
    if (At + Hob->HobLength > End + 8) {
      Reason = "past the list's end: HOB";
      ReasonIndex = Count;
      break;
    }
    // Dumped before its position is judged, so a misplaced end HOB still shows in the output.
    // Count has moved on by then, hence Count - 1 below.
    DumpHob(State, Count, Hob);
    Count++;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      if (At != End) {
        Reason = "end HOB not at EfiEndOfHobList: HOB";
        ReasonIndex = Count - 1;
      }
      Ended = TRUE;
      break;
    }
    At += Hob->HobLength;
  }
  // Allocations: inside a resource range or the hand-off's own, and overlapping nothing.
  if (Reason == NULL && Ended) {
    UINT64 Bases[kMaximumAllocations], Lengths[kMaximumAllocations];
    UINTN Indices[kMaximumAllocations];
    BOOLEAN Named[kMaximumAllocations];
    UINTN Allocations = 0;
    UINTN Index = 0;
    // The first walk proved the lengths, so this one steps by them unchecked. Index counts from 0
    // as Count did, so the reasons name the HOB numbers of the dump.
    for (At = Start; Reason == NULL && At <= End; Index++) {
      CONST auto *Hob = (CONST EFI_HOB_GENERIC_HEADER *)(UINTN)At;
      if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        CONST auto *Allocation = (CONST EFI_HOB_MEMORY_ALLOCATION *)Hob;
        UINT64 Base = Allocation->AllocDescriptor.MemoryBaseAddress;
        UINT64 Length = Allocation->AllocDescriptor.MemoryLength;
        BOOLEAN Covered = Inside(Base, Length, HandOff->EfiMemoryBottom,
                                 HandOff->EfiMemoryTop - HandOff->EfiMemoryBottom);
        // A single descriptor must hold the whole allocation; one that spans two adjoining
        // resources counts as outside. The resource's type plays no part.
        for (UINT64 R = Start; !Covered && R <= End; R += ((CONST EFI_HOB_GENERIC_HEADER *)(UINTN)R)->HobLength) {
          CONST auto *Resource = (CONST EFI_HOB_RESOURCE_DESCRIPTOR *)(UINTN)R;
          if (Resource->Header.HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
            Covered = Inside(Base, Length, Resource->PhysicalStart, Resource->ResourceLength);
          }
        }
        if (!Covered) {
          Reason = "outside every resource: HOB";
          ReasonIndex = Index;
        }
        // The stack HOB names the pages of the allocation it was given, and the module HOB those
        // the loaded image was given: the same range twice.
        BOOLEAN Name = CompareGuid(&Allocation->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid) ||
                       CompareGuid(&Allocation->AllocDescriptor.Name, &gEfiHobMemoryAllocModuleGuid);
        for (UINTN Other = 0; Reason == NULL && Length != 0 && Other < Allocations; Other++) {
          // Either of the two may carry the stack or module name, so their order in the list does
          // not matter, but base and length must both be equal.
          BOOLEAN SameRange = (Name || Named[Other]) && Base == Bases[Other] && Length == Lengths[Other];
          // The ranges are half-open, so neighbours may touch: 0x40000000 with length 0x2000 and
          // 0x40002000 with length 0x1000 pass, while a first length of 0x3000 overlaps.
          if (!SameRange && Base < Bases[Other] + Lengths[Other] && Bases[Other] < Base + Length) {
            Reason = "overlapping allocations: HOB";
            ReasonIndex = Indices[Other];
            ReasonOther = Index;
          }
        }
        if (Length != 0 && Allocations < kMaximumAllocations) {
          Bases[Allocations] = Base;
          Lengths[Allocations] = Length;
          Indices[Allocations] = Index;
          Named[Allocations] = Name;
          Allocations++;
        }
      }
      At += Hob->HobLength;
    }
  }
  if (Reason == NULL) {
    Emit(State, "HOBDUMP END n=%u ok\n", (UINT32)Count);
    return TRUE;
  }
  // An overlap sets both indices, so the pair has to be tested before the single index.
  if (ReasonOther != MAX_UINTN) {
    Emit(State, "HOBDUMP END n=%u fail:%a %u and %u\n", (UINT32)Count, Reason, (UINT32)ReasonIndex,
         (UINT32)ReasonOther);
  } else if (ReasonIndex != MAX_UINTN) {
    Emit(State, "HOBDUMP END n=%u fail:%a %u\n", (UINT32)Count, Reason, (UINT32)ReasonIndex);
  } else {
    Emit(State, "HOBDUMP END n=%u fail:%a\n", (UINT32)Count, Reason);
  }
  return FALSE;
}

VOID EFIAPI HobCheckWriteDebugPort(CONST CHAR8 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    IoWrite8(0x402, (UINT8)Text[Index]);
  }
}
