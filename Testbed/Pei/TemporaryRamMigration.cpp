// SEC's TemporaryRamMigration, an assembly leaf (Microsoft convention): copies the heap (the
// lower half of temporary RAM) to the upper half of the permanent range and the stack (the
// upper half) to its lower half, moves the IDTR model's base by the stack's offset (the IDT lies
// in SEC's frame on the stack), then moves RSP and RBP by that offset and returns on the new
// stack. The caller (the foundation) goes on in the copy of its frame.
//   RCX PeiServices, RDX TemporaryMemoryBase, R8 PermanentMemoryBase, R9 CopySize
#include <cstdint>

asm(R"(
  .data
  .globl TestbedIdtrBaseCell
  .hidden TestbedIdtrBaseCell
  .p2align 3
TestbedIdtrBaseCell:
  .quad 0
  .globl TestbedMigrationCalled
  .hidden TestbedMigrationCalled
TestbedMigrationCalled:
  .byte 0

  .text
  .globl TestbedTemporaryRamMigration
  .type TestbedTemporaryRamMigration, @function
TestbedTemporaryRamMigration:
  pushq %rsi
  pushq %rdi
  movb $1, TestbedMigrationCalled(%rip)
  movq %r9, %r10
  shrq $1, %r10
  cld
  movq %rdx, %rsi
  leaq (%r8,%r10), %rdi
  movq %r10, %rcx
  rep movsb
  leaq (%rdx,%r10), %rsi
  movq %r8, %rdi
  movq %r10, %rcx
  rep movsb
  movq %r8, %r11
  subq %rdx, %r11
  subq %r10, %r11
  movq TestbedIdtrBaseCell(%rip), %rax
  testq %rax, %rax
  jz 1f
  addq %r11, (%rax)
1:
  popq %rdi
  popq %rsi
  addq %r11, %rsp
  addq %r11, %rbp
  xorl %eax, %eax
  ret
  .size TestbedTemporaryRamMigration, .-TestbedTemporaryRamMigration
)");
