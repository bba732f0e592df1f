// The emulator run matrix of one release: both host bridges x 1 / 4 processors x 512 MiB / 4 GiB,
// and the extra runs, started side by side with a 60-second limit each. Shared by the matrix test
// and the boot benchmark. Host test code (header only).
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>

namespace emulator_test {

struct MatrixRun {
  std::string Name;                    // "pc-1cpu-512m", "nx", ...
  std::string Bridge;                  // "0x1237" or "0x29C0"
  testbed::test::EmulatorOptions Options;
  std::string Kind = "matrix";         // "matrix", "no-s3", "aperture", "nx", "nx-without-cpu",
                                       // "ud2", "low-ram-above-window"
  testbed::test::EmulatorRun Result;
};

// Whether the release's ROM holds Image (its member list, emulator-rom.txt).
inline bool RomHolds(const std::string &Release, const std::string &Image) {
  std::string List = testbed::test::ReadFile(testbed::test::ImagesDirectory(Release) + "/emulator-rom.txt");
  return List.find(Image + " ") != std::string::npos;
}

inline std::string MachineOf(const std::string &Bridge) { return Bridge == "0x29C0" ? "q35" : "pc"; }

// The power-management device that offers S3 on each bridge, for its "disable_s3" property.
inline std::string PowerManagementDevice(const std::string &Bridge) {
  return Bridge == "0x29C0" ? "ICH9-LPC" : "PIIX4_PM";
}

// Scratch: the prefix of the runs' log files.
inline MatrixRun MakeRun(const std::string &Release, const std::string &Scratch, const std::string &Kind,
                         const std::string &Bridge, unsigned Processors, unsigned MemoryMiB,
                         const std::string &Rom = "emulator.rom") {
  MatrixRun Run;
  Run.Kind = Kind;
  Run.Bridge = Bridge;
  Run.Name = Kind == "matrix" ? MachineOf(Bridge) + "-" + std::to_string(Processors) + "cpu-" +
                                    (MemoryMiB >= 1024 ? std::to_string(MemoryMiB / 1024) + "g" : std::to_string(MemoryMiB) + "m")
                              : Kind + "-" + MachineOf(Bridge);
  Run.Options.Rom = testbed::test::ImagesDirectory(Release) + "/" + Rom;
  Run.Options.Machine = MachineOf(Bridge);
  Run.Options.Processors = Processors;
  Run.Options.MemoryMiB = MemoryMiB;
  Run.Options.Base = Scratch + "emulator-matrix-" + Release + "-" + Run.Name;
  Run.Options.Watch = {"MpInitLib", "processors in system."};
  return Run;
}

// The runs of Release: the 16-run matrix's half for this release (the 4-processor 512 MiB runs
// halt for the monitor's views), then the extras. RomHolds(image) answers whether the ROM holds
// an image (the fault run needs the multi-processor module's handlers).
template <typename HOLDS>
std::vector<MatrixRun> MatrixRuns(const std::string &Release, const std::string &Scratch, HOLDS RomHolds) {
  const bool Older = Release == "older";
  std::vector<MatrixRun> Runs;
  for (const char *Bridge : {"0x1237", "0x29C0"}) {
    for (unsigned Processors : {1u, 4u}) {
      for (unsigned Memory : {512u, 4096u}) {
        MatrixRun Run = MakeRun(Release, Scratch, "matrix", Bridge, Processors, Memory);
        Run.Options.Paging = Processors == 4 && Memory == 512;
        Runs.push_back(Run);
      }
    }
  }
  // The no-execute stack, asked for through the emulator file that the platform module reads, once
  // with the processor's NX and once without.
  MatrixRun Nx = MakeRun(Release, Scratch, "nx", "0x1237", 1, 512);
  Nx.Options.Extra = {"-fw_cfg", "name=opt/vumo/PcdSetNxForStack,string=y"};
  Nx.Options.Paging = true;
  Runs.push_back(Nx);
  MatrixRun NoNx = MakeRun(Release, Scratch, "nx-without-cpu", "0x29C0", 1, 512);
  NoNx.Options.Extra = {"-fw_cfg", "name=opt/vumo/PcdSetNxForStack,string=y", "-cpu", "qemu64,-nx"};
  NoNx.Options.Paging = true;
  Runs.push_back(NoNx);
  // S3 switched off on the power-management device (the matrix runs have it offered).
  MatrixRun NoS3 = MakeRun(Release, Scratch, "no-s3", "0x1237", 1, 512);
  NoS3.Options.Extra = {"-global", PowerManagementDevice("0x1237") + ".disable_s3=1"};
  Runs.push_back(NoS3);
  // The 64-bit aperture's file: 64 GiB, so width 37 and a larger memory cap.
  MatrixRun Aperture = MakeRun(Release, Scratch, "aperture", "0x29C0", 1, 4096);
  Aperture.Options.Extra = {"-fw_cfg", "name=opt/vumo/X-PciMmio64Mb,string=65536"};
  Runs.push_back(Aperture);
  // 2.5 GiB on 0x29C0 leaves low RAM above the PCI Express window at 2 GiB, which the current
  // release refuses with an assertion; the older release opens no such window (its 32-bit window
  // starts at 3 GiB), so it boots, RAM up to 2.5 GiB, and is checked as every booting run is.
  Runs.push_back(MakeRun(Release, Scratch, "low-ram-above-window", "0x29C0", 1, 2560));
  // The fault run's ROM is built with the multi-processor module's exception handlers.
  if (!Older && RomHolds("apwaker")) {
    Runs.push_back(MakeRun(Release, Scratch, "ud2", "0x1237", 1, 512, "emulator-ud2.rom"));
  }
  return Runs;
}

// Runs them side by side, at most half the host's processors at a time (a run of 4 processors
// keeps up to 4 busy).
inline void RunAll(std::vector<MatrixRun> &Runs) {
  unsigned Workers = std::max(2u, std::thread::hardware_concurrency() / 2);
  std::atomic<size_t> Next{0};
  std::vector<std::thread> Threads;
  for (unsigned Worker = 0; Worker < Workers && Worker < Runs.size(); Worker++) {
    Threads.emplace_back([&] {
      for (size_t Index; (Index = Next++) < Runs.size();) {
        Runs[Index].Result = testbed::test::RunEmulator(Runs[Index].Options);
      }
    });
  }
  for (std::thread &Thread : Threads) {
    Thread.join();
  }
}

}  // namespace emulator_test
