// The native processor layer reaches the models: ports, MMIO claims, MSRs, CPUID, the interrupt
// flag, descriptor-table registers and the stop hooks.
#include <gtest/gtest.h>

#include <Library/ProcessorLayerLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Drives the processor primitives against simulated devices and checks what each access returns or
// leaves behind. A test installs handlers or values through the dev:: calls, issues Processor*
// calls, and sees the effect in captured locals or in later reads. The device models are shared
// state, so SetUp resets them before each test and no claim or register value carries over.
// Several handlers capture locals of the test body by reference and may only be called while that
// body runs.
class ProcessorLayer : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(ProcessorLayer, PortAccessesOfEveryWidthReachTheBus) {
  struct Access {
    uint16_t Port;
    unsigned Width;
    uint32_t Value;
  };
  std::vector<Access> Writes;
  // The claim covers 0x500 to 0x507, so the 32-bit accesses at 0x504 end exactly on its last port.
  // The read value depends on the port, which exposes an access sent to the wrong one.
  dev::RegisterPorts(0x500, 8,
                     dev::PortHandler{[](uint16_t Port, unsigned Width) -> uint32_t { return 0xA1B2C3D4u + Port; },
                                      [&](uint16_t Port, unsigned Width, uint32_t Value) {
                                        Writes.push_back({Port, Width, Value});
                                      }});
  // The bus cuts each read to its width.
  EXPECT_EQ(ProcessorIoRead8(0x501), UINT8(0xA1B2C3D4u + 0x501));
  // 0xA1B2C3D4 + 0x502 is 0xA1B2C8D6, of which a 16-bit read keeps 0xC8D6.
  EXPECT_EQ(ProcessorIoRead16(0x502), UINT16(0xA1B2C3D4u + 0x502));
  EXPECT_EQ(ProcessorIoRead32(0x504), 0xA1B2C3D4u + 0x504);
  ProcessorIoWrite8(0x500, 0x12);
  ProcessorIoWrite16(0x502, 0x3456);
  ProcessorIoWrite32(0x504, 0x789ABCDE);
  // Fatal on a mismatch, because the checks below index the vector.
  ASSERT_EQ(Writes.size(), 3u);
  EXPECT_EQ(Writes[0].Width, 1u);
  EXPECT_EQ(Writes[1].Value, 0x3456u);
  EXPECT_EQ(Writes[2].Port, 0x504);
  EXPECT_EQ(Writes[2].Width, 4u);
  // Nobody claims 0x600: all ones, writes vanish.
  EXPECT_EQ(ProcessorIoRead8(0x600), 0xFF);
  EXPECT_EQ(ProcessorIoRead32(0x600), 0xFFFFFFFFu);
}

TEST_F(ProcessorLayer, ClaimedMmioGoesToTheModelAndOtherAddressesToMemory) {
  uint64_t LastWrite = 0;
  unsigned LastWidth = 0;
  dev::RegisterMmio(0xB0000000ull, 0x1000,
                    dev::MmioHandler{[](uint64_t Address, unsigned Width) -> uint64_t { return Address - 0xB0000000ull; },
                                     [&](uint64_t Address, unsigned Width, uint64_t Value) {
                                       LastWrite = Value;
                                       LastWidth = Width;
                                     }});
  EXPECT_EQ(ProcessorMmioRead32(0xB0000010), 0x10u);
  // A two-byte write at offset 0xFFE ends on the last claimed byte, 0xFFF.
  ProcessorMmioWrite16(0xB0000FFE, 0xBEEF);
  EXPECT_EQ(LastWrite, 0xBEEFu);
  EXPECT_EQ(LastWidth, 2u);
  EXPECT_FALSE(dev::MmioClaims(0xB0001000));

  UINT64 Memory = 0;
  // No model claims the variable's address, so the access lands in the variable itself. The byte
  // read then returns 0x88 because the lowest byte is stored first.
  ProcessorMmioWrite64((UINTN)&Memory, 0x1122334455667788ull);
  EXPECT_EQ(ProcessorMmioRead8((UINTN)&Memory), 0x88);
  EXPECT_EQ(Memory, 0x1122334455667788ull);
}

