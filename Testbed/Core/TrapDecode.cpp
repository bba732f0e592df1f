// Decoding and emulating the privileged instructions images contain: in/out (immediate and DX
// forms, 8/16/32-bit), ins/outs (with rep), cli/sti, hlt, rdmsr/wrmsr and int3; and, for
// early-phase images, moves to and from CR0/CR2/CR3/CR4, lgdt/lidt, wbinvd/invd, moves to
// segment registers, the far return to a code selector of the image's own GDT (lretq) and
// monitor/mwait. Device memory (the PCI configuration window, the IDT
// window behind sidt) is reached by mov and movzx, and by movs, stos and lods with or without rep. Port, MSR and processor-register accesses go to the
// device and processor models; real ports and registers are never touched.
#include <cstring>

#include <Testbed/Devices.h>

#include "TrapDecode.h"

namespace testbed {
namespace {

constexpr uint64_t kDirectionFlag = 1u << 10;
constexpr unsigned kMaximumInstructionLength = 15;

void SetAccumulator(TrapRegisters &R, unsigned Width, uint64_t Value) {
  switch (Width) {
    case 1:
      R.Rax = (R.Rax & ~0xFFull) | (Value & 0xFF);
      break;
    case 2:
      R.Rax = (R.Rax & ~0xFFFFull) | (Value & 0xFFFF);
      break;
    case 4:
      R.Rax = Value & 0xFFFFFFFF;  // a 32-bit result clears the upper half
      break;
    default:
      R.Rax = Value;
      break;
  }
}

uint32_t Accumulator(const TrapRegisters &R, unsigned Width) {
  return static_cast<uint32_t>(Width == 1 ? (R.Rax & 0xFF) : Width == 2 ? (R.Rax & 0xFFFF) : (R.Rax & 0xFFFFFFFF));
}

// ins/outs: one element per iteration, RCX times with a rep prefix (the whole string handed to
// the port in one call).
void StringPortIo(TrapRegisters &R, bool In, unsigned Width, bool Rep) {
  const uint16_t Port = static_cast<uint16_t>(R.Rdx);
  const int64_t Step = (R.Rflags & kDirectionFlag) ? -static_cast<int64_t>(Width) : Width;
  const uint64_t Count = Rep ? R.Rcx : 1;
  if (In) {
    devices::PortReadUnits(Port, Width, Count, reinterpret_cast<uint8_t *>(R.Rdi), Step);
    R.Rdi += static_cast<uint64_t>(Step) * Count;
  } else {
    devices::PortWriteUnits(Port, Width, Count, reinterpret_cast<const uint8_t *>(R.Rsi), Step);
    R.Rsi += static_cast<uint64_t>(Step) * Count;
  }
  if (Rep) {
    R.Rcx = 0;
  }
}

// The length of a ModRM operand (ModRM, SIB and displacement bytes); 0 for a register operand.
size_t MemoryOperandLength(const uint8_t *ModRmAt, size_t Available) {
  if (Available < 1) {
    return 0;
  }
  uint8_t ModRm = ModRmAt[0];
  uint8_t Mod = ModRm >> 6, Rm = ModRm & 7;
  if (Mod == 3) {
    return 0;
  }
  size_t Length = 1;
  if (Rm == 4) {
    if (Available < 2) {
      return 0;
    }
    uint8_t Base = ModRmAt[1] & 7;
    Length++;
    if (Mod == 0 && Base == 5) {
      Length += 4;
    }
  } else if (Mod == 0 && Rm == 5) {
    Length += 4;  // RIP-relative
  }
  Length += (Mod == 1) ? 1 : (Mod == 2) ? 4 : 0;
  return Length <= Available ? Length : 0;
}

// The address a ModRM memory operand names (ModRM, SIB and displacement at ModRmAt, which
// MemoryOperandLength has accepted). NextRip is the address of the next instruction, the base
// of RIP-relative operands.
uint64_t EffectiveAddress(TrapRegisters &R, const uint8_t *ModRmAt, uint8_t Rex, uint64_t NextRip) {
  const uint8_t ModRm = ModRmAt[0];
  const uint8_t Mod = ModRm >> 6, Rm = ModRm & 7;
  const uint8_t *At = ModRmAt + 1;
  uint64_t Address = 0;
  if (Rm == 4) {
    const uint8_t Sib = *At++;
    const unsigned Scale = 1u << (Sib >> 6);
    const unsigned Index = ((Sib >> 3) & 7) | ((Rex & 2) ? 8 : 0);
    const unsigned Base = (Sib & 7) | ((Rex & 1) ? 8 : 0);
    if (Index != 4) {
      Address += GeneralRegister(R, Index) * Scale;
    }
    if (Mod == 0 && (Sib & 7) == 5) {
      int32_t Displacement;
      std::memcpy(&Displacement, At, 4);
      return Address + static_cast<uint64_t>(static_cast<int64_t>(Displacement));
    }
    Address += GeneralRegister(R, Base);
  } else if (Mod == 0 && Rm == 5) {
    int32_t Displacement;
    std::memcpy(&Displacement, At, 4);
    return NextRip + static_cast<uint64_t>(static_cast<int64_t>(Displacement));
  } else {
    Address = GeneralRegister(R, Rm | ((Rex & 1) ? 8 : 0));
  }
  if (Mod == 1) {
    Address += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*At)));
  } else if (Mod == 2) {
    int32_t Displacement;
    std::memcpy(&Displacement, At, 4);
    Address += static_cast<uint64_t>(static_cast<int64_t>(Displacement));
  }
  return Address;
}

