// The dump of an exception nobody handles, to the serial port: the vector's name and the
// processor, the error code (with the page-fault flags), every register of the context, and the
// image the faulting RIP lies in.
#include <Library/BaseLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeCoffLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

#include "CpuExceptionCommon.h"

namespace {

// Turns an exception and its saved context into text on the serial port. DumpCpuContext prints the
// heading, the error code if the vector has one and the registers, then hands RIP to
// DumpModuleImageInfo to find the image around it. Their output goes through ExceptionPrint, which
// formats one piece at a time. DumpCpuContext takes no lock itself: the dispatcher holds
// DisplayMessageSpinLock around it, and without that the lines of two processors could mix.
constexpr UINTN kMaxPrintBufferSize = 256;

// The index is the vector number, 0 to 20, so the "Reserved" entry at 15 must stay or the later
// names would shift.
CONST CHAR8 *const kExceptionNames[] = {
    "#DE - Divide Error", "#DB - Debug", "NMI Interrupt", "#BP - Breakpoint", "#OF - Overflow",
    "#BR - BOUND Range Exceeded", "#UD - Invalid Opcode", "#NM - Device Not Available", "#DF - Double Fault",
    "Coprocessor Segment Overrun", "#TS - Invalid TSS", "#NP - Segment Not Present", "#SS - Stack Fault Fault",
    "#GP - General Protection", "#PF - Page-Fault", "Reserved", "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check", "#MC - Machine-Check", "#XM - SIMD floating-point", "#VE - Virtualization"};

}  // namespace

CONST CHAR8 *GetExceptionNameStr(EFI_EXCEPTION_TYPE ExceptionType) {
  // The type is signed, so negatives are ruled out before the cast; vector 25 lies past the 21
  // names and falls through to "Reserved".
  if (ExceptionType >= 0 && (UINTN)ExceptionType < ARRAY_SIZE(kExceptionNames)) {
    return kExceptionNames[ExceptionType];
  }
  return "Reserved";
}

VOID EFIAPI ExceptionPrint(CONST CHAR8 *Format, ...) {
  // The buffer is on the stack, so processors printing at once do not share it and no pool is
  // needed while handling a fault. Its size bounds the text of one call.
  CHAR8 Buffer[kMaxPrintBufferSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintToAsciiBufferV(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  SerialPortWriteBytes((UINT8 *)Buffer, Length);
}

VOID DumpModuleImageInfo(UINTN CurrentRip) {
  UINTN ImageBase = FindImageBaseFromAddress(CurrentRip);
  if (ImageBase == 0) {
    ExceptionPrint("!!!! Can't find image information. !!!!\n");
    return;
  }
  // The status of the entry point lookup is not checked; null is what gets printed if the call
  // leaves the pointer unset.
  VOID *EntryPoint = nullptr;
  PeCoffGetEntryPoint((VOID *)ImageBase, &EntryPoint);
  ExceptionPrint("!!!! Find image ");
  CONST CHAR8 *Pdb = (CONST CHAR8 *)PeCoffGetPdbPath((VOID *)ImageBase);
  if (Pdb != nullptr) {
    // The path is passed as an argument, never as the format, so a percent sign in it is printed
    // as it stands.
    ExceptionPrint("%a", Pdb);
  } else {
    ExceptionPrint("(No PDB) ");
  }
  ExceptionPrint(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", (VOID *)ImageBase, EntryPoint);
}

VOID DumpCpuContext(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext) {
  CONST EFI_SYSTEM_CONTEXT_X64 &C = *SystemContext.SystemContextX64;
  ExceptionPrint("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", ExceptionType,
                 GetExceptionNameStr(ExceptionType), GetApicId());
  // The shift needs a vector from 0 to 31, which the dispatcher checks before it calls here. Bit
  // 14 of the mask is set, so a page fault gets this line; bit 6 is clear, so an invalid opcode
  // does not.
  if ((CPU_EXCEPTION_ERROR_CODE_MASK & (1u << ExceptionType)) != 0) {
    ExceptionPrint("ExceptionData - %016lx", C.ExceptionData);
    if (ExceptionType == EXCEPT_X64_PAGE_FAULT) {
      UINT64 E = C.ExceptionData;
      // Each flag is one bit of the error code: 0x8002 has bits 1 and 15 set and prints W:1 and
      // S:1, the others 0.
      ExceptionPrint("  I:%x R:%x U:%x W:%x P:%x PK:%x S:%x", (UINTN)(E >> 4) & 1, (UINTN)(E >> 3) & 1,
                     (UINTN)(E >> 2) & 1, (UINTN)(E >> 1) & 1, (UINTN)E & 1, (UINTN)(E >> 5) & 1,
                     (UINTN)(E >> 15) & 1);
    }
    ExceptionPrint("\n");
  }
  ExceptionPrint("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C.Rip, C.Cs, C.Rflags);
  ExceptionPrint("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C.Rax, C.Rcx, C.Rdx);
  ExceptionPrint("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C.Rbx, C.Rsp, C.Rbp);
  ExceptionPrint("RSI  - %016lx, RDI - %016lx\n", C.Rsi, C.Rdi);
  ExceptionPrint("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C.R8, C.R9, C.R10);
  ExceptionPrint("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C.R11, C.R12, C.R13);
  ExceptionPrint("R14  - %016lx, R15 - %016lx\n", C.R14, C.R15);
  ExceptionPrint("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C.Ds, C.Es, C.Fs);
  ExceptionPrint("GS   - %016lx, SS  - %016lx\n", C.Gs, C.Ss);
  ExceptionPrint("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C.Cr0, C.Cr2, C.Cr3);
  ExceptionPrint("CR4  - %016lx, CR8 - %016lx\n", C.Cr4, C.Cr8);
  ExceptionPrint("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C.Dr0, C.Dr1, C.Dr2);
  ExceptionPrint("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C.Dr3, C.Dr6, C.Dr7);
  ExceptionPrint("GDTR - %016lx %016lx, LDTR - %016lx\n", C.Gdtr[0], C.Gdtr[1], C.Ldtr);
  ExceptionPrint("IDTR - %016lx %016lx,   TR - %016lx\n", C.Idtr[0], C.Idtr[1], C.Tr);
  // This prints the address of the saved FXSAVE area, not its contents.
  ExceptionPrint("FXSAVE_STATE - %016lx\n", &C.FxSaveState);
  DumpModuleImageInfo((UINTN)C.Rip);
}
