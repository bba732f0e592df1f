// The machine of hostprobe's tests: the emulator's view of a machine (RAM below and above 4 GiB,
// host bridge, processors, S3, configuration files) on the early-phase host, the host bridge at
// power-on, and two ways to dispatch hostprobe after knobseed: natively (the host-compiled
// foundation, knobseed and hostprobe of the test's release as native modules) or as the real
// images of the release (the real earlyloader over the machine's early volume). Both end in the
// DXE IPL stand-in, whose HOB dump and services table the tests read. Host test code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Library/ToviFwCfgLib.h>
#include <Pi/PiHob.h>
#include <PlatformPcdTokens.h>
#include <Ppi/Pcd.h>
#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>
#include <Testbed/Machine.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/Pei.h>


namespace hostprobetest {

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

struct MachineSpec {
  uint16_t Bridge = 0x1237;
  uint64_t Memory = 512 * kMiB;
  bool S3 = false;
  uint32_t Processors = 1;
  std::vector<testbed::FwCfgItemConfig> Files;  // the emulator's files besides its own
};

inline testbed::FwCfgItemConfig File(const std::string &Name, const std::string &Bytes) {
  testbed::FwCfgItemConfig Item;
  Item.Name = Name;
  Item.Value = Bytes;
  return Item;
}

inline std::string Le64(uint64_t Value) {
  std::string Bytes;
  for (int I = 0; I < 8; I++) Bytes.push_back(char(Value >> (8 * I)));
  return Bytes;
}

// One E820 entry as the emulator's file holds it.
inline std::string E820(uint64_t Base, uint64_t Length, uint32_t Type) {
  std::string Bytes = Le64(Base) + Le64(Length);
  for (int I = 0; I < 4; I++) Bytes.push_back(char(Type >> (8 * I)));
  return Bytes;
}

// Builds the machine: low memory mapped up to its low RAM top, a small DXE arena placed once above
// the largest layout (so that every machine of the process finds it there), the host bridge at
// power-on. CMOS 0x0F is 0 unless the test sets it after.
inline void CreateMachine(const MachineSpec &Spec) {
  std::string Error;
  static bool ArenaPlaced = false;
  if (!ArenaPlaced) {
    ASSERT_TRUE(testbed::pei::MapLowMemory(testbed::pei::kLowRamLimit, Error)) << Error;
    testbed::MachineConfig First;
    First.ArenaBytes = 64 * kMiB;
    ASSERT_EQ(testbed::CreateMachine(First), EFI_SUCCESS);
    ArenaPlaced = true;
  }
  testbed::MachineConfig Config;
  Config.MemoryBytes = Spec.Memory;
  Config.ArenaBytes = 64 * kMiB;
  Config.HostBridgeDeviceId = Spec.Bridge;
  Config.S3 = Spec.S3;
  Config.Processors = Spec.Processors;
  Config.FwCfgItems = Spec.Files;
  // The debug port also goes to a file: an image that stops in its own dead loop spins, and the
  // file shows why.
  Config.DebugLogFile = ::testing::TempDir() + "hostprobe-debug.log";
  ASSERT_TRUE(testbed::pei::MapLowMemory(testbed::LowRamTopOf(Config), Error)) << Error;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  testbed::devices::SetPciHostBridge(Spec.Bridge, false);
  testbed::devices::ClearDebugPortText();
}

// The PCD PPI the run left installed.
inline PCD_PPI *PcdOf(const testbed::pei::RunEnd &End) {
  auto Services = reinterpret_cast<CONST EFI_PEI_SERVICES **>(End.PeiServices);
  PCD_PPI *Pcd = nullptr;
  if (Services == nullptr ||
      (*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Pcd)) != EFI_SUCCESS) {
    return nullptr;
  }
  return Pcd;
}

inline std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The golden HOB dump Name of the source tree's Test/Golden; with QOR_UPDATE_GOLDEN=1 in the
// environment the file is written from Actual instead (then compared, so the run stays honest).
inline std::string Golden(const std::string &Name, const std::string &Actual) {
  const std::string Path = std::string(HOSTPROBE_GOLDEN_DIR) + "/" + Name;
  if (std::getenv("QOR_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Actual;
  }
  return ReadText(Path);
}

// The machines of the golden HOB dumps: each host bridge, 512 MiB and 4 GiB, S3 offered or not;
// Name is "<bridge>-<memory>-<s3|no-s3>.hobs".
template <typename Body>
void ForEachGoldenMachine(Body &&Run) {
  for (uint16_t Bridge : {0x1237, 0x29C0}) {
    for (uint64_t Memory : {512 * kMiB, 4 * kGiB}) {
      for (bool S3 : {false, true}) {
        MachineSpec Spec;
        Spec.Bridge = Bridge;
        Spec.Memory = Memory;
        Spec.S3 = S3;
        char Name[64];
        std::snprintf(Name, sizeof(Name), "%04X-%s-%s.hobs", Bridge, Memory == 4 * kGiB ? "4G" : "512M", S3 ? "s3" : "no-s3");
        SCOPED_TRACE(Name);
        Run(Spec, std::string(Name));
      }
    }
  }
}

// The HOBs of a run's list, by kind.
template <typename Visit>
void ForEachHob(const testbed::pei::RunEnd &End, Visit &&Visitor) {
  for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(End.HobList);
       Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
    Visitor(Hob);
  }
}

