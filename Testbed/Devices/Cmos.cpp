// The CMOS/RTC: index port 0x70 (bit 7 is the NMI mask), data port 0x71, and the extended bank
// at 0x72/0x73. The clock registers are produced from a stored time in the format status
// register B selects (bit 2: binary instead of BCD, bit 1: 24-hour instead of 12-hour with bit 7
// as PM); writing them sets that time. The clock does not tick by itself: it starts at the
// host's UTC time and changes only by writes or SetRtcTime, so readings are repeatable.
#include <ctime>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

// Emulates the battery-backed memory and clock behind four I/O ports: an index write selects a
// byte, and a data access reads or writes it. One static state holds 256 bytes, two indexes and
// the time, and is powered on at first use. Clock registers are not kept as bytes: reads encode
// the stored time and writes decode into it, both in the format status register B selects at that
// moment. Code must therefore set the format before it writes clock values.
enum : uint8_t {
  kSeconds = 0x00,
  kMinutes = 0x02,
  kHours = 0x04,
  kDayOfWeek = 0x06,
  kDay = 0x07,
  kMonth = 0x08,
  kYear = 0x09,
  kStatusA = 0x0A,
  kStatusB = 0x0B,
  kStatusC = 0x0C,
  kStatusD = 0x0D,
  kCentury = 0x32,
};
constexpr uint8_t kStatusBBinary = 0x04;
constexpr uint8_t kStatusB24Hour = 0x02;

struct CmosState {
  // The lower 128 bytes are reached through ports 0x70/0x71, the upper 128 through 0x72/0x73.
  uint8_t Bytes[256] = {};
  uint8_t Index = 0;
  uint8_t ExtendedIndex = 0;
  bool Initialised = false;
  RtcTime Time{2000, 1, 1, 0, 0, 0};
};

CmosState &State() {
  static CmosState Instance;
  return Instance;
}

RtcTime HostTime() {
  std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  // The C library counts years from 1900 and months from 0.
  return RtcTime{static_cast<uint16_t>(Utc.tm_year + 1900), static_cast<uint8_t>(Utc.tm_mon + 1),
                 static_cast<uint8_t>(Utc.tm_mday), static_cast<uint8_t>(Utc.tm_hour),
                 static_cast<uint8_t>(Utc.tm_min), static_cast<uint8_t>(Utc.tm_sec)};
}

void PowerOn(CmosState &Cmos) {
  // This clears the extended bank and the memory sizes too, so SetCmosMemorySizes has to be called
  // again after a reset.
  for (auto &Byte : Cmos.Bytes) {
    Byte = 0;
  }
  Cmos.Bytes[kStatusA] = 0x26;  // 32.768 kHz time base, 1024 Hz rate; update never in progress
  Cmos.Bytes[kStatusB] = kStatusB24Hour;
  Cmos.Bytes[kStatusD] = 0x80;  // battery good
  Cmos.Index = 0;
  Cmos.ExtendedIndex = 0;
  Cmos.Time = HostTime();
  Cmos.Initialised = true;
}

CmosState &Ready() {
  CmosState &Cmos = State();
  if (!Cmos.Initialised) {
    PowerOn(Cmos);
  }
  return Cmos;
}

bool Binary() {
  // Reads the state without powering it on; the register functions that lead here have called
  // Ready first.
  return (State().Bytes[kStatusB] & kStatusBBinary) != 0;
}

uint8_t Encode(unsigned Value) {
  // In BCD each decimal digit takes four bits: 59 becomes 0x59, while binary mode gives 0x3B. Two
  // digits are the limit, so callers split the year into century and remainder.
  return Binary() ? static_cast<uint8_t>(Value) : static_cast<uint8_t>(((Value / 10) << 4) | (Value % 10));
}

unsigned Decode(uint8_t Value) {
  return Binary() ? Value : unsigned((Value >> 4) * 10 + (Value & 0x0F));
}

// 1 = Sunday, as the RTC counts.
uint8_t DayOfWeek(const RtcTime &Time) {
  static constexpr int Offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, so a leap day only affects dates after
  // it. For 2000-01-01 the year is 1999: 1999 + 499 - 19 + 4 + 0 + 1 = 2484, which leaves 6 modulo
  // 7, and the result is 7, Saturday.
  int Year = Time.Year - (Time.Month < 3 ? 1 : 0);
  int Day = (Year + Year / 4 - Year / 100 + Year / 400 + Offsets[(Time.Month - 1) % 12] + Time.Day) % 7;
  return static_cast<uint8_t>(Day + 1);
}

uint8_t ReadClockOrByte(uint8_t Index) {
  CmosState &Cmos = Ready();
  const RtcTime &Time = Cmos.Time;
  switch (Index) {
    case kSeconds:
      return Encode(Time.Second);
    case kMinutes:
      return Encode(Time.Minute);
    case kHours:
      if (Cmos.Bytes[kStatusB] & kStatusB24Hour) {
        return Encode(Time.Hour);
      } else {
        // Hours 0 and 12 both show as 12 and only the PM bit tells them apart: in BCD, midnight
        // reads 0x12, noon 0x92 and 13:00 0x81.
        unsigned Hour12 = Time.Hour % 12 == 0 ? 12 : Time.Hour % 12;
        return static_cast<uint8_t>(Encode(Hour12) | (Time.Hour >= 12 ? 0x80 : 0));
      }
    case kDayOfWeek:
      return Encode(DayOfWeek(Time));
    case kDay:
      return Encode(Time.Day);
    case kMonth:
      return Encode(Time.Month);
    case kYear:
      return Encode(Time.Year % 100);
    case kCentury:
      return Encode(Time.Year / 100);
    case kStatusC: {
      uint8_t Flags = Cmos.Bytes[kStatusC];
      Cmos.Bytes[kStatusC] = 0;  // reading clears the interrupt flags
      return Flags;
    }
    default:
      return Cmos.Bytes[Index];
  }
}

