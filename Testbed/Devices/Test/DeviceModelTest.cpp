// The built-in device models as software sees them through the port bus: the debug port, the
// 16550, the CMOS/RTC and PM1a control.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <Testbed/Devices.h>
#include <Testbed/PmTimer.h>

#include <cstdio>
#include <vector>
#include <fstream>
#include <iterator>
#include <string>

namespace dev = testbed::devices;

namespace {

// Drives the device models through port reads and writes, and compares the results with what the
// host-side accessors report. Each test starts from reset devices, so captured text, queued bytes
// and register values do not carry over. A CMOS access is a pair: the write to 0x70 selects the
// register that the following access to 0x71 reads or writes, so the two must stay together and in
// that order. Tests that install a handler put the previous one back themselves.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
  static uint8_t Cmos(uint8_t Index) {
    dev::PortWrite(0x70, 1, Index);
    return static_cast<uint8_t>(dev::PortRead(0x71, 1));
  }
  static void SetCmos(uint8_t Index, uint8_t Value) {
    dev::PortWrite(0x70, 1, Index);
    dev::PortWrite(0x71, 1, Value);
  }
};

TEST_F(Devices, DebugPortCapturesBytesLowestFirst) {
  dev::PortWrite(0x402, 1, 'o');
  // The two-byte write carries 0x0A6B. Its low byte 'k' (0x6B) has to arrive before 0x0A, so the
  // text becomes "ok\n" and not "o\nk".
  dev::PortWrite(0x402, 2, 'k' | ('\n' << 8));
  EXPECT_EQ(dev::DebugPortText(), "ok\n");
  EXPECT_EQ(dev::PortRead(0x402, 1), 0xE9u);
  dev::ClearDebugPortText();
  EXPECT_EQ(dev::DebugPortText(), "");
}

