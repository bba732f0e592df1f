// The DXE stand-in as the DXE phase before a suspend, when the configuration interface holds the
// file "opt/qor/s3-writer" (its first character: '1' for a FACS with only the 16-bit vector, '3'
// for an extended 32-bit one, '4' for version 2 with flags 3 and a 64-bit one, which the resume
// path refuses): the lock box with the four entries the resume path reads, the S3
// context, the boot-script executor stand-in and its stack, then "S3 SUSPEND" and S3 through PM1a
// control (SLP_TYP 1, SLP_EN). Everything lies in RAM the resume path leaves alone, above the
// early phase's permanent memory's first 16 MiB.
#include <Base.h>
#include <Guid/AcpiS3Context.h>
#include <Guid/BootScriptExecutorVariable.h>
#include <Library/IoLib.h>

#include <FwCfgFile.h>
#include "S3Writer.h"

extern "C" {
extern const UINT8 S3ExecutorBlobStart[];
extern const UINT8 S3ExecutorBlobEnd[];
extern const UINT8 S3TransferSlot[];
extern const UINT8 S3LowBlobStart[];
extern const UINT8 S3LowBlobEnd[];
extern const UINT8 S3LowWakingStub[];
extern const UINT8 S3LowWakingStub32[];
extern const UINT8 S3LowPattern[];
}

// The executor stand-in (Microsoft convention: RCX the S3 context, RDX the resume state): writes
// the return status 0 and its transfer routine, then returns through the resume state's entry
// point on its stack. The transfer routine (ECX the waking vector) prints "WAKE VECTOR <v>" and
// "RESUME STACK <s>" (the resume path's stack pointer as it called, which lies in the early
// phase's permanent memory) on the debug port and passes the run on the debug-exit port.
// Position-independent: it is copied.
__asm__(
    ".text\n"
    ".globl S3ExecutorBlobStart\n"
    ".globl S3ExecutorBlobEnd\n"
    "S3ExecutorBlobStart:\n"
    "  movq $0, 2(%rdx)\n"
    "  movq S3TransferSlot(%rip), %rax\n"
    "  testq %rax, %rax\n"
    "  jnz 8f\n"
    "  leaq S3TransferRoutine(%rip), %rax\n"
    "8:\n"
    "  movq %rax, 0x1A(%rdx)\n"
    "  movq 0x12(%rdx), %rsp\n"
    "  subq $0x28, %rsp\n"
    "  jmpq *0x0A(%rdx)\n"
    "S3TransferRoutine:\n"
    "  movq %rsp, %r10\n"
    "  movl %ecx, %r8d\n"
    "  leaq S3WakeText(%rip), %rsi\n"
    "  call S3PrintHexLine\n"
    "  movl %r10d, %r8d\n"
    "  leaq S3StackText(%rip), %rsi\n"
    "  call S3PrintHexLine\n"
    "  movw $0xF4, %dx\n"
    "  movb $0x10, %al\n"
    "  outb %al, %dx\n"
    "7:\n"
    "  hlt\n"
    "  jmp 7b\n"
    // RSI: a NUL-terminated text, R8D: a value; prints both, the value in hex, and a line end.
    "S3PrintHexLine:\n"
    "  movw $0x402, %dx\n"
    "1:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 2f\n"
    "  outb %al, %dx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movb $28, %cl\n"
    "  xorl %r9d, %r9d\n"
    "3:\n"
    "  movl %r8d, %eax\n"
    "  shrl %cl, %eax\n"
    "  andl $0xF, %eax\n"
    "  testl %r9d, %r9d\n"
    "  jnz 4f\n"
    "  testl %eax, %eax\n"
    "  jnz 4f\n"
    "  testb %cl, %cl\n"
    "  jnz 5f\n"
    "4:\n"
    "  movl $1, %r9d\n"
    "  cmpb $10, %al\n"
    "  jb 6f\n"
    "  addb $7, %al\n"
    "6:\n"
    "  addb $0x30, %al\n"
    "  outb %al, %dx\n"
    "5:\n"
    "  subb $4, %cl\n"
    "  jns 3b\n"
    "  movb $0x0A, %al\n"
    "  outb %al, %dx\n"
    "  ret\n"
    "S3WakeText:\n"
    "  .asciz \"WAKE VECTOR \"\n"
    "S3StackText:\n"
    "  .asciz \"RESUME STACK \"\n"
    "  .balign 8\n"
    "S3TransferSlot:\n"
    "  .quad 0\n"
    "S3ExecutorBlobEnd:\n");

