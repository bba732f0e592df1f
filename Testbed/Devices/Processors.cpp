// The processors: the topology, which processor the calling thread is, and the application
// processors as host threads started by INIT-SIPI-SIPI, playing the start-up code's contract.
#include <sched.h>
#include <signal.h>

#include <cpuid.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <memory>
#include <thread>

#include <Testbed/Processors.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

// The exchange record behind the start-up code (its layout is MpInitLib's; the start-up code
// reads these offsets).
constexpr uint64_t kRecordLock = 0x00, kRecordStackBase = 0x08, kRecordStackSize = 0x10, kRecordEntry = 0x18,
                   kRecordGdtr = 0x20, kRecordIdtr = 0x2A, kRecordEntered = 0x44, kRecordCodeSelector = 0x4C,
                   kRecordDataSelector = 0x54, kRecordExecuteDisable = 0x5C, kRecordCr3 = 0x64,
                   kRecordInitFlag = 0x6C, kRecordEntries = 0x74, kRecordMpData = 0x7C, kRecordFpuSetup = 0x84;
constexpr uint64_t kMpDataCpuCount = 8;   // CPU_MP_DATA: the entry array's pointer, then the count
constexpr uint64_t kEntrySize = 20;       // PROCESSOR_ENTRY: initial id, id, health, stack top
constexpr uint32_t kMsrEfer = 0xC0000080;

struct ApThread {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Wake;
  bool WaitingForSipi = true;  // power-on and after INIT
  bool InitPending = false;    // INIT while running: leave at the next pause, halt or mwait
  bool Quit = false;
  bool Running = false;
  bool Parked = false;
  int Vector = -1;
  bool Entered = false;        // past the start-up code's reading of the exchange record
  DescriptorRegister SenderIdtr{0, 0};  // the IDT of the processor that sent the start-up IPI
  unsigned Starts = 0;
  jmp_buf Home;
  std::unique_ptr<uint8_t[]> AlternateStack;
};

struct Topology {
  std::vector<ProcessorConfig> Processors = std::vector<ProcessorConfig>(1);
  std::vector<int> HostCpus;                   // pinned processors (UseHostProcessors)
  bool CallerPinned = false;
  cpu_set_t CallerAffinity;
  bool Set = false;
  std::vector<std::unique_ptr<ApThread>> Aps;  // by processor index; [0] unused
};

Topology &Machine() {
  static Topology Instance;
  return Instance;
}

thread_local unsigned tProcessor = 0;
thread_local ApThread *tAp = nullptr;
thread_local uint64_t tMonitorAddress = 0;
thread_local uint32_t tMonitorValue = 0;
// The APs this thread sent a start-up IPI to, until it waits for them (AwaitStartedProcessors).
thread_local std::vector<ApThread *> tStarted;

template <typename T>
T Read(uint64_t Address) {
  return *reinterpret_cast<volatile T *>(Address);
}

template <typename T>
void Write(uint64_t Address, T Value) {
  *reinterpret_cast<volatile T *>(Address) = Value;
}

// Leaves the firmware's stack for the thread's home (a pending INIT or the end of the machine).
[[noreturn]] void GoHome() {
  longjmp(tAp->Home, 1);
}

uint32_t InitialApicId() {
  CpuidResult Leaf0 = Cpuid(0, 0);
  if (Leaf0.Eax >= 0xB) {
    CpuidResult Topology = Cpuid(0xB, 0);
    if (Topology.Ebx != 0) {
      return Topology.Edx;
    }
  }
  return Cpuid(1, 0).Ebx >> 24;
}

}  // namespace

// Sets up the stack (RSP = the first argument, 16 below the stack top where the BIST and a zero
// frame link lie), calls the floating-point set-up routine, then the entry routine (record,
// index), both in the Microsoft convention; should the entry return, the processor parks.
extern "C" void TestbedApEnter(uint64_t Stack, uint64_t FpuSetup, uint64_t Entry, uint64_t Record, uint64_t Index);
extern "C" void TestbedApReturned() {
  for (;;) {
    Halt();
  }
}
asm(R"(
  .text
  .globl TestbedApEnter
  .type TestbedApEnter, @function
TestbedApEnter:
  movq %rdi, %rsp
  subq $32, %rsp
  movq %rdx, %rbx
  movq %rcx, %r12
  movq %r8, %r13
  callq *%rsi
  movq %r12, %rcx
  movq %r13, %rdx
  callq *%rbx
1:
  callq TestbedApReturned
  jmp 1b
  .size TestbedApEnter, .-TestbedApEnter
)");

