// Trapped instructions. Image code runs natively in user mode, so its privileged instructions
// fault: in/out, ins/outs, cli/sti, hlt, rdmsr/wrmsr, control-register and segment moves,
// lgdt/lidt and wbinvd/invd raise SIGSEGV, int3 raises SIGTRAP, monitor/mwait raise SIGILL.
// Every other fault (SIGFPE, SIGBUS too) is reported, the terminal restored, and the signal's
// default action ends the process. Image code is code in the arena or in memory registered with
// AddImageMemory (the fixed low-memory layout of the early phase).
// Loads and stores to device memory (the PCI configuration window) fault as well, since nothing
// is mapped there. The handlers emulate what the device models can answer and move RIP past the
// instruction.
// Only the emulation runs inside the signal handler: a breakpoint or a halt, whose hooks are
// ordinary callbacks, is delivered by making the image "call" a trampoline that saves every
// register, runs the hook on the image's own stack and returns to the next instruction.
#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <Testbed/Devices.h>

#include "CoreInternal.h"
#include "TrapDecode.h"

namespace testbed {
namespace {

enum class Pending : int { None, Breakpoint, Halt };

thread_local volatile sig_atomic_t mPending = static_cast<int>(Pending::None);
uint64_t mEmulated = 0;
bool mInstalled = false;
alignas(16) uint8_t mAlternateStack[64 * 1024];

extern "C" void TestbedTrapTrampoline();

// The loaded images, kept in a fixed table that the fault report can read without allocating.
struct ImageRange {
  uint64_t Base, Size;
  char Name[64];
};
ImageRange mImageRanges[128];

// Memory outside the arena that holds image code, kept in a fixed table the handler reads.
struct MemoryRange {
  uint64_t Base, Size;
};
MemoryRange mImageMemory[8];

// Bytes of image code readable from Address on; 0 when Address is not image code.
size_t ImageCodeAvailable(uint64_t Address) {
  if (InArena(Address)) {
    ArenaRange Range = Arena();
    return static_cast<size_t>(Range.Base + Range.Size - Address);
  }
  for (const MemoryRange &Range : mImageMemory) {
    if (Range.Size != 0 && Address >= Range.Base && Address - Range.Base < Range.Size) {
      return static_cast<size_t>(Range.Base + Range.Size - Address);
    }
  }
  return 0;
}

const ImageRange *ImageAt(uint64_t Address) {
  for (const ImageRange &Range : mImageRanges) {
    if (Range.Size != 0 && Address >= Range.Base && Address - Range.Base < Range.Size) {
      return &Range;
    }
  }
  return nullptr;
}

// Runs on the image's stack, outside the signal handler.
extern "C" void TestbedTrapDeliver() {
  Pending Kind = static_cast<Pending>(static_cast<int>(mPending));
  mPending = static_cast<int>(Pending::None);
  if (Kind == Pending::Breakpoint) {
    devices::Breakpoint();
  } else if (Kind == Pending::Halt) {
    devices::Halt();
  }
}

void LoadRegisters(const mcontext_t &M, TrapRegisters &R) {
  R.Rbx = M.gregs[REG_RBX];
  R.Rsp = M.gregs[REG_RSP];
  R.Rbp = M.gregs[REG_RBP];
  R.R8 = M.gregs[REG_R8];
  R.R9 = M.gregs[REG_R9];
  R.R10 = M.gregs[REG_R10];
  R.R11 = M.gregs[REG_R11];
  R.R12 = M.gregs[REG_R12];
  R.R13 = M.gregs[REG_R13];
  R.R14 = M.gregs[REG_R14];
  R.R15 = M.gregs[REG_R15];
  R.Rax = M.gregs[REG_RAX];
  R.Rcx = M.gregs[REG_RCX];
  R.Rdx = M.gregs[REG_RDX];
  R.Rsi = M.gregs[REG_RSI];
  R.Rdi = M.gregs[REG_RDI];
  R.Rip = M.gregs[REG_RIP];
  R.Rflags = M.gregs[REG_EFL];
}

void StoreRegisters(mcontext_t &M, const TrapRegisters &R) {
  M.gregs[REG_RBX] = static_cast<greg_t>(R.Rbx);
  M.gregs[REG_RSP] = static_cast<greg_t>(R.Rsp);
  M.gregs[REG_RBP] = static_cast<greg_t>(R.Rbp);
  M.gregs[REG_R8] = static_cast<greg_t>(R.R8);
  M.gregs[REG_R9] = static_cast<greg_t>(R.R9);
  M.gregs[REG_R10] = static_cast<greg_t>(R.R10);
  M.gregs[REG_R11] = static_cast<greg_t>(R.R11);
  M.gregs[REG_R12] = static_cast<greg_t>(R.R12);
  M.gregs[REG_R13] = static_cast<greg_t>(R.R13);
  M.gregs[REG_R14] = static_cast<greg_t>(R.R14);
  M.gregs[REG_R15] = static_cast<greg_t>(R.R15);
  M.gregs[REG_RAX] = static_cast<greg_t>(R.Rax);
  M.gregs[REG_RCX] = static_cast<greg_t>(R.Rcx);
  M.gregs[REG_RDX] = static_cast<greg_t>(R.Rdx);
  M.gregs[REG_RSI] = static_cast<greg_t>(R.Rsi);
  M.gregs[REG_RDI] = static_cast<greg_t>(R.Rdi);
  M.gregs[REG_RIP] = static_cast<greg_t>(R.Rip);
}

// Makes the interrupted code call the trampoline, which returns to ReturnTo.
void Deliver(mcontext_t &M, Pending Kind, uint64_t ReturnTo) {
  uint64_t Rsp = static_cast<uint64_t>(M.gregs[REG_RSP]) - sizeof(uint64_t);
  *reinterpret_cast<uint64_t *>(Rsp) = ReturnTo;
  M.gregs[REG_RSP] = static_cast<greg_t>(Rsp);
  M.gregs[REG_RIP] = reinterpret_cast<greg_t>(&TestbedTrapTrampoline);
  mPending = static_cast<int>(Kind);
}

// A fault the testbed does not emulate: say where, then let the default action end the process.
void Unhandled(int Signal, siginfo_t *Info, const mcontext_t &M) {
  // The process ends here: the terminal the console put in raw mode goes back first.
  if (RestoreTerminalFromSignal != nullptr) {
    RestoreTerminalFromSignal();
  }
  char Line[256];
  const uint64_t Rip = static_cast<uint64_t>(M.gregs[REG_RIP]);
  const ImageRange *Image = ImageAt(Rip);
  char Where[96] = "";
  if (Image != nullptr) {
    std::snprintf(Where, sizeof(Where), ", %s+0x%llx", Image->Name, static_cast<unsigned long long>(Rip - Image->Base));
  }
  int Length = std::snprintf(Line, sizeof(Line), "testbed: %s %s at RIP 0x%llx%s (address 0x%llx)\n",
                             Signal == SIGTRAP ? "trap" : "fault", ImageCodeAvailable(Rip) != 0 ? "in image code" : "in the testbed",
                             static_cast<unsigned long long>(Rip), Where,
                             reinterpret_cast<unsigned long long>(Info->si_addr));
  if (Length > 0) {
    (void)!write(STDERR_FILENO, Line, static_cast<size_t>(Length));
  }
  signal(Signal, SIG_DFL);
  // A fault comes back when its instruction runs again; a signal sent to the process does not.
  if (Info->si_code <= 0) {
    raise(Signal);
  }
}

void OnTrap(int Signal, siginfo_t *Info, void *Context) {
  auto *Uc = static_cast<ucontext_t *>(Context);
  mcontext_t &M = Uc->uc_mcontext;
  const uint64_t Rip = static_cast<uint64_t>(M.gregs[REG_RIP]);
  // A first touch of erased memory, by any code: the page is filled and the access runs again.
  if (Signal == SIGSEGV && Info->si_code == SEGV_ACCERR && FillTouchedPage(reinterpret_cast<uint64_t>(Info->si_addr))) {
    return;
  }
  if (Signal != SIGSEGV && Signal != SIGTRAP && Signal != SIGILL) {
    // A division error or a bus error: nothing to emulate.
    Unhandled(Signal, Info, M);
    return;
  }
  if (Signal == SIGTRAP) {
    // int3 has already run: RIP is past it.
    if (ImageCodeAvailable(Rip - 1) != 0 && *reinterpret_cast<const uint8_t *>(Rip - 1) == 0xCC) {
      mEmulated++;
      Deliver(M, Pending::Breakpoint, Rip);
      return;
    }
    Unhandled(Signal, Info, M);
    return;
  }
  const size_t Available = ImageCodeAvailable(Rip);
  if (Available == 0) {
    // Not image code: a genuine fault of the testbed itself.
    Unhandled(Signal, Info, M);
    return;
  }
  TrapRegisters R;
  LoadRegisters(M, R);
  // A fault on memory a device model claims (the PCI configuration window, the IDT window behind
  // sidt's answer) is a device access; anything else is a privileged instruction (monitor and
  // mwait arrive as invalid opcodes) or a genuine fault.
  const uint64_t FaultAddress = reinterpret_cast<uint64_t>(Info->si_addr);
  TrapAction Action = (Signal == SIGSEGV && Info->si_code != SI_KERNEL && devices::MmioClaims(FaultAddress))
                          ? EmulateMmioAccess(R, reinterpret_cast<const uint8_t *>(Rip), Available, FaultAddress)
                          : EmulateInstruction(R, reinterpret_cast<const uint8_t *>(Rip), Available);
  if (Action == TrapAction::NotHandled) {
    Unhandled(Signal, Info, M);
    return;
  }
  mEmulated++;
  StoreRegisters(M, R);
  if (Action == TrapAction::Halt) {
    Deliver(M, Pending::Halt, R.Rip);
  }
}

}  // namespace

// Saves the flags, every register either convention may expect preserved or that the interrupted
// code was using, and all sixteen XMM registers; calls TestbedTrapDeliver with an aligned stack.
asm(R"(
  .text
  .globl TestbedTrapTrampoline
  .type TestbedTrapTrampoline, @function
TestbedTrapTrampoline:
  pushfq
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rsi
  pushq %rdi
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  pushq %rbp
  movq %rsp, %rbp
  andq $-16, %rsp
  subq $256, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movdqu %xmm8, 128(%rsp)
  movdqu %xmm9, 144(%rsp)
  movdqu %xmm10, 160(%rsp)
  movdqu %xmm11, 176(%rsp)
  movdqu %xmm12, 192(%rsp)
  movdqu %xmm13, 208(%rsp)
  movdqu %xmm14, 224(%rsp)
  movdqu %xmm15, 240(%rsp)
  cld
  call TestbedTrapDeliver
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  movdqu 128(%rsp), %xmm8
  movdqu 144(%rsp), %xmm9
  movdqu 160(%rsp), %xmm10
  movdqu 176(%rsp), %xmm11
  movdqu 192(%rsp), %xmm12
  movdqu 208(%rsp), %xmm13
  movdqu 224(%rsp), %xmm14
  movdqu 240(%rsp), %xmm15
  movq %rbp, %rsp
  popq %rbp
  popq %r11
  popq %r10
  popq %r9
  popq %r8
  popq %rdi
  popq %rsi
  popq %rdx
  popq %rcx
  popq %rax
  popfq
  ret
  .size TestbedTrapTrampoline, .-TestbedTrapTrampoline
)");

void InstallTrapHandlers() {
  if (mInstalled) {
    return;
  }
  stack_t Alternate = {};
  Alternate.ss_sp = mAlternateStack;
  Alternate.ss_size = sizeof(mAlternateStack);
  sigaltstack(&Alternate, nullptr);
  struct sigaction Action = {};
  Action.sa_sigaction = OnTrap;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGSEGV, SIGTRAP, SIGILL, SIGFPE, SIGBUS}) {
    sigaction(Signal, &Action, nullptr);
  }
  mInstalled = true;
}

