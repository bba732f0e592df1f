// The DXE stand-in as the DXE phase before a suspend, when the configuration interface holds the
// file "opt/qor/s3-writer" (its first character: '1' for a FACS with only the 16-bit vector, '3'
// for an extended 32-bit one): the lock box with the four entries the resume path reads, the S3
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
}

// The executor stand-in (Microsoft convention: RCX the S3 context, RDX the resume state): writes
// the return status 0 and its transfer routine, then returns through the resume state's entry
// point on its stack. The transfer routine (ECX the waking vector) prints "WAKE VECTOR <v>" on the
// debug port and passes the run on the debug-exit port. Position-independent: it is copied.
__asm__(
    ".text\n"
    ".globl S3ExecutorBlobStart\n"
    ".globl S3ExecutorBlobEnd\n"
    "S3ExecutorBlobStart:\n"
    "  movq $0, 2(%rdx)\n"
    "  leaq S3TransferRoutine(%rip), %rax\n"
    "  movq %rax, 0x1A(%rdx)\n"
    "  movq 0x12(%rdx), %rsp\n"
    "  subq $0x28, %rsp\n"
    "  jmpq *0x0A(%rdx)\n"
    "S3TransferRoutine:\n"
    "  movl %ecx, %r8d\n"
    "  leaq S3WakeText(%rip), %rsi\n"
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
    "  movw $0xF4, %dx\n"
    "  movb $0x10, %al\n"
    "  outb %al, %dx\n"
    "7:\n"
    "  hlt\n"
    "  jmp 7b\n"
    "S3WakeText:\n"
    "  .asciz \"WAKE VECTOR \"\n"
    "S3ExecutorBlobEnd:\n");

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

// PM1a control: the power-management base of the PIIX4 (0:1.3) or of the ICH9 LPC (0:0x1F.0),
// register 0x40, + 4.
UINT16 Pm1aControlPort(VOID) {
  const BOOLEAN Q35 = (PciRead32(0, 0, 0) >> 16) == 0x29C0;
  const UINT32 Base = Q35 ? PciRead32(0x1F, 0, 0x40) : PciRead32(1, 3, 0x40);
  return (UINT16) ((Base & 0xFFC0) + 4);
}

}  // namespace

BOOLEAN S3WriterRequested(UINT8 *Form) {
  *Form = FwCfgFileFirstByte("opt/qor/s3-writer");
  return *Form == '1' || *Form == '3';
}

VOID S3WriteLockBoxAndSuspend(UINT8 Form) {
  // The executor and its transfer routine.
  Store(kExecutor, S3ExecutorBlobStart, (UINTN) (S3ExecutorBlobEnd - S3ExecutorBlobStart));
  // The saved copies: the S3 context, the executor variable, the two pointers.
  const UINT64 Context[6] = {kFacs, kIdtrProfile, 0, kExecutorStack, 0x10000, 0};
  Store(kCopies, Context, sizeof(Context));
  Store64(kCopies + 0x100, kExecutor);
  Store64(kCopies + 0x200, kContext);
  Store64(kCopies + 0x208, kExecutorVariable);
  // The FACS: signature, length, vectors, flags, version 1.
  for (UINTN Offset = 0; Offset < 64; Offset += 8) {
    Store64(kFacs + Offset, 0);
  }
  Store32(kFacs, 0x53434146);
  Store32(kFacs + 4, 64);
  Store32(kFacs + 0x0C, kVector16);
  Store64(kFacs + 0x18, Form == '3' ? kVector32 : 0);
  *(volatile UINT8 *) (UINTN) (kFacs + 0x20) = 1;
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