namespace {

// The start-up code has read what it needs from the wake-up buffer.
void NoteEntered() {
  {
    std::lock_guard<std::mutex> Guard(tAp->Lock);
    tAp->Entered = true;
  }
  tAp->Wake.notify_all();
}

// What the start-up code does from the real-mode entry to the call of the entry routine.
void PlayStartupCode(uint8_t Vector) {
  unsigned Index = tProcessor;
  const uint64_t Record = uint64_t(Vector) * 4096 + kTrampolineCodeSize;
  // Real mode to long mode: the BSP's descriptor tables, page tables and selectors.
  internal::ResetProcessorAtInit();
  SetControlRegister(0, 0x60000010);
  SetControlRegister(4, 0);
  SetGdtr({Read<uint16_t>(Record + kRecordGdtr), Read<uint64_t>(Record + kRecordGdtr + 2)});
  // Image code's sidt is answered by the kernel (Devices.h): that base stands for the sender's IDT.
  DescriptorRegister Idt{Read<uint16_t>(Record + kRecordIdtr), Read<uint64_t>(Record + kRecordIdtr + 2)};
  if (Idt.Base == kUmipIdtBase) {
    std::lock_guard<std::mutex> Guard(tAp->Lock);
    Idt = tAp->SenderIdtr;
  }
  SetIdtr(Idt);
  uint64_t Efer = ReadMsr(kMsrEfer);
  if ((Read<uint8_t>(Record + kRecordExecuteDisable)) != 0) {
    Efer |= 1u << 11;
  }
  SetControlRegister(0, ControlRegister(0) | 3);
  SetControlRegister(4, ControlRegister(4) | 0x20);
  SetControlRegister(3, Read<uint64_t>(Record + kRecordCr3));
  WriteMsr(kMsrEfer, Efer | (1u << 8));
  SetControlRegister(0, ControlRegister(0) | 0x80000000u);
  uint16_t Data = uint16_t(Read<uint64_t>(Record + kRecordDataSelector));
  SetSegmentRegister(1, uint16_t(Read<uint64_t>(Record + kRecordCodeSelector)));
  for (unsigned Segment : {0u, 2u, 3u}) {
    SetSegmentRegister(Segment, Data);
  }

  uint64_t StackTop = 0, ApIndex = 0;
  if (Read<uint64_t>(Record + kRecordInitFlag) == 1) {
    auto *Lock = reinterpret_cast<uint64_t *>(Record + kRecordLock);
    while (__atomic_exchange_n(Lock, 0xFF, __ATOMIC_ACQUIRE) == 0xFF) {
      __builtin_ia32_pause();
    }
    uint32_t Entered = Read<uint32_t>(Record + kRecordEntered);
    uint32_t Limit = Read<uint32_t>(Record + kRecordEntered + 4);
    if (Entered >= Limit) {
      // No room for another AP: park at once, uncounted and without a stack.
      __atomic_store_n(Lock, 0, __ATOMIC_RELEASE);
      NoteEntered();
      SetInterruptsEnabled(false);
      TestbedApReturned();
    }
    Write<uint32_t>(Record + kRecordEntered, Entered + 1);
    __atomic_store_n(Lock, 0, __ATOMIC_RELEASE);
    ApIndex = Entered + 1;
    StackTop = Read<uint64_t>(Record + kRecordStackBase) + (ApIndex + 1) * Read<uint64_t>(Record + kRecordStackSize);
  } else {
    uint32_t Id = InitialApicId();
    uint64_t Entries = Read<uint64_t>(Record + kRecordEntries);
    uint32_t Count = Read<uint32_t>(Read<uint64_t>(Record + kRecordMpData) + kMpDataCpuCount);
    bool Found = false;
    for (uint32_t At = 0; At < Count && !Found; At++) {
      if (Read<uint32_t>(Entries + At * kEntrySize) == Id) {
        StackTop = Read<uint64_t>(Entries + At * kEntrySize + 12);
        ApIndex = At;
        Found = true;
      }
    }
    if (!Found) {
      NoteEntered();
      TestbedApReturned();
    }
  }
  Write<uint64_t>(StackTop - 8, Machine().Processors[Index].Bist);
  Write<uint64_t>(StackTop - 16, 0);
  uint64_t FpuSetup = Read<uint64_t>(Record + kRecordFpuSetup), Entry = Read<uint64_t>(Record + kRecordEntry);
  NoteEntered();
  TestbedApEnter(StackTop - 16, FpuSetup, Entry, Record, ApIndex);
}

void PinTo(int HostCpu) {
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(HostCpu, &One);
  sched_setaffinity(0, sizeof(One), &One);
}

void ApMain(unsigned Index, ApThread *Ap) {
  tProcessor = Index;
  tAp = Ap;
  if (Index < Machine().HostCpus.size()) {
    PinTo(Machine().HostCpus[Index]);
  }
  // Trapped instructions of image code on this processor need a signal stack of its own.
  stack_t Alternate = {};
  Alternate.ss_sp = Ap->AlternateStack.get();
  Alternate.ss_size = 64 * 1024;
  sigaltstack(&Alternate, nullptr);
  // A start-up IPI may come from image code inside the testbed's fault handler, whose signal is
  // blocked there; a thread inherits that mask, and its own traps must be delivered.
  sigset_t Traps;
  sigemptyset(&Traps);
  for (int Signal : {SIGSEGV, SIGILL, SIGTRAP, SIGFPE, SIGBUS}) {
    sigaddset(&Traps, Signal);
  }
  pthread_sigmask(SIG_UNBLOCK, &Traps, nullptr);
  for (;;) {
    uint8_t Vector;
    {
      std::unique_lock<std::mutex> Guard(Ap->Lock);
      Ap->Running = false;
      Ap->Parked = false;
      Ap->InitPending = false;
      Ap->Wake.wait(Guard, [Ap] { return Ap->Quit || Ap->Vector >= 0; });
      if (Ap->Quit) {
        break;
      }
      Vector = uint8_t(Ap->Vector);
      Ap->Vector = -1;
      Ap->Running = true;
      Ap->Entered = false;
      Ap->Starts++;
    }
    if (setjmp(Ap->Home) == 0) {
      PlayStartupCode(Vector);
    }
  }
  stack_t Off = {};
  Off.ss_flags = SS_DISABLE;
  sigaltstack(&Off, nullptr);
}

ApThread *ThreadOf(unsigned Index) {
  Topology &T = Machine();
  if (Index >= T.Processors.size() || !T.Processors[Index].Answers) {
    return nullptr;
  }
  if (T.Aps.size() < T.Processors.size()) {
    T.Aps.resize(T.Processors.size());
  }
  // Processor 0 starts as the BSP; it has a thread only after a BSP switch moved one there.
  if (T.Aps[Index] == nullptr && Index != 0) {
    auto Ap = std::make_unique<ApThread>();
    Ap->AlternateStack = std::make_unique<uint8_t[]>(64 * 1024);
    ApThread *Raw = Ap.get();
    Ap->Thread = std::thread(ApMain, Index, Raw);
    T.Aps[Index] = std::move(Ap);
  }
  return T.Aps[Index].get();
}

}  // namespace

