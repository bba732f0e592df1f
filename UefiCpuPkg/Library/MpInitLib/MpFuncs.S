// The AP start-up code, the park code and the role exchange of a BSP switch, for the project's
// clang (COFF in images; natively the start-up and park code are assembled and their offsets
// checked, but they run only in the emulator).
//
// RendezvousFunnelProc is copied to the wake-up buffer (a page below 1 MiB) and entered in real
// mode at its start with EAX = the BIST. Its layout is fixed by padding: the long-mode entry at
// 0xA4, 0x191 bytes in all; the exchange record (MP_CPU_EXCHANGE_INFO, MpLib.h) follows it in the
// buffer. It must stay first in this file: the padding counts from the section's start.

#define EXCHANGE_OFFSET 0x191
#define LONG_MODE_OFFSET 0xA4
#define LOCK 0x00
#define STACK_START 0x08
#define STACK_SIZE 0x10
#define C_FUNCTION 0x18
#define GDTR 0x20
#define IDTR 0x2A
#define BUFFER_START 0x34
#define MODE_OFFSET 0x3C
#define NUM_APS_EXECUTING 0x44
#define AP_LIMIT 0x48
#define CODE_SEGMENT 0x4C
#define DATA_SEGMENT 0x54
#define EXECUTE_DISABLE 0x5C
#define CR3_VALUE 0x64
#define INIT_FLAG 0x6C
#define CPU_INFO 0x74
#define CPU_MP_DATA 0x7C
#define FPU_SETUP 0x84
#define CPU_MP_DATA_CPU_COUNT 8
#define PROCESSOR_ENTRY_SIZE 20
#define PROCESSOR_ENTRY_STACK 12

  .text
  .globl RendezvousFunnelProcStart
  .globl RendezvousFunnelLongModeStart
  .globl RendezvousFunnelProcEnd
  .globl AsmRelocateApLoopStart
  .globl AsmRelocateApLoopEnd

  .code16
RendezvousFunnelProcStart:
  movl %eax, %ebp                     // the BIST
  movw %cs, %bx
  movw %bx, %ds
  movw %bx, %es
  movw %bx, %ss
  xorw %bx, %bx
  movw %bx, %fs
  movw %bx, %gs
  movw $EXCHANGE_OFFSET, %si
  // The far jump's target: the buffer's address + the long-mode entry offset, the code segment.
  movl BUFFER_START(%si), %edi
  addl MODE_OFFSET(%si), %edi
  movl %edi, (LongJump - RendezvousFunnelProcStart + 2)
  movw CODE_SEGMENT(%si), %ax
  movw %ax, (LongJump - RendezvousFunnelProcStart + 6)
  lgdtl GDTR(%si)
  lidtl IDTR(%si)
  cmpb $0, EXECUTE_DISABLE(%si)
  jz 1f
  movl $0xC0000080, %ecx
  rdmsr
  orl $0x800, %eax
  wrmsr
1:
  movl %cr0, %eax
  orl $3, %eax                        // PE, MP
  movl %eax, %cr0
  movl %cr4, %eax
  orl $0x20, %eax                     // PAE
  movl %eax, %cr4
  movl CR3_VALUE(%si), %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx
  rdmsr
  orl $0x100, %eax                    // LME
  wrmsr
  movl %cr0, %eax
  orl $0x80000000, %eax               // PG
  movl %eax, %cr0
LongJump:
  .byte 0x66, 0xEA                    // ljmpl: the offset and selector written above
  .long 0
  .word 0

  .org LONG_MODE_OFFSET, 0x90
  .code64
RendezvousFunnelLongModeStart:
  movl %edi, %edi
  leaq (EXCHANGE_OFFSET - LONG_MODE_OFFSET)(%rdi), %rsi    // the exchange record
  movw DATA_SEGMENT(%rsi), %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  cmpq $1, INIT_FLAG(%rsi)
  jne 5f
  // First configuration: count this AP in under the lock, unless there is no room for it.
  movq $0xFF, %rax
2:
  xchgq %rax, LOCK(%rsi)
  cmpq $0xFF, %rax
  jne 3f
  pause
  jmp 2b
3:
  movl NUM_APS_EXECUTING(%rsi), %eax
  cmpl AP_LIMIT(%rsi), %eax
  jae 4f
  incl %eax
  movl %eax, NUM_APS_EXECUTING(%rsi)
  movq $0, LOCK(%rsi)
  movl %eax, %ebx                     // the AP index
  leaq 1(%rbx), %rax
  mulq STACK_SIZE(%rsi)
  addq STACK_START(%rsi), %rax
  movq %rax, %rsp
  jmp 8f
