// The instruction emulator behind the trap handlers, on a plain copy of the registers it uses,
// so that native tests can drive it without signals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testbed {

struct TrapRegisters {
  uint64_t Rax, Rcx, Rdx, Rsi, Rdi, Rip, Rflags;
  uint64_t Rbx, Rsp, Rbp, R8, R9, R10, R11, R12, R13, R14, R15;
};

// A general register by its number in instruction encodings (0 = RAX ... 15 = R15).
uint64_t &GeneralRegister(TrapRegisters &R, unsigned Number);

enum class TrapAction {
  Emulated,    // done; Rip is past the instruction
  Halt,        // hlt; Rip is past it, the halt hook is still to run
  NotHandled,  // not an instruction the testbed emulates
};

// Emulates the instruction whose bytes start at Code (Available bytes readable there).
TrapAction EmulateInstruction(TrapRegisters &R, const uint8_t *Code, size_t Available);

// Emulates a mov between a register (or an immediate) and the device memory at Address that the
// instruction at Code faulted on: mov (88, 89, 8A, 8B, C6, C7) and movzx (0F B6, 0F B7), 8 to 64
// bits; and movs, stos and lods (A4/A5, AA/AB, AC/AD, with or without rep, either direction),
// whose other end may be ordinary memory. The device model at Address answers.
TrapAction EmulateMmioAccess(TrapRegisters &R, const uint8_t *Code, size_t Available, uint64_t Address);

}  // namespace testbed