void WriteClockOrByte(uint8_t Index, uint8_t Value) {
  CmosState &Cmos = Ready();
  RtcTime &Time = Cmos.Time;
  switch (Index) {
    case kSeconds:
      Time.Second = static_cast<uint8_t>(Decode(Value));
      break;
    case kMinutes:
      Time.Minute = static_cast<uint8_t>(Decode(Value));
      break;
    case kHours:
      if (Cmos.Bytes[kStatusB] & kStatusB24Hour) {
        Time.Hour = static_cast<uint8_t>(Decode(Value));
      } else {
        // The PM bit is removed before decoding, as it would otherwise count as part of the tens
        // digit. The remainder turns 12 into 0, so 0x12 gives hour 0 and 0x92 gives 0 + 12 = 12.
        unsigned Hour = Decode(Value & 0x7F) % 12;
        Time.Hour = static_cast<uint8_t>(Hour + ((Value & 0x80) ? 12 : 0));
      }
      break;
    case kDayOfWeek:
      break;  // derived from the date
    case kDay:
      Time.Day = static_cast<uint8_t>(Decode(Value));
      break;
    case kMonth:
      Time.Month = static_cast<uint8_t>(Decode(Value));
      break;
    case kYear:
      // Replaces only the last two digits. From 1999, writing BCD 0x24 gives 1924, and writing
      // 0x20 to the century register then gives 2024; the other order ends at the same year.
      Time.Year = static_cast<uint16_t>(Time.Year / 100 * 100 + Decode(Value) % 100);
      break;
    case kCentury:
      Time.Year = static_cast<uint16_t>(Decode(Value) * 100 + Time.Year % 100);
      break;
    case kStatusA:
      Cmos.Bytes[kStatusA] = Value & 0x7F;  // update-in-progress is read-only
      break;
    case kStatusC:
    case kStatusD:
      break;  // read-only
    default:
      // Status register B lands here as well. Changing it leaves the stored time alone and only
      // alters how later accesses are encoded and decoded.
      Cmos.Bytes[Index] = Value;
      break;
  }
}

}  // namespace

void SetRtcTime(const RtcTime &Time) {
  // Ready runs first, so a later first use cannot power on and replace this time with the host's.
  Ready().Time = Time;
}

RtcTime GetRtcTime() {
  return Ready().Time;
}

uint8_t CmosByte(uint8_t Index) {
  // Takes all eight index bits, so 0x80 and up reach the extended bank. Reading status register C
  // clears it here too, just as a port read does.
  return ReadClockOrByte(Index);
}

void SetCmosByte(uint8_t Index, uint8_t Value) {
  WriteClockOrByte(Index, Value);
}

void SetCmosMemorySizes(uint64_t LowRamTop, uint64_t HighRamBytes) {
  CmosState &Cmos = Ready();
  // Counts 64 KiB units above 16 MiB, or 0 if RAM ends at or below that. A top of 0x80000000 gives
  // 0x7F00, stored as 0x00 in 0x34 and 0x7F in 0x35. The cap at 0xFFFF below keeps the count
  // within these two bytes.
  const uint64_t Low = LowRamTop > (16ull << 20) ? (LowRamTop - (16ull << 20)) >> 16 : 0;
  const uint64_t LowUnits = Low > 0xFFFF ? 0xFFFF : Low;
  // Same unit, spread over three bytes: 4 GiB is 0x10000 units, so only 0x5D is nonzero, with 1.
  const uint64_t HighUnits = HighRamBytes >> 16;
  Cmos.Bytes[0x34] = uint8_t(LowUnits);
  Cmos.Bytes[0x35] = uint8_t(LowUnits >> 8);
  Cmos.Bytes[0x5B] = uint8_t(HighUnits);
  Cmos.Bytes[0x5C] = uint8_t(HighUnits >> 8);
  Cmos.Bytes[0x5D] = uint8_t(HighUnits >> 16);
}

namespace internal {
void InstallCmos(bool ResetState) {
  if (ResetState) {
    PowerOn(State());
  }
  // One handler serves all four ports and ignores the access width. Only the low byte of a write
  // is used, so a 16-bit write to 0x70 sets the index but does not reach the data port.
  RegisterPorts(0x70, 4,
                PortHandler{[](uint16_t Port, unsigned) -> uint32_t {
                              CmosState &Cmos = Ready();
                              switch (Port) {
                                case 0x70:
                                  return Cmos.Index;
                                case 0x71:
                                  return ReadClockOrByte(Cmos.Index);
                                case 0x72:
                                  return Cmos.ExtendedIndex;
                                default:
                                  return Cmos.Bytes[0x80 | Cmos.ExtendedIndex];
                              }
                            },
                            [](uint16_t Port, unsigned, uint32_t Value) {
                              CmosState &Cmos = Ready();
                              uint8_t Byte = static_cast<uint8_t>(Value);
                              switch (Port) {
                                case 0x70:
                                  // The mask bit is dropped, so reading the port back returns the
                                  // index alone.
                                  Cmos.Index = Byte & 0x7F;
                                  break;
                                case 0x71:
                                  WriteClockOrByte(Cmos.Index, Byte);
                                  break;
                                case 0x72:
                                  Cmos.ExtendedIndex = Byte & 0x7F;
                                  break;
                                default:
                                  Cmos.Bytes[0x80 | Cmos.ExtendedIndex] = Byte;
                                  break;
                              }
                            }});
}
}  // namespace internal

}  // namespace testbed::devices
