// Native dispatch of a volume of 32 modules in a dependency chain (each waits for the PPI of the
// one after it, so every pass runs one module: 32 passes), in the release this executable is
// built for.
#include <benchmark/benchmark.h>

#include <Testbed/Pei.h>

#include <Volume.h>

#include "VolumeRecord.h"

namespace fv = qor::fvbuild;

namespace {

constexpr uint32_t kModules = 32;
// ChainVolume fills these tables, and each descriptor points into mChain and at mInterface, so
// they have static storage and outlast the records that the PPIs are installed in.
EFI_GUID mChain[kModules];
EFI_PEI_PPI_DESCRIPTOR mChainPpis[kModules];
int mInterface;

EFI_GUID FileName(uint32_t N) { return {0xBE000000u + N, 1, 2, {3, 4, 5, 6, 7, 8, 9, uint8_t(N)}}; }

// Each module installs the PPI that the one before it waits for.
EFI_STATUS EFIAPI ChainLink(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  // The handle is the address of the file's header, and FileName puts the module's number in
  // Data1: 0xBE000005 gives N = 5, so mChainPpis[5] is installed.
  const uint32_t N = static_cast<EFI_FFS_FILE_HEADER *>(File)->Name.Data1 - 0xBE000000u;
  return (*PeiServices)->InstallPpi(PeiServices, &mChainPpis[N]);
}

// Stands in for the table's own service, so a report costs no PPI look-up in the timed part.
EFI_STATUS EFIAPI NoStatusCodes(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                CONST EFI_STATUS_CODE_DATA *Data) {
  return EFI_NOT_AVAILABLE_YET;
}

fv::Bytes ChainVolume() {
  fv::Volume Volume;
  Volume.Label = "Chain";
  Volume.Size = 0x10000;
  // All GUIDs are set before any file is built, because file N embeds mChain[N + 1].
  for (uint32_t N = 0; N < kModules; N++) {
    mChain[N] = {0xC4A10000u + N, 1, 2, {3, 4, 5, 6, 7, 8, 9, uint8_t(N)}};
    mChainPpis[N] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mChain[N], &mInterface};
  }
  for (uint32_t N = 0; N < kModules; N++) {
    fv::File F;
    F.Name = FileName(N);
    F.Type = EFI_FV_FILETYPE_PEIM;
    // Module 31 gets no dependency and so can run first; its PPI lets module 30 run, and so on
    // down to module 0.
    if (N + 1 < kModules) {
      fv::Section Depex;
      Depex.Kind = fv::SectionKind::Depex;
      // PUSH, the 16 bytes of the GUID, then END: 18 bytes.
      Depex.Data = {0x02};
      Depex.Data.insert(Depex.Data.end(), reinterpret_cast<uint8_t *>(&mChain[N + 1]),
                        reinterpret_cast<uint8_t *>(&mChain[N + 1]) + 16);
      Depex.Data.push_back(0x08);
      F.Sections.push_back(Depex);
    }
    // All files carry the same marker name and so share ChainLink, which tells them apart by file
    // name alone.
    fv::Section Marker;
    Marker.Kind = fv::SectionKind::Raw;
    Marker.Data.assign(reinterpret_cast<const uint8_t *>(&testbed::pei::kNativeModuleMarkerGuid),
                       reinterpret_cast<const uint8_t *>(&testbed::pei::kNativeModuleMarkerGuid) + 16);
    for (char C : std::string("chain-link")) {
      Marker.Data.push_back(uint8_t(C));
    }
    Marker.Data.push_back(0);
    F.Sections.push_back(Marker);
    Volume.Files.push_back(F);
  }
  fv::BuildOutput Out;
  std::string Error;
  if (!fv::BuildVolume(Volume, Out, Error)) {
    std::abort();
  }
  return Out.Image;
}

void BM_DispatchChainOf32(benchmark::State &State) {
  static testbed::devices::AssertionCatcher Quiet;
  testbed::pei::RegisterNativeModule("chain-link", reinterpret_cast<const void *>(ChainLink));
  // Built once, outside the timing; every record points at these bytes, so they must outlive the
  // loop.
  fv::Bytes Image = ChainVolume();
  // A copy, so that the terminate flag ends the list here without changing the testbed's own
  // descriptor.
  EFI_PEI_PPI_DESCRIPTOR Native = *testbed::pei::NativeLoadFileDescriptor();
  Native.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  for (auto _ : State) {
    State.PauseTiming();
    // A fresh record each time, since PPIs left from an earlier run would already satisfy the
    // dependencies.
    VolumeRecord Record(0x8000);
    Record.Private->ServicesTable.ReportStatusCode = NoStatusCodes;
    SetUpSecurity(Record.Services(), nullptr);
    SetUpImageServices(Record.Private, nullptr);
    PeiInstallPpi(Record.Services(), &Native);
    Record.Sec.BootFirmwareVolumeBase = Image.data();
    Record.Sec.BootFirmwareVolumeSize = Image.size();
    SetUpDispatcher(Record.Private, nullptr, &Record.Sec);
    State.ResumeTiming();
    DispatchModules(&Record.Sec, Record.Private);
    State.PauseTiming();
    testbed::devices::ClearDebugPortText();
    State.ResumeTiming();
    // Module 0 is first in the volume but last in the chain, so its state stands for all 32.
    if (Record.States[0] != 1) {
      std::abort();  // the whole chain ran
    }
  }
}

BENCHMARK(BM_DispatchChainOf32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