TEST_F(Devices, DebugLogFileGetsTheBytesAsWritten) {
  std::string Path = testing::TempDir() + "devices-debug.log";
  // A file left by an earlier run would otherwise mix with the bytes compared below.
  std::remove(Path.c_str());
  dev::SetDebugLogFile(Path);
  for (char Byte : std::string("a\r\nb\rc\n")) {
    dev::PortWrite(0x402, 1, static_cast<uint8_t>(Byte));
  }
  dev::SetDebugLogFile("");
  // Binary mode matters: a text-mode read may turn "\r\n" into "\n" on some platforms and hide a
  // changed line end.
  std::ifstream Log(Path, std::ios::binary);
  std::string Content((std::istreambuf_iterator<char>(Log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Content, "a\r\nb\rc\n");
  EXPECT_EQ(dev::DebugPortText(), Content);
}

TEST_F(Devices, DebugExitPortGivesTheEmulatorsExitCode) {
  std::vector<int> Codes;
  // The handler receives twice the written value plus one: 0x10 gives 0x21, 0x11 gives 0x23 and 0
  // gives 1. The four-byte write at 0xF7 still produces a single code.
  auto Previous = testbed::devices::SetDebugExitHandler([&](int Code) { Codes.push_back(Code); });
  testbed::devices::PortWrite(0xF4, 1, 0x10);
  testbed::devices::PortWrite(0xF4, 1, 0x11);
  testbed::devices::PortWrite(0xF7, 4, 0);
  // The lambda refers to the local Codes, so it must be replaced before this test returns.
  testbed::devices::SetDebugExitHandler(std::move(Previous));
  EXPECT_EQ(Codes, (std::vector<int>{0x21, 0x23, 1}));
}

TEST_F(Devices, UartTransmitterIsAlwaysEmptyAndDivisorLatchWorks) {
  EXPECT_EQ(dev::PortRead(0x3FD, 1) & 0x60, 0x60u);  // THRE and TEMT
  dev::PortWrite(0x3FB, 1, 0x83);                    // DLAB, 8 data bits
  // With DLAB set, offsets 0 and 1 are the low and high divisor bytes, so these two writes make
  // 0x0001.
  dev::PortWrite(0x3F8, 1, 0x01);
  dev::PortWrite(0x3F9, 1, 0x00);
  // DLAB has to be cleared before the 'A' is written; otherwise 0x41 would become the low divisor
  // byte and nothing would be sent.
  dev::PortWrite(0x3FB, 1, 0x03);
  EXPECT_EQ(dev::SerialRegisters().Divisor, 1);
  EXPECT_EQ(dev::SerialRegisters().Lcr, 0x03);
  dev::PortWrite(0x3F8, 1, 'A');
  EXPECT_EQ(dev::SerialText(), "A");  // the divisor writes did not transmit
  dev::PortWrite(0x3FF, 1, 0x5A);
  EXPECT_EQ(dev::PortRead(0x3FF, 1), 0x5Au);
  EXPECT_EQ(dev::PortRead(0x3FE, 1) & 0x30, 0x30u);  // CTS and DSR
}

TEST_F(Devices, UartReceiverDeliversQueuedBytes) {
  EXPECT_EQ(dev::PortRead(0x3FD, 1) & 0x01, 0u);
  // Fills the receive queue directly. Each read of 0x3F8 then takes one byte off its front, and
  // the data-ready bit stays set until the queue is empty.
  dev::PushSerialInput("hi");
  EXPECT_EQ(dev::PortRead(0x3FD, 1) & 0x01, 1u);
  EXPECT_EQ(dev::PortRead(0x3F8, 1), uint32_t('h'));
  EXPECT_EQ(dev::PortRead(0x3F8, 1), uint32_t('i'));
  EXPECT_EQ(dev::PortRead(0x3FD, 1) & 0x01, 0u);
}

TEST_F(Devices, RtcRegistersFollowStatusBFormat) {
  dev::SetRtcTime({2024, 2, 29, 13, 5, 59});
  struct Case {
    uint8_t StatusB;
    uint8_t Seconds, Hours, Day, Month, Year, Century;
  };
  static constexpr Case Cases[] = {
      {0x02, 0x59, 0x13, 0x29, 0x02, 0x24, 0x20},  // BCD, 24-hour
      {0x06, 59, 13, 29, 2, 24, 20},               // binary, 24-hour
      {0x00, 0x59, 0x81, 0x29, 0x02, 0x24, 0x20},  // BCD, 12-hour: 1 PM
  };
  // The moment stays the same and only status B changes. Bit 2 selects binary and bit 1 the
  // 24-hour clock; with both clear, 13 o'clock becomes 1 with the PM bit 0x80, hence 0x81.
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "status B " << int(C.StatusB));
    SetCmos(0x0B, C.StatusB);
    EXPECT_EQ(Cmos(0x00), C.Seconds);
    EXPECT_EQ(Cmos(0x04), C.Hours);
    EXPECT_EQ(Cmos(0x07), C.Day);
    EXPECT_EQ(Cmos(0x08), C.Month);
    EXPECT_EQ(Cmos(0x09), C.Year);
    EXPECT_EQ(Cmos(0x32), C.Century);
  }
  // Weekdays count from Sunday as 1, so Thursday is 5, which reads the same in BCD and binary.
  EXPECT_EQ(Cmos(0x06), 5);  // 2024-02-29 was a Thursday
}

TEST_F(Devices, RtcWritesSetTheTimeAndNvramKeepsBytes) {
  // BCD and 24-hour format, so the bytes written below are decimal digits: 0x23 is hour 23, and
  // century 0x19 with year 0x99 makes 1999.
  SetCmos(0x0B, 0x02);
  SetCmos(0x04, 0x23);
  SetCmos(0x09, 0x99);
  SetCmos(0x32, 0x19);
  dev::RtcTime Time = dev::GetRtcTime();
  EXPECT_EQ(Time.Hour, 23);
  EXPECT_EQ(Time.Year, 1999);
  // The NMI-mask bit of the index port does not select another register.
  SetCmos(0x8F, 0x0A);
  EXPECT_EQ(Cmos(0x0F), 0x0A);
  SetCmos(0x40, 0x77);
  EXPECT_EQ(Cmos(0x40), 0x77);
  EXPECT_EQ(Cmos(0x0D), 0x80);
  // Extended bank.
  dev::PortWrite(0x72, 1, 0x10);
  // The extended bank starts at byte 0x80 of the flat numbering, so index 0x10 is byte 0x90.
  dev::PortWrite(0x73, 1, 0x42);
  EXPECT_EQ(dev::CmosByte(0x90), 0x42);
}

