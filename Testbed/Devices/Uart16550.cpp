// 16550 UARTs at the four COM bases 0x3F8, 0x2F8, 0x3E8 and 0x2E8 (eight ports each). The transmitter is always empty (LSR THRE and TEMT set), so
// every byte written to THR is sent at once and kept; received bytes come from a queue that
// tests fill. The modem lines report DSR and CTS (and DCD) present. Registers the serial
// library programs (LCR, divisor latch, FCR, MCR, IER, scratch) keep what was written.
#include <cstdio>
#include <deque>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;
constexpr uint8_t kMcrLoop = 0x10;

struct UartState {
  UartRegisters Registers{0, 0x03, 0, 0, 0, 1};
  std::string Sent;
  std::deque<uint8_t> Received;
  std::FILE *Log = nullptr;
};

UartState &State(unsigned Com = 0) {
  static UartState Instances[kUartCount];
  return Instances[Com < kUartCount ? Com : 0];
}

void PowerOn(UartState &Uart) {
  Uart.Registers = UartRegisters{0, 0x03, 0, 0, 0, 1};
  Uart.Sent.clear();
  Uart.Received.clear();
}

uint8_t ReadRegister(UartState &Uart, unsigned Offset) {
  bool Dlab = (Uart.Registers.Lcr & kLcrDlab) != 0;
  switch (Offset) {
    case 0:
      if (Dlab) {
        return static_cast<uint8_t>(Uart.Registers.Divisor);
      }
      if (!Uart.Received.empty()) {
        uint8_t Byte = Uart.Received.front();
        Uart.Received.pop_front();
        return Byte;
      }
      return 0;
    case 1:
      return Dlab ? static_cast<uint8_t>(Uart.Registers.Divisor >> 8) : Uart.Registers.Ier;
    case 2:
      // IIR: no interrupt pending; FIFOs enabled shows as 0xC0.
      return static_cast<uint8_t>(((Uart.Registers.Fcr & 1) ? 0xC0 : 0x00) | 0x01);
    case 3:
      return Uart.Registers.Lcr;
    case 4:
      return Uart.Registers.Mcr;
    case 5:
      return static_cast<uint8_t>(kLsrThre | kLsrTemt | (Uart.Received.empty() ? 0 : kLsrDataReady));
    case 6:
      if (Uart.Registers.Mcr & kMcrLoop) {
        // Loopback: DTR->DSR, RTS->CTS, OUT2->DCD.
        uint8_t Mcr = Uart.Registers.Mcr;
        return static_cast<uint8_t>(((Mcr & 1) ? kMsrDsr : 0) | ((Mcr & 2) ? kMsrCts : 0) | ((Mcr & 8) ? kMsrDcd : 0));
      }
      return kMsrCts | kMsrDsr | kMsrDcd;
    default:
      return Uart.Registers.Scratch;
  }
}

void WriteRegister(UartState &Uart, unsigned Offset, uint8_t Value) {
  bool Dlab = (Uart.Registers.Lcr & kLcrDlab) != 0;
  switch (Offset) {
    case 0:
      if (Dlab) {
        Uart.Registers.Divisor = static_cast<uint16_t>((Uart.Registers.Divisor & 0xFF00) | Value);
      } else {
        Uart.Sent.push_back(static_cast<char>(Value));
        if (Uart.Log != nullptr) {
          std::fputc(Value, Uart.Log);
          std::fflush(Uart.Log);
        }
      }
      break;
    case 1:
      if (Dlab) {
        Uart.Registers.Divisor = static_cast<uint16_t>((Uart.Registers.Divisor & 0x00FF) | (Value << 8));
      } else {
        Uart.Registers.Ier = Value & 0x0F;
      }
      break;
    case 2:
      Uart.Registers.Fcr = Value;
      if (Value & 0x02) {
        Uart.Received.clear();  // receive FIFO reset
      }
      break;
    case 3:
      Uart.Registers.Lcr = Value;
      break;
    case 4:
      Uart.Registers.Mcr = Value & 0x1F;
      break;
    case 7:
      Uart.Registers.Scratch = Value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
}

}  // namespace

const std::string &SerialText(unsigned Com) {
  return State(Com).Sent;
}

void ClearSerialText(unsigned Com) {
  State(Com).Sent.clear();
}

void PushSerialInput(const std::string &Bytes, unsigned Com) {
  for (char Byte : Bytes) {
    State(Com).Received.push_back(static_cast<uint8_t>(Byte));
  }
}

void SetSerialLogFile(const std::string &Path) {
  UartState &Uart = State();
  if (Uart.Log != nullptr) {
    std::fclose(Uart.Log);
    Uart.Log = nullptr;
  }
  if (!Path.empty()) {
    Uart.Log = std::fopen(Path.c_str(), "ab");
  }
}

UartRegisters SerialRegisters(unsigned Com) {
  return State(Com).Registers;
}

namespace internal {
void InstallUart(bool ResetState) {
  for (unsigned Com = 0; Com < kUartCount; Com++) {
    if (ResetState) {
      PowerOn(State(Com));
    }
    uint16_t Base = kUartBases[Com];
    RegisterPorts(Base, 8,
                  PortHandler{[Com, Base](uint16_t Port, unsigned Width) -> uint32_t {
                                uint32_t Value = 0;
                                for (unsigned Index = 0; Index < Width; Index++) {
                                  unsigned Offset = (Port - Base + Index) & 7;
                                  Value |= uint32_t(ReadRegister(State(Com), Offset)) << (8 * Index);
                                }
                                return Value;
                              },
                              [Com, Base](uint16_t Port, unsigned Width, uint32_t Value) {
                                for (unsigned Index = 0; Index < Width; Index++) {
                                  unsigned Offset = (Port - Base + Index) & 7;
                                  WriteRegister(State(Com), Offset, static_cast<uint8_t>(Value >> (8 * Index)));
                                }
                              }});
  }
}
}  // namespace internal

}  // namespace testbed::devices