uint64_t EmulatedInstructionCount() { return mEmulated; }

void NoteImageRange(uint64_t Base, uint64_t Size, const char *DebugName) {
  for (ImageRange &Range : mImageRanges) {
    if (Range.Size == 0) {
      // The debug name's last path element, without its directories.
      const char *Name = DebugName != nullptr ? DebugName : "image";
      for (const char *At = Name; *At != '\0'; At++) {
        if (*At == '/' || *At == '\\') {
          Name = At + 1;
        }
      }
      std::snprintf(Range.Name, sizeof(Range.Name), "%s", Name);
      Range.Base = Base;
      Range.Size = Size;
      return;
    }
  }
}

bool AddImageMemory(uint64_t Base, uint64_t Size) {
  for (MemoryRange &Range : mImageMemory) {
    if (Range.Size == 0) {
      Range.Base = Base;
      Range.Size = Size;
      return true;
    }
  }
  return false;
}

void RemoveImageMemory(uint64_t Base) {
  for (MemoryRange &Range : mImageMemory) {
    if (Range.Size != 0 && Range.Base == Base) {
      Range.Size = 0;
    }
  }
}

void ForgetImageRange(uint64_t Base) {
  for (ImageRange &Range : mImageRanges) {
    if (Range.Size != 0 && Range.Base == Base) {
      Range.Size = 0;
    }
  }
}

}  // namespace testbed
