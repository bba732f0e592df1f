// The processor primitives reach the testbed's processor model through the processor layer.
#include <gtest/gtest.h>

#include <vector>

#include <Library/BaseLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Runs the processor primitives against the testbed's processor model and checks them from both
// sides: values written through the library are read back through it or straight from the model,
// and CPUID values planted in the model are read through the library. The interrupt flag,
// registers and halt count live in the model, so the devices are reset before each test to keep
// one test's state out of the next.
class Cpu : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(Cpu, InterruptStateIsSavedAndRestored) {
  EnableInterrupts();
  EXPECT_TRUE(GetInterruptState());
  EXPECT_NE(ReadEflags() & BIT9, 0u);
  EXPECT_TRUE(SaveAndDisableInterrupts());
  EXPECT_FALSE(dev::InterruptsEnabled());
  // Interrupts are already off here, so the second save reports FALSE. Nested callers rely on
  // this: the inner restore then leaves them off.
  EXPECT_FALSE(SaveAndDisableInterrupts());
  // The return value is the state passed in, not the previous one: TRUE comes back although
  // interrupts were off until this call.
  EXPECT_TRUE(RestoreInterrupts(TRUE));
  EXPECT_TRUE(dev::InterruptsEnabled());
  EXPECT_FALSE(RestoreInterrupts(FALSE));
  EXPECT_FALSE(GetInterruptState());
}

TEST_F(Cpu, CpuidStoresOnlyTheRequestedRegisters) {
  // Each register gets a different value, so an output stored through the wrong pointer shows up.
  // EAX is also the return value, which arrives even when its pointer is null.
  dev::SetCpuid(0x8000001F, 0, {0x2, 0x11, 0x22, 0x33});
  dev::SetCpuid(7, 1, {0x70, 0x71, 0x72, 0x73});
  UINT32 Ebx = 0, Edx = 0;
  EXPECT_EQ(CpuidLeaf(0x8000001F, nullptr, &Ebx, nullptr, &Edx), 0x2u);
  EXPECT_EQ(Ebx, 0x11u);
  EXPECT_EQ(Edx, 0x33u);
  UINT32 Eax = 0, Ecx = 0;
  EXPECT_EQ(CpuidLeafEx(7, 1, &Eax, nullptr, &Ecx, nullptr), 0x70u);
  EXPECT_EQ(Ecx, 0x72u);
}

TEST_F(Cpu, ModelSpecificRegisters) {
  EXPECT_EQ(WriteMsr64(0xC0010131, 0x100000003ull), 0x100000003ull);
  EXPECT_EQ(ReadMsr64(0xC0010131), 0x100000003ull);
  EXPECT_EQ(ReadMsr32(0xC0010131), 3u);
  EXPECT_EQ(WriteMsr32(0x3A, 5), 5u);
  EXPECT_EQ(dev::ReadMsr(0x3A), 5u);
  // The register holds 5. Bits 8 to 15 are ANDed with 0 and ORed with 0x42, and the low byte
  // stays, giving 0x4205.
  EXPECT_EQ(MsrBitFieldAndThenOr64(0x3A, 8, 15, 0, 0x42), 0x4205u);
}

TEST_F(Cpu, ControlRegistersCachesAndTlb) {
  // BIT29 is set beforehand so that DisableCache has to clear it as well as set BIT30.
  WriteCr0(0x80000011 | BIT29);
  DisableCache();
  EXPECT_EQ(ReadCr0() & (BIT30 | BIT29), BIT30);
  EnableCache();
  EXPECT_EQ(ReadCr0() & (BIT30 | BIT29), 0u);
  EXPECT_EQ(WriteCr3(0x1000), 0x1000u);
  FlushTlb();
  EXPECT_EQ(ReadCr3(), 0x1000u);
  EXPECT_EQ(WriteCr4(0x620), 0x620u);
  EXPECT_EQ(dev::ControlRegister(4), 0x620u);
  EXPECT_EQ(WriteDr7(0x400), 0x400u);
  EXPECT_EQ(ReadDr7(), 0x400u);
  EXPECT_EQ(WriteDr2(0x1234), 0x1234u);
  EXPECT_EQ(dev::DebugRegister(2), 0x1234u);
}

TEST_F(Cpu, DescriptorTableRegisters) {
  IA32_DESCRIPTOR Written = {0x0FFF, 0x12345000};
  WriteIdtr(&Written);
  IA32_DESCRIPTOR Read = {};
  ReadIdtr(&Read);
  EXPECT_EQ(Read.Limit, 0x0FFF);
  EXPECT_EQ(Read.Base, 0x12345000u);
  WriteGdtr(&Written);
  EXPECT_EQ(dev::Gdtr().Base, 0x12345000u);
}

TEST_F(Cpu, BreakpointsAndDeadLoopsStopInTheModel) {
  dev::AssertionCatcher Catcher;
  TriggerBreakpoint();
  CpuDeadLoop();
  DeadLoop();
  EXPECT_EQ(Catcher.Count(), 3u);
  UINT64 Halts = dev::HaltCount();
  HaltCpu();
  EXPECT_EQ(dev::HaltCount(), Halts + 1);
  CpuPause();
}

struct StackProbe {
  VOID *Context1, *Context2;
  UINTN StackPointer;
};

// The entry point records where it runs and then leaves through the dead loop's stand-in: a
// long jump back is not needed, since natively SwitchStack returns after the entry returns.
VOID EFIAPI RecordStack(VOID *Context1, VOID *Context2) {
  StackProbe *Probe = (StackProbe *)Context1;
  Probe->Context1 = Context1;
  Probe->Context2 = Context2;
  Probe->StackPointer = (UINTN)__builtin_frame_address(0);
}

TEST_F(Cpu, SwitchStackCallsTheEntryPointOnTheNewStack) {
  alignas(16) static UINT8 Stack[16384];
  StackProbe Probe = {};
  dev::AssertionCatcher Catcher;
  // The stack grows downward, so the address just past the array is passed, not its start.
  SwitchStack(RecordStack, &Probe, (VOID *)0x5678, Stack + sizeof(Stack));
  EXPECT_EQ(Probe.Context1, &Probe);
  EXPECT_EQ(Probe.Context2, (VOID *)0x5678);
  // Together the two bounds place the entry point's frame inside Stack; a call made on the test's
  // own stack would fall outside them.
  EXPECT_GT(Probe.StackPointer, (UINTN)Stack);
  EXPECT_LE(Probe.StackPointer, (UINTN)(Stack + sizeof(Stack) - 32));
  // Coming back from the entry point is itself a failure in the current release.
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
}

}  // namespace
