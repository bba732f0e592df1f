// ImageReadBytewise, the image-read routine whose copy in memory reads images while modules are
// shadowed: an assembly leaf (Microsoft convention, the same source for the native and the image
// builds), position independent and well under 1,024 bytes, so that a copy of its first 1,024
// bytes runs wherever it lands. ImageReadBytewiseEnd marks its end for the size check.
//   RCX FileHandle, RDX FileOffset, R8 ReadSize pointer, R9 Buffer; returns EFI_SUCCESS.
// Copies *ReadSize bytes from FileHandle + FileOffset to Buffer upward, byte by byte, and
// nothing when Buffer is that very address: one rep movsb with the direction flag clear (as the
// convention leaves it), which the processor defines as exactly that byte-by-byte upward copy,
// overlap included, done in large strides where the buffers allow.
#include "PeiMain.h"

#if defined(_WIN32)
#define QOR_ASM_FUNCTION(Name) ".globl " #Name "\n.def " #Name "; .scl 2; .type 32; .endef\n" #Name ":\n"
#define QOR_ASM_LABEL(Name) ".globl " #Name "\n" #Name ":\n"
#else
#define QOR_ASM_FUNCTION(Name) ".globl " #Name "\n.hidden " #Name "\n.type " #Name ", @function\n" #Name ":\n"
#define QOR_ASM_LABEL(Name) ".globl " #Name "\n.hidden " #Name "\n" #Name ":\n"
#endif

asm(".text\n"
    ".p2align 4\n" QOR_ASM_FUNCTION(ImageReadBytewise) R"(
  movq (%r8), %rax
  addq %rdx, %rcx
  cmpq %r9, %rcx
  je 1f
  pushq %rsi
  pushq %rdi
  movq %rcx, %rsi
  movq %r9, %rdi
  movq %rax, %rcx
  rep movsb
  popq %rdi
  popq %rsi
1:
  xorl %eax, %eax
  ret
)" QOR_ASM_LABEL(ImageReadBytewiseEnd) "int3\n");
