// One early-phase run: temporary RAM, SEC's frame (hand-off record and IDT), the volumes and
// SEC's list are prepared, the entry is called on the temporary stack, and every way out (the
// DXE IPL stand-in, a reset, the debug-exit port, a dead loop, an assertion, a halt, the entry
// returning) comes back here with its record.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/PmTimer.h>

#include <HobCheck.h>

#include "PeiInternal.h"

// The testbed core's context switch (ImageContext.cpp).
namespace testbed {
struct ImageContext {
  uint64_t Registers[8];
  uint32_t Mxcsr;
  uint16_t FpuControl;
};
extern "C" [[gnu::returns_twice]] int SaveImageContext(ImageContext *Context);
extern "C" [[noreturn]] void ResumeImageContext(ImageContext *Context, int Value);
}  // namespace testbed

extern "C" uint64_t *TestbedIdtrBaseCell;
extern "C" uint8_t TestbedMigrationCalled;
// Calls Entry(SecCoreData, PpiList) (Microsoft convention) on the stack that ends at StackTop and
// comes back to the caller's stack if it returns.
extern "C" void TestbedCallOnStack(testbed::pei::EarlyEntry Entry, const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                   const EFI_PEI_PPI_DESCRIPTOR *PpiList, uint64_t StackTop);

asm(R"(
  .text
  .globl TestbedCallOnStack
  .type TestbedCallOnStack, @function
TestbedCallOnStack:
  pushq %rbp
  movq %rsp, %rbp
  pushq %rbx
  pushq %rbx
  movq %rsp, %rbx
  movq %rdi, %rax
  andq $-16, %rcx
  movq %rcx, %rsp
  subq $32, %rsp
  movq %rsi, %rcx
  call *%rax
  movq %rbx, %rsp
  popq %rbx
  popq %rbx
  popq %rbp
  ret
  .size TestbedCallOnStack, .-TestbedCallOnStack
)");

