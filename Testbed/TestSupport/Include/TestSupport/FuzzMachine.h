// The fuzz preamble: checks that abort the run (libFuzzer then reports the input), the machine
// with its library constructors, pool services over malloc (so that the sanitizers see every
// overrun and leak of pool memory), and fuzzed bytes as UCS-2 text: raw, cut into words, or
// drawn from an alphabet. Host only, for fuzz targets and benchmarks (header only; the target
// links TestbedCore for the machine).
//
//   extern "C" int LLVMFuzzerInitialize(int *, char ***) {   // once, before the first input
//     testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
//     return 0;
//   }
#pragma once

#include <Uefi.h>

#include <TestSupport/LibraryMachine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testbed::test {

// Aborts the fuzz run when Condition does not hold.
inline void FuzzCheck(bool Condition) {
  if (!Condition) std::abort();
}

// Builds Config's machine and runs Constructors in order on it; aborts when either fails.
inline void StartFuzzMachine(const MachineConfig &Config, std::initializer_list<LibraryConstructor> Constructors) {
  FuzzCheck(CreateMachine(Config) == EFI_SUCCESS);
  for (LibraryConstructor Constructor : Constructors) {
    FuzzCheck(Constructor(FirmwareImageHandle(), SystemTable()) == EFI_SUCCESS);
  }
}

// The benchmarks' form: builds the machine and runs Constructors the first time only (each
// benchmark calls it before its loop). True when it built the machine now, so that the caller
// sets up what it adds to it once.
inline bool StartBenchmarkMachine(const MachineConfig &Config, std::initializer_list<LibraryConstructor> Constructors) {
  static bool Started = false;
  if (Started) return false;
  StartFuzzMachine(Config, Constructors);
  Started = true;
  return true;
}

inline EFI_STATUS EFIAPI MallocAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI MallocFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Points the boot services' AllocatePool and FreePool at the two above.
inline void UseMallocPool(EFI_BOOT_SERVICES *BootServices) {
  BootServices->AllocatePool = MallocAllocatePool;
  BootServices->FreePool = MallocFreePool;
}

// The UCS-2 characters of Size fuzzed bytes (an odd last byte is dropped).
inline std::vector<CHAR16> Ucs2FromBytes(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Text(Size / 2);
  if (!Text.empty()) {
    std::memcpy(Text.data(), Data, Text.size() * sizeof(CHAR16));
  }
  return Text;
}

// Copies Text into Storage with a NUL at the end and cuts it into words at every NUL character:
// Words point into Storage (so keep it alive). There is always at least one word.
inline void SplitAtNul(const std::vector<CHAR16> &Text, std::vector<CHAR16> &Storage,
                       std::vector<const CHAR16 *> &Words) {
  Storage = Text;
  Storage.push_back(0);
  Words.clear();
  for (size_t Start = 0; Start < Storage.size();) {
    Words.push_back(Storage.data() + Start);
    Start += std::char_traits<CHAR16>::length(Storage.data() + Start) + 1;
  }
}

// Text of at most MaxLength characters from the fuzzed bytes: a byte below RawFrom picks a
// character of Alphabet (so that the characters the code under test looks for come often), any
// other byte stands for itself.
template <size_t N>
inline std::u16string TextOverAlphabet(const uint8_t *Data, size_t Size, const char16_t (&Alphabet)[N], size_t MaxLength,
                                       uint8_t RawFrom) {
  static_assert(N > 1, "an alphabet of at least one character (and its NUL)");
  std::u16string Text;
  for (size_t Index = 0; Index < Size && Index < MaxLength; Index++) {
    Text += Data[Index] < RawFrom ? Alphabet[Data[Index] % (N - 1)] : static_cast<char16_t>(Data[Index]);
  }
  return Text;
}

}  // namespace testbed::test
