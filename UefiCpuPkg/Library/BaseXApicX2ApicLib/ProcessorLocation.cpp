// Package, core and thread of a processor from its initial APIC id and the CPUID topology
// leaves: leaf 0xB, else the logical count of leaf 1 with the cores of AMD's leaf 0x8000001E or
// of leaf 4.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>

namespace {

constexpr UINT32 kCpuidHtt = BIT28;
constexpr UINT32 kLevelTypeSmt = 1, kLevelTypeCore = 2;
// Sub-leaves of leaf 0xB looked at for the core level; real processors report a handful.
constexpr UINT32 kMaxTopologyLevels = 256;

UINT32 BitsFor(UINT32 Count) {
  return (UINT32)(HighestSetBit32(Count) + 1);  // HighestSetBit32(0) is -1
}

UINT32 Field(UINT32 Id, UINT32 Shift, UINT32 Bits) {
  if (Shift >= 32) {
    return 0;
  }
  UINT64 Mask = Bits >= 32 ? 0xFFFFFFFFull : ((1ull << Bits) - 1);
  return (UINT32)((Id >> Shift) & Mask);
}

}  // namespace

VOID EFIAPI GetProcessorLocation(UINT32 InitialApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread) {
  UINT32 Edx1;
  CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx1);
  if ((Edx1 & kCpuidHtt) == 0) {
    if (Package != nullptr) *Package = 0;
    if (Core != nullptr) *Core = 0;
    if (Thread != nullptr) *Thread = 0;
    return;
  }
  UINT32 ThreadBits = 0, CoreBits = 0;
  UINT32 MaxLeaf;
  CpuidLeaf(0, &MaxLeaf, nullptr, nullptr, nullptr);
  UINT32 Eax, Ebx, Ecx;
  BOOLEAN Topology = FALSE;
  if (MaxLeaf >= 0xB) {
    CpuidLeafEx(0xB, 0, &Eax, &Ebx, &Ecx, nullptr);
    Topology = (Ebx & 0xFFFF) != 0;
  }
  if (Topology) {
    UINT32 LevelType = (Ecx >> 8) & 0xFF;
    ASSERT(LevelType == 0x01);
    ThreadBits = Eax & 0x1F;
    for (UINT32 SubLeaf = 1; SubLeaf < kMaxTopologyLevels; SubLeaf++) {
      CpuidLeafEx(0xB, SubLeaf, &Eax, &Ebx, &Ecx, nullptr);
      LevelType = (Ecx >> 8) & 0xFF;
      if (LevelType == 0) {
        break;
      }
      if (LevelType == kLevelTypeCore) {
        UINT32 Shift = Eax & 0x1F;
        CoreBits = Shift > ThreadBits ? Shift - ThreadBits : 0;
        break;
      }
    }
    (void)kLevelTypeSmt;
  } else {
    UINT32 Ebx1;
    CpuidLeaf(1, nullptr, &Ebx1, nullptr, nullptr);
    UINT32 LogicalPerPackage = (Ebx1 >> 16) & 0xFF;
    UINT32 CoresPerPackage = 1;
    UINT32 MaxExtendedLeaf;
    CpuidLeaf(0x80000000, &MaxExtendedLeaf, nullptr, nullptr, nullptr);
    UINT32 Ecx81 = 0;
    if (MaxExtendedLeaf >= 0x80000001) {
      CpuidLeaf(0x80000001, nullptr, nullptr, &Ecx81, nullptr);
    }
    if (IsAmdCpuVendor() && MaxExtendedLeaf >= 0x8000001E && (Ecx81 & BIT22) != 0) {
      CpuidLeaf(0x8000001E, nullptr, &Ebx, nullptr, nullptr);
      CoresPerPackage = (Ebx >> 8) & 0xFF;
      CpuidLeaf(0x80000008, nullptr, nullptr, &Ecx, nullptr);
      LogicalPerPackage = 1u << ((Ecx >> 12) & 0xF);
    } else if (MaxLeaf >= 4) {
      CpuidLeafEx(4, 0, &Eax, nullptr, nullptr, nullptr);
      CoresPerPackage = ((Eax >> 26) & 0x3F) + 1;
    }
    // A count of 0, or more cores than logical processors, would divide by zero or shift by a
    // negative amount: such answers count as one.
    if (LogicalPerPackage == 0) {
      LogicalPerPackage = 1;
    }
    if (CoresPerPackage == 0 || CoresPerPackage > LogicalPerPackage) {
      CoresPerPackage = 1;
    }
    ThreadBits = BitsFor(LogicalPerPackage / CoresPerPackage - 1);
    CoreBits = BitsFor(CoresPerPackage - 1);
  }
  if (Thread != nullptr) *Thread = Field(InitialApicId, 0, ThreadBits);
  if (Core != nullptr) *Core = Field(InitialApicId, ThreadBits, CoreBits);
  if (Package != nullptr) *Package = Field(InitialApicId, ThreadBits + CoreBits, 32);
}