// mov to or from a control register (0F 20 / 0F 22): always 64-bit, register operands only.
TrapAction ControlRegisterMove(TrapRegisters &R, const uint8_t *ModRmAt, size_t Available, uint8_t Rex, bool ToCr) {
  if (Available < 1 || (ModRmAt[0] >> 6) != 3) {
    return TrapAction::NotHandled;
  }
  const unsigned Cr = ((ModRmAt[0] >> 3) & 7) | ((Rex & 4) ? 8 : 0);
  if (Cr != 0 && Cr != 2 && Cr != 3 && Cr != 4) {
    return TrapAction::NotHandled;
  }
  uint64_t &Gpr = GeneralRegister(R, (ModRmAt[0] & 7) | ((Rex & 1) ? 8 : 0));
  if (ToCr) {
    devices::SetControlRegister(Cr, Gpr);
  } else {
    Gpr = devices::ControlRegister(Cr);
  }
  return TrapAction::Emulated;
}

// mov to or from a debug register (0F 21 / 0F 23): DR0-3, DR6 and DR7, register operands only.
TrapAction DebugRegisterMove(TrapRegisters &R, const uint8_t *ModRmAt, size_t Available, uint8_t Rex, bool ToDr) {
  if (Available < 1 || (ModRmAt[0] >> 6) != 3 || (Rex & 4) != 0) {
    return TrapAction::NotHandled;
  }
  const unsigned Dr = (ModRmAt[0] >> 3) & 7;
  if (Dr == 4 || Dr == 5) {
    return TrapAction::NotHandled;
  }
  uint64_t &Gpr = GeneralRegister(R, (ModRmAt[0] & 7) | ((Rex & 1) ? 8 : 0));
  if (ToDr) {
    devices::SetDebugRegister(Dr, Gpr);
  } else {
    Gpr = devices::DebugRegister(Dr);
  }
  return TrapAction::Emulated;
}

// Writes a value read from memory into a register as the instruction width does: 32-bit results
// clear the upper half, 8- and 16-bit ones leave the rest alone.
void SetRegister(TrapRegisters &R, unsigned Number, bool HasRex, unsigned Width, uint64_t Value) {
  if (Width == 1 && !HasRex && Number >= 4 && Number < 8) {
    uint64_t &High = GeneralRegister(R, Number - 4);  // AH, CH, DH, BH
    High = (High & ~0xFF00ull) | ((Value & 0xFF) << 8);
    return;
  }
  uint64_t &Target = GeneralRegister(R, Number);
  switch (Width) {
    case 1: Target = (Target & ~0xFFull) | (Value & 0xFF); break;
    case 2: Target = (Target & ~0xFFFFull) | (Value & 0xFFFF); break;
    case 4: Target = Value & 0xFFFFFFFF; break;
    default: Target = Value; break;
  }
}

