// Debug support protocol (UEFI specification, "Debug Support Protocol"): the processor context
// that exception and interrupt handlers receive, and the protocol that hooks them.
#pragma once

#include <Uefi/UefiBaseType.h>

// Fixes the binary layout of the processor state that an exception or periodic callback receives,
// and of the table used to register such callbacks. A debugger asks the table for the highest
// processor index, then registers its callbacks for one processor at a time. When a callback runs,
// it gets a pointer to the saved registers through EFI_SYSTEM_CONTEXT. Code that patches
// instructions in memory, for example to plant a breakpoint, uses the cache invalidation entry
// afterwards.
#define EFI_DEBUG_SUPPORT_PROTOCOL_GUID \
  { 0x2755590c, 0x6f3c, 0x42fa, { 0x9e, 0xa4, 0xa3, 0xba, 0x54, 0x3c, 0xda, 0x25 } }

typedef INTN EFI_EXCEPTION_TYPE;

// x64 exception vectors.
#define EXCEPT_X64_DIVIDE_ERROR 0
#define EXCEPT_X64_DEBUG 1
#define EXCEPT_X64_NMI 2
// INT3 is a trap, so the saved Rip points past the one-byte instruction; a debugger that replaced
// an opcode must step Rip back by one before resuming.
#define EXCEPT_X64_BREAKPOINT 3
#define EXCEPT_X64_OVERFLOW 4
#define EXCEPT_X64_BOUND 5
#define EXCEPT_X64_INVALID_OPCODE 6
// The processor pushes an error code for vectors 8, 10 to 14 and 17, but not for the others named
// here.
#define EXCEPT_X64_DOUBLE_FAULT 8
#define EXCEPT_X64_INVALID_TSS 10
#define EXCEPT_X64_SEG_NOT_PRESENT 11
#define EXCEPT_X64_STACK_FAULT 12
#define EXCEPT_X64_GP_FAULT 13
#define EXCEPT_X64_PAGE_FAULT 14
#define EXCEPT_X64_FP_ERROR 16
#define EXCEPT_X64_ALIGNMENT_CHECK 17
#define EXCEPT_X64_MACHINE_CHECK 18
#define EXCEPT_X64_SIMD 19

// The FXSAVE image of the x87, MMX and SSE state (512 bytes).
typedef struct {
  UINT16 Fcw;
  UINT16 Fsw;
  UINT16 Ftw;
  UINT16 Opcode;
  UINT64 Rip;
  UINT64 DataOffset;
  // The hardware image keeps MXCSR and its mask in these bytes. Carry them over unchanged: a
  // zeroed MXCSR would unmask the SSE exceptions after FXRSTOR.
  UINT8 Reserved1[8];
  UINT8 St0Mm0[10], Reserved2[6];
  UINT8 St1Mm1[10], Reserved3[6];
  UINT8 St2Mm2[10], Reserved4[6];
  UINT8 St3Mm3[10], Reserved5[6];
  UINT8 St4Mm4[10], Reserved6[6];
  UINT8 St5Mm5[10], Reserved7[6];
  UINT8 St6Mm6[10], Reserved8[6];
  UINT8 St7Mm7[10], Reserved9[6];
  UINT8 Xmm0[16];
  UINT8 Xmm1[16];
  UINT8 Xmm2[16];
  UINT8 Xmm3[16];
  UINT8 Xmm4[16];
  UINT8 Xmm5[16];
  UINT8 Xmm6[16];
  UINT8 Xmm7[16];
  UINT8 Xmm8[16];
  UINT8 Xmm9[16];
  UINT8 Xmm10[16];
  UINT8 Xmm11[16];
  UINT8 Xmm12[16];
  UINT8 Xmm13[16];
  UINT8 Xmm14[16];
  UINT8 Xmm15[16];
  UINT8 Reserved11[6 * 16];
} EFI_FX_SAVE_STATE_X64;
static_assert(sizeof(EFI_FX_SAVE_STATE_X64) == 512, "FXSAVE image layout");
static_assert(OFFSET_OF(EFI_FX_SAVE_STATE_X64, Xmm0) == 160, "FXSAVE image layout");

typedef struct {
  UINT64 ExceptionData;
  // FXSAVE needs a 16-byte aligned operand and this field sits at offset 8, so saving straight
  // into it requires a context that starts 8 bytes past a 16-byte boundary.
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0;
  UINT64 Dr1;
  UINT64 Dr2;
  UINT64 Dr3;
  UINT64 Dr6;
  UINT64 Dr7;
  UINT64 Cr0;
  UINT64 Cr1;
  // On a page fault this is the address whose access failed, while Rip gives the instruction.
  UINT64 Cr2;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT64 Cr8;
  UINT64 Rflags;
  UINT64 Ldtr;
  UINT64 Tr;
  UINT64 Gdtr[2];
  UINT64 Idtr[2];
  UINT64 Rip;
  UINT64 Gs;
  UINT64 Fs;
  UINT64 Es;
  UINT64 Ds;
  UINT64 Cs;
  UINT64 Ss;
  UINT64 Rdi;
  UINT64 Rsi;
  UINT64 Rbp;
  UINT64 Rsp;
  UINT64 Rbx;
  UINT64 Rdx;
  UINT64 Rcx;
  UINT64 Rax;
  UINT64 R8;
  UINT64 R9;
  UINT64 R10;
  UINT64 R11;
  UINT64 R12;
  UINT64 R13;
  UINT64 R14;
  UINT64 R15;
} EFI_SYSTEM_CONTEXT_X64;
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856, "x64 system context layout");
// 8 bytes of ExceptionData, 512 of FXSAVE image and 19 further 8-byte slots put Rip at 8 + 512 +
// 152 = 672. Assembly stubs that fill the record depend on such offsets.
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rip) == 672, "x64 system context layout");

typedef union {
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
} EFI_SYSTEM_CONTEXT;

typedef enum {
  // The values match the PE/COFF machine types, so they compare directly with an image header's
  // Machine field.
  IsaIa32 = 0x014c,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x1c2,
  IsaAArch64 = 0xAA64
} EFI_INSTRUCTION_SET_ARCHITECTURE;

typedef struct _EFI_DEBUG_SUPPORT_PROTOCOL EFI_DEBUG_SUPPORT_PROTOCOL;

typedef VOID(EFIAPI *EFI_EXCEPTION_CALLBACK)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
typedef VOID(EFIAPI *EFI_PERIODIC_CALLBACK)(EFI_SYSTEM_CONTEXT SystemContext);

typedef EFI_STATUS(EFIAPI *EFI_GET_MAXIMUM_PROCESSOR_INDEX)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PERIODIC_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                           EFI_PERIODIC_CALLBACK PeriodicCallback);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_EXCEPTION_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                            EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                            EFI_EXCEPTION_TYPE ExceptionType);
typedef EFI_STATUS(EFIAPI *EFI_INVALIDATE_INSTRUCTION_CACHE)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                             VOID *Start, UINT64 Length);

struct _EFI_DEBUG_SUPPORT_PROTOCOL {
  // The 4-byte enum is followed by 4 bytes of padding that align the first pointer, hence 8 + 4 *
  // 8 = 40.
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_GET_MAXIMUM_PROCESSOR_INDEX GetMaximumProcessorIndex;
  EFI_REGISTER_PERIODIC_CALLBACK RegisterPeriodicCallback;
  EFI_REGISTER_EXCEPTION_CALLBACK RegisterExceptionCallback;
  EFI_INVALIDATE_INSTRUCTION_CACHE InvalidateInstructionCache;
};
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40, "debug support layout");

inline EFI_GUID gEfiDebugSupportProtocolGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID;
