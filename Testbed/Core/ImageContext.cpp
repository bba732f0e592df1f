// The two halves of unwinding from Exit back to StartImage: SaveImageContext keeps the
// registers the System V convention preserves (StartImage itself is host code), the stack
// pointer, the return address and the floating-point control state; ResumeImageContext puts
// them back and returns from SaveImageContext a second time with the given value.
#include "CoreInternal.h"

static_assert(OFFSET_OF(testbed::ImageContext, Mxcsr) == 64, "context layout used by the assembly below");
static_assert(OFFSET_OF(testbed::ImageContext, FpuControl) == 68, "context layout used by the assembly below");

asm(R"(
  .text
  .globl SaveImageContext
  .type SaveImageContext, @function
SaveImageContext:
  movq %rbx, 0(%rdi)
  movq %rbp, 8(%rdi)
  movq %r12, 16(%rdi)
  movq %r13, 24(%rdi)
  movq %r14, 32(%rdi)
  movq %r15, 40(%rdi)
  leaq 8(%rsp), %rax
  movq %rax, 48(%rdi)
  movq (%rsp), %rax
  movq %rax, 56(%rdi)
  stmxcsr 64(%rdi)
  fnstcw 68(%rdi)
  xorl %eax, %eax
  ret
  .size SaveImageContext, .-SaveImageContext

  .globl ResumeImageContext
  .type ResumeImageContext, @function
ResumeImageContext:
  movl %esi, %eax
  movq 0(%rdi), %rbx
  movq 8(%rdi), %rbp
  movq 16(%rdi), %r12
  movq 24(%rdi), %r13
  movq 32(%rdi), %r14
  movq 40(%rdi), %r15
  ldmxcsr 64(%rdi)
  fldcw 68(%rdi)
  cld
  movq 48(%rdi), %rsp
  jmpq *56(%rdi)
  .size ResumeImageContext, .-ResumeImageContext
)");