uint64_t GetRegister(TrapRegisters &R, unsigned Number, bool HasRex, unsigned Width) {
  if (Width == 1 && !HasRex && Number >= 4 && Number < 8) {
    return (GeneralRegister(R, Number - 4) >> 8) & 0xFF;
  }
  uint64_t Value = GeneralRegister(R, Number);
  return Width == 8 ? Value : Value & ((1ull << (8 * Width)) - 1);
}

// One element of a string instruction, at an address that may lie in device memory (the device
// model answers) or in ordinary memory (read or written directly).
uint64_t LoadElement(uint64_t Address, unsigned Width) {
  if (devices::MmioClaims(Address)) {
    return devices::MmioRead(Address, Width);
  }
  uint64_t Value = 0;
  std::memcpy(&Value, reinterpret_cast<const void *>(Address), Width);
  return Value;
}

void StoreElement(uint64_t Address, unsigned Width, uint64_t Value) {
  if (devices::MmioClaims(Address)) {
    devices::MmioWrite(Address, Width, Value);
  } else {
    std::memcpy(reinterpret_cast<void *>(Address), &Value, Width);
  }
}

// movs (A4/A5), stos (AA/AB) and lods (AC/AD) with either end in device memory: one element per
// iteration, RCX times with a rep prefix, in the direction the flag gives. A rep instruction that
// faulted part-way resumes from the registers as the processor left them.
void StringMove(TrapRegisters &R, uint8_t Opcode, unsigned Width, bool Rep) {
  const int64_t Step = (R.Rflags & kDirectionFlag) ? -static_cast<int64_t>(Width) : Width;
  const bool ReadsSource = Opcode <= 0xA5 || Opcode >= 0xAC;
  const bool WritesDestination = Opcode <= 0xAB;
  for (uint64_t Count = Rep ? R.Rcx : 1; Count > 0; Count--) {
    uint64_t Value = 0;
    if (ReadsSource) {
      Value = LoadElement(R.Rsi, Width);
      R.Rsi += Step;
    } else {
      Value = R.Rax;  // stos stores the accumulator's low bytes
    }
    if (WritesDestination) {
      StoreElement(R.Rdi, Width, Value);
      R.Rdi += Step;
    } else {
      SetAccumulator(R, Width, Value);
    }
    if (Rep) {
      R.Rcx--;
    }
  }
}

}  // namespace

uint64_t &GeneralRegister(TrapRegisters &R, unsigned Number) {
  switch (Number & 15) {
    case 0: return R.Rax;
    case 1: return R.Rcx;
    case 2: return R.Rdx;
    case 3: return R.Rbx;
    case 4: return R.Rsp;
    case 5: return R.Rbp;
    case 6: return R.Rsi;
    case 7: return R.Rdi;
    case 8: return R.R8;
    case 9: return R.R9;
    case 10: return R.R10;
    case 11: return R.R11;
    case 12: return R.R12;
    case 13: return R.R13;
    case 14: return R.R14;
    default: return R.R15;
  }
}