namespace testbed::pei {
namespace {

struct RunState {
  ImageContext Context;
  bool Running = false;
  RunEnd End;
  size_t DebugTextAtStart = 0;
  bool ContinueAfterAssertions = false;
  size_t DebugTextSeen = 0;  // assertion lines before this offset were stepped over already
};

RunState &State() {
  static RunState Instance;
  return Instance;
}

// The newest "ASSERT ..." line of this run's debug-port text, or Fallback.
std::string LastAssertion(const char *Fallback) {
  const std::string &Text = devices::DebugPortText();
  size_t At = Text.rfind("ASSERT ");
  if (At == std::string::npos || At < State().DebugTextAtStart) {
    return Fallback;
  }
  size_t End = Text.find_first_of("\r\n", At);
  return Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

// With ContinueAfterAssertions, a stop that follows a new "ASSERT" line is that assertion's: it
// is recorded and the firmware goes on. Any other stop ends the run.
bool SteppedOverAssertion() {
  RunState &S = State();
  const std::string &Text = devices::DebugPortText();
  size_t At = Text.rfind("ASSERT ");
  if (!S.ContinueAfterAssertions || At == std::string::npos || At < S.DebugTextSeen) {
    return false;
  }
  S.DebugTextSeen = Text.size();
  S.End.Assertions.push_back(LastAssertion("breakpoint"));
  return true;
}

std::string mDump;
VOID EFIAPI CollectDump(CONST CHAR8 *Text, UINTN Length) {
  mDump.append(Text, Length);
  HobCheckWriteDebugPort(Text, Length);
}
VOID EFIAPI CollectDumpQuietly(CONST CHAR8 *Text, UINTN Length) { mDump.append(Text, Length); }

void PrepareMemory(const RunOptions &Options, bool Rerun) {
  std::memset(reinterpret_cast<void *>(kTemporaryRamBase), 0, kTemporaryHeapSize);
  auto *Stack = reinterpret_cast<uint32_t *>(kTemporaryStackBase);
  for (uint64_t Index = 0; Index < kTemporaryStackSize / 4; Index++) {
    Stack[Index] = kStackFill;
  }
  // SEC's frame: the services slot and the IDT, and the hand-off record above them.
  std::memset(reinterpret_cast<void *>(kServicesSlot), 0, 8 + kIdtLimit + 1);
  devices::SetIdtr({kIdtLimit, kIdtBase});
  // The boot volume (SEC's copy, in RAM); the rest of its range erased: the page where the volume
  // ends now, the pages after it as code first touches them (mostly never: a volume's walk stops
  // at the first erased header). A run before may have left the range read-only.
  auto *Volume = reinterpret_cast<uint8_t *>(kBootVolumeBase);
  ForgetFillOnFirstTouch(kBootVolumeBase, kBootVolumeSize);
  mprotect(Volume, kBootVolumeSize, PROT_READ | PROT_WRITE | PROT_EXEC);
  uint64_t Used = kBootVolumeSize;
  if (!Options.BootVolumeInPlace) {
    Used = std::min<uint64_t>(Options.BootVolume.size(), kBootVolumeSize);
    std::memcpy(Volume, Options.BootVolume.data(), Used);
  } else if (Options.BootVolumeUsed != 0) {
    Used = std::min<uint64_t>(Options.BootVolumeUsed, kBootVolumeSize);
  }
  // (A volume kept between starts comes with that page erased: it is left unwritten.)
  const uint64_t Written = (Used + 0xFFF) & ~0xFFFull;
  if (std::any_of(Volume + Used, Volume + Written, [](uint8_t Byte) { return Byte != 0xFF; })) {
    std::memset(Volume + Used, 0xFF, Written - Used);
  }
  const int Protection = Options.ReadOnlyBootVolume ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE | PROT_EXEC;
  if (Options.ReadOnlyBootVolume) {
    mprotect(Volume, Written, Protection);
  }
  if (Written < kBootVolumeSize &&
      !FillOnFirstTouch(kBootVolumeBase + Written, kBootVolumeSize - Written, 0xFF, Protection)) {
    mprotect(Volume + Written, kBootVolumeSize - Written, PROT_READ | PROT_WRITE);
    std::memset(Volume + Written, 0xFF, kBootVolumeSize - Written);
    mprotect(Volume + Written, kBootVolumeSize - Written, Protection);
  }
  if (!Rerun && !Options.DxeVolume.empty()) {
    std::memcpy(reinterpret_cast<void *>(kDxeVolumeBase), Options.DxeVolume.data(),
                std::min<size_t>(Options.DxeVolume.size(), DxeVolumeSize(Options.Older)));
  }
  auto *HandOff = reinterpret_cast<EFI_SEC_PEI_HAND_OFF *>(kHandOffAddress);
  HandOff->DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  HandOff->BootFirmwareVolumeBase = reinterpret_cast<VOID *>(kBootVolumeBase);
  HandOff->BootFirmwareVolumeSize = kBootVolumeSize;
  HandOff->TemporaryRamBase = reinterpret_cast<VOID *>(kTemporaryRamBase);
  HandOff->TemporaryRamSize = kTemporaryRamSize;
  HandOff->PeiTemporaryRamBase = reinterpret_cast<VOID *>(kTemporaryRamBase);
  HandOff->PeiTemporaryRamSize = Options.TemporaryHeapSize;
  HandOff->StackBase = reinterpret_cast<VOID *>(kTemporaryStackBase);
  HandOff->StackSize = kTemporaryStackSize;
}

RunEnd RunOnce(const RunOptions &Options, EarlyEntry Entry, bool Rerun) {
  RunState &S = State();
  if (MappedLowRamTop() == 0) {
    return RunEnd{EndKind::Returned, "the low-memory layout is not mapped"};
  }
  if (S.Running) {
    return RunEnd{EndKind::Returned, "an early-phase run is already running"};
  }
  PrepareMemory(Options, Rerun);
  const EFI_PEI_PPI_DESCRIPTOR *List = internal::BuildSecPpiList(Options);
  TestbedIdtrBaseCell = devices::IdtrBaseCell();
  TestbedMigrationCalled = 0;
  S.End = RunEnd{};
  S.DebugTextAtStart = devices::DebugPortText().size();
  S.DebugTextSeen = S.DebugTextAtStart;
  S.ContinueAfterAssertions = Options.ContinueAfterAssertions;
  auto Breakpoint = devices::SetBreakpointHandler([] {
    if (!SteppedOverAssertion()) {
      internal::EndRun(RunEnd{EndKind::Assertion, LastAssertion("breakpoint")});
    }
  });
  auto DeadLoop = devices::SetDeadLoopHandler([] {
    if (!SteppedOverAssertion()) {
      internal::EndRun(RunEnd{EndKind::DeadLoop, LastAssertion("dead loop")});
    }
  });
  auto Halt = devices::SetHaltHandler([] { internal::EndRun(RunEnd{EndKind::Halt, "halt"}); });
  auto DebugExit = devices::SetDebugExitHandler([](int Code) {
    RunEnd End{EndKind::DebugExit, "debug exit"};
    End.ExitCode = Code;
    internal::EndRun(End);
  });
  auto Sleep = devices::SetSleepHandler([](unsigned SleepType) {
    RunEnd End{EndKind::Sleep, "sleep type " + std::to_string(SleepType)};
    End.ExitCode = static_cast<int>(SleepType);
    internal::EndRun(End);
  });
  S.Running = true;
  if (SaveImageContext(&State().Context) == 0) {
    TestbedCallOnStack(Entry, reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(kHandOffAddress), List, kEntryStackTop);
    State().End.Kind = EndKind::Returned;
    State().End.Text = "the entry returned";
  }
  RunState &After = State();
  After.Running = false;
  // The debug-exit port may have ended the run from inside the trap handler: the signals it
  // blocked are given back.
  sigset_t Faults;
  sigemptyset(&Faults);
  for (int Signal : {SIGSEGV, SIGILL, SIGTRAP, SIGBUS, SIGFPE}) {
    sigaddset(&Faults, Signal);
  }
  sigprocmask(SIG_UNBLOCK, &Faults, nullptr);
  devices::SetBreakpointHandler(std::move(Breakpoint));
  devices::SetDeadLoopHandler(std::move(DeadLoop));
  devices::SetHaltHandler(std::move(Halt));
  devices::SetDebugExitHandler(std::move(DebugExit));
  devices::SetSleepHandler(std::move(Sleep));
  RunEnd End = After.End;
  End.MigrationCalled = TestbedMigrationCalled != 0;
  if (End.Kind == EndKind::DxeIpl) {
    mDump.clear();
    End.HobListOk = HobCheckAndDump(reinterpret_cast<const VOID *>(End.HobList),
                                    Options.DumpHobList ? CollectDump : CollectDumpQuietly);
    End.Dump = mDump;
  }
  return End;
}

}  // namespace

const char *EndKindName(EndKind Kind) {
  switch (Kind) {
    case EndKind::DxeIpl: return "DXE IPL";
    case EndKind::S3Resume: return "S3 resume";
    case EndKind::Sleep: return "sleep";
    case EndKind::Reset: return "reset";
    case EndKind::DebugExit: return "debug exit";
    case EndKind::DeadLoop: return "dead loop";
    case EndKind::Assertion: return "assertion";
    case EndKind::Halt: return "halt";
    case EndKind::Returned: return "returned";
  }
  return "unknown";
}

const EFI_SEC_PEI_HAND_OFF *HandOff() { return reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(kHandOffAddress); }

RunEnd Run(const RunOptions &Options, EarlyEntry Entry) { return RunOnce(Options, Entry, false); }

const EFI_PEI_SERVICES **StartFoundation(RunOptions Options, EarlyEntry FoundationEntry, std::string &Error) {
  if (Options.BootVolume.empty()) {
    Options.BootVolume = EmptyBootVolume();
  }
  Options.DxeIplStandIn = 1;
  Options.ContinueAfterAssertions = true;
  RunEnd End = Run(Options, FoundationEntry);
  if (End.Kind != EndKind::DxeIpl || End.PeiServices == 0) {
    Error = std::string("the foundation's run ended in ") + EndKindName(End.Kind) + ": " + End.Text;
    return nullptr;
  }
  return reinterpret_cast<const EFI_PEI_SERVICES **>(End.PeiServices);
}

RunEnd RerunS3(const RunOptions &Options, EarlyEntry Entry) {
  devices::ResetProcessor();
  devices::SetCmosByte(0x0F, 0xFE);
  return RunOnce(Options, Entry, true);
}

namespace internal {

void EndRun(RunEnd End) {
  RunState &S = State();
  End.TemporaryRamDoneCalled = S.End.TemporaryRamDoneCalled;
  End.Assertions = std::move(S.End.Assertions);
  S.End = std::move(End);
  // A run may end inside a device's handler (the debug-exit port, PM1a control): its frames are
  // left, and with them the machine lock they hold.
  devices::ReleaseMachineLockHeld();
  ResumeImageContext(&S.Context, 1);
}

bool Running() { return State().Running; }
RunEnd &CurrentEnd() { return State().End; }

}  // namespace internal
}  // namespace testbed::pei