void SetProcessors(const std::vector<ProcessorConfig> &Processors) {
  StopProcessors();
  Topology &T = Machine();
  T.HostCpus.clear();
  if (T.CallerPinned) {
    sched_setaffinity(0, sizeof(T.CallerAffinity), &T.CallerAffinity);
    T.CallerPinned = false;
  }
  tProcessor = 0;
  T.Processors = Processors.empty() ? std::vector<ProcessorConfig>(1) : Processors;
  T.Set = true;
  internal::ResetProcessorState();
}

bool UseHostProcessors(unsigned Count, std::string &Why) {
  StopProcessors();
  Topology &T = Machine();
  cpu_set_t Allowed = T.CallerAffinity;
  if (!T.CallerPinned && sched_getaffinity(0, sizeof(Allowed), &Allowed) != 0) {
    Why = "the process's host processors";
    return false;
  }
  std::vector<int> Cpus;
  for (int Cpu = 0; Cpu < CPU_SETSIZE && Cpus.size() < Count; Cpu++) {
    if (CPU_ISSET(Cpu, &Allowed)) {
      Cpus.push_back(Cpu);
    }
  }
  if (Cpus.size() < Count) {
    Why = std::to_string(Count) + " host processors";
    return false;
  }
  std::vector<ProcessorConfig> List;
  for (int Cpu : Cpus) {
    PinTo(Cpu);
    uint32_t Eax, Ebx, Ecx, Edx;
    __cpuid_count(0, 0, Eax, Ebx, Ecx, Edx);
    uint32_t Id;
    uint32_t B0 = 0;
    if (Eax >= 0xB) {
      __cpuid_count(0xB, 0, Eax, B0, Ecx, Edx);
    }
    if (B0 != 0) {
      Id = Edx;
    } else {
      __cpuid_count(1, 0, Eax, Ebx, Ecx, Edx);
      Id = Ebx >> 24;
    }
    ProcessorConfig Config;
    Config.ApicId = Id;
    List.push_back(Config);
  }
  SetProcessors(List);
  T.CallerAffinity = Allowed;
  T.CallerPinned = true;
  T.HostCpus = Cpus;
  PinTo(Cpus[0]);
  return true;
}