struct Resource {
  uint32_t Type, Attributes;
  uint64_t Start, Length;
  bool operator==(const Resource &) const = default;
};
inline std::ostream &operator<<(std::ostream &Out, const Resource &R) {
  return Out << "{type " << R.Type << ", 0x" << std::hex << R.Attributes << ", 0x" << R.Start << ", 0x" << R.Length
             << std::dec << "}";
}
inline std::vector<Resource> Resources(const testbed::pei::RunEnd &End, uint32_t Type) {
  std::vector<Resource> Found;
  ForEachHob(End, [&](const EFI_HOB_GENERIC_HEADER *Hob) {
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) return;
    auto *R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
    if (R->ResourceType == Type) Found.push_back({R->ResourceType, R->ResourceAttribute, R->PhysicalStart, R->ResourceLength});
  });
  return Found;
}

struct Allocation {
  uint64_t Base, Length;
  uint32_t Type;
  bool operator==(const Allocation &) const = default;
};
inline std::ostream &operator<<(std::ostream &Out, const Allocation &A) {
  return Out << "{0x" << std::hex << A.Base << ", 0x" << A.Length << std::dec << ", type " << A.Type << "}";
}
inline std::vector<Allocation> Allocations(const testbed::pei::RunEnd &End) {
  std::vector<Allocation> Found;
  ForEachHob(End, [&](const EFI_HOB_GENERIC_HEADER *Hob) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) return;
    auto *A = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(Hob);
    Found.push_back({A->AllocDescriptor.MemoryBaseAddress, A->AllocDescriptor.MemoryLength,
                     static_cast<uint32_t>(A->AllocDescriptor.MemoryType)});
  });
  return Found;
}

// What a HOB list holds of the address space: resource HOBs, volume HOBs and memory allocations,
// one line each ("resource <type> 0x<start> 0x<length>", "volume 0x<base> 0x<length>",
// "allocation <type> 0x<base> 0x<length>").
inline std::vector<std::string> AddressSpaceHobs(const testbed::pei::RunEnd &End) {
  std::vector<std::string> Found;
  char Line[96];
  ForEachHob(End, [&](const EFI_HOB_GENERIC_HEADER *Hob) {
    if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
      std::snprintf(Line, sizeof(Line), "resource %u 0x%llx 0x%llx", R->ResourceType,
                    static_cast<unsigned long long>(R->PhysicalStart), static_cast<unsigned long long>(R->ResourceLength));
    } else if (Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2 || Hob->HobType == EFI_HOB_TYPE_FV3) {
      auto *V = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(Hob);
      std::snprintf(Line, sizeof(Line), "volume 0x%llx 0x%llx", static_cast<unsigned long long>(V->BaseAddress),
                    static_cast<unsigned long long>(V->Length));
    } else if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto *A = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(Hob);
      std::snprintf(Line, sizeof(Line), "allocation %u 0x%llx 0x%llx", static_cast<unsigned>(A->AllocDescriptor.MemoryType),
                    static_cast<unsigned long long>(A->AllocDescriptor.MemoryBaseAddress),
                    static_cast<unsigned long long>(A->AllocDescriptor.MemoryLength));
    } else {
      return;
    }
    Found.push_back(Line);
  });
  return Found;
}

// An S3 resume's HOB list, permanent memory at AreaBase: no volume, no MMIO or I/O space, no
// variable store; RAM only below 640 KiB (none in the older release), and the one allocation is
// the foundation's stack, moved to the start of the area.
inline void ExpectNoAddressSpaceOnResume(const testbed::pei::RunEnd &Resume, uint64_t AreaBase, bool Older) {
  ASSERT_NE(Resume.HobList, 0u);
  char Stack[64];
  std::snprintf(Stack, sizeof(Stack), "allocation 4 0x%llx 0x%x", static_cast<unsigned long long>(AreaBase),
                Older ? 0x4000 : 0x20000);
  const std::vector<std::string> Expected =
      Older ? std::vector<std::string>{Stack} : std::vector<std::string>{"resource 0 0x0 0xa0000", Stack};
  EXPECT_EQ(AddressSpaceHobs(Resume), Expected);
  PCD_PPI *Pcd = PcdOf(Resume);
  ASSERT_NE(Pcd, nullptr);
  EXPECT_EQ(Pcd->Get64(PcdToken(PcdEmuVariableStoreBase)), 0u) << "no variable store on the resume";
}

inline const EFI_HOB_GUID_TYPE *GuidHob(const testbed::pei::RunEnd &End, const EFI_GUID &Name) {
  const EFI_HOB_GUID_TYPE *Found = nullptr;
  ForEachHob(End, [&](const EFI_HOB_GENERIC_HEADER *Hob) {
    auto *Guided = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (Found == nullptr && Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&Guided->Name, &Name, sizeof(EFI_GUID)) == 0) {
      Found = Guided;
    }
  });
  return Found;
}

}  // namespace hostprobetest