4:
  movq $0, LOCK(%rsi)
9:
  cli
  hlt
  jmp 9b
5:
  // Later wake-ups: the entry of this processor's initial APIC id has its stack.
  movl $0, %eax
  cpuid
  cmpl $0xB, %eax
  jb 6f
  movl $0xB, %eax
  xorl %ecx, %ecx
  cpuid
  testl %ebx, %ebx
  jz 6f
  movl %edx, %eax
  jmp 7f
6:
  movl $1, %eax
  cpuid
  shrl $24, %ebx
  movl %ebx, %eax
7:
  movq CPU_INFO(%rsi), %rdi
  movq CPU_MP_DATA(%rsi), %rcx
  movl CPU_MP_DATA_CPU_COUNT(%rcx), %ecx
  xorl %ebx, %ebx
10:
  cmpl %ecx, %ebx
  jae 9b
  cmpl (%rdi), %eax
  je 11f
  addq $PROCESSOR_ENTRY_SIZE, %rdi
  incl %ebx
  jmp 10b
11:
  movq PROCESSOR_ENTRY_STACK(%rdi), %rsp
8:
  movl %ebp, %eax
  pushq %rax                          // the BIST
  pushq $0                            // the end of the frame chain
  subq $32, %rsp
  callq *FPU_SETUP(%rsi)
  movq %rsi, %rcx
  movl %ebx, %edx
  callq *C_FUNCTION(%rsi)
12:
  jmp 12b
  .org EXCHANGE_OFFSET, 0x90
RendezvousFunnelProcEnd:

// The park code (0x5F bytes; reported in the address map, never run by the early phase): count
// this AP out, leave long mode through a 32-bit code segment, and park with MWAIT or CLI/HLT.
// RCX: MWAIT supported, RDX: the target C-state, R8: the 32-bit code segment, R9: the counter.
AsmRelocateApLoopStart:
  lock decl (%r9)
  leaq 1f(%rip), %rax
  pushq %r8
  pushq %rax
  lretq
  .code32
1:
  movl %edx, %ebx                     // the C-state, kept from rdmsr
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax              // paging off
  movl %eax, %cr0
  movl %ecx, %esi
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax              // long mode off
  wrmsr
  movl %esi, %ecx
  cmpl $0, %ecx
  je 3f
2:
  cli
  movl %esp, %eax
  xorl %ecx, %ecx
  xorl %edx, %edx
  monitor
  movl %ebx, %eax
  shll $4, %eax
  mwait
  jmp 2b
3:
  cli
  hlt
  jmp 3b
  .code64
  .org EXCHANGE_OFFSET + 0x5F, 0x90
AsmRelocateApLoopEnd:

#ifndef QOR_HOST
// AsmExchangeRole (MyInfo in RCX, OthersInfo in RDX; BSP_SWITCH_RECORD: state byte at 0, stack
// pointer at 8, GDTR at 16, IDTR at 26): save everything on this stack, publish it, take the
// other's descriptor tables and stack, and return on the other processor's saved context.
  .globl AsmExchangeRole
AsmExchangeRole:
  pushq %rax
  pushq %rbx
  pushq %rcx
  pushq %rdx
  pushq %rsi
  pushq %rdi
  pushq %rbp
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %cr0, %rax
  pushq %rax
  movq %cr4, %rax
  pushq %rax
  pushfq
  sgdt 16(%rcx)
  sidt 26(%rcx)
  movq %rsp, 8(%rcx)
  movb $1, (%rcx)
1:
  cmpb $1, (%rdx)
  je 2f
  pause
  jmp 1b
2:
  lgdt 16(%rdx)
  lidt 26(%rdx)
  movq 8(%rdx), %rsp
  movb $2, (%rdx)
3:
  cmpb $2, (%rcx)
  je 4f
  pause
  jmp 3b
4:
  popfq
  popq %rax
  movq %rax, %cr4
  popq %rax
  movq %rax, %cr0
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %r11
  popq %r10
  popq %r9
  popq %r8
  popq %rbp
  popq %rdi
  popq %rsi
  popq %rdx
  popq %rcx
  popq %rbx
  popq %rax
  retq
#endif

#ifdef __ELF__
  .section .note.GNU-stack, "", @progbits
#endif
