// What the engine's fuzz targets share: one machine with a grid console and the virtual clock,
// the engine constructed on it once, pool over malloc, and a string package for the forms.
#pragma once

#include <Uefi.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/LibraryMachine.h>
#include <TestbedConsole.h>

#include "EngineTestStrings.h"
#include "FormDisplay.h"

// The machine's own records (events, handles) live as long as the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

namespace formpainter::fuzz {

// The machine and the engine, built once (fuzz targets from LLVMFuzzerInitialize); the test
// package's HII handle.
inline EFI_HII_HANDLE StartEngineOnce() {
  static EFI_HII_HANDLE Hii = nullptr;
  if (Hii != nullptr) return Hii;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.Console = testbed::ConsoleKind::Grid;
  Config.VirtualClock = true;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                                           UefiHiiServicesLibConstructor});
  testbed::test::FuzzCheck(CustomizedDisplayLibConstructor(testbed::FirmwareImageHandle(), gST) == EFI_SUCCESS);
  testbed::test::FuzzCheck(InitializeDisplayEngine(testbed::FirmwareImageHandle(), gST) == EFI_SUCCESS);
  // Pool over malloc from here on: what the engine keeps from its entry is the machine's.
  testbed::test::UseMallocPool(gBS);
  static EFI_GUID Guid = {0x6f1b2c3d, 0x4e5f, 0x4a6b, {0x8c, 0x7d, 0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d}};
  Hii = HiiAddPackageList(&Guid, testbed::FirmwareImageHandle(), EngineTestStrings, nullptr);
  testbed::test::FuzzCheck(Hii != nullptr);
  return Hii;
}

// Reads fuzzed bytes in order; zeros once they run out.
struct ByteReader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint64_t Number(unsigned Width) {
    uint64_t V = 0;
    for (unsigned I = 0; I < Width; I++) V |= uint64_t(Byte()) << (8 * I);
    return V;
  }
  bool Done() const { return At >= Size; }
};

// An opcode from the fuzzer: one of the kinds the engine knows (or any byte), a length of 2 to
// 127 and bytes from the input, string ids folded into the test package's range.
inline std::vector<UINT8> FuzzedOpCode(ByteReader &In, const UINT8 *Kinds, size_t KindCount) {
  UINT8 Pick = In.Byte();
  UINT8 Op = Pick < 0xF0 ? Kinds[Pick % KindCount] : In.Byte();
  UINT8 Length = UINT8(2 + In.Byte() % 40);
  std::vector<UINT8> Bytes(Length, 0);
  Bytes[0] = Op;
  Bytes[1] = Length;
  for (size_t I = 2; I < Length; I++) Bytes[I] = In.Byte();
  // Prompt and help ids inside the package (or 0) most of the time.
  for (size_t I = 2; I + 1 < Length && I < 6; I += 2) {
    if ((Bytes[I + 1] & 0x80) == 0) {
      UINT16 Id = UINT16(Bytes[I] % (STR_LONG_OPTION + 1));
      Bytes[I] = UINT8(Id);
      Bytes[I + 1] = UINT8(Id >> 8);
    }
  }
  return Bytes;
}

}  // namespace formpainter::fuzz
