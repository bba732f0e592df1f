// The SEC stand-in of the emulator ROM: from the reset vector through flat 32-bit mode to long
// mode (identity page tables at 0x800000 for the low 4 GiB), the early volume copied to 0x820000
// and the DXE volume to 0x900000 (not on S3, where that RAM is the OS's), temporary RAM laid out
// as the early-phase host lays it out (Testbed/Pei), an IDT whose handlers report the vector on
// the debug port and fail the run through the debug-exit port, the hand-off record and SEC's PPI
// list, and the early-phase foundation entered with the Microsoft convention.
//
// Built three ways: the ROM's own; without the temporary-RAM support PPI
// (SEC_NO_TEMPORARY_RAM_SUPPORT), so that the foundation moves itself; and one that faults once
// its IDT is loaded (SEC_FAULT), and one that spins there for good (SEC_SPIN). Where the volumes lie in the ROM is written into the layout
// record when the ROM is put together.

#define SEC_PAGE_TABLES 0x800000
#define TEMP_RAM_BASE 0x810000
#define TEMP_RAM_SIZE 0x8000
#define TEMP_HEAP_SIZE 0x4000
#define TEMP_STACK_BASE (TEMP_RAM_BASE + TEMP_HEAP_SIZE)
#define TEMP_STACK_SIZE 0x4000
#define STACK_FILL 0x5AA55AA5
#define HAND_OFF (TEMP_STACK_BASE + TEMP_STACK_SIZE - 0x100)
#define BIST_CELL (TEMP_STACK_BASE + TEMP_STACK_SIZE - 0x8)
#define IDT_BASE (TEMP_STACK_BASE + TEMP_STACK_SIZE - 0x400)
#define IDT_VECTORS 34
#define IDT_LIMIT (IDT_VECTORS * 16 - 1)
#define SERVICES_SLOT (IDT_BASE - 8)
#define ENTRY_STACK_TOP (SERVICES_SLOT - 8)
#define BOOT_VOLUME_BASE 0x820000
#define BOOT_VOLUME_SIZE 0xE0000
#define DXE_VOLUME_BASE 0x900000
#define DEBUG_PORT 0x402
#define EXIT_PORT 0xF4
#define EXIT_FAIL 0x11
#define SEL_DATA 0x08
#define SEL_CODE32 0x10
#define SEL_CODE64 0x18
#define STUB_SIZE 16
#define PPI_FLAG 0x10
#define PPI_LAST 0x80000000

  .section .resetvector, "ax"
  .globl ResetVector
  .code16
ResetVector:
  cli
  jmp RealModeStart
  .org ResetVector + 16, 0xF4

  .text
  .code16
RealModeStart:
  movl %eax, %ebp                       // the BIST, kept until long mode
  cld
  inb $0x92, %al                        // the A20 gate open (the reset bit left alone)
  orb $0x02, %al
  andb $0xFE, %al
  outb %al, $0x92
  lgdtl %cs:(GdtDescriptor - 0xFFFF0000)
  movl %cr0, %eax
  andl $0x9FFFFFFF, %eax                // caches on
  orl $0x00000001, %eax                 // protection on
  movl %eax, %cr0
  ljmpl $SEL_CODE32, $ProtectedModeStart

  .code32
ProtectedModeStart:
  movw $SEL_DATA, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  // Identity page tables: PML4, PDPT and four directories of 2 MiB pages, 4 GiB in 0x6000 bytes.
  movl $SEC_PAGE_TABLES, %edi
  xorl %eax, %eax
  movl $(0x6000 / 4), %ecx
  rep stosl
  movl $(SEC_PAGE_TABLES + 0x1003), SEC_PAGE_TABLES
  movl $(SEC_PAGE_TABLES + 0x2003), SEC_PAGE_TABLES + 0x1000
  movl $(SEC_PAGE_TABLES + 0x3003), SEC_PAGE_TABLES + 0x1008
  movl $(SEC_PAGE_TABLES + 0x4003), SEC_PAGE_TABLES + 0x1010
  movl $(SEC_PAGE_TABLES + 0x5003), SEC_PAGE_TABLES + 0x1018
  movl $(SEC_PAGE_TABLES + 0x2000), %edi
  movl $0x83, %eax                      // present, writable, 2 MiB
  movl $2048, %ecx