#define S3_LOW_PAGE 0x8000
#define S3_TEXT(Value) S3_TEXT_OF(Value)
#define S3_TEXT_OF(Value) #Value

// In the emulator the transfer routine is real, and so is the waking vector: both are copied to
// the low page S3_LOW_PAGE, where they run (absolute addresses are S3LowBase + offset). The
// transfer routine (64-bit, Microsoft convention, ECX the waking vector) loads its own GDT, goes
// through 32-bit compatibility mode to flat protected mode with paging, long mode and PAE off,
// compares the pattern the DXE stand-in left at 0x900000 (SEC must not have copied the DXE volume
// over it), steps down through a 16-bit segment to real mode, prints the verdict on the debug
// port and jumps to the vector as CS = vector >> 4, IP = vector & 0xF. The waking stub prints
// "WAKE MODE REAL" when it runs in real mode, then "S3 WAKE OK", and passes the run on the
// debug-exit port. The extended 32-bit vector's stub, which the resume path enters itself, prints
// "WAKE MODE FLAT32" when it runs with protection on and paging off, and compares the pattern
// too. Either path first prints "RESUME STACK <s>": the stack pointer it was entered with, the
// resume path's own (in the early phase's permanent memory).
__asm__(
    ".text\n"
    ".globl S3LowBlobStart\n"
    ".globl S3LowBlobEnd\n"
    ".globl S3LowWakingStub\n"
    ".globl S3LowWakingStub32\n"
    ".globl S3LowPattern\n"
    ".set S3LowBase, " S3_TEXT(S3_LOW_PAGE) "\n"
    ".balign 16\n"
    "S3LowBlobStart:\n"
    "  cli\n"
    "  movl %ecx, %ebx\n"
    "  movl %esp, %ebp\n"
    "  lgdt S3LowGdtr(%rip)\n"
    "  pushq $0x08\n"
    "  pushq $(S3LowBase + (S3Low32 - S3LowBlobStart))\n"
    "  lretq\n"
    ".code32\n"
    "S3Low32:\n"
    "  movl $0x10, %eax\n"
    "  movl %eax, %ds\n"
    "  movl %eax, %es\n"
    "  movl %eax, %ss\n"
    "  movl %cr0, %eax\n"
    "  andl $0x7FFFFFFF, %eax\n"
    "  movl %eax, %cr0\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  andl $0xFFFFFEFF, %eax\n"
    "  wrmsr\n"
    "  movl %cr4, %eax\n"
    "  andl $0xFFFFFFDF, %eax\n"
    "  movl %eax, %cr4\n"
    "  movl %ebp, %eax\n"
    "  movl $(S3LowBase + (S3LowStackText - S3LowBlobStart)), %esi\n"
    "  call S3LowPrintHex32\n"
    "  cld\n"
    "  movl $(S3LowBase + (S3LowPattern - S3LowBlobStart)), %esi\n"
    "  movl $0x900000, %edi\n"
    "  movl $4, %ecx\n"
    "  repe cmpsl\n"
    "  movl $(S3LowBase + (S3LowChangedText - S3LowBlobStart)), %esi\n"
    "  jne 1f\n"
    "  movl $(S3LowBase + (S3LowKeptText - S3LowBlobStart)), %esi\n"
    "1:\n"
    "  ljmpl $0x18, $(S3LowBase + (S3Low16 - S3LowBlobStart))\n"
    ".code16\n"
    "S3Low16:\n"
    "  movw $0x20, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  movl %cr0, %eax\n"
    "  andl $0xFFFFFFFE, %eax\n"
    "  movl %eax, %cr0\n"
    "  ljmpw $0, $(S3LowBase + (S3LowReal - S3LowBlobStart))\n"
    "S3LowReal:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  movw $(S3LowBase + 0x1000), %sp\n"
    "  lidtw S3LowBase + (S3LowRealIdtr - S3LowBlobStart)\n"
    "  call S3LowPrint\n"
    "  movl %ebx, %eax\n"
    "  shrl $4, %eax\n"
    "  pushw %ax\n"
    "  movw %bx, %ax\n"
    "  andw $0xF, %ax\n"
    "  pushw %ax\n"
    "  lretw\n"
    // SI: a NUL-terminated text for the debug port.
    "S3LowPrint:\n"
    "  movw $0x402, %dx\n"
    "2:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 3f\n"
    "  outb %al, %dx\n"
    "  jmp 2b\n"
    "3:\n"
    "  ret\n"
    ".balign 16\n"
    "S3LowWakingStub:\n"
    "  ljmpw $0, $(S3LowBase + (4f - S3LowBlobStart))\n"
    "4:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw $(S3LowBase + (S3LowModeWrongText - S3LowBlobStart)), %si\n"
    "  smsw %ax\n"
    "  testw $1, %ax\n"
    "  jnz 10f\n"
    "  movw $(S3LowBase + (S3LowModeRealText - S3LowBlobStart)), %si\n"
    "10:\n"
    "  call S3LowPrint\n"
    "  movw $(S3LowBase + (S3LowWakeText - S3LowBlobStart)), %si\n"
    "  call S3LowPrint\n"
    "  movw $0xF4, %dx\n"
    "  movb $0x10, %al\n"
    "  outb %al, %dx\n"
    "5:\n"
    "  hlt\n"
    "  jmp 5b\n"
    // The extended 32-bit waking vector, entered in flat 32-bit protected mode with paging off on
    // the resume path's small stack: the pattern, then "S3 WAKE OK" and the pass.
    ".code32\n"
    ".balign 16\n"
    "S3LowWakingStub32:\n"
    "  movl %esp, %eax\n"
    "  movl $(S3LowBase + (S3LowStackText - S3LowBlobStart)), %esi\n"
    "  call S3LowPrintHex32\n"
    "  movl $(S3LowBase + (S3LowModeWrongText - S3LowBlobStart)), %esi\n"
    "  movl %cr0, %eax\n"
    "  testl $0x80000000, %eax\n"
    "  jnz 11f\n"
    "  testl $1, %eax\n"
    "  jz 11f\n"
    "  movl $(S3LowBase + (S3LowModeFlat32Text - S3LowBlobStart)), %esi\n"
    "11:\n"
    "  call S3LowPrint32\n"
    "  cld\n"
    "  movl $(S3LowBase + (S3LowPattern - S3LowBlobStart)), %esi\n"
    "  movl $0x900000, %edi\n"
    "  movl $4, %ecx\n"
    "  repe cmpsl\n"
    "  movl $(S3LowBase + (S3LowChangedText - S3LowBlobStart)), %esi\n"
    "  jne 6f\n"
    "  movl $(S3LowBase + (S3LowKeptText - S3LowBlobStart)), %esi\n"
    "6:\n"
    "  call S3LowPrint32\n"
    "  movl $(S3LowBase + (S3LowWakeText - S3LowBlobStart)), %esi\n"
    "  call S3LowPrint32\n"
    "  movw $0xF4, %dx\n"
    "  movb $0x10, %al\n"
    "  outb %al, %dx\n"
    "7:\n"
    "  hlt\n"
    "  jmp 7b\n"
    "S3LowPrint32:\n"
    "  movw $0x402, %dx\n"
    "8:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 9f\n"
    "  outb %al, %dx\n"
    "  jmp 8b\n"
    "9:\n"
    "  ret\n"
    // ESI: a NUL-terminated text, EAX: a value; prints both, the value in hex without leading
    // zeros, and a line end. Keeps EBX.
    "S3LowPrintHex32:\n"
    "  movl %eax, %edi\n"
    "  call S3LowPrint32\n"
    "  movb $28, %cl\n"
    "  xorb %ch, %ch\n"
    "20:\n"
    "  movl %edi, %eax\n"
    "  shrl %cl, %eax\n"
    "  andl $0xF, %eax\n"
    "  testb %ch, %ch\n"
    "  jnz 21f\n"
    "  testl %eax, %eax\n"
    "  jnz 21f\n"
    "  testb %cl, %cl\n"
    "  jnz 23f\n"
    "21:\n"
    "  movb $1, %ch\n"
    "  cmpb $10, %al\n"
    "  jb 22f\n"
    "  addb $7, %al\n"
    "22:\n"
    "  addb $0x30, %al\n"
    "  outb %al, %dx\n"
    "23:\n"
    "  subb $4, %cl\n"
    "  jns 20b\n"
    "  movb $0x0A, %al\n"
    "  outb %al, %dx\n"
    "  ret\n"
    ".code64\n"
    ".balign 8\n"
    // Null, flat 32-bit code 0x08 and data 0x10, 16-bit code 0x18 and data 0x20 (64 KiB limits).
    "S3LowGdt:\n"
    "  .quad 0\n"
    "  .quad 0x00CF9A000000FFFF\n"
    "  .quad 0x00CF92000000FFFF\n"
    "  .quad 0x00009A000000FFFF\n"
    "  .quad 0x000092000000FFFF\n"
    "S3LowGdtr:\n"
    "  .word 39\n"
    "  .quad S3LowBase + (S3LowGdt - S3LowBlobStart)\n"
    "S3LowRealIdtr:\n"
    "  .word 0x3FF\n"
    "  .long 0\n"
    "S3LowPattern:\n"
    "  .long 0x5A3C96E1, 0x0F1E2D3C, 0xA5C3E187, 0x33CC55AA\n"
    "S3LowKeptText:\n"
    "  .asciz \"DXE PATTERN KEPT\\n\"\n"
    "S3LowChangedText:\n"
    "  .asciz \"DXE PATTERN CHANGED\\n\"\n"
    "S3LowWakeText:\n"
    "  .asciz \"S3 WAKE OK\\n\"\n"
    "S3LowStackText:\n"
    "  .asciz \"RESUME STACK \"\n"
    "S3LowModeRealText:\n"
    "  .asciz \"WAKE MODE REAL\\n\"\n"
    "S3LowModeFlat32Text:\n"
    "  .asciz \"WAKE MODE FLAT32\\n\"\n"
    "S3LowModeWrongText:\n"
    "  .asciz \"WAKE MODE WRONG\\n\"\n"
    "S3LowBlobEnd:\n");

