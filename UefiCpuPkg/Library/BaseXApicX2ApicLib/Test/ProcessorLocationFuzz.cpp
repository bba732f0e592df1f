// GetProcessorLocation over fuzzed CPUID answers: the leaves it reads come from the input, in the
// order asked; it must never divide by zero, shift out of range or loop without end, and its
// results must fit the id it was given.
#include <cstring>
#include <map>

#include <Library/LocalApicLib.h>
#include <Testbed/Devices.h>
#include <TestSupport/FuzzMachine.h>

namespace dev = testbed::devices;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dev::ResetDevices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) {
    return 0;
  }
  dev::AssertionCatcher Catcher;  // the SMT-level assertion may fire on such answers
  uint32_t Id;
  std::memcpy(&Id, Data, 4);
  Data += 4;
  Size -= 4;
  // Every leaf the function may read gets the next 16 bytes (zeros once the input ends).
  const std::pair<uint32_t, uint32_t> Leaves[] = {{0, 0},          {1, 0},          {4, 0},          {0xB, 0},
                                                  {0xB, 1},        {0xB, 2},        {0xB, 3},        {0x80000000, 0},
                                                  {0x80000001, 0}, {0x80000008, 0}, {0x8000001E, 0}};
  for (const auto &[Leaf, SubLeaf] : Leaves) {
    dev::CpuidResult R{};
    size_t Take = Size < sizeof(R) ? Size : sizeof(R);
    std::memcpy(&R, Data, Take);
    Data += Take;
    Size -= Take;
    dev::SetCpuid(Leaf, SubLeaf, R);
  }
  for (uint32_t SubLeaf = 4; SubLeaf < 300; SubLeaf++) {
    dev::SetCpuid(0xB, SubLeaf, {0, 0, 2 + (SubLeaf & 1), 0});  // never ending with level 0
  }
  UINT32 Package = 0, Core = 0, Thread = 0;
  GetProcessorLocation(Id, &Package, &Core, &Thread);
  testbed::test::FuzzCheck(Thread <= Id && Core <= Id && Package <= Id);  // fields of the id
  return 0;
}