// The line has to reach the debug port before Stop runs, because a stop looks back for the newest
// "ASSERT " line written since the previous stop. The trailing "\r\n" is not part of the reported
// text.
void AssertThenStop(void (*Stop)()) {
  for (char Byte : std::string("ASSERT x.c(7): y == 1\r\n")) {
    dev::PortWrite(0x402, 1, static_cast<uint8_t>(Byte));
  }
  Stop();
}

TEST_F(Devices, DefaultStopsFailTheRunningTestWithTheAssertionText) {
  EXPECT_NONFATAL_FAILURE(AssertThenStop(dev::DeadLoop), "ASSERT x.c(7): y == 1");
  EXPECT_NONFATAL_FAILURE(AssertThenStop(dev::Breakpoint), "ASSERT x.c(7): y == 1");
  // The two earlier lines were already looked at by their own stops, so this one falls back to the
  // plain word "breakpoint".
  EXPECT_NONFATAL_FAILURE(dev::Breakpoint(), "firmware stopped: breakpoint");  // no new assertion line
  ASSERT_EQ(dev::RecordedAssertions().size(), 3u);
  EXPECT_EQ(dev::RecordedAssertions()[0], "ASSERT x.c(7): y == 1");
}

// PM1a control at the power-management base + 4: SLP_EN (bit 13) hands SLP_TYP (bits 10-12) to
// the sleep handler (type 1 is S3, which the early-phase host replays; 5 is soft off) and reads
// back as 0; a write without it only sets the register. A byte write to the upper half counts the
// same.
TEST_F(Devices, Pm1aControlSleepsOnlyWithSleepEnable) {
  constexpr uint16_t kBase = 0x600;
  const struct {
    const char *Name;
    uint16_t Port;
    unsigned Width;
    uint32_t Value;
    int SleepType;  // -1: no sleep
    uint16_t ReadBack;
  } Cases[] = {
      {"S3", kBase + 4, 2, 0x2401, 1, 0x0401},
      {"off", kBase + 4, 2, 0x3400, 5, 0x1400},
      {"sleep type without SLP_EN", kBase + 4, 2, 0x0400, -1, 0x0400},
      {"off without SLP_EN", kBase + 4, 2, 0x1401, -1, 0x1401},
      {"S3 by the upper byte", kBase + 5, 1, 0x24, 1, 0x0400},
  };
  // The timer lies at offset 8 of the power-management block, so placing it at 0x608 puts PM1a
  // control at 0x604.
  dev::PlacePmTimer(kBase + 8, true);
  std::vector<unsigned> Slept;
  dev::SleepHandler Previous = dev::SetSleepHandler([&Slept](unsigned SleepType) { Slept.push_back(SleepType); });
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The byte-wide case changes only the upper half, so its expected 0x0400 needs a zero low
    // byte. Slept is cleared after this write so that only the case's own write counts.
    dev::PortWrite(kBase + 4, 2, 0);
    Slept.clear();
    dev::PortWrite(Case.Port, Case.Width, Case.Value);
    // Comparing whole lists also catches a handler called twice. For 0x3400, bit 13 is set and
    // bits 10-12 hold 5, so one sleep of type 5 is expected and 0x1400 remains.
    const std::vector<unsigned> Expected =
        Case.SleepType < 0 ? std::vector<unsigned>{} : std::vector<unsigned>{static_cast<unsigned>(Case.SleepType)};
    EXPECT_EQ(Slept, Expected);
    EXPECT_EQ(dev::PortRead(kBase + 4, 2), Case.ReadBack);
    EXPECT_EQ(dev::Pm1aControl(), Case.ReadBack);
  }
  dev::SetSleepHandler(std::move(Previous));
  dev::PlacePmTimer(0, false);
}

TEST_F(Devices, ResetDropsRegistrationsAndCaptures) {
  dev::RegisterPorts(0x500, 1, dev::PortHandler{[](uint16_t, unsigned) -> uint32_t { return 7; }, nullptr});
  dev::PortWrite(0x402, 1, 'x');
  dev::PortWrite(0x3F8, 1, 'y');
  EXPECT_EQ(dev::PortRead(0x500, 1), 7u);
  dev::ResetDevices();
  // Once the registration is gone, no handler claims the port and a one-byte read gives all ones.
  EXPECT_EQ(dev::PortRead(0x500, 1), 0xFFu);
  EXPECT_EQ(dev::DebugPortText(), "");
  EXPECT_EQ(dev::SerialText(), "");
}

}  // namespace