namespace {

// Where the writer puts things.
constexpr UINT64 kExecutor = 0x3000000;        // the blob
constexpr UINT64 kExecutorStack = 0x3010000;   // 64 KiB
constexpr UINT64 kContext = 0x3020000;         // ACPI_S3_CONTEXT (home)
constexpr UINT64 kExecutorVariable = 0x3021000;
constexpr UINT64 kFacs = 0x3022000;
constexpr UINT64 kIdtrProfile = 0x3023000;
constexpr UINT64 kCopies = 0x3030000;
constexpr UINT64 kLockBox = 0x806000;
constexpr UINT32 kVector16 = 0x9A000, kVector32 = 0x9B000;
constexpr UINT64 kLowPage = S3_LOW_PAGE;       // the emulator's transfer routine and waking stub
constexpr UINT64 kDxePattern = 0x900000;       // where the DXE volume began

VOID Store(UINT64 Address, CONST VOID *Data, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    ((volatile UINT8 *) (UINTN) Address)[Index] = ((CONST UINT8 *) Data)[Index];
  }
}
VOID Store64(UINT64 Address, UINT64 Value) { *(volatile UINT64 *) (UINTN) Address = Value; }
VOID Store32(UINT64 Address, UINT32 Value) { *(volatile UINT32 *) (UINTN) Address = Value; }

