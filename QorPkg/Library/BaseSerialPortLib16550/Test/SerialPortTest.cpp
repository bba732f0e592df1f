// The serial output against the 16550 model and against a recording stand-in.
#include <gtest/gtest.h>

#include <Library/SerialPortLib.h>
#include <Testbed/Devices.h>

#include <utility>
#include <vector>

namespace dev = testbed::devices;

namespace {

class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(SerialPort, InitProgramsDivisorLatchAndLineControl) {
  std::vector<std::pair<uint16_t, uint8_t>> Writes;
  // The recorder takes over ports 0x3F8 to 0x3FF, so the test sees the raw order of writes.
  dev::RegisterPorts(0x3F8, 8,
                     dev::PortHandler{[](uint16_t, unsigned) -> uint32_t { return 0x60; },
                                      [&](uint16_t Port, unsigned, uint32_t Value) {
                                        Writes.push_back({Port, static_cast<uint8_t>(Value)});
                                      }});
  EXPECT_EQ(SerialPortInit(), RETURN_SUCCESS);
  // 0x07 is 3 for eight data bits plus 4 for the stop-bit setting, and 0x80 on top opens the
  // divisor latch. Divisor 1 follows as high byte 0x00, then low byte 0x01. The last write closes
  // the latch, without which later data bytes to 0x3F8 would change the divisor.
  std::vector<std::pair<uint16_t, uint8_t>> Expected = {{0x3FB, 0x87}, {0x3F9, 0x00}, {0x3F8, 0x01}, {0x3FB, 0x07}};
  EXPECT_EQ(Writes, Expected);
}

TEST_F(SerialPort, InitLeavesTheUartAt115200Baud) {
  SerialPortInit();
  EXPECT_EQ(dev::SerialRegisters().Divisor, 1);
  EXPECT_EQ(dev::SerialRegisters().Lcr, 0x07);
  EXPECT_EQ(dev::SerialText(), "");  // the divisor bytes are not data
}

TEST_F(SerialPort, WriteSendsEveryByteAndCountsThem) {
  SerialPortInit();
  EXPECT_EQ(SerialPortWriteBytes((const UINT8 *)"hello", 5), 5u);
  EXPECT_EQ(dev::SerialText(), "hello");
  // A null buffer counts as nothing sent even with a length of 5; the unchanged text below
  // confirms it for both calls.
  EXPECT_EQ(SerialPortWriteBytes(NULL, 5), 0u);
  EXPECT_EQ(SerialPortWriteBytes((const UINT8 *)"x", 0), 0u);
  EXPECT_EQ(dev::SerialText(), "hello");
}

TEST_F(SerialPort, EachByteWaitsForAnEmptyTransmitter) {
  int BusyReads = 3;
  std::vector<int> BusyLeftAtWrite;
  dev::RegisterPorts(0x3F8, 8,
                     dev::PortHandler{[&](uint16_t Port, unsigned) -> uint32_t {
                                        if (Port != 0x3FD) {
                                          return 0;
                                        }
                                        // Each busy answer uses up one count; once none are left,
                                        // bit 0x20 reports the transmitter empty.
                                        return BusyReads > 0 ? (BusyReads--, 0x00u) : 0x20u;
                                      },
                                      [&](uint16_t Port, unsigned, uint32_t) {
                                        if (Port == 0x3F8) {
                                          // Zero means the driver polled until ready; a first byte
                                          // sent without polling would record 3.
                                          BusyLeftAtWrite.push_back(BusyReads);
                                          // Makes the transmitter busy again, so the second byte
                                          // has to poll anew instead of relying on the first wait.
                                          BusyReads = 2;
                                        }
                                      }});
  EXPECT_EQ(SerialPortWriteBytes((const UINT8 *)"ab", 2), 2u);
  EXPECT_EQ(BusyLeftAtWrite, (std::vector<int>{0, 0}));
}

}  // namespace
