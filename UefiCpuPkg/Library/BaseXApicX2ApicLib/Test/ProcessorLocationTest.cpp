// Package, core and thread from each source of topology: leaf 0xB, AMD's leaves, leaf 4, and
// none; answers that would divide by zero or shift by a negative amount count as one core.
#include <gtest/gtest.h>

#include <Library/LocalApicLib.h>

#include "ApicTestSupport.h"

namespace {

using namespace apictest;

// Feeds GetProcessorLocation scripted CPUID answers and compares the package, core and thread that
// it splits an APIC id into. A table row holds a lambda that sets the leaves, an id and the
// expected location; the loop starts the machine, runs the lambda and then calls Locate, so the
// answers are in place before they are read. A second test gives leaf 0xB a wrong first level and
// counts assertions instead of comparing a location.
struct Location {
  uint32_t Package, Core, Thread;
  bool operator==(const Location &) const = default;
};

Location Locate(uint32_t Id) {
  // No expected location contains 99, so an output that is left unwritten fails the comparison.
  UINT32 Package = 99, Core = 99, Thread = 99;
  GetProcessorLocation(Id, &Package, &Core, &Thread);
  return {Package, Core, Thread};
}

constexpr uint32_t kHtt = 1u << 28;

TEST(ProcessorLocation, FromEachTopologySource) {
  struct Case {
    const char *Name;
    std::function<void()> Cpuid;
    uint32_t Id;
    Location Expected;
  };
  const Case Cases[] = {
      {"no HTT", [] { SetVendor(false, 0xB); dev::SetCpuid(1, 0, {0, 0x100000, 0, 0}); }, 0x35, {0, 0, 0}},
      {"leaf 0xB: thread shift 1, core shift 4",
       [] {
         // Id 0x35 is binary 11 010 1: bit 0 is thread 1, bits 1 to 3 are core 2, and 0x35 >> 4 is
         // package 3.
         SetVendor(false, 0xB);
         dev::SetCpuid(1, 0, {0, 0, 0, kHtt});
         dev::SetCpuid(0xB, 0, {1, 2, 0x100, 0});
         dev::SetCpuid(0xB, 1, {4, 16, 0x201, 0});
         dev::SetCpuid(0xB, 2, {0, 0, 2, 0});
       },
       0x35, {3, 2, 1}},
      {"leaf 0xB without a core level",
       [] {
         // With no core level everything above the thread bit is package: 0x35 >> 1 is 0x1A.
         SetVendor(false, 0xB);
         dev::SetCpuid(1, 0, {0, 0, 0, kHtt});
         dev::SetCpuid(0xB, 0, {1, 2, 0x100, 0});
         dev::SetCpuid(0xB, 1, {0, 0, 1, 0});
       },
       0x35, {0x1A, 0, 1}},
      {"AMD: 8 logical, 4 cores",
       [] {
         // 8 logical over 4 cores leaves 1 thread bit and 2 core bits, so 0x1D, binary 11 10 1, is
         // package 3, core 2, thread 1.
         SetVendor(true, 0xD);
         dev::SetCpuid(0xB, 0, {0, 0, 0, 0});
         dev::SetCpuid(1, 0, {0, 0x80000, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x8000001E, 0, 0, 0});
         dev::SetCpuid(0x80000001, 0, {0, 0, 1u << 22, 0});
         dev::SetCpuid(0x8000001E, 0, {0, 4u << 8, 0, 0});
         dev::SetCpuid(0x80000008, 0, {0, 0, 3u << 12, 0});
       },
       0x1D, {3, 2, 1}},
      {"leaf 4: 16 logical, 8 cores",
       [] {
         // Leaf 4 reports the core count less one, so 7 means 8 cores; 0x2B is binary 10 101 1.
         SetVendor(false, 4);
         dev::SetCpuid(1, 0, {0, 16u << 16, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
         dev::SetCpuid(0x80000001, 0, {0, 0, 0, 0});
         dev::SetCpuid(4, 0, {7u << 26, 0, 0, 0});
       },
       0x2B, {2, 5, 1}},
      {"neither: one core of 4 logical",
       [] {
         SetVendor(false, 1);
         dev::SetCpuid(1, 0, {0, 4u << 16, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
       },
       0x0B, {2, 0, 3}},
      {"AMD answering 0 cores: one core",
       [] {
         // One core leaves both low bits to the thread: 0x0E is binary 11 10, package 3 and thread
         // 2.
         SetVendor(true, 0xD);
         dev::SetCpuid(0xB, 0, {0, 0, 0, 0});
         dev::SetCpuid(1, 0, {0, 0, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x8000001E, 0, 0, 0});
         dev::SetCpuid(0x80000001, 0, {0, 0, 1u << 22, 0});
         dev::SetCpuid(0x8000001E, 0, {0, 0, 0, 0});
         dev::SetCpuid(0x80000008, 0, {0, 0, 2u << 12, 0});
       },
       0x0E, {3, 0, 2}},
      {"leaf 4 with more cores than logical processors: one core",
       [] {
         // 63 in leaf 4 means 64 cores against 2 logical processors, a quotient of 0 threads per
         // core.
         SetVendor(false, 4);
         dev::SetCpuid(1, 0, {0, 2u << 16, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
         dev::SetCpuid(4, 0, {63u << 26, 0, 0, 0});
       },
       0x07, {3, 0, 1}},
      {"a logical count of 0: one processor per package",
       [] {
         SetVendor(false, 1);
         dev::SetCpuid(1, 0, {0, 0, 0, kHtt});
         dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
       },
       0x05, {5, 0, 0}},
  };
  for (const Case &C : Cases) {
    StartMachine({{0}});
    C.Cpuid();
    EXPECT_EQ(Locate(C.Id), C.Expected) << C.Name;
  }
}

TEST(ProcessorLocation, LeafBMustStartWithTheSmtLevel) {
  StartMachine({{0}});
  SetVendor(false, 0xB);
  dev::SetCpuid(1, 0, {0, 0, 0, kHtt});
  // ECX bits 8 to 15 hold the level type: 2 is a core level, where the first sub-leaf should be
  // type 1, SMT.
  dev::SetCpuid(0xB, 0, {1, 2, 0x200, 0});
  dev::SetCpuid(0xB, 1, {0, 0, 1, 0});
  dev::AssertionCatcher Catcher;
  Locate(1);
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
}

}  // namespace
