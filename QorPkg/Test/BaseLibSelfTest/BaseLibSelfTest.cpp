// Self-test image of the base libraries: runs a table of checks inside a real PE32+ image (the
// string-instruction memory functions, conversions, the list, PCI configuration access through
// the trapped ports, the PM timer behind the timer library's constructor, spin locks), prints
// "BaseLibSelfTest: <n> checks, <m> failed" and the name of each failed check on the console,
// and returns EFI_SUCCESS when all hold, EFI_ABORTED otherwise.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PciLib.h>
#include <Library/PrintLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

namespace {

// Exercises the base libraries through independent checks, each a function without parameters that
// returns TRUE when its library calls give the expected results. A table pairs them with the names
// printed on failure, and the entry point runs them in table order, carrying on after a failure so
// that one run reports them all. The checks share no variables, and one name covers several
// conditions, so a failure narrows the cause only to that group.
BOOLEAN CopiesOverlapBothWays() {
  UINT8 Bytes[16];
  for (UINTN Index = 0; Index < sizeof(Bytes); Index++) {
    Bytes[Index] = (UINT8)Index;
  }
  // Source and target share bytes 3 to 9. A plain ascending copy would reread what it had just
  // written and leave 0, not 9, in Bytes[12]; the copy back catches a descending one, which would
  // put 9 in Bytes[0].
  CopyMem(Bytes + 3, Bytes, 10);
  BOOLEAN Up = Bytes[3] == 0 && Bytes[12] == 9;
  CopyMem(Bytes, Bytes + 3, 10);
  return Up && Bytes[0] == 0 && Bytes[9] == 9;
}

BOOLEAN FillsAndCompares() {
  UINT8 A[40], B[40];
  SetMem(A, sizeof(A), 0x5A);
  SetMem(B, sizeof(B), 0x5A);
  ZeroMem(B + 33, 3);
  CONST UINT8 Letter = 'a', High = 0xE1;
  // Byte 33 is the first difference, 0x5A - 0. The last comparison needs unsigned bytes: read as
  // signed, 0xE1 would be negative and 'a' would compare greater.
  if (!(CompareMem(A, B, 33) == 0 && CompareMem(A, B, 40) == 0x5A && CompareMem(&Letter, &High, 1) < 0)) {
    return FALSE;
  }
  // Long buffers, from an unaligned start: the 128-byte steps and the last block of 128 or 64
  // bytes, with the difference in a step, in the last block and in the last byte.
  UINT8 Long[600], Other[600];
  SetMem(Long, sizeof(Long), 0x33);
  CopyMem(Other, Long, sizeof(Other));
  if (CompareMem(Long + 1, Other + 1, 599) != 0 || CompareMem(Long + 3, Other + 3, 340) != 0) {
    return FALSE;
  }
  Other[599] = 0x34;
  Other[300] = 0x30;
  // The first range meets index 300 first, 0x33 - 0x30 = 3; the other two start beyond it and
  // differ only at index 599, 0x33 - 0x34 = -1.
  return CompareMem(Long + 1, Other + 1, 599) == 3 && CompareMem(Long + 350, Other + 350, 250) == -1 &&
         CompareMem(Long + 301, Other + 301, 299) == -1;
}

BOOLEAN ConvertsText() {
  UINTN Value = 0;
  CHAR16 *End = NULL;
  CONST CHAR16 *Text = u"  0042x";
  if (StrDecimalToUintnS(Text, &End, &Value) != RETURN_SUCCESS || Value != 42 || End != Text + 6) {
    return FALSE;
  }
  IPv4_ADDRESS Ip4;
  UINT8 Prefix = 0;
  if (StrToIp4Address(u"192.168.0.1/24", NULL, &Ip4, &Prefix) != RETURN_SUCCESS || Ip4.Addr[0] != 192 || Prefix != 24) {
    return FALSE;
  }
  IPv6_ADDRESS Ip6;
  if (StrToIp6Address(u"::1", NULL, &Ip6, NULL) != RETURN_SUCCESS || Ip6.Addr[15] != 1 || Ip6.Addr[0] != 0) {
    return FALSE;
  }
  GUID Guid;
  if (StrParseGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &Guid) != RETURN_SUCCESS || Guid.Data1 != 0x8BE4DF61 ||
      Guid.Data4[7] != 0x8C) {
    return FALSE;
  }
  CHAR16 Path[] = u"fs0:/a/./b/../c/.";
  // Separators become backslashes, single dots go, the double dot cancels b, and the final dot
  // leaves a trailing backslash.
  return StrCompare(PathCleanUpDots(Path), u"fs0:\\a\\c\\") == 0;
}

