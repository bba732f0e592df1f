// The machine's early phase, as the testbed program runs it before the DXE drivers: the
// release's earlyloader (the image list's `earlyloader`, the file of type 4) dispatches the
// machine's early modules (`early = NAME`, each image of the list with its raw sections) and the
// testbed's platform step from a boot volume built here, into the DXE IPL stand-in. The GUID
// HOBs that the phase leaves (the configuration database's among them) then join the DXE
// machine's HOB list, as the DXE loader hands the list over.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Guid.h"
#include "Volume.h"

#include <PlatformPcdTokens.h>
#include <Ppi/Pcd.h>
#include <Testbed/Core.h>
#include <Testbed/HostFileBytes.h>
#include <Testbed/Machine.h>
#include <Testbed/NativeModuleFile.h>
#include <Testbed/PciHostBridge.h>

#include "PeiInternal.h"

namespace testbed::pei {
namespace {

namespace fv = qor::fvbuild;

// Permanent memory the platform step installs (inside the layout mapped for the phase).
constexpr uint64_t kPermanentBase = 0x2000000;
constexpr uint64_t kPermanentLength = 0x4000000;
constexpr uint64_t kEarlyLowRamTop = kPermanentBase + kPermanentLength;

const EFI_GUID kPlatformStepFile = {0x0f4b7d21, 0x6a3e, 0x4c59, {0x8d, 0x12, 0xa7, 0x5e, 0x30, 0xc9, 0x4b, 0x86}};
const char kPlatformStepModule[] = "testbed-platform-step";
// The platform module: where a machine lists it, the platform step gives way to it.
const char kPlatformModule[] = "hostprobe";

bool ListsPlatformModule(const std::vector<std::string> &Modules) {
  return std::find(Modules.begin(), Modules.end(), kPlatformModule) != Modules.end();
}

struct ListedImage {
  std::string Path;
  std::string Kind;
  EFI_GUID Name{};
  std::vector<std::string> RawPaths;
};

std::string ImageNameOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".efi") == 0) {
    Name.resize(Name.size() - 4);
  }
  return Name;
}

// The image list's lines with a file GUID ("PATH KIND GUID [raw=FILE]..."), by image name.
bool ReadImageList(const std::string &ListPath, std::map<std::string, ListedImage> &Images, std::string &Error) {
  std::ifstream In(ListPath);
  if (!In) {
    Error = "cannot read the image list " + ListPath;
    return false;
  }
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    ListedImage Image;
    std::string Guid, Extra;
    if (!(Fields >> Image.Path >> Image.Kind >> Guid)) {
      continue;
    }
    if (!fv::ParseGuid(Guid, Image.Name)) {
      Error = ListPath + ": bad file GUID '" + Guid + "'";
      return false;
    }
    while (Fields >> Extra) {
      if (Extra.rfind("raw=", 0) == 0) {
        Image.RawPaths.push_back(Extra.substr(4));
      }
    }
    Images.emplace(ImageNameOf(Image.Path), std::move(Image));
  }
  return true;
}

// One image of the list as a firmware file: its raw sections, then its PE32 section (rebased
// where the volume holds it). The raw sections come first: the builder may pad the image's
// section to its alignment with a raw section of its own, which a module looking for its first
// raw section would take for its data. The files read join Inputs.
bool ImageFile(const ListedImage &Image, uint8_t Type, fv::File &File, std::vector<std::string> &Inputs,
               std::string &Error) {
  File.Name = Image.Name;
  File.Type = Type;
  File.Label = ImageNameOf(Image.Path);
  for (const std::string &Path : Image.RawPaths) {
    fv::Section Raw;
    Raw.Kind = fv::SectionKind::Raw;
    Raw.Source = Path;
    if (!ReadHostFileBytes(Path, Raw.Data) || Raw.Data.empty()) {
      Error = "cannot read " + Path + " (a raw section of " + File.Label + ")";
      return false;
    }
    File.Sections.push_back(std::move(Raw));
    Inputs.push_back(Path);
  }
  fv::Section Code;
  Code.Kind = fv::SectionKind::Pe32;
  Code.Source = Image.Path;
  if (!ReadHostFileBytes(Image.Path, Code.Data) || Code.Data.empty()) {
    Error = "cannot read " + Image.Path;
    return false;
  }
  File.Sections.push_back(std::move(Code));
  Inputs.push_back(Image.Path);
  return true;
}

