// The program's early-phase modes. Image mode enters the real earlyloader from the boot
// volume's file of type 4, as SEC would; DXE-core mode enters an image of kind dxe_core with a
// HOB list read from a file, as the DXE loader would.
#include <cstdio>
#include <cstring>

#include <Library/PeCoffLib.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>
#include <Testbed/HostFileBytes.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>

#include "PeiInternal.h"

namespace testbed::pei {
namespace {

// The arena the DXE phase would use is not needed here: a small one serves the machine's own
// services (variables, devices).
constexpr uint64_t kEarlyArenaBytes = 64ull << 20;

// The machine keeps its memory size (the emulator's CMOS registers and E820 map describe it) over
// a small arena.
bool PrepareMachine(const MachineConfig &Config, std::string &Error) {
  if (!MapLowMemory(LowRamTopOf(Config), Error)) {
    return false;
  }
  MachineConfig Small = Config;
  Small.ArenaBytes = kEarlyArenaBytes;
  EFI_STATUS Status = CreateMachine(Small);
  if (EFI_ERROR(Status)) {
    Error = "cannot build the machine: " + StatusName(Status);
    return false;
  }
  return true;
}

}  // namespace

bool FindFoundationEntry(uint64_t VolumeBase, EarlyEntry &Entry, std::string &Error) {
  for (const EFI_FFS_FILE_HEADER *File : internal::VolumeFiles(VolumeBase)) {
    if (File->Type != EFI_FV_FILETYPE_PEI_CORE) {
      continue;
    }
    for (const internal::Section &S : internal::FileSections(File)) {
      if (S.Header->Type != EFI_SECTION_PE32 && S.Header->Type != EFI_SECTION_TE) {
        continue;
      }
      VOID *EntryPoint = nullptr;
      if (RETURN_ERROR(PeCoffGetEntryPoint(const_cast<uint8_t *>(S.Data), &EntryPoint))) {
        Error = "the foundation's image has no entry point";
        return false;
      }
      Entry = reinterpret_cast<EarlyEntry>(EntryPoint);
      return true;
    }
    Error = "the foundation's file has no PE32 or TE section";
    return false;
  }
  Error = "the boot volume holds no file of type 4 (the foundation)";
  return false;
}

int RunImageMode(const ImageModeOptions &Options, const MachineConfig &Config) {
  RunOptions Run;
  Run.Older = Options.Older;
  Run.DxeIplStandIn = Options.DxeIplStandIn ? 1 : -1;
  Run.ContinueAfterAssertions = Options.ContinueAfterAssertions;
  Run.TemporaryRamSupport = Options.TemporaryRamSupport;
  Run.EnterDxeCore = Options.EnterDxeCore;
  if (!ReadHostFileBytes(Options.EarlyVolume, Run.BootVolume) || Run.BootVolume.empty()) {
    std::fprintf(stderr, "testbed: cannot read %s\n", Options.EarlyVolume.c_str());
    return 2;
  }
  if (Run.BootVolume.size() > kBootVolumeSize) {
    std::fprintf(stderr, "testbed: %s is larger than the boot volume's 0x%llx bytes\n", Options.EarlyVolume.c_str(),
                 static_cast<unsigned long long>(kBootVolumeSize));
    return 2;
  }
  if (!Options.DxeVolume.empty() && !ReadHostFileBytes(Options.DxeVolume, Run.DxeVolume)) {
    std::fprintf(stderr, "testbed: cannot read %s\n", Options.DxeVolume.c_str());
    return 2;
  }
  std::string Error;
  if (!PrepareMachine(Config, Error)) {
    std::fprintf(stderr, "testbed: %s\n", Error.c_str());
    return 2;
  }
  // SEC's copy of the boot volume is where the foundation runs in place.
  std::memcpy(reinterpret_cast<void *>(kBootVolumeBase), Run.BootVolume.data(), Run.BootVolume.size());
  EarlyEntry Entry = nullptr;
  if (!FindFoundationEntry(kBootVolumeBase, Entry, Error)) {
    std::fprintf(stderr, "testbed: %s: %s\n", Options.EarlyVolume.c_str(), Error.c_str());
    return 1;
  }
  NoteImageRange(kBootVolumeBase, kBootVolumeSize, "early volume");
  RunEnd End = pei::Run(Run, Entry);
  std::fflush(stdout);
  std::fprintf(stderr, "testbed: early phase ended in %s: %s\n", EndKindName(End.Kind), End.Text.c_str());
  // S3 (SLP_TYP 1): memory kept, CMOS 0x0F = 0xFE, SEC again without copying the DXE volume.
  while (End.Kind == EndKind::Sleep && End.ExitCode == 1) {
    Run.DxeVolume.clear();
    End = RerunS3(Run, Entry);
    std::fflush(stdout);
    std::fprintf(stderr, "testbed: S3 resume ended in %s: %s\n", EndKindName(End.Kind), End.Text.c_str());
  }
  if (End.Kind == EndKind::DxeIpl) {
    return End.HobListOk ? 0 : 1;
  }
  if (End.Kind == EndKind::DebugExit) {
    return End.ExitCode;
  }
  return 1;
}

int RunDxeCoreMode(const std::string &ImagePath, const std::string &HobListPath, const MachineConfig &Config) {
  std::vector<uint8_t> Image, HobList;
  if (!ReadHostFileBytes(ImagePath, Image) || Image.empty()) {
    std::fprintf(stderr, "testbed: cannot read %s\n", ImagePath.c_str());
    return 2;
  }
  if (!ReadHostFileBytes(HobListPath, HobList) || HobList.empty() || HobList.size() > kDxeHobListRoom) {
    std::fprintf(stderr, "testbed: cannot read a HOB list from %s\n", HobListPath.c_str());
    return 2;
  }
  std::string Error;
  if (!PrepareMachine(Config, Error)) {
    std::fprintf(stderr, "testbed: %s\n", Error.c_str());
    return 2;
  }
  std::memcpy(reinterpret_cast<void *>(kDxeHobListAddress), HobList.data(), HobList.size());
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      BootServices()->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Image.data(), Image.size(), &Handle);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = BootServices()->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
  }
  VOID *EntryPoint = nullptr;
  if (EFI_ERROR(Status) || RETURN_ERROR(PeCoffGetEntryPoint(Loaded->ImageBase, &EntryPoint))) {
    std::fprintf(stderr, "testbed: cannot load %s: %s\n", ImagePath.c_str(), StatusName(Status).c_str());
    return 1;
  }
  NoteImageRange(reinterpret_cast<uint64_t>(Loaded->ImageBase), Loaded->ImageSize, "DXE core");
  // The debug-exit port ends the run; an entry that returns has failed.
  reinterpret_cast<VOID(EFIAPI *)(VOID *)>(EntryPoint)(reinterpret_cast<VOID *>(kDxeHobListAddress));
  std::fprintf(stderr, "testbed: the DXE core returned\n");
  return 1;
}

}  // namespace testbed::pei