BOOLEAN BoundsCopies() {
  CHAR16 Buffer[6];
  CHAR8 Narrow[4];
  // The text and its terminator fill Buffer exactly. Narrow has room for both characters, so the
  // refusal must come from 0x100 having no ASCII form.
  return StrCopyS(Buffer, 6, u"hello") == RETURN_SUCCESS && StrLen(Buffer) == 5 &&
         StrToAsciiStrS(u"a\x0100", Narrow, 4) == RETURN_UNSUPPORTED;
}

BOOLEAN ExchangesListEntries() {
  LIST_ENTRY Head, P, Q, R;
  InitListHead(&Head);
  InsertAtListTail(&Head, &P);
  InsertAtListTail(&Head, &Q);
  InsertAtListTail(&Head, &R);
  ExchangeListEntries(&P, &R);
  return GetFirstNode(&Head) == &R && GetNextNode(&Head, &R) == &Q && IsLastNode(&Head, &P);
}

BOOLEAN DividesAndScansBits() {
  UINT32 Remainder = 0;
  return DivU64x32Remainder(10, 3, &Remainder) == 3 && Remainder == 1 && HighestSetBit64(1) == 0 &&
         GetPowerOfTwo32(1000) == 512 && BitFieldRead32(0xF0, 4, 7) == 0xF;
}

BOOLEAN ReadsTheHostBridge() {
  UINT16 Vendor = PciRead16(PCI_LIB_ADDRESS(0, 0, 0, 0));
  UINT16 Device = PciRead16(PCI_LIB_ADDRESS(0, 0, 0, 2));
  return Vendor == 0x8086 && (Device == 0x1237 || Device == 0x29C0);
}

BOOLEAN TimerAdvancesDuringADelay() {
  // Starting at 9 keeps an untouched Start from passing as the expected 0.
  UINT64 Start = 9, End = 9;
  if (GetPerformanceCounterRange(&Start, &End) != 3579545 || Start != 0 || End != 0xFFFFFF) {
    return FALSE;
  }
  UINT64 Before = ReadPerformanceCounter();
  DelayMicroseconds(1000);
  // The mask undoes a wrap of the 24-bit counter: 0xFFFFF0 to 0x000E10 gives 0xE20, 3616 ticks.
  // The 1000 microseconds asked for are 3579 whole ticks at 3579545 Hz.
  UINT64 Elapsed = (ReadPerformanceCounter() - Before) & 0xFFFFFF;
  return Elapsed >= 3579;
}

BOOLEAN LocksAndCounts() {
  SPIN_LOCK Lock;
  InitSpinLock(&Lock);
  volatile UINT32 Count = 0;
  AcquireSpinLock(&Lock);
  BOOLEAN Held = !TryAcquireSpinLock(&Lock);
  ReleaseSpinLock(&Lock);
  // The order matters: the increment must yield the new value 1, then the exchange returns the old
  // value 1 and stores 5.
  return Held && TryAcquireSpinLock(&Lock) && AtomicIncrement32(&Count) == 1 &&
         AtomicCompareExchange32(&Count, 1, 5) == 1 && Count == 5;
}

struct Check {
  CONST CHAR16 *Name;
  BOOLEAN (*Run)();
};

// The summary counts these entries, and BaseLibSelfTestRun.cpp expects "9 checks, 0 failed", so
// adding or removing one means changing that text too.
CONST Check kChecks[] = {
    {u"copies", CopiesOverlapBothWays},     {u"fills", FillsAndCompares},       {u"conversions", ConvertsText},
    {u"bounded copies", BoundsCopies},      {u"list", ExchangesListEntries},    {u"arithmetic", DividesAndScansBits},
    {u"host bridge", ReadsTheHostBridge},   {u"timer", TimerAdvancesDuringADelay}, {u"spin locks", LocksAndCounts},
};

}  // namespace

EFI_STATUS EFIAPI BaseLibSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN Failed = 0;
  CHAR16 Line[96];
  for (CONST Check &C : kChecks) {
    if (!C.Run()) {
      Failed++;
      PrintToUnicodeBuffer(Line, sizeof(Line), u"BaseLibSelfTest: %s failed\r\n", C.Name);
      SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
    }
  }
  PrintToUnicodeBuffer(Line, sizeof(Line), u"BaseLibSelfTest: %u checks, %u failed\r\n", (UINT32)ARRAY_SIZE(kChecks),
                       (UINT32)Failed);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
  return Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
