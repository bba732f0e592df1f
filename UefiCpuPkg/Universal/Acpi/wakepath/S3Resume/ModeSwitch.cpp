// The mode switches of the resume path. In images: the call of the executor's 16-bit transfer
// routine, the entry of a 32-bit waking vector (long mode left for 32-bit protected mode with
// flat segments and paging off, as ACPI defines it) and the entry of the SMM resume code through
// the 64-bit code selector 0x38. Natively none of them can happen: each records its target,
// argument and stack and ends the run on the debug-exit port.
#include "S3Resume.h"

#include <Library/IoLib.h>

#if defined(QOR_HOST)

S3_RESUME_NATIVE_SWITCH gS3ResumeNativeSwitch;

namespace {
VOID EndNatively(UINT32 Kind, UINT64 Target, UINT64 Argument, UINT64 Stack) {
  gS3ResumeNativeSwitch = {Kind, Target, Argument, Stack};
  IoWrite8(0xF4, S3_RESUME_NATIVE_SWITCH_EXIT);
}
}  // namespace

VOID S3ResumeTransferTo16Bit(UINT64 Routine, UINT32 WakingVector) { EndNatively(16, Routine, WakingVector, 0); }

VOID S3ResumeEnter32BitVector(UINT32 WakingVector, UINT32 StackTop) { EndNatively(32, WakingVector, 0, StackTop); }

VOID S3ResumeEnterSmm64(UINT64 EntryPoint, VOID *Context, UINT64 StackTop) {
  EndNatively(64, EntryPoint, (UINT64) (UINTN) Context, StackTop);
}

#else

VOID S3ResumeTransferTo16Bit(UINT64 Routine, UINT32 WakingVector) {
  ((S3_TRANSFER_CONTROL) (UINTN) Routine)(WakingVector, 0);
}

// The module's GDT is loaded (S3ResumeLoadGdt) and the code runs in place below 4 GiB, where the
// page tables map it one to one, so the 32-bit code after the far return keeps running when
// paging goes off.
VOID S3ResumeEnter32BitVector(UINT32 WakingVector, UINT32 StackTop) {
  S3ResumeLoadGdt();
  __asm__ volatile(
      "cli\n\t"
      "mov %0, %%esi\n\t"
      "mov %1, %%edi\n\t"
      "pushq %2\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "lretq\n\t"
      ".code32\n"
      "1:\n\t"
      "movw %3, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "movl %%cr0, %%eax\n\t"
      "andl $0x7FFFFFFF, %%eax\n\t"  // paging off: long mode becomes inactive
      "movl %%eax, %%cr0\n\t"
      "movl $0xC0000080, %%ecx\n\t"  // EFER: long mode off
      "rdmsr\n\t"
      "andl $0xFFFFFEFF, %%eax\n\t"
      "wrmsr\n\t"
      "movl %%cr4, %%eax\n\t"
      "andl $0xFFFFFFDF, %%eax\n\t"  // PAE off
      "movl %%eax, %%cr4\n\t"
      "movl %%edi, %%esp\n\t"
      "xorl %%eax, %%eax\n\t"
      "jmp *%%esi\n\t"
      ".code64"
      :
      : "r"(WakingVector), "r"(StackTop), "i"(S3_CODE32_SELECTOR), "i"(S3_DATA_SELECTOR)
      : "rax", "rcx", "rdx", "rsi", "rdi", "memory");
}

VOID S3ResumeEnterSmm64(UINT64 EntryPoint, VOID *Context, UINT64 StackTop) {
  __asm__ volatile(
      "mov %0, %%rax\n\t"
      "mov %1, %%rcx\n\t"
      "mov %2, %%rsp\n\t"
      "sub $0x28, %%rsp\n\t"  // the callee's register save area and a return-address slot
      "pushq %3\n\t"
      "pushq %%rax\n\t"
      "lretq"
      :
      : "r"(EntryPoint), "r"(Context), "r"(StackTop), "i"(S3_CODE64_SELECTOR)
      : "rax", "rcx", "memory");
}

#endif