1:
  movl %eax, (%edi)
  addl $0x200000, %eax
  addl $8, %edi
  loop 1b
  movl %cr4, %eax
  orl $0x620, %eax                      // PAE, and SSE for the compiled images (OSFXSR, OSXMMEXCPT)
  movl %eax, %cr4
  movl $SEC_PAGE_TABLES, %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx                // EFER.LME
  rdmsr
  orl $0x100, %eax
  wrmsr
  movl %cr0, %eax
  andl $0xFFFFFFFB, %eax                // no x87 emulation
  orl $0x80000002, %eax                 // paging, monitor coprocessor
  movl %eax, %cr0
  ljmp $SEL_CODE64, $LongModeStart

  .code64
LongModeStart:
  movw $SEL_DATA, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  cld
  // The early volume, where the foundation and the modules run in place.
  movl RomEarlyAddress(%rip), %esi
  movl $BOOT_VOLUME_BASE, %edi
  movl RomEarlyLength(%rip), %ecx
  rep movsb
  movl $BOOT_VOLUME_SIZE, %ecx
  subl RomEarlyLength(%rip), %ecx
  movb $0xFF, %al
  rep stosb
  // The DXE volume, but not on S3 (CMOS 0x0F = 0xFE): that RAM is the OS's.
  movb $0x0F, %al
  outb %al, $0x70
  inb $0x71, %al
  cmpb $0xFE, %al
  je 2f
  movl RomDxeAddress(%rip), %esi
  movl $DXE_VOLUME_BASE, %edi
  movl RomDxeStored(%rip), %ecx
  rep movsb
  movl RomDxeSize(%rip), %ecx
  subl RomDxeStored(%rip), %ecx
  movb $0xFF, %al
  rep stosb
2:
  // Temporary RAM: the heap zeroed, the stack filled with the pattern the foundation measures.
  movl $TEMP_RAM_BASE, %edi
  xorl %eax, %eax
  movl $(TEMP_HEAP_SIZE / 4), %ecx
  rep stosl
  movl $STACK_FILL, %eax
  movl $(TEMP_STACK_SIZE / 4), %ecx
  rep stosl
  // SEC's frame at the top of the stack: the services slot and the IDT, the hand-off record and
  // the BIST above them.
  movl $SERVICES_SLOT, %edi
  xorl %eax, %eax
  movl $((8 + IDT_LIMIT + 1) / 4), %ecx
  rep stosl
  movl %ebp, BIST_CELL
  movl $ENTRY_STACK_TOP, %esp
  xorl %ebp, %ebp
  leaq ExceptionStubs(%rip), %rax
  movl $IDT_BASE, %edi
  movl $IDT_VECTORS, %ecx
3:
  movw %ax, (%rdi)
  movw $SEL_CODE64, 2(%rdi)
  movw $0x8E00, 4(%rdi)                 // present interrupt gate
  movq %rax, %rdx
  shrq $16, %rdx
  movw %dx, 6(%rdi)
  shrq $16, %rdx
  movl %edx, 8(%rdi)
  addq $STUB_SIZE, %rax
  addq $16, %rdi
  loop 3b
  lidt IdtDescriptor(%rip)
#ifdef SEC_FAULT
  ud2
#endif
#ifdef SEC_SPIN
SpinForever:
  jmp SpinForever
#endif
  movl $HAND_OFF, %edi
  movq $72, (%rdi)                      // DataSize, and the padding after it
  movq $BOOT_VOLUME_BASE, 8(%rdi)
  movq $BOOT_VOLUME_SIZE, 16(%rdi)
  movq $TEMP_RAM_BASE, 24(%rdi)
  movq $TEMP_RAM_SIZE, 32(%rdi)
  movq $TEMP_RAM_BASE, 40(%rdi)         // the foundation's heap: the lower half
  movq $TEMP_HEAP_SIZE, 48(%rdi)
  movq $TEMP_STACK_BASE, 56(%rdi)
  movq $TEMP_STACK_SIZE, 64(%rdi)
  call FindFoundationEntry
  testq %rax, %rax
  jnz 4f
  leaq NoFoundationText(%rip), %rsi
  call PrintString
  jmp FailRun
4:
  pushq %rax
  leaq EnteringText(%rip), %rsi
  call PrintString
  popq %rax
  movl $HAND_OFF, %ecx
  leaq SecPpiList(%rip), %rdx
  subq $32, %rsp
  call *%rax
  leaq ReturnedText(%rip), %rsi
  call PrintString
  jmp FailRun