TrapAction EmulateMmioAccess(TrapRegisters &R, const uint8_t *Code, size_t Available, uint64_t Address) {
  size_t Limit = Available < kMaximumInstructionLength ? Available : kMaximumInstructionLength;
  bool OperandSize16 = false;
  bool Rep = false;
  uint8_t Rex = 0;
  size_t At = 0;
  for (; At < Limit; At++) {
    uint8_t Byte = Code[At];
    if (Byte == 0x66) {
      OperandSize16 = true;
    } else if (Byte == 0xF3 || Byte == 0xF2) {
      Rep = true;  // movs, stos and lods repeat the same way under either
    } else if (Byte == 0x2E || Byte == 0x36 || Byte == 0x3E || Byte == 0x26 || Byte == 0x64 || Byte == 0x65) {
      continue;
    } else if (Byte >= 0x40 && Byte <= 0x4F) {
      Rex = Byte;  // REX must come last: anything after it is the opcode
      At++;
      break;
    } else {
      break;
    }
  }
  if (At >= Limit) {
    return TrapAction::NotHandled;
  }
  const bool HasRex = Rex != 0;
  const unsigned Wide = (Rex & 8) ? 8 : OperandSize16 ? 2 : 4;
  uint8_t Opcode = Code[At++];
  if (Opcode >= 0xA4 && Opcode <= 0xAD && Opcode != 0xA6 && Opcode != 0xA7 && Opcode != 0xA8 && Opcode != 0xA9) {
    StringMove(R, Opcode, (Opcode & 1) ? Wide : 1, Rep);
    R.Rip += At;
    return TrapAction::Emulated;
  }
  if (Rep) {
    return TrapAction::NotHandled;
  }
  bool Load;
  unsigned Width;
  unsigned ImmediateBytes = 0;
  bool ZeroExtend = false;
  if (Opcode == 0x0F) {
    if (At >= Limit) {
      return TrapAction::NotHandled;
    }
    uint8_t Second = Code[At++];
    if (Second != 0xB6 && Second != 0xB7) {
      return TrapAction::NotHandled;
    }
    Load = true;
    ZeroExtend = true;
    Width = Second == 0xB6 ? 1 : 2;
  } else {
    switch (Opcode) {
      case 0x88: Load = false; Width = 1; break;
      case 0x89: Load = false; Width = Wide; break;
      case 0x8A: Load = true; Width = 1; break;
      case 0x8B: Load = true; Width = Wide; break;
      case 0xC6: Load = false; Width = 1; ImmediateBytes = 1; break;
      case 0xC7: Load = false; Width = Wide; ImmediateBytes = Wide == 2 ? 2 : 4; break;
      default: return TrapAction::NotHandled;
    }
  }
  size_t OperandLength = MemoryOperandLength(Code + At, Limit - At);
  if (OperandLength == 0 || At + OperandLength + ImmediateBytes > Limit) {
    return TrapAction::NotHandled;
  }
  const unsigned Reg = ((Code[At] >> 3) & 7) | ((Rex & 4) ? 8 : 0);
  if (ImmediateBytes != 0 && ((Code[At] >> 3) & 7) != 0) {
    return TrapAction::NotHandled;  // C6/C7 with another /digit is not a mov
  }
  const uint8_t *Immediate = Code + At + OperandLength;
  if (Load) {
    uint64_t Value = devices::MmioRead(Address, Width);
    SetRegister(R, Reg, HasRex, ZeroExtend ? Wide : Width, Value);
  } else {
    uint64_t Value;
    if (ImmediateBytes != 0) {
      int64_t Signed = 0;
      if (ImmediateBytes == 1) {
        Signed = static_cast<int8_t>(Immediate[0]);
      } else if (ImmediateBytes == 2) {
        int16_t V;
        std::memcpy(&V, Immediate, 2);
        Signed = V;
      } else {
        int32_t V;
        std::memcpy(&V, Immediate, 4);
        Signed = V;  // a 64-bit store sign-extends its 32-bit immediate
      }
      Value = static_cast<uint64_t>(Signed) & (Width == 8 ? ~0ull : ((1ull << (8 * Width)) - 1));
    } else {
      Value = GetRegister(R, Reg, HasRex, Width);
    }
    devices::MmioWrite(Address, Width, Value);
  }
  R.Rip += At + OperandLength + ImmediateBytes;
  return TrapAction::Emulated;
}

