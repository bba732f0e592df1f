// The exception stubs and the common entry and exit, for the project's clang (COFF in images,
// ELF natively, where the stubs are assembled and their layout checked but never run).
//
// Each stub is 15 bytes: push the vector, push RAX, load the common entry's address into RAX and
// jump there. The common entry pushes a zero error code for vectors without one, builds an
// EFI_SYSTEM_CONTEXT_X64 with the two words of EXCEPTION_FRAME above it, and calls
// CommonExceptionHandler (vector, context) in the Microsoft convention. The common exit loads the
// context back; when the handler named a replaced handler it continues there with the frame the
// processor built (and the error code when the vector has one), else it returns with iretq.

#ifdef __ELF__
// The native build links position-independent executables: the stubs reach the entry relative
// to RIP, padded to the images' 15 bytes.
#define LOAD_COMMON_ENTRY leaq CommonInterruptEntry(%rip), %rax; nop; nop; nop
#else
#define LOAD_COMMON_ENTRY movabsq $CommonInterruptEntry, %rax
#endif

#define STUB(Vector) \
  .byte 0x6A, Vector; \
  pushq %rax; \
  LOAD_COMMON_ENTRY; \
  jmpq *%rax

  .text
  .globl AsmIdtVectorBegin
  .globl AsmIdtVectorEnd
  .globl AsmHookAfterStubHeaderBegin

AsmIdtVectorBegin:
  STUB(0)
  STUB(1)
  STUB(2)
  STUB(3)
  STUB(4)
  STUB(5)
  STUB(6)
  STUB(7)
  STUB(8)
  STUB(9)
  STUB(10)
  STUB(11)
  STUB(12)
  STUB(13)
  STUB(14)
  STUB(15)
  STUB(16)
  STUB(17)
  STUB(18)
  STUB(19)
  STUB(20)
  STUB(21)
  STUB(22)
  STUB(23)
  STUB(24)
  STUB(25)
  STUB(26)
  STUB(27)
  STUB(28)
  STUB(29)
  STUB(30)
  STUB(31)
AsmIdtVectorEnd:

// Copied into a reserved record with the vector patched into byte 1: the replaced handler's
// iretq comes back through it.
AsmHookAfterStubHeaderBegin:
  STUB(0)

CommonInterruptEntry:
  cli
  // [rsp] RAX, [rsp + 8] vector, then the error code (if any) and the processor's frame.
  pushq %rcx
  movq 16(%rsp), %rcx
  cmpq $32, %rcx
  jae 1f
  pushq %rax
  movl $0x27D00, %eax
  btl %ecx, %eax
  popq %rax
  jc 2f
1:
  // No error code: move RCX, RAX and the vector down and put a zero in its place.
  subq $8, %rsp
  movq 8(%rsp), %rcx
  movq %rcx, (%rsp)
  movq 16(%rsp), %rcx
  movq %rcx, 8(%rsp)
  movq 24(%rsp), %rcx
  movq %rcx, 16(%rsp)
  movq $0, 24(%rsp)