// The foundation's entry point in the copied early volume, from the PE32 or TE section of its
// file of type 4 (the images lie where they run); RAX = 0 when there is none.
FindFoundationEntry:
  movl $BOOT_VOLUME_BASE, %esi
  movq 0x20(%rsi), %r8                  // FvLength: the volume's end
  addq %rsi, %r8
  movzwl 0x30(%rsi), %eax               // HeaderLength
  movzwl 0x34(%rsi), %ecx               // ExtHeaderOffset: files follow the extension header
  testl %ecx, %ecx
  jz 1f
  movl 0x10(%rsi,%rcx), %eax
  addl %ecx, %eax
1:
  addl $7, %eax
  andl $0xFFFFFFF8, %eax
  leaq (%rsi,%rax), %rdi
2:                                      // a file: 24-byte header, 24-bit size, type at 18
  leaq 24(%rdi), %rax
  cmpq %r8, %rax
  ja 9f
  movl 20(%rdi), %edx
  andl $0xFFFFFF, %edx
  cmpl $24, %edx
  jb 9f
  cmpl $0xFFFFFF, %edx                  // erased: the end of the files
  je 9f
  cmpb $0x04, 18(%rdi)
  je 3f
  leaq 7(%rdi,%rdx), %rdi
  andq $-8, %rdi
  jmp 2b
3:                                      // its sections: 4-byte header, 24-bit size, type at 3
  leaq (%rdi,%rdx), %r9
  leaq 24(%rdi), %rsi
4:
  leaq 4(%rsi), %rax
  cmpq %r9, %rax
  ja 9f
  movl (%rsi), %edx
  andl $0xFFFFFF, %edx
  cmpl $4, %edx
  jb 9f
  movb 3(%rsi), %al
  cmpb $0x10, %al
  je 5f
  cmpb $0x12, %al
  je 6f
  leaq 3(%rsi,%rdx), %rsi
  andq $-4, %rsi
  jmp 4b
5:                                      // PE32: "MZ", e_lfanew, AddressOfEntryPoint
  addq $4, %rsi
  cmpw $0x5A4D, (%rsi)
  jne 9f
  movl 0x3C(%rsi), %eax
  movl 0x28(%rsi,%rax), %eax
  addq %rsi, %rax
  ret
6:                                      // TE: "VZ", AddressOfEntryPoint past StrippedSize
  addq $4, %rsi
  cmpw $0x5A56, (%rsi)
  jne 9f
  movl 8(%rsi), %eax
  movzwl 6(%rsi), %ecx
  addq %rsi, %rax
  addq $40, %rax
  subq %rcx, %rax
  ret
9:
  xorl %eax, %eax
  ret

// Prints the NUL-terminated text at RSI on the debug port.
PrintString:
  movw $DEBUG_PORT, %dx
1:
  lodsb
  testb %al, %al
  jz 2f
  outb %al, %dx
  jmp 1b
2:
  ret

// Fails the run through the debug-exit port and stops.
FailRun:
  movb $EXIT_FAIL, %al
  outb %al, $EXIT_PORT
1:
  cli
  hlt
  jmp 1b

// One stub a vector, STUB_SIZE bytes apart: each pushes its vector (above the error code, if the
// processor pushed one) and goes to the common handler.
  .p2align 4
ExceptionStubs:
  .set vector, 0
  .rept IDT_VECTORS
  .p2align 4
  pushq $vector
  jmp ExceptionCommon
  .set vector, vector + 1
  .endr

ExceptionCommon:
  leaq ExceptionText(%rip), %rsi
  call PrintString
  movq (%rsp), %rbx
  leaq HexDigits(%rip), %rsi
  movw $DEBUG_PORT, %dx
  movq %rbx, %rax
  shrq $4, %rax
  andq $0xF, %rax
  movb (%rsi,%rax), %al
  outb %al, %dx
  movq %rbx, %rax
  andq $0xF, %rax
  movb (%rsi,%rax), %al
  outb %al, %dx
  leaq ExceptionTail(%rip), %rsi
  call PrintString
  jmp FailRun

// SEC's platform information (RCX PeiServices, RDX StructureSize, R8 Record): the BIST.
PlatformInformation:
  testq %rdx, %rdx
  jz 2f
  cmpq $4, (%rdx)
  jb 1f
  testq %r8, %r8
  jz 1f
  movl BIST_CELL, %eax
  movl %eax, (%r8)
  movq $4, (%rdx)
  xorl %eax, %eax
  ret