unsigned ProcessorCount() { return unsigned(Machine().Processors.size()); }

unsigned CurrentProcessor() { return tProcessor; }

uint32_t ProcessorApicId(unsigned Index) {
  const Topology &T = Machine();
  return Index < T.Processors.size() ? T.Processors[Index].ApicId : 0xFFFFFFFF;
}

void AsProcessor(unsigned Index, const std::function<void()> &Function) {
  unsigned Saved = tProcessor;
  tProcessor = Index < ProcessorCount() ? Index : 0;
  Function();
  tProcessor = Saved;
}

void ExchangeProcessorIdentity(unsigned Other) {
  internal::MachineGuard Guard;
  Topology &T = Machine();
  if (T.Aps.size() < T.Processors.size()) {
    T.Aps.resize(T.Processors.size());
  }
  if (tAp != nullptr && Other < T.Aps.size()) {
    std::swap(T.Aps[tProcessor], T.Aps[Other]);
  }
  tProcessor = Other;
}

void StopProcessors() {
  tStarted.clear();
  for (auto &Ap : Machine().Aps) {
    if (Ap == nullptr) {
      continue;
    }
    {
      std::lock_guard<std::mutex> Guard(Ap->Lock);
      Ap->Quit = true;
    }
    Ap->Wake.notify_all();
    Ap->Thread.join();
  }
  Machine().Aps.clear();
}

