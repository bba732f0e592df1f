// knobvault's getters over a DXE database of 1000 tokens (400 plain numbers, 200 plain buffers,
// 400 GUID-keyed numbers) on the library-test machine, without an early image: Get32, GetPtr and
// Get32Ex of every token through the protocol, against reading an array of 1000 numbers.
#include <benchmark/benchmark.h>

#include "PcdDeclarations.h"
#include "PcdDxe.h"
#include "PcdImageBuilder.h"

#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryMachine.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qor::pcddb;

// Times the protocol's getters against one database that Dxe() builds from generated declaration
// text on first use. Each getter benchmark fetches the protocol before its timed loop, so the
// setup stays out of the figures. Token numbers follow declaration order: 1 to 400 are numbers,
// 401 to 600 buffers, 601 to 1000 extended numbers. kSpace has to equal the GUID in the
// declaration text, or the extended lookups would miss.
EFI_GUID kSpace = {0x6B0E5C3A, 0x2F41, 0x4D8E, {0x9A, 0x7B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
constexpr UINTN kPlainNumbers = 400, kBuffers = 200, kExNumbers = 400;

// The library may enter a benchmark function several times while it settles the iteration count;
// the static pointer keeps the machine and database from being built again. A failed setup aborts,
// so callers get a usable pointer.
PCD_PROTOCOL *Dxe() {
  static PCD_PROTOCOL *Pcd = nullptr;
  if (Pcd != nullptr) {
    return Pcd;
  }
  std::string Text = "[space gBenchSpace = 6B0E5C3A-2F41-4D8E-9A7B-1C2D3E4F5061]\n";
  char Line[160];
  for (UINTN I = 0; I < kPlainNumbers + kBuffers + kExNumbers; I++) {
    bool Buffer = I >= kPlainNumbers && I < kPlainNumbers + kBuffers;
    std::snprintf(Line, sizeof(Line), "[PcdT%04u]\nspace: gBenchSpace\ntype: %s\nphase: dxe\ndefault: %s\n",
                  (unsigned)I, Buffer ? "pointer 8" : "UINT32", Buffer ? "01 02" : "7");
    Text += Line;
    if (I >= kPlainNumbers + kBuffers) {
      // The extended number equals the token's own position: I = 600 gives 601, the first that
      // BM_Get32Ex asks for.
      std::snprintf(Line, sizeof(Line), "ex: %u\n", (unsigned)(I + 1));
      Text += Line;
    }
  }
  Declarations Parsed;
  Databases Db;
  std::string Error;
  BuildOptions Options;
  Options.Release = QOR_RELEASE_OLDER ? kReleaseOlder : kReleaseCurrent;
  if (!ParseDeclarations(Text, Parsed, Error) || !BuildDatabases(Parsed, Options, Db, Error)) {
    std::fprintf(stderr, "benchmark database: %s\n", Error.c_str());
    std::abort();
  }
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Image = nullptr;
  // The || chain runs left to right and stops at the first failure: the machine comes first, then
  // the library constructors that set globals such as gBS, then the database, and last its
  // protocols. Image is assigned in the second step and used by the later ones.
  if (testbed::CreateMachine(testbed::test::LibraryMachineConfig()) != EFI_SUCCESS ||
      UefiBootServicesTableLibConstructor(Image = testbed::FirmwareImageHandle(), testbed::SystemTable()) != EFI_SUCCESS ||
      UefiRuntimeServicesTableLibConstructor(Image, testbed::SystemTable()) != EFI_SUCCESS ||
      DxeHobLibConstructor(Image, testbed::SystemTable()) != EFI_SUCCESS ||
      PcdDxeBuildDatabase(Db.Dxe.Bytes.data(), Db.Dxe.Bytes.size()) != EFI_SUCCESS ||
      PcdDxeInstallProtocols(&Handle) != EFI_SUCCESS ||
      gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&Pcd) != EFI_SUCCESS) {
    std::fprintf(stderr, "benchmark database: knobvault did not start\n");
    std::abort();
  }
  return Pcd;
}

void BM_Get32(benchmark::State &State) {
  PCD_PROTOCOL *Pcd = Dxe();
  for (auto _ : State) {
    UINT32 Sum = 0;
    // Summing uses each result, and DoNotOptimize on the sum keeps the compiler from dropping the
    // calls.
    for (UINTN T = 1; T <= kPlainNumbers; T++) Sum += Pcd->Get32(T);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * kPlainNumbers);
}

void BM_GetPtr(benchmark::State &State) {
  PCD_PROTOCOL *Pcd = Dxe();
  for (auto _ : State) {
    for (UINTN T = kPlainNumbers + 1; T <= kPlainNumbers + kBuffers; T++) benchmark::DoNotOptimize(Pcd->GetPtr(T));
  }
  State.SetItemsProcessed(State.iterations() * kBuffers);
}

void BM_Get32Ex(benchmark::State &State) {
  PCD_PROTOCOL *Pcd = Dxe();
  for (auto _ : State) {
    UINT32 Sum = 0;
    for (UINTN E = kPlainNumbers + kBuffers + 1; E <= kPlainNumbers + kBuffers + kExNumbers; E++) {
      Sum += Pcd->Get32Ex(&kSpace, E);
    }
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * kExNumbers);
}

void BM_ArrayRead(benchmark::State &State) {
  std::vector<UINT32> Values(kPlainNumbers + kBuffers + kExNumbers, 7);
  for (auto _ : State) {
    UINT32 Sum = 0;
    for (UINTN I = 0; I < kPlainNumbers; I++) {
      // Handing out the data pointer on each pass makes the compiler assume the memory may have
      // changed, so it cannot fold the loop into a constant. The 400 reads match the item count of
      // BM_Get32.
      benchmark::DoNotOptimize(Values.data());
      Sum += Values[I];
    }
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * kPlainNumbers);
}

BENCHMARK(BM_Get32);
BENCHMARK(BM_GetPtr);
BENCHMARK(BM_Get32Ex);
BENCHMARK(BM_ArrayRead);

}  // namespace

BENCHMARK_MAIN();