1:
  movq $4, (%rdx)
  movabsq $0x8000000000000005, %rax     // EFI_BUFFER_TOO_SMALL
  ret
2:
  movabsq $0x8000000000000002, %rax     // EFI_INVALID_PARAMETER
  ret

// SEC's TemporaryRamMigration (RCX PeiServices, RDX TemporaryMemoryBase, R8 PermanentMemoryBase,
// R9 CopySize): the heap (the lower half) to the upper half of the permanent range, the stack
// (the upper half) to its lower half; the IDT, which lies in SEC's frame on the stack, moves
// with it; then RSP and RBP move by the stack's offset and the caller goes on in the copy of its
// frame.
TemporaryRamMigration:
  pushq %rsi
  pushq %rdi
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
  subq $16, %rsp
  sidt (%rsp)
  addq %r11, 2(%rsp)
  lidt (%rsp)
  addq $16, %rsp
  popq %rdi
  popq %rsi
  addq %r11, %rsp
  addq %r11, %rbp
  xorl %eax, %eax
  ret

  .p2align 3
Gdt:
  .quad 0
  .quad 0x00CF93000000FFFF              // flat data, accessed (the ROM is never written)
  .quad 0x00CF9B000000FFFF              // flat 32-bit code
  .quad 0x00AF9B000000FFFF              // 64-bit code
GdtEnd:
GdtDescriptor:
  .short GdtEnd - Gdt - 1
  .long Gdt
  .p2align 3
IdtDescriptor:
  .short IDT_LIMIT
  .quad IDT_BASE

// SEC's PPIs: temporary-RAM support, platform information with the BIST, an empty vector
// hand-off.
  .p2align 3
SecPpiList:
#ifndef SEC_NO_TEMPORARY_RAM_SUPPORT
  .quad PPI_FLAG, TemporaryRamSupportGuid, TemporaryRamSupportPpi
#endif
  .quad PPI_FLAG, PlatformInformationGuid, PlatformInformationPpi
  .quad PPI_FLAG | PPI_LAST, VectorHandoffGuid, VectorHandoffPpi
TemporaryRamSupportPpi:
  .quad TemporaryRamMigration
PlatformInformationPpi:
  .quad PlatformInformation
VectorHandoffPpi:
  .quad VectorHandoffTable
VectorHandoffTable:
  .long 0, 0x80000000                   // the end entry alone
  .quad 0, 0
TemporaryRamSupportGuid:                // DBE23AA9-A345-4B97-85B6-B226F1617389
  .long 0xdbe23aa9
  .short 0xa345, 0x4b97
  .byte 0x85, 0xb6, 0xb2, 0x26, 0xf1, 0x61, 0x73, 0x89
PlatformInformationGuid:                // 6F8C2B35-FEF4-448D-8256-E11B19D61077
  .long 0x6f8c2b35
  .short 0xfef4, 0x448d
  .byte 0x82, 0x56, 0xe1, 0x1b, 0x19, 0xd6, 0x10, 0x77
VectorHandoffGuid:                      // 3CD652B4-6D33-4DCE-89DB-83DF9766FCCA
  .long 0x3cd652b4
  .short 0x6d33, 0x4dce
  .byte 0x89, 0xdb, 0x83, 0xdf, 0x97, 0x66, 0xfc, 0xca

EnteringText:
  .asciz "SEC stand-in: entering the early-phase foundation\n"
ReturnedText:
  .asciz "SEC stand-in: the foundation returned\n"
NoFoundationText:
  .asciz "SEC stand-in: the early volume has no foundation (a file of type 4)\n"
ExceptionText:
  .asciz "!!!! X64 Exception Type - "
ExceptionTail:
  .asciz " (SEC stand-in) !!!!\n"
HexDigits:
  .ascii "0123456789ABCDEF"

// Filled when the ROM is put together (Rom/AssembleRom.py): where the volumes lie in the ROM and
// the DXE volume's full size.
  .section .romlayout, "a"
RomLayout:
RomEarlyAddress:
  .long 0
RomEarlyLength:
  .long 0
RomDxeAddress:
  .long 0
RomDxeStored:
  .long 0
RomDxeSize:
  .long 0
  .long 0
  .ascii "QorSECv1"