unsigned ProcessorStartCount(unsigned Index) {
  Topology &T = Machine();
  if (Index >= T.Aps.size() || T.Aps[Index] == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> Guard(T.Aps[Index]->Lock);
  return T.Aps[Index]->Starts;
}

bool ProcessorParked(unsigned Index) {
  Topology &T = Machine();
  if (Index >= T.Aps.size() || T.Aps[Index] == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> Guard(T.Aps[Index]->Lock);
  return T.Aps[Index]->Parked;
}

bool WaitProcessorsParked(unsigned Milliseconds) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  for (;;) {
    bool All = true;
    for (auto &Ap : Machine().Aps) {
      if (Ap != nullptr) {
        std::lock_guard<std::mutex> Guard(Ap->Lock);
        All = All && (!Ap->Running || Ap->Parked) && Ap->Vector < 0;
      }
    }
    if (All) {
      return true;
    }
    if (std::chrono::steady_clock::now() > Deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Pause() {
  if (tAp != nullptr) {
    bool Leave;
    {
      std::lock_guard<std::mutex> Guard(tAp->Lock);
      Leave = tAp->InitPending || tAp->Quit;
    }
    if (Leave) {
      GoHome();
    }
  }
  __builtin_ia32_pause();
}

void Monitor(uint64_t Address) {
  tMonitorAddress = Address;
  tMonitorValue = Address != 0 ? Read<uint32_t>(Address) : 0;
}

void Mwait() {
  if (tAp == nullptr || tMonitorAddress == 0) {
    Halt();
    return;
  }
  // Wakes when the monitored word changes (a store to the line), or at INIT.
  std::unique_lock<std::mutex> Guard(tAp->Lock);
  tAp->Parked = true;
  while (!tAp->InitPending && !tAp->Quit && Read<uint32_t>(tMonitorAddress) == tMonitorValue) {
    tAp->Wake.wait_for(Guard, std::chrono::microseconds(50));
  }
  tAp->Parked = false;
  if (tAp->InitPending || tAp->Quit) {
    Guard.unlock();
    GoHome();
  }
}

namespace internal {

unsigned CurrentProcessorIndex() { return tProcessor; }

bool TopologyCpuid(uint32_t Leaf, uint32_t SubLeaf, CpuidResult &Result) {
  if (!Machine().Set || (Leaf != 0 && Leaf != 0xB)) {
    return false;
  }
  if (Leaf == 0) {
    __cpuid_count(0, 0, Result.Eax, Result.Ebx, Result.Ecx, Result.Edx);
    Result.Eax = Result.Eax < 0xB ? 0xB : Result.Eax;
  } else if (SubLeaf == 0) {
    Result = {0, 1, 0x100, 0};  // SMT level: shift 0, one thread
  } else if (SubLeaf == 1) {
    Result = {8, ProcessorCount(), 0x201, 0};  // core level: shift 8
  } else {
    Result = {0, 0, SubLeaf, 0};
  }
  return true;
}

void ApplyApicIdToCpuid(uint32_t Leaf, CpuidResult &Result) {
  if (!Machine().Set) {
    return;
  }
  uint32_t Id = ProcessorApicId(tProcessor);
  if (Leaf == 1) {
    Result.Ebx = (Result.Ebx & 0x00FFFFFF) | ((Id & 0xFF) << 24);
  } else if (Leaf == 0xB) {
    Result.Edx = Id;
  }
}

void DeliverInit(unsigned Index) {
  ApThread *Ap = ThreadOf(Index);
  if (Ap == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(Ap->Lock);
    Ap->WaitingForSipi = true;
    Ap->Vector = -1;
    Ap->InitPending = Ap->Running;
  }
  Ap->Wake.notify_all();
}

void DeliverStartup(unsigned Index, uint8_t Vector) {
  ApThread *Ap = ThreadOf(Index);
  if (Ap == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(Ap->Lock);
    if (!Ap->WaitingForSipi) {
      return;  // a second start-up IPI finds the processor running
    }
    Ap->WaitingForSipi = false;
    Ap->Vector = Vector;
    Ap->Entered = false;
    Ap->SenderIdtr = Idtr();
  }
  Ap->Wake.notify_all();
  tStarted.push_back(Ap);
}

void AwaitStartedProcessors() {
  // A started processor reaches the start-up code's lock within microseconds, long before the
  // BSP gives the wake-up buffer back; a host thread may take far longer to be scheduled, so the
  // sender waits until each one it started has read what it needs from the buffer. The wait
  // comes after the sender let go of the machine lock: the AP's start-up code takes it too.
  std::vector<ApThread *> Started;
  Started.swap(tStarted);
  for (ApThread *Ap : Started) {
    std::unique_lock<std::mutex> Guard(Ap->Lock);
    Ap->Wake.wait_for(Guard, std::chrono::seconds(2), [Ap] { return Ap->Entered || Ap->Quit; });
  }
}

bool ApHalt() {
  if (tAp == nullptr) {
    return false;
  }
  {
    std::unique_lock<std::mutex> Guard(tAp->Lock);
    tAp->Parked = true;
    tAp->Wake.wait(Guard, [] { return tAp->InitPending || tAp->Quit; });
    tAp->Parked = false;
  }
  GoHome();
}

void ResetTopology() {
  tProcessor = 0;
  Topology &T = Machine();
  T.HostCpus.clear();
  if (T.CallerPinned) {
    sched_setaffinity(0, sizeof(T.CallerAffinity), &T.CallerAffinity);
    T.CallerPinned = false;
  }
  Machine().Processors.assign(1, ProcessorConfig{});
  Machine().Set = false;
}

}  // namespace internal

}  // namespace testbed::devices
