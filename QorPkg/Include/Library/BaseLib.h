// The base library every image links: strings and text conversions, the intrusive doubly linked
// list, 64-bit arithmetic and bit manipulation, unaligned access, checksums and the processor's
// special instructions and registers. Nothing here takes a service or allocates memory.
//
// Strings: UCS-2 strings are NUL-terminated arrays of CHAR16 at even addresses; ASCII strings are
// NUL-terminated byte arrays. Lengths are in characters without the terminator, sizes in bytes
// with it; both kinds are bounded by PcdMaximumUnicodeStringLength / PcdMaximumAsciiStringLength.
// In the current release every failed pointer, size or overlap check of the bounded functions is
// also an assertion failure; the status is what they return with assertions off.
#pragma once

#include <Base.h>

// ---- Lengths, sizes, comparison and search (String/) ----

UINTN EFIAPI StrnLenS(CONST CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI StrnSizeS(CONST CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize);
UINTN EFIAPI AsciiStrnSizeS(CONST CHAR8 *String, UINTN MaxSize);

UINTN EFIAPI StrLen(CONST CHAR16 *String);
UINTN EFIAPI StrSize(CONST CHAR16 *String);
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize(CONST CHAR8 *String);

INTN EFIAPI StrCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString);
INTN EFIAPI StrnCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length);
INTN EFIAPI AsciiStrCompare(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString);
INTN EFIAPI AsciiStrnCompare(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString, UINTN Length);
CHAR16 *EFIAPI StrStr(CONST CHAR16 *String, CONST CHAR16 *SearchString);

// Character tests and mappings.
BOOLEAN EFIAPI IsDecimalDigitChar(CHAR16 Char);
BOOLEAN EFIAPI IsHexDigitChar(CHAR16 Char);
CHAR16 EFIAPI CharToUpperCase(CHAR16 Char);
UINTN EFIAPI HexCharToValue(CHAR16 Char);
BOOLEAN EFIAPI IsAsciiDecimalDigit(CHAR8 Char);
BOOLEAN EFIAPI IsAsciiHexDigit(CHAR8 Char);
CHAR8 EFIAPI AsciiCharToUpperCase(CHAR8 Char);
UINTN EFIAPI AsciiHexCharToValue(CHAR8 Char);

// ---- Bounded copy, append and conversion (SafeString/) ----
// DestMax: the destination's capacity in characters, terminator included.

RETURN_STATUS EFIAPI StrCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI StrAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCopyS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCopyS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length);
RETURN_STATUS EFIAPI AsciiStrAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length);