2:
  popq %rcx
  popq %rax
  // [rsp] vector, +8 error code, +16 RIP, +24 CS, +32 RFLAGS, +40 RSP, +48 SS.
  pushq %rbp
  movq %rsp, %rbp
  // RBP: +8 vector, +16 error code, +24 RIP, +32 CS, +40 RFLAGS, +48 RSP, +56 SS.
  pushq $0                 // OldIdtHandler
  pushq $0                 // ExceptionDataFlag
  pushq %r15
  pushq %r14
  pushq %r13
  pushq %r12
  pushq %r11
  pushq %r10
  pushq %r9
  pushq %r8
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rbx
  pushq 48(%rbp)           // RSP
  pushq (%rbp)             // RBP
  pushq %rsi
  pushq %rdi
  movzwq 56(%rbp), %rax
  pushq %rax               // SS
  movzwq 32(%rbp), %rax
  pushq %rax               // CS
  movq %ds, %rax
  pushq %rax
  movq %es, %rax
  pushq %rax
  movq %fs, %rax
  pushq %rax
  movq %gs, %rax
  pushq %rax
  pushq 24(%rbp)           // RIP
  // IDTR and GDTR as {base, limit}.
  subq $16, %rsp
  sidt (%rsp)
  movq 2(%rsp), %rax
  movzwq (%rsp), %rcx
  movq %rax, (%rsp)
  movq %rcx, 8(%rsp)
  subq $16, %rsp
  sgdt (%rsp)
  movq 2(%rsp), %rax
  movzwq (%rsp), %rcx
  movq %rax, (%rsp)
  movq %rcx, 8(%rsp)
  xorq %rax, %rax
  strw %ax
  pushq %rax               // TR
  sldtw %ax
  pushq %rax               // LDTR
  pushq 40(%rbp)           // RFLAGS
  movq %cr8, %rax
  pushq %rax
  movq %cr4, %rax
  pushq %rax
  movq %cr3, %rax
  pushq %rax
  movq %cr2, %rax
  pushq %rax
  pushq $0                 // CR1
  movq %cr0, %rax
  pushq %rax
  movq %dr7, %rax
  pushq %rax
  movq %dr6, %rax
  pushq %rax
  movq %dr3, %rax
  pushq %rax
  movq %dr2, %rax
  pushq %rax
  movq %dr1, %rax
  pushq %rax
  movq %dr0, %rax
  pushq %rax
  subq $512, %rsp
  fxsave (%rsp)
  pushq 16(%rbp)           // ExceptionData
  cld
  movq 8(%rbp), %rcx
  movq %rsp, %rdx
  subq $40, %rsp
  callq CommonExceptionHandler
  addq $40, %rsp
  cli
  popq 16(%rbp)            // ExceptionData, for a replaced handler that takes one
  fxrstor (%rsp)
  addq $512, %rsp
  popq %rax
  movq %rax, %dr0
  popq %rax
  movq %rax, %dr1
  popq %rax
  movq %rax, %dr2
  popq %rax
  movq %rax, %dr3
  popq %rax
  movq %rax, %dr6
  popq %rax
  movq %rax, %dr7
  popq %rax
  movq %rax, %cr0
  addq $8, %rsp            // CR1
  popq %rax
  movq %rax, %cr2
  popq %rax
  movq %rax, %cr3
  popq %rax
  movq %rax, %cr4
  popq %rax
  movq %rax, %cr8
  popq 40(%rbp)            // RFLAGS
  addq $48, %rsp           // LDTR, TR, GDTR, IDTR
  popq 24(%rbp)            // RIP
  addq $16, %rsp           // GS, FS
  popq %rax
  movq %rax, %es
  popq %rax
  movq %rax, %ds
  popq 32(%rbp)            // CS
  popq 56(%rbp)            // SS
  popq %rdi
  popq %rsi
  popq (%rbp)              // RBP, restored by the last pop
  popq 48(%rbp)            // RSP
  popq %rbx
  popq %rdx
  popq %rcx
  popq %rax
  popq %r8
  popq %r9
  popq %r10
  popq %r11
  popq %r12
  popq %r13
  popq %r14
  popq %r15
  // [rsp] ExceptionDataFlag, +8 OldIdtHandler.
  cmpq $0, 8(%rsp)
  je 4f
  pushq %rax
  movq 16(%rsp), %rax
  movq %rax, 8(%rbp)       // the replaced handler, in the vector's slot
  cmpq $0, 8(%rsp)
  popq %rax
  movq %rbp, %rsp
  popq %rbp
  // [rsp] replaced handler, +8 error code, +16 RIP.
  je 3f
  retq                     // to the handler, with the error code on top
3:
  xchgq (%rsp), %rax
  movq %rax, 8(%rsp)
  popq %rax
  retq                     // to the handler, with RIP on top
4:
  movq %rbp, %rsp
  popq %rbp
  addq $16, %rsp           // vector and error code
  iretq

#ifdef __ELF__
  .section .note.GNU-stack, "", @progbits
#endif