TrapAction EmulateInstruction(TrapRegisters &R, const uint8_t *Code, size_t Available) {
  bool OperandSize16 = false;
  bool Rep = false;
  uint8_t Rex = 0;
  size_t At = 0;
  size_t Limit = Available < kMaximumInstructionLength ? Available : kMaximumInstructionLength;
  // Prefixes: operand size, rep, segment overrides and REX (whose register extensions the
  // control-register, descriptor-table and segment moves use).
  for (; At < Limit; At++) {
    uint8_t Byte = Code[At];
    if (Byte == 0x66) {
      OperandSize16 = true;
    } else if (Byte == 0xF3 || Byte == 0xF2) {
      Rep = true;
    } else if (Byte >= 0x40 && Byte <= 0x4F) {
      Rex = Byte;
    } else if (Byte == 0x2E || Byte == 0x36 || Byte == 0x3E || Byte == 0x26 || Byte == 0x64 || Byte == 0x65) {
      continue;
    } else {
      break;
    }
  }
  if (At >= Limit) {
    return TrapAction::NotHandled;
  }
  const unsigned Wide = OperandSize16 ? 2 : 4;
  const uint8_t Opcode = Code[At];
  auto Done = [&](size_t Length) {
    R.Rip += At + Length;
    return TrapAction::Emulated;
  };
  switch (Opcode) {
    case 0xE4:  // in al, imm8
    case 0xE5:  // in ax/eax, imm8
      if (At + 1 >= Limit) {
        return TrapAction::NotHandled;
      }
      SetAccumulator(R, Opcode == 0xE4 ? 1 : Wide, devices::PortRead(Code[At + 1], Opcode == 0xE4 ? 1 : Wide));
      return Done(2);
    case 0xE6:  // out imm8, al
    case 0xE7:  // out imm8, ax/eax
      if (At + 1 >= Limit) {
        return TrapAction::NotHandled;
      }
      devices::PortWrite(Code[At + 1], Opcode == 0xE6 ? 1 : Wide, Accumulator(R, Opcode == 0xE6 ? 1 : Wide));
      return Done(2);
    case 0xEC:  // in al, dx
    case 0xED:  // in ax/eax, dx
      SetAccumulator(R, Opcode == 0xEC ? 1 : Wide,
                     devices::PortRead(static_cast<uint16_t>(R.Rdx), Opcode == 0xEC ? 1 : Wide));
      return Done(1);
    case 0xEE:  // out dx, al
    case 0xEF:  // out dx, ax/eax
      devices::PortWrite(static_cast<uint16_t>(R.Rdx), Opcode == 0xEE ? 1 : Wide,
                         Accumulator(R, Opcode == 0xEE ? 1 : Wide));
      return Done(1);
    case 0x6C:  // insb
    case 0x6D:  // insw/insd
      StringPortIo(R, true, Opcode == 0x6C ? 1 : Wide, Rep);
      return Done(1);
    case 0x6E:  // outsb
    case 0x6F:  // outsw/outsd
      StringPortIo(R, false, Opcode == 0x6E ? 1 : Wide, Rep);
      return Done(1);
    case 0xFA:  // cli
      devices::SetInterruptsEnabled(false);
      return Done(1);
    case 0xFB:  // sti
      devices::SetInterruptsEnabled(true);
      return Done(1);
    case 0xF4:  // hlt: the halt itself is delivered outside the signal handler
      R.Rip += At + 1;
      return TrapAction::Halt;
    case 0x0F:
      if (At + 1 >= Limit) {
        return TrapAction::NotHandled;
      }
      if (Code[At + 1] == 0x32) {  // rdmsr
        uint64_t Value = devices::ReadMsr(static_cast<uint32_t>(R.Rcx));
        R.Rax = Value & 0xFFFFFFFF;
        R.Rdx = Value >> 32;
        return Done(2);
      }
      if (Code[At + 1] == 0x30) {  // wrmsr
        devices::WriteMsr(static_cast<uint32_t>(R.Rcx), (R.Rdx << 32) | (R.Rax & 0xFFFFFFFF));
        return Done(2);
      }
      if (Code[At + 1] == 0x20 || Code[At + 1] == 0x22) {  // mov r64, crN / mov crN, r64
        TrapAction Action = ControlRegisterMove(R, Code + At + 2, Limit - At - 2, Rex, Code[At + 1] == 0x22);
        return Action == TrapAction::Emulated ? Done(3) : Action;
      }
      if (Code[At + 1] == 0x21 || Code[At + 1] == 0x23) {  // mov r64, drN / mov drN, r64
        TrapAction Action = DebugRegisterMove(R, Code + At + 2, Limit - At - 2, Rex, Code[At + 1] == 0x23);
        return Action == TrapAction::Emulated ? Done(3) : Action;
      }
      if (Code[At + 1] == 0x09 || Code[At + 1] == 0x08) {  // wbinvd, invd: caches are the host's
        devices::NoteCacheInvalidation(Code[At + 1] == 0x09);
        return Done(2);
      }
      if (Code[At + 1] == 0x01 && At + 2 < Limit) {
        const uint8_t ModRm = Code[At + 2];
        if (ModRm == 0xC8) {  // monitor: nothing to arm, no other processor writes
          return Done(3);
        }
        if (ModRm == 0xC9) {  // mwait: waits as hlt does
          R.Rip += At + 3;
          return TrapAction::Halt;
        }
        const unsigned Digit = (ModRm >> 3) & 7;
        if ((ModRm >> 6) == 3 || (Digit != 2 && Digit != 3)) {
          return TrapAction::NotHandled;
        }
        // lgdt m / lidt m: a 16-bit limit and a 64-bit base, read from memory.
        size_t OperandLength = MemoryOperandLength(Code + At + 2, Limit - At - 2);
        if (OperandLength == 0) {
          return TrapAction::NotHandled;
        }
        const uint64_t NextRip = R.Rip + At + 2 + OperandLength;
        const auto *Operand = reinterpret_cast<const uint8_t *>(EffectiveAddress(R, Code + At + 2, Rex, NextRip));
        devices::DescriptorRegister Value;
        std::memcpy(&Value.Limit, Operand, sizeof(Value.Limit));
        std::memcpy(&Value.Base, Operand + 2, sizeof(Value.Base));
        if (Digit == 2) {
          devices::SetGdtr(Value);
        } else if (Value.Base != devices::kUmipIdtBase) {
          devices::SetIdtr(Value);
        }
        // Otherwise an IDTR that sidt read (the host answers it with its fixed base) is loaded
        // back: the model keeps the table it points at.
        return Done(2 + OperandLength);
      }
      return TrapAction::NotHandled;
    case 0xCB: {  // lretq: the return address and a code selector from the stack, the selector recorded
      if ((Rex & 8) == 0) {
        return TrapAction::NotHandled;
      }
      const auto *Stack = reinterpret_cast<const uint64_t *>(R.Rsp);
      R.Rip = Stack[0];
      devices::SetSegmentRegister(1, static_cast<uint16_t>(Stack[1]));
      R.Rsp += 2 * sizeof(uint64_t);
      return TrapAction::Emulated;
    }
    case 0x8E: {  // mov sreg, r/m16: recorded; segments mean nothing to the host
      if (At + 1 >= Limit) {
        return TrapAction::NotHandled;
      }
      const uint8_t ModRm = Code[At + 1];
      const unsigned Segment = (ModRm >> 3) & 7;
      if (Segment == 1 || Segment > 5) {  // CS cannot be loaded this way; 6 and 7 do not exist
        return TrapAction::NotHandled;
      }
      uint16_t Selector;
      size_t Length = 2;
      if ((ModRm >> 6) == 3) {
        Selector = static_cast<uint16_t>(GeneralRegister(R, (ModRm & 7) | ((Rex & 1) ? 8 : 0)));
      } else {
        size_t OperandLength = MemoryOperandLength(Code + At + 1, Limit - At - 1);
        if (OperandLength == 0) {
          return TrapAction::NotHandled;
        }
        Length = 1 + OperandLength;
        const uint64_t NextRip = R.Rip + At + Length;
        std::memcpy(&Selector, reinterpret_cast<const void *>(EffectiveAddress(R, Code + At + 1, Rex, NextRip)),
                    sizeof(Selector));
      }
      devices::SetSegmentRegister(Segment, Selector);
      return Done(Length);
    }
    default:
      return TrapAction::NotHandled;
  }
}

}  // namespace testbed
