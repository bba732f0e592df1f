// Random formats and arguments: the engine never writes past its buffer (AddressSanitizer
// watches a heap buffer of exactly the given size) in any of its output modes.
#include <Library/PrintLib.h>
#include <Testbed/Devices.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSlots = 16;

struct Input {
  const uint8_t *Data;
  size_t Size;
  uint8_t Byte() {
    if (Size == 0) {
      return 0;
    }
    Size--;
    return *Data++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static bool Quiet = false;
  if (!Quiet) {
    // Refused arguments are assertions here; they are expected, not findings.
    testbed::devices::SetBreakpointHandler([] {});
    testbed::devices::SetDeadLoopHandler([] {});
    Quiet = true;
  }
  testbed::devices::ClearDebugPortText();

  Input In{Data, Size};
  uint8_t Mode = In.Byte();
  size_t BufferSize = In.Byte() | ((In.Byte() & 1) << 8);

  // Every argument slot points into one arena that ends in NUL bytes, so any conversion may use
  // any slot: as a number, an ASCII or UCS-2 string, a GUID or a time record. One may be NULL.
  std::vector<uint8_t> Arena(64 + 4, 0);
  for (size_t Index = 0; Index < 64; Index++) {
    Arena[Index] = In.Byte();
  }
  UINTN Chosen[kSlots];
  for (UINTN &Slot : Chosen) {
    uint8_t Choice = In.Byte();
    Slot = Choice == 0xFF ? 0 : (UINTN)(Arena.data() + (Choice % 40));
  }

  // The rest is the format, NUL-terminated for both format kinds.
  std::vector<uint8_t> Format(In.Data, In.Data + In.Size);
  Format.push_back(0);
  Format.push_back(0);
  if (Format.size() % 2 != 0) {
    Format.push_back(0);
  }

  // A caller passes one argument per conversion and per "*": every "%" and "*" byte may take a
  // slot, so the list is at least that long (the chosen slots repeated).
  size_t Needed = 1;
  for (uint8_t Byte : Format) {
    Needed += (Byte == '%' || Byte == '*') ? 1 : 0;
  }
  std::vector<UINTN> Slots(Needed);
  for (size_t Index = 0; Index < Needed; Index++) {
    Slots[Index] = Chosen[Index % kSlots];
  }

  UINTN Flags = 0;
  if (Mode & 1) {
    Flags |= PRINT_FLAG_OUT_UCS2;
  }
  if (Mode & 2) {
    Flags |= PRINT_FLAG_FMT_UCS2;
  }
  if (Mode & 4) {
    Flags |= PRINT_FLAG_COUNT_ONLY;
  }
  UINTN Increment = (Flags & PRINT_FLAG_OUT_UCS2) != 0 ? 2 : 1;
  // Exactly BufferSize characters: one byte more is an overflow ASan reports.
  std::vector<uint8_t> Output(BufferSize * Increment);
  CHAR8 *Buffer = Output.empty() ? nullptr : reinterpret_cast<CHAR8 *>(Output.data());
  InternalPrintFormatMarker(Buffer, BufferSize, Flags, reinterpret_cast<const CHAR8 *>(Format.data()), nullptr,
                            Slots.data());

  std::vector<CHAR16> Value((BufferSize + 1) / 2);
  UnicodeValueToText(Value.empty() ? nullptr : Value.data(), Value.size() * sizeof(CHAR16), Mode & 0xA9,
                     (INT64)Slots[0], BufferSize % 40);
  return 0;
}