UINT32 PciRead32(UINT32 Device, UINT32 Function, UINT32 Register) {
  IoWrite32(0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | Register);
  return IoRead32(0xCFC);
}
VOID PciWrite32(UINT32 Device, UINT32 Function, UINT32 Register, UINT32 Value) {
  IoWrite32(0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | Register);
  IoWrite32(0xCFC, Value);
}
VOID PciOr8(UINT32 Device, UINT32 Function, UINT32 Register, UINT8 Bits) {
  IoWrite32(0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | (Register & ~3u));
  const UINT16 Port = (UINT16) (0xCFC + (Register & 3));
  IoWrite8(Port, (UINT8) (IoRead8(Port) | Bits));
}

// PM1a control: the power-management base of the PIIX4 (0:1.3) or of the ICH9 LPC (0:0x1F.0),
// register 0x40, + 4.
UINT16 Pm1aControlPort(VOID) {
  const BOOLEAN Q35 = (PciRead32(0, 0, 0) >> 16) == 0x29C0;
  UINT32 Base = Q35 ? PciRead32(0x1F, 0, 0x40) : PciRead32(1, 3, 0x40);
  if ((Base & 0xFFC0) == 0) {
    // A guard only: the platform module gives the function its base. Without one, 0x600 with I/O
    // decoding on (ICH9: ACPI_CNTL bit 7; PIIX4: PMREGMISC bit 0), said on the debug port so that
    // the tests see that a run relied on it.
    for (CONST CHAR8 *Text = "S3 WRITER: NO PM BASE, 0x600 SET\n"; *Text != 0; Text++) {
      IoWrite8(0x402, (UINT8) *Text);
    }
    Base = 0x600;
    if (Q35) {
      PciWrite32(0x1F, 0, 0x40, Base | 1);
      PciOr8(0x1F, 0, 0x44, 0x80);
    } else {
      PciWrite32(1, 3, 0x40, Base | 1);
      PciOr8(1, 3, 0x80, 0x01);
    }
  }
  return (UINT16) ((Base & 0xFFC0) + 4);
}

}  // namespace