TEST_F(ProcessorLayer, RegistersAndFlagsAreModelled) {
  ProcessorWriteMsr(0x1B, 0xFEE00900);
  EXPECT_EQ(ProcessorReadMsr(0x1B), 0xFEE00900u);
  EXPECT_EQ(ProcessorReadMsr(0xC0000080), 0u);

  dev::SetCpuid(0x40000000, 0, {0x40000001, 0x11, 0x22, 0x33});
  UINT32 A, B, C, D;
  ProcessorCpuid(0x40000000, 0, &A, &B, &C, &D);
  EXPECT_EQ(A, 0x40000001u);
  EXPECT_EQ(D, 0x33u);
  // Outputs passed as NULL are skipped, so a caller can ask for one register alone.
  ProcessorCpuid(0x40000000, 0, NULL, &B, NULL, NULL);
  EXPECT_EQ(B, 0x11u);

  ProcessorDisableInterrupts();
  EXPECT_FALSE(ProcessorInterruptsEnabled());
  // Bit 9 of EFLAGS is the interrupt flag, so both ways of asking must agree.
  EXPECT_EQ(ProcessorReadEflags() & BIT9, 0u);
  ProcessorEnableInterrupts();
  EXPECT_TRUE(ProcessorInterruptsEnabled());
  EXPECT_NE(ProcessorReadEflags() & BIT9, 0u);

  ProcessorWriteCr3(0x1000);
  EXPECT_EQ(ProcessorReadCr3(), 0x1000u);
  UINT64 First = ProcessorReadTsc();
  // Strictly greater: two reads in a row must already differ.
  EXPECT_GT(ProcessorReadTsc(), First);
}

TEST_F(ProcessorLayer, IdtrRecordFindsThePointerKeptBelowTheTable) {
  // The early-phase convention: a pointer in the 8 bytes below the IDT's base.
  alignas(16) UINT64 Area[1 + 32] = {};
  // Area[0] is the slot below the table, whose base is &Area[1].
  Area[0] = 0x12345678;
  IA32_DESCRIPTOR Written = {31 * 8, (UINTN)&Area[1]};
  ProcessorWriteIdtr(&Written);
  IA32_DESCRIPTOR Read = {};
  ProcessorReadIdtr(&Read);
  EXPECT_EQ(Read.Limit, Written.Limit);
  EXPECT_EQ(Read.Base, Written.Base);
  EXPECT_EQ(*(UINT64 *)(Read.Base - sizeof(UINT64)), 0x12345678u);
}

TEST_F(ProcessorLayer, StopsReturnAndAreCaughtAsAssertions) {
  {
    dev::AssertionCatcher Catcher;
    // The message arrives one byte at a time through port 0x402, and its newline is not part of
    // the caught text.
    for (const char *Byte = "ASSERT a.c(1): x\n"; *Byte != 0; Byte++) {
      ProcessorIoWrite8(0x402, (UINT8)*Byte);
    }
    ProcessorDeadLoop();  // returns
    ProcessorBreakpoint();
    ASSERT_EQ(Catcher.Count(), 2u);
    EXPECT_EQ(Catcher.Texts()[0], "ASSERT a.c(1): x");
    EXPECT_EQ(Catcher.Texts()[1], "breakpoint");  // no new assertion text since the first stop
  }
  unsigned Halts = 0;
  dev::SetHaltHandler([&] { Halts++; });
  ProcessorHalt();
  ProcessorSleep();
  EXPECT_EQ(Halts, 2u);
  // Neither halting nor sleeping may leave the interrupt flag off.
  EXPECT_TRUE(ProcessorInterruptsEnabled());
}

}  // namespace