// The platform step, until the platform module exists: what it would store and install. The
// machine's host bridge goes into the configuration database through its PPI (when the database
// is there), then permanent memory is installed.
EFI_STATUS EFIAPI PlatformStepEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  (void)FileHandle;
  PCD_PPI *Pcd = nullptr;
  if (!EFI_ERROR((*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Pcd)))) {
    EFI_STATUS Status = Pcd->Set16(PcdToken(PcdHostBridgeDevId), Config().HostBridgeDeviceId);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return (*Services)->InstallPeiMemory(Services, kPermanentBase, kPermanentLength);
}

// The early boot volume's bytes into Volume, or written at Place when one is given: there only up
// to the end of its last file (Used), which is all a run needs of it (it erases the rest). The
// files read go into Inputs.
bool BuildBootVolume(const std::string &ImageList, const std::vector<std::string> &Modules,
                     const std::vector<std::string> &NativeModules, uint8_t *Place, std::vector<uint8_t> &Volume,
                     uint64_t &Used, std::vector<std::string> &Inputs, std::string &Error) {
  std::map<std::string, ListedImage> Images;
  if (!ReadImageList(ImageList, Images, Error)) {
    return false;
  }
  fv::Volume Boot;
  Boot.Label = "boot";
  Boot.Base = kBootVolumeBase;
  Boot.Size = kBootVolumeSize;
  auto Foundation = Images.find("earlyloader");
  if (Foundation == Images.end()) {
    Error = "the image list " + ImageList + " has no earlyloader";
    return false;
  }
  fv::File File;
  if (!ImageFile(Foundation->second, EFI_FV_FILETYPE_PEI_CORE, File, Inputs, Error)) {
    return false;
  }
  Boot.Files.push_back(std::move(File));
  for (const std::string &Name : Modules) {
    auto Found = Images.find(Name);
    if (Found == Images.end() || Found->second.Kind != "peim") {
      Error = "early module " + Name + " is not an early-phase image of the list " + ImageList;
      return false;
    }
    fv::File Module;
    if (!ImageFile(Found->second, EFI_FV_FILETYPE_PEIM, Module, Inputs, Error)) {
      return false;
    }
    // The platform module keeps its state in its own data as it runs in place: its file carries
    // no data checksum, which those writes would break.
    Module.Checksum = Name != kPlatformModule;
    Boot.Files.push_back(std::move(Module));
  }
  // A test's native modules after the images, in order.
  uint8_t Number = 0;
  for (const std::string &Name : NativeModules) {
    fv::File Native = NativeModuleFile({0x5d2e8f41, 0x7b3c, 0x4a16, {0x9e, 0x54, 0x0c, 0x81, 0x6f, 0x2d, 0xa7, Number++}},
                                       EFI_FV_FILETYPE_PEIM, Name);
    Native.Label = Name;
    Boot.Files.push_back(std::move(Native));
  }
  auto Build = [&] {
    fv::BuildOutput Out;
    if (Place != nullptr ? !fv::BuildVolumeInPlace(Boot, Place, kBootVolumeSize, Out, Error, fv::FreeSpace::LeftAsIs)
                         : !fv::BuildVolume(Boot, Out, Error)) {
      return false;
    }
    Volume = std::move(Out.Image);
    Used = Out.Map[0].Used;
    return true;
  };
  if (ListsPlatformModule(Modules)) {
    return Build();
  }
  // The platform step after the listed modules: dispatched in volume order, it finds the
  // database that knobseed installed before it.
  fv::File Step = NativeModuleFile(kPlatformStepFile, EFI_FV_FILETYPE_PEIM, kPlatformStepModule);
  Step.Label = kPlatformStepModule;
  Boot.Files.push_back(std::move(Step));
  return Build();
}

}  // namespace

bool BuildEarlyBootVolume(const std::string &ImageList, const std::vector<std::string> &Modules,
                          std::vector<uint8_t> &Volume, std::string &Error,
                          const std::vector<std::string> &NativeModules) {
  uint64_t Used = 0;
  std::vector<std::string> Inputs;
  return BuildBootVolume(ImageList, Modules, NativeModules, nullptr, Volume, Used, Inputs, Error);
}