// UCS-2 to ASCII keeps the low byte of each character; a character of 0x100 or more has no ASCII
// form and gives RETURN_UNSUPPORTED (nothing written). ASCII to UCS-2 widens every byte.
RETURN_STATUS EFIAPI StrToAsciiStrS(CONST CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);
RETURN_STATUS EFIAPI AsciiStrToStrS(CONST CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

#if QOR_RELEASE_OLDER
// Older release: unbounded conversions; the caller provides room for the whole source.
CHAR8 *EFIAPI StrToAsciiStr(CONST CHAR16 *Source, CHAR8 *Destination);
CHAR16 *EFIAPI AsciiStrToStr(CONST CHAR8 *Source, CHAR16 *Destination);
#endif

// ---- Text to numbers, addresses, GUIDs and bytes (SafeString/) ----
// EndPointer (optional) receives the position after the text used.

RETURN_STATUS EFIAPI StrDecimalToUintnS(CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S(CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS(CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S(CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS(CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S(CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUintnS(CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUint64S(CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);

// Forms without status: the value of the status form (all ones after an overflow in the current
// release; the older release's hexadecimal forms keep the low 64 bits of an over-long number).
UINTN EFIAPI StrDecimalToUintn(CONST CHAR16 *String);
UINT64 EFIAPI StrDecimalToUint64(CONST CHAR16 *String);
UINTN EFIAPI StrHexToUintn(CONST CHAR16 *String);
UINT64 EFIAPI StrHexToUint64(CONST CHAR16 *String);
UINTN EFIAPI AsciiStrDecimalToUintn(CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrDecimalToUint64(CONST CHAR8 *String);
UINTN EFIAPI AsciiStrHexToUintn(CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrHexToUint64(CONST CHAR8 *String);

// Addresses are in network order; a prefix length is 0xFF when the text gives none.
typedef union {
  UINT8 Addr[4];
} IPv4_ADDRESS;
typedef union {
  UINT8 Addr[16];
} IPv6_ADDRESS;
static_assert(sizeof(IPv4_ADDRESS) == 4 && sizeof(IPv6_ADDRESS) == 16, "address sizes");

RETURN_STATUS EFIAPI StrToIp4Address(CONST CHAR16 *String, CHAR16 **EndPointer, IPv4_ADDRESS *Address,
                                     UINT8 *PrefixLength);
RETURN_STATUS EFIAPI StrToIp6Address(CONST CHAR16 *String, CHAR16 **EndPointer, IPv6_ADDRESS *Address,
                                     UINT8 *PrefixLength);
RETURN_STATUS EFIAPI StrHexToByteArray(CONST CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);
RETURN_STATUS EFIAPI StrParseGuid(CONST CHAR16 *String, GUID *Guid);

// ---- File paths, edited in place (FilePaths.cpp) ----

BOOLEAN EFIAPI PathStripLastItem(CHAR16 *Path);
CHAR16 *EFIAPI PathCleanUpDots(CHAR16 *Path);

// ---- Overlap tests used by the bounded functions ----

BOOLEAN EFIAPI InternalSafeStringIsOverlap(VOID *Base1, UINTN Size1, VOID *Base2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoStrOverlap(CHAR16 *Str1, UINTN Size1, CHAR16 *Str2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap(CHAR8 *Str1, UINTN Size1, CHAR8 *Str2, UINTN Size2);

// ---- Intrusive doubly linked list (LinkedList/) ----
// In the current release every operation asserts that the list it is given is well formed: no
// NULL links, and a walk from the head returns to it in fewer than PcdMaximumLinkedListLength
// steps.

LIST_ENTRY *EFIAPI InitListHead(LIST_ENTRY *ListHead);
LIST_ENTRY *EFIAPI InsertAtListHead(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI InsertAtListTail(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI GetFirstNode(CONST LIST_ENTRY *List);
LIST_ENTRY *EFIAPI GetNextNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI GetPreviousNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
BOOLEAN EFIAPI IsListEmpty(CONST LIST_ENTRY *ListHead);
BOOLEAN EFIAPI IsHeadNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
BOOLEAN EFIAPI IsLastNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI RemoveListEntry(CONST LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI ExchangeListEntries(LIST_ENTRY *FirstEntry, LIST_ENTRY *SecondEntry);
BOOLEAN EFIAPI IsNodeInList(CONST LIST_ENTRY *FirstEntry, CONST LIST_ENTRY *SecondEntry);
BOOLEAN EFIAPI InternalBaseLibIsListValid(CONST LIST_ENTRY *List);

// ---- 64-bit arithmetic and bits (Math/) ----

UINT64 EFIAPI LShiftU64(UINT64 Operand, UINTN Count);
UINT64 EFIAPI RShiftU64(UINT64 Operand, UINTN Count);
UINT64 EFIAPI ARShiftU64(UINT64 Operand, UINTN Count);
UINT64 EFIAPI MultU64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 EFIAPI MultU64x64(UINT64 Multiplicand, UINT64 Multiplier);
INT64 EFIAPI MultS64x64(INT64 Multiplicand, INT64 Multiplier);
UINT64 EFIAPI DivU64x32(UINT64 Dividend, UINT32 Divisor);
UINT32 EFIAPI ModU64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 EFIAPI DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
INT64 EFIAPI DivS64x64Remainder(INT64 Dividend, INT64 Divisor, INT64 *Remainder);

UINT16 EFIAPI SwapBytes16(UINT16 Value);
UINT32 EFIAPI SwapBytes32(UINT32 Value);
UINT64 EFIAPI SwapBytes64(UINT64 Value);

INTN EFIAPI LowestSetBit32(UINT32 Operand);
INTN EFIAPI LowestSetBit64(UINT64 Operand);
INTN EFIAPI HighestSetBit32(UINT32 Operand);
INTN EFIAPI HighestSetBit64(UINT64 Operand);
UINT32 EFIAPI GetPowerOfTwo32(UINT32 Operand);
UINT64 EFIAPI GetPowerOfTwo64(UINT64 Operand);

UINT32 EFIAPI BitFieldRead32(UINT32 Operand, UINTN StartBit, UINTN EndBit);
UINT32 EFIAPI BitFieldWrite32(UINT32 Operand, UINTN StartBit, UINTN EndBit, UINT32 Value);
UINT64 EFIAPI BitFieldRead64(UINT64 Operand, UINTN StartBit, UINTN EndBit);
UINT64 EFIAPI BitFieldOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 OrData);
UINT64 EFIAPI BitFieldAnd64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData);
UINT64 EFIAPI BitFieldAndThenOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData);

// ---- Unaligned access and checksums ----

UINT16 EFIAPI ReadUnaligned16(CONST UINT16 *Buffer);
UINT16 EFIAPI WriteUnaligned16(UINT16 *Buffer, UINT16 Value);
UINT32 EFIAPI ReadUnaligned24(CONST UINT32 *Buffer);
UINT32 EFIAPI ReadUnaligned32(CONST UINT32 *Buffer);
UINT32 EFIAPI WriteUnaligned32(UINT32 *Buffer, UINT32 Value);
UINT64 EFIAPI ReadUnaligned64(CONST UINT64 *Buffer);
UINT64 EFIAPI WriteUnaligned64(UINT64 *Buffer, UINT64 Value);

UINT8 EFIAPI CalculateSum8(CONST UINT8 *Buffer, UINTN Length);
UINT8 EFIAPI ComputeSum8(CONST UINT8 *Buffer, UINTN Length);
UINT8 EFIAPI ComputeCheckSum8(CONST UINT8 *Buffer, UINTN Length);
UINT32 EFIAPI ComputeSum32(CONST UINT32 *Buffer, UINTN Length);

// ---- Processor (Cpu/): through the processor layer, never inline instructions ----

// A descriptor-table register image: 16-bit limit, 64-bit base.
#pragma pack(push, 1)
typedef struct {
  UINT16 Limit;
  UINTN Base;
} IA32_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 10, "descriptor-table register image is 10 bytes");

typedef VOID(EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2);

VOID EFIAPI EnableInterrupts(VOID);
VOID EFIAPI DisableInterrupts(VOID);
BOOLEAN EFIAPI GetInterruptState(VOID);
BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID);
BOOLEAN EFIAPI RestoreInterrupts(BOOLEAN InterruptState);
UINTN EFIAPI ReadEflags(VOID);
VOID EFIAPI MemoryFence(VOID);
VOID EFIAPI TriggerBreakpoint(VOID);
VOID EFIAPI LoopForever(VOID);
// Spin until a debugger intervenes (natively: the testbed's dead-loop hook, which returns).
VOID EFIAPI CpuDeadLoop(VOID);
VOID EFIAPI DeadLoop(VOID);
VOID EFIAPI CpuPause(VOID);
VOID EFIAPI HaltCpu(VOID);
VOID EFIAPI CpuSleep(VOID);

UINT32 EFIAPI ReadMsr32(UINT32 Index);
UINT64 EFIAPI ReadMsr64(UINT32 Index);
UINT32 EFIAPI WriteMsr32(UINT32 Index, UINT32 Value);
UINT64 EFIAPI WriteMsr64(UINT32 Index, UINT64 Value);
UINT64 EFIAPI MsrBitFieldAndThenOr64(UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData);

UINTN EFIAPI ReadCr0(VOID);
UINTN EFIAPI ReadCr2(VOID);
UINTN EFIAPI ReadCr3(VOID);
UINTN EFIAPI ReadCr4(VOID);
UINTN EFIAPI WriteCr0(UINTN Value);
UINTN EFIAPI WriteCr2(UINTN Value);
UINTN EFIAPI WriteCr3(UINTN Value);
UINTN EFIAPI WriteCr4(UINTN Value);
UINTN EFIAPI ReadDr0(VOID);
UINTN EFIAPI ReadDr1(VOID);
UINTN EFIAPI ReadDr2(VOID);
UINTN EFIAPI ReadDr3(VOID);
UINTN EFIAPI ReadDr6(VOID);
UINTN EFIAPI ReadDr7(VOID);
UINTN EFIAPI WriteDr0(UINTN Value);
UINTN EFIAPI WriteDr1(UINTN Value);
UINTN EFIAPI WriteDr2(UINTN Value);
UINTN EFIAPI WriteDr3(UINTN Value);
UINTN EFIAPI WriteDr6(UINTN Value);
UINTN EFIAPI WriteDr7(UINTN Value);
UINT16 EFIAPI ReadCs(VOID);
UINT16 EFIAPI ReadDs(VOID);

UINTN EFIAPI CpuMonitor(UINTN Eax, UINTN Ecx, UINTN Edx);
UINTN EFIAPI CpuMwait(UINTN Eax, UINTN Ecx);
UINT32 EFIAPI CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 EFIAPI CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

VOID EFIAPI EnableCache(VOID);
VOID EFIAPI DisableCache(VOID);
VOID EFIAPI FlushTlb(VOID);
VOID EFIAPI ReadIdtr(IA32_DESCRIPTOR *Idtr);
VOID EFIAPI WriteIdtr(CONST IA32_DESCRIPTOR *Idtr);
VOID EFIAPI ReadGdtr(IA32_DESCRIPTOR *Gdtr);
VOID EFIAPI WriteGdtr(CONST IA32_DESCRIPTOR *Gdtr);

// Calls EntryPoint (Context1, Context2) on NewStack; the entry point must not return.
VOID EFIAPI SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);
VOID EFIAPI EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack);