BOOLEAN S3WriterRequested(UINT8 *Form) {
  *Form = FwCfgFileFirstByte("opt/qor/s3-writer");
  return *Form == '1' || *Form == '3' || *Form == '4';
}

VOID S3WriteLockBoxAndSuspend(UINT8 Form, BOOLEAN Emulator) {
  // The executor and its transfer routine.
  Store(kExecutor, S3ExecutorBlobStart, (UINTN) (S3ExecutorBlobEnd - S3ExecutorBlobStart));
  UINT32 Vector16 = kVector16, Vector32 = kVector32;
  if (Emulator) {
    // The real transfer routine and waking stub in the low page, and the pattern at the DXE
    // volume's start that the resume must leave alone.
    Store(kLowPage, S3LowBlobStart, (UINTN) (S3LowBlobEnd - S3LowBlobStart));
    Store64(kExecutor + (UINT64) (S3TransferSlot - S3ExecutorBlobStart), kLowPage);
    Vector16 = (UINT32) (kLowPage + (UINT64) (S3LowWakingStub - S3LowBlobStart));
    Vector32 = (UINT32) (kLowPage + (UINT64) (S3LowWakingStub32 - S3LowBlobStart));
    Store(kDxePattern, S3LowPattern, 16);
  }
  // The saved copies: the S3 context, the executor variable, the two pointers.
  const UINT64 Context[6] = {kFacs, kIdtrProfile, 0, kExecutorStack, 0x10000, 0};
  Store(kCopies, Context, sizeof(Context));
  Store64(kCopies + 0x100, kExecutor);
  Store64(kCopies + 0x200, kContext);
  Store64(kCopies + 0x208, kExecutorVariable);
  // The FACS: signature, length, vectors, flags, version (2 with the 64-bit vector).
  for (UINTN Offset = 0; Offset < 64; Offset += 8) {
    Store64(kFacs + Offset, 0);
  }
  Store32(kFacs, 0x53434146);
  Store32(kFacs + 4, 64);
  Store32(kFacs + 0x0C, Vector16);
  Store64(kFacs + 0x18, Form == '1' ? 0 : Vector32);
  if (Form == '4') {
    Store32(kFacs + 0x14, 3);  // flags: the 64-bit wake supported and asked for
  }
  *(volatile UINT8 *) (UINTN) (kFacs + 0x20) = Form == '4' ? 2 : 1;
  // The lock box: "LBGS", then GUID, home, copy, size, attributes per entry.
  for (UINTN Offset = 0; Offset < 0x1000; Offset += 8) {
    Store64(kLockBox + Offset, 0);
  }
  Store32(kLockBox, 0x5347424C);
  struct Entry {
    EFI_GUID Guid;
    UINT64 Home, Copy;
    UINT32 Size;
    UINT64 Attributes;
  } __attribute__((packed));
  static_assert(sizeof(Entry) == 44, "lock box entry");
  const Entry Entries[4] = {
      {gEfiAcpiVariableGuid, 0,
       kCopies + 0x200, 8, 0},
      {gEfiAcpiS3ContextGuid, kContext,
       kCopies, sizeof(Context), 1},
      {gEfiBootScriptExecutorVariableGuid, 0,
       kCopies + 0x208, 8, 0},
      {gEfiBootScriptExecutorContextGuid,
       kExecutorVariable, kCopies + 0x100, 8, 1},
  };
  Store(kLockBox + 12, Entries, sizeof(Entries));

  for (CONST CHAR8 *Text = "S3 SUSPEND\n"; *Text != 0; Text++) {
    IoWrite8(0x402, (UINT8) *Text);
  }
  IoWrite16(Pm1aControlPort(), 0x2400);
}