bool RunMachineEarlyPhase(const MachineConfig &Machine, bool Older, RunEnd &End, std::string &Error,
                          bool ReuseBootVolume) {
  // The platform module places permanent memory at the top of low RAM and writes its own data in
  // place; it programs the chipset from its power-on state. The platform step needs less.
  const bool Platform = ListsPlatformModule(Machine.EarlyImages);
  const uint64_t LowRamTop = Platform ? LowRamTopOf(Machine) : kEarlyLowRamTop;
  if ((Platform ? MappedLowRamTop() != LowRamTop : MappedLowRamTop() < LowRamTop) && !MapLowMemory(LowRamTop, Error)) {
    return false;
  }
  if (Platform) {
    devices::SetPciHostBridge(Machine.HostBridgeDeviceId, false);
  }
  RunOptions Options;
  Options.Older = Older;
  Options.DxeIplStandIn = 1;
  Options.NativeLoadFile = true;
  Options.ReadOnlyBootVolume = !Platform;
  Options.DumpHobList = false;
  // A run whose boot volume stays read-only has it built where SEC places it, with no copy (a
  // run before may have left the range read-only); the platform module writes to its own, which
  // SEC copies from a volume of its own.
  auto *Place = reinterpret_cast<uint8_t *>(kBootVolumeBase);
  ForgetFillOnFirstTouch(kBootVolumeBase, kBootVolumeSize);
  mprotect(Place, kBootVolumeSize, PROT_READ | PROT_WRITE | PROT_EXEC);
  Options.BootVolumeInPlace = Options.ReadOnlyBootVolume;
  // A read-only volume may be the one kept from an earlier start of the same members.
  std::string Members = "earlyloader";
  for (const std::string &Name : Machine.EarlyImages) {
    Members += "," + Name;
  }
  ReuseBootVolume = ReuseBootVolume && Options.BootVolumeInPlace && Members.find('\n') == std::string::npos;
  if (!ReuseBootVolume || !internal::MapCachedBootVolume(Machine.ImageList, Members, Options.BootVolumeUsed)) {
    std::vector<std::string> Inputs;
    if (!BuildBootVolume(Machine.ImageList, Machine.EarlyImages, {}, Options.BootVolumeInPlace ? Place : nullptr,
                         Options.BootVolume, Options.BootVolumeUsed, Inputs, Error)) {
      return false;
    }
    if (ReuseBootVolume) {
      internal::KeepBootVolume(Machine.ImageList, Members, Inputs, Options.BootVolumeUsed);
    }
  }
  if (Platform) {
    // What SEC copies to 0x900000: the DXE volume the platform module publishes (empty here).
    Options.DxeVolume = EmptyBootVolume(DxeVolumeSize(Older));
  }
  RegisterNativeModule(kPlatformStepModule, reinterpret_cast<const void *>(PlatformStepEntry));
  // The foundation's entry, from the volume where SEC places it.
  EarlyEntry Entry = nullptr;
  if (!Options.BootVolumeInPlace) {
    std::memcpy(Place, Options.BootVolume.data(), Options.BootVolume.size());
  }
  if (!FindFoundationEntry(kBootVolumeBase, Entry, Error)) {
    return false;
  }
  NoteImageRange(kBootVolumeBase, kBootVolumeSize, "early volume");
  End = Run(Options, Entry);
  if (End.Kind != EndKind::DxeIpl || !End.HobListOk) {
    Error = std::string("the early phase ended in ") + EndKindName(End.Kind) + ": " +
            (End.Kind == EndKind::DxeIpl ? "a HOB list the checker refuses" : End.Text);
    return false;
  }
  return true;
}

bool StartMachineEarlyPhase(std::string &Error) {
  const MachineConfig &Machine = Config();
  if (Machine.EarlyImages.empty()) {
    return true;
  }
  RunEnd End;
  if (!RunMachineEarlyPhase(Machine, ImageListIsOlder(Machine.ImageList), End, Error, true)) {
    return false;
  }
  EFI_STATUS Status = AppendGuidHobs(reinterpret_cast<const VOID *>(End.HobList));
  if (EFI_ERROR(Status)) {
    Error = "the early phase's HOBs do not fit the machine's HOB list: " + StatusName(Status);
    return false;
  }
  return true;
}

bool ImageListIsOlder(const std::string &ImageList) {
  // <build>/<release>/images/images.txt: the directory above the list's is the release's.
  std::string Path = "/" + ImageList;
  size_t List = Path.find_last_of('/');
  size_t Images = List == 0 ? std::string::npos : Path.find_last_of('/', List - 1);
  size_t Release = (Images == std::string::npos || Images == 0) ? std::string::npos : Path.find_last_of('/', Images - 1);
  return Release != std::string::npos && Path.compare(Release + 1, Images - Release - 1, "older") == 0;
}

}  // namespace testbed::pei
