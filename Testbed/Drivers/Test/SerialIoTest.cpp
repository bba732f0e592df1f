// The serial child's SetAttributes as UEFI says it checks its values, and bytes through the
// 16550 model.
#include <Protocol/SerialIo.h>
#include <Testbed/Devices.h>

#include "FixtureSupport.h"

namespace {

using namespace fixturetest;

// Drives the fixture's only serial port through its Serial I/O protocol and checks the results on
// the UART model behind it. SetUp builds the machine, requires exactly one port and keeps its
// interface in Serial. One test follows settings into the UART's registers; the other moves bytes
// out and in through the model's text buffers.
class SerialIo : public FixtureTest {
 protected:
  void SetUp() override {
    FixtureTest::SetUp();
    std::vector<EFI_HANDLE> Ports = HandlesWith(gEfiSerialIoProtocolGuid);
    ASSERT_EQ(Ports.size(), 1u);
    Serial = Protocol<EFI_SERIAL_IO_PROTOCOL>(Ports[0], gEfiSerialIoProtocolGuid);
  }
  EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
};

TEST_F(SerialIo, SetAttributesChecksEachValue) {
  struct Case {
    UINT64 Baud;
    UINT32 Fifo, Timeout;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
    // Zero, or the Default enumerator, asks for the port's default. The refused rows sit just
    // outside a limit: 17 for a 16-byte FIFO, 100000001 for the timeout, 4 and 9 around 5 to 8
    // data bits, and 6 and 4 past the last enumerators. Two stop bits do not go with 5 data bits,
    // nor one and a half with 8.
    EFI_STATUS Status;
  } const Cases[] = {
      {0, 0, 0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS},
      {9600, 16, 1000, EvenParity, 7, TwoStopBits, EFI_SUCCESS},
      {115201, 0, 0, DefaultParity, 0, DefaultStopBits, EFI_INVALID_PARAMETER},
      {1, 0, 0, DefaultParity, 0, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 17, 0, DefaultParity, 0, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 100000001, DefaultParity, 0, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, static_cast<EFI_PARITY_TYPE>(6), 0, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, DefaultParity, 4, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, DefaultParity, 9, DefaultStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, DefaultParity, 5, TwoStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, DefaultParity, 8, OneFiveStopBits, EFI_INVALID_PARAMETER},
      {0, 0, 0, DefaultParity, 5, OneFiveStopBits, EFI_SUCCESS},
      {0, 0, 0, DefaultParity, 0, static_cast<EFI_STOP_BITS_TYPE>(4), EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Serial->SetAttributes(Serial, C.Baud, C.Fifo, C.Timeout, C.Parity, C.DataBits, C.StopBits), C.Status)
        << C.Baud << " " << C.Fifo << " " << C.Timeout << " " << C.Parity << " " << int(C.DataBits) << " "
        << C.StopBits;
  }
  // The rows above ran on this same port, so known settings are applied before the registers are
  // read.
  ASSERT_EQ(Serial->SetAttributes(Serial, 9600, 0, 0, OddParity, 7, TwoStopBits), EFI_SUCCESS);
  EXPECT_EQ(Serial->Mode->BaudRate, 9600u);
  EXPECT_EQ(Serial->Mode->DataBits, 7u);
  // 115200 / 9600 = 12.
  EXPECT_EQ(testbed::devices::SerialRegisters().Divisor, 12);
  // 0x0E is binary 1110: the low two bits 10 select 7 data bits, bit 2 two stop bits, bit 3
  // enables parity, and bit 4 left clear makes it odd.
  EXPECT_EQ(testbed::devices::SerialRegisters().Lcr, 0x0E);
}

TEST_F(SerialIo, BytesGoThroughTheUart) {
  testbed::devices::ClearSerialText();
  char Text[] = "hello";
  // Five bytes leave out the terminating zero.
  UINTN Size = 5;
  ASSERT_EQ(Serial->Write(Serial, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(testbed::devices::SerialText(), "hello");
  testbed::devices::PushSerialInput("ab");
  char In[4] = {};
  Size = sizeof(In);
  // Four bytes are asked for and two are waiting, so the read times out, yet it still delivers
  // those two and puts the count in Size.
  EXPECT_EQ(Serial->Read(Serial, &Size, In), EFI_TIMEOUT);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(std::string(In, 2), "ab");
}

}  // namespace
