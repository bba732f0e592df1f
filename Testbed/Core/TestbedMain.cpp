// The testbed program: builds the machine the command line describes, loads the image into it,
// starts it with its arguments as load options and ends with the image's status.
//   testbed [--machine FILE] [options] IMAGE [ARGS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Guid/EventGroup.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Devices.h>
#include <Testbed/HostFileBytes.h>

#include "CoreInternal.h"
#if TESTBED_CORE_HAS_RUNTIME
#include "TestbedRuntime.h"
#endif
#if TESTBED_CORE_HAS_CONSOLE
#include "TestbedConsole.h"
#endif
#if TESTBED_CORE_HAS_PEI
#include <Testbed/Pei.h>
#endif

namespace testbed {

// The console part's grid dump, when that part is built.
[[gnu::weak]] EFI_STATUS DumpScreen(const std::string &Path);
// The driver-model fixture's firmware files, when that part is built.
[[gnu::weak]] std::vector<uint8_t> FirmwareFilePath(const std::string &ImageName);
// The driver-model fixture's console connection after the machine's drivers, when that part is
// built.
[[gnu::weak]] void ConnectMachineConsoles();
[[gnu::weak]] EFI_STATUS MoveToSecondVolume(const std::vector<std::string> &ImageNames, EFI_HANDLE *Handle);

namespace {

constexpr const char *kUsage =
    "usage: testbed [--machine FILE] [options] IMAGE [ARGS]\n"
    "  --help, -h                   this text\n"
    "  --fs DIR[,ro][,label=NAME]   a file system over a host directory (repeatable)\n"
    "      [,removable][,partition=N][,signature=HEX][,model=TEXT][,serial=TEXT][,bare]\n"
    "  --disk FILE[,ro]             a block device over an image file (repeatable)\n"
    "  --network-boot MAC[,vlan=N][,ipv4|ipv6][,uri][,file=PATH][,ramdisk]\n"
    "                               a network boot provider giving a host file (repeatable;\n"
    "                               ramdisk: a disk image, registered as a RAM disk)\n"
    "  --smbios FILE                an SMBIOS table in dmidecode's --dump-bin layout (repeatable)\n"
    "  --state FILE                 non-volatile variables\n"
    "  --efivarfs DIR               also dump variables there as Name-GUID files\n"
    "  --efivarfs-import DIR        start the variables from the Name-GUID files there\n"
    "  --debug-log FILE             the debug port 0x402\n"
    "  --serial-log FILE            the serial port 0x3F8\n"
    "  --keys FILE                  keys to type instead of the terminal\n"
    "  --grid COLSxROWS             a screen grid instead of the terminal\n"
    "  --screen FILE                where the grid is written at exit\n"
    "  --memory SIZE                memory of the machine (e.g. 256M)\n"
    "  --virtual-clock              time moves only when the firmware waits\n"
    "  --stop-after-state-writes N  kill the machine right after its Nth state-file write\n"
    "  --images FILE                the image list whose images are on the firmware volume\n"
    "                               (default: images.txt beside IMAGE)\n"
    "  --early NAME                 an early-phase module of the image list that the earlyloader\n"
    "                               dispatches first (repeatable; default knobseed; none: no\n"
    "                               early phase)\n"
    "  --driver NAME                start that image from the firmware volume first (repeatable;\n"
    "                               default knobvault; none: no drivers)\n"
    "  --deferred-driver NAME       that image started by a later Dispatch of the DXE services\n"
    "                               (repeatable: the first at the first Dispatch, each next one at\n"
    "                               the Dispatch after)\n"
    "  --from-volume                load IMAGE from its file on the firmware volume\n"
    "  --second-volume NAME         move that image's file to a second firmware volume (repeatable)\n"
    "early phase: testbed [--machine FILE] --early-volume FILE [--dxe-volume FILE]\n"
    "                     [--early-release current|older] [--dxe-ipl-stand-in]\n"
    "                     [--continue-after-assertions] [--no-temporary-ram-support]\n"
    "                     [--enter-dxe-core]\n"
    "             testbed [--machine FILE] --hob-list FILE DXE-CORE-IMAGE\n";

// The last assertion line the image wrote to the debug port.
std::string LastAssertion() {
  const std::string &Text = devices::DebugPortText();
  size_t At = Text.rfind("ASSERT ");
  if (At == std::string::npos) {
    return "breakpoint";
  }
  size_t End = Text.find_first_of("\r\n", At);
  return Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

std::string mScreenFile;

// Writes the grid where --screen asked, at the end of every run, and gives the terminal back
// (cooked mode, colours, cursor) before the run's last words are printed. Exits the program
// does not see (the key script's end) restore the terminal at exit; faults and fatal signals in
// their handlers.
void EndRun() {
  if (!Config().AcpiDumpDirectory.empty()) {
    DumpAcpiTables(Config().AcpiDumpDirectory);
  }
  if (!mScreenFile.empty() && DumpScreen != nullptr && EFI_ERROR(DumpScreen(mScreenFile))) {
    std::fprintf(stderr, "testbed: cannot write the screen to %s\n", mScreenFile.c_str());
  }
  std::fflush(stdout);
  if (RestoreTerminal != nullptr) {
    RestoreTerminal();
  }
}

#if TESTBED_CORE_HAS_RUNTIME
// ResetSystem ends the run: the screen is written and the terminal restored first, then the
// runtime part's own ending (its message, and the exit code the reset's status gives) follows.
void OnReset(const ResetRecord &Reset) {
  std::fflush(stdout);
  EndRun();
  SetResetHandler(nullptr);
  std::vector<uint8_t> Data = Reset.Data;
  RuntimeServices()->ResetSystem(Reset.Type, Reset.Status, Data.size(), Data.empty() ? nullptr : Data.data());
}
#endif

// The load options of the image: its file name and the arguments, those with blanks quoted.
std::string LoadOptions(const std::string &Image, const std::vector<std::string> &Arguments) {
  std::string Options = Image;
  for (const std::string &Argument : Arguments) {
    bool Quote = Argument.empty() || Argument.find_first_of(" \t") != std::string::npos;
    Options += Quote ? " \"" + Argument + "\"" : " " + Argument;
  }
  return Options;
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// When the image lies beneath one of the machine's file systems, the device path of that file:
// the image is then loaded through the file system, as a boot manager would, and knows its
// device and file path. Empty otherwise.
std::vector<uint8_t> ImageDevicePath(const CommandLine &Line) {
  char *Image = realpath(Line.ImagePath.c_str(), nullptr);
  if (Image == nullptr) {
    return {};
  }
  std::string ImagePath = Image;
  std::free(Image);
  for (size_t Index = 0; Index < Line.Config.FileSystems.size(); Index++) {
    char *Root = realpath(Line.Config.FileSystems[Index].HostDirectory.c_str(), nullptr);
    if (Root == nullptr) {
      continue;
    }
    std::string RootPath = std::string(Root) + "/";
    std::free(Root);
    if (ImagePath.rfind(RootPath, 0) != 0) {
      continue;
    }
    // The volumes are installed in the order the configuration names them, those on disks first,
    // then the bare ones.
    size_t HandleIndex = 0;
    const std::vector<FileSystemConfig> &Volumes = Line.Config.FileSystems;
    for (size_t Other = 0; Other < Volumes.size(); Other++) {
      bool Before = Volumes[Index].Bare ? (!Volumes[Other].Bare || Other < Index) : (!Volumes[Other].Bare && Other < Index);
      HandleIndex += Before ? 1 : 0;
    }
    EFI_BOOT_SERVICES *Bs = BootServices();
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
      return {};
    }
    EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
    EFI_STATUS Status = HandleIndex < Count ? Bs->HandleProtocol(Handles[HandleIndex], &gEfiDevicePathProtocolGuid,
                                                           reinterpret_cast<VOID **>(&Volume))
                                      : EFI_NOT_FOUND;
    Bs->FreePool(Handles);
    size_t VolumeSize = DevicePathSize(Volume);
    if (EFI_ERROR(Status) || VolumeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return {};
    }
    std::u16string File = u"\\" + Ucs2FromUtf8(ImagePath.substr(RootPath.size()));
    for (char16_t &C : File) {
      C = (C == u'/') ? u'\\' : C;
    }
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Volume);
    std::vector<uint8_t> Path(Bytes, Bytes + VolumeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    size_t NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + (File.size() + 1) * sizeof(CHAR16);
    if (NodeLength > 0xFFFF) {
      return {};
    }
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(NodeLength),
                             static_cast<uint8_t>(NodeLength >> 8)});
    for (char16_t C : File) {
      Path.push_back(static_cast<uint8_t>(C));
      Path.push_back(static_cast<uint8_t>(C >> 8));
    }
    Path.insert(Path.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }
  return {};
}

// The release's image list beside the main image (build/<release>/images/images.txt), when the
// machine names none.
void TakeImageListBesideImage(CommandLine &Line) {
  if (!Line.Config.ImageList.empty()) {
    return;
  }
  size_t Slash = Line.ImagePath.find_last_of('/');
  std::string List = (Slash == std::string::npos ? std::string(".") : Line.ImagePath.substr(0, Slash)) + "/images.txt";
  if (access(List.c_str(), R_OK) == 0) {
    Line.Config.ImageList = List;
  }
}

VOID EFIAPI NothingToDo(EFI_EVENT Event, VOID *Context) {}

// The end of the DXE phase, as a boot manager signals it before it starts a boot option: from
// here on, variable locks hold.
void SignalEndOfDxe() {
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NothingToDo, nullptr, &gEfiEndOfDxeEventGroupGuid,
                                   &Event))) {
    Bs->SignalEvent(Event);
    Bs->CloseEvent(Event);
  }
}

// A mistake on the command line: one line saying what is wrong, status 2.
int UsageError(const std::string &Error) {
  std::fprintf(stderr, "testbed: %s (testbed --help shows the usage)\n", Error.c_str());
  return 2;
}

// The image's bytes; false when they cannot be read or there are none.
bool ReadImageFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  if (!ReadHostFileBytes(Path, Bytes)) {  // at the file's size: no copies as the buffer grows
    Error = "cannot read the image " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (Bytes.empty()) {
    Error = "the image " + Path + " is empty";
    return false;
  }
  return true;
}

// Whether the image can be run: a readable file with bytes in it. A regular file is only looked
// at (the machine usually loads it through the file system that holds it); anything else is read
// into Bytes now.
bool CheckImageFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    Error = "cannot read the image " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(Info.st_mode)) {
    Error = "the image " + Path + " is a directory";
    return false;
  }
  if (!S_ISREG(Info.st_mode)) {
    return ReadImageFile(Path, Bytes, Error);
  }
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = "cannot read the image " + Path + ": " + std::strerror(errno);
    return false;
  }
  close(Fd);
  if (Info.st_size == 0) {
    Error = "the image " + Path + " is empty";
    return false;
  }
  return true;
}

// The state file may be missing (a first run) but must not be anything else than a file.
bool StateFileUsable(const std::string &Path, std::string &Error) {
  struct stat Info;
  if (Path.empty() || stat(Path.c_str(), &Info) != 0 || S_ISREG(Info.st_mode)) {
    return true;
  }
  Error = "the state file " + Path + (S_ISDIR(Info.st_mode) ? " is a directory" : " is not a regular file");
  return false;
}

}  // namespace

namespace {

// Loads a driver from the firmware volume (Fv(...)/FvFile(guid)) and starts it; a driver that
// fails is reported and the run goes on. False when it is not on the volume (the machine is
// misdescribed).
bool StartDriverImage(const MachineConfig &Config, const std::string &Name, const std::string &Arguments) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  std::vector<uint8_t> Path = FirmwareFilePath != nullptr ? FirmwareFilePath(Name) : std::vector<uint8_t>();
  if (Path.empty()) {
    std::fprintf(stderr, "testbed: driver %s is not on the firmware volume (image list: %s)\n", Name.c_str(),
                 Config.ImageList.empty() ? "none" : Config.ImageList.c_str());
    return false;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Bs->LoadImage(FALSE, FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                    nullptr, 0, &Image);
  if (!EFI_ERROR(Status)) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    if (!EFI_ERROR(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
      ForgetImageRange(reinterpret_cast<uint64_t>(Loaded->ImageBase));
      NoteImageRange(reinterpret_cast<uint64_t>(Loaded->ImageBase), Loaded->ImageSize, (Name + ".efi").c_str());
    }
    if (!Arguments.empty()) {
      SetLoadOptionsText(Image, Ucs2FromUtf8(Name + ".efi " + Arguments));
    }
    Status = Bs->StartImage(Image, nullptr, nullptr);
  }
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: driver %s: %s\n", Name.c_str(), StatusName(Status).c_str());
  }
  return true;
}

// The Index-th deferred driver, started by a Dispatch; the next one waits for the next Dispatch,
// as a driver whose dependencies only the one before it satisfies.
void StartDeferredDriver(void *Context) {
  size_t Index = reinterpret_cast<uintptr_t>(Context);
  const MachineConfig &Machine = testbed::Config();
  if (Index >= Machine.DeferredDriverImages.size()) {
    return;
  }
  StartDriverImage(Machine, Machine.DeferredDriverImages[Index], "");
  if (Index + 1 < Machine.DeferredDriverImages.size()) {
    DeferDriver(StartDeferredDriver, reinterpret_cast<void *>(Index + 1));
  }
}

}  // namespace

// Loads the machine's drivers from the firmware volume and starts them in order, as a dispatcher
// would; the deferred ones wait for the DXE services' Dispatch. False when one is not on the
// volume (the machine is misdescribed).
bool StartMachineDrivers(const MachineConfig &Config) {
  for (size_t Position = 0; Position < Config.DriverImages.size(); Position++) {
    const std::string &Name = Config.DriverImages[Position];
    if (!StartDriverImage(Config, Name, Position < Config.DriverArguments.size() ? Config.DriverArguments[Position] : "")) {
      return false;
    }
  }
  for (const std::string &Name : Config.DeferredDriverImages) {
    if (FirmwareFilePath == nullptr || FirmwareFilePath(Name).empty()) {
      std::fprintf(stderr, "testbed: driver %s is not on the firmware volume (image list: %s)\n", Name.c_str(),
                   Config.ImageList.empty() ? "none" : Config.ImageList.c_str());
      return false;
    }
  }
  if (!Config.DeferredDriverImages.empty()) {
    DeferDriver(StartDeferredDriver, nullptr);
  }
  return true;
}

void EndProgram(int Status) {
  if (RestoreTerminal != nullptr) {
    RestoreTerminal();
  }
  std::fflush(nullptr);
  // Taking the machine apart piece by piece (its device models, handles, pool and image records,
  // the frame buffers) would only hand memory back that the exit hands back whole.
  std::_Exit(Status);
}

int TestbedMain(int Argc, char **Argv) {
  CommandLine Line;
  std::string Error;
  if (!ParseCommandLine(Argc, Argv, Line, Error)) {
    return UsageError(Error);
  }
  if (Line.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
#if TESTBED_CORE_HAS_PEI
  if (!Line.EarlyVolume.empty()) {
    pei::ImageModeOptions Early;
    Early.EarlyVolume = Line.EarlyVolume;
    Early.DxeVolume = Line.DxeVolume;
    Early.Older = Line.EarlyReleaseOlder;
    Early.DxeIplStandIn = Line.DxeIplStandIn;
    Early.ContinueAfterAssertions = Line.ContinueAfterAssertions;
    Early.TemporaryRamSupport = Line.TemporaryRamSupport;
    Early.EnterDxeCore = Line.EnterDxeCore;
    return pei::RunImageMode(Early, Line.Config);
  }
  if (!Line.HobList.empty()) {
    return pei::RunDxeCoreMode(Line.ImagePath, Line.HobList, Line.Config);
  }
#else
  if (!Line.EarlyVolume.empty() || !Line.HobList.empty()) {
    std::fprintf(stderr, "testbed: built without the early-phase host\n");
    return 2;
  }
#endif
  std::vector<uint8_t> Bytes;
  if (!CheckImageFile(Line.ImagePath, Bytes, Error) || !StateFileUsable(Line.Config.StateFile, Error)) {
    return UsageError(Error);
  }
  TakeImageListBesideImage(Line);
  // Without an image list, or without the driver-model fixture, there is no firmware volume to
  // hold the configuration database's services (an image run from a folder of its own, a machine
  // of bare handles): the default early module and driver are left out. Lines that name images
  // still need the volume.
  if (Line.Config.ImageList.empty() || !Line.Config.DriverModel) {
    if (!Line.EarlyImagesGiven) {
      Line.Config.EarlyImages.clear();
    }
    if (!Line.DriverImagesGiven) {
      Line.Config.DriverImages.clear();
    }
  }
  EFI_STATUS Status = CreateMachine(Line.Config);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: cannot build the machine: %s\n", StatusName(Status).c_str());
    return 2;
  }
  // A breakpoint in image code is a failed assertion: the run ends there, with its text.
  mScreenFile = Line.ScreenFile;
#if TESTBED_CORE_HAS_RUNTIME
  SetResetHandler(OnReset);
#endif
  devices::SetBreakpointHandler([] {
    std::fflush(stdout);
    EndRun();
    std::fprintf(stderr, "testbed: stopped at %s\n", LastAssertion().c_str());
    std::exit(1);
  });
#if TESTBED_CORE_HAS_CONSOLE
  // The key script's end is a way out too: the screen is written first, so a test sees what was
  // shown while the image waited (for example a scroll-back view).
  SetKeyScriptEndHandler([] {
    std::fflush(stdout);
    EndRun();
    std::fprintf(stderr, "testbed: the machine waits for a key and no more keys will come\n");
    std::exit(3);
  });
#endif

#if TESTBED_CORE_HAS_PEI
  // The early phase first, as the firmware boots: its HOBs (the configuration database's) are
  // in the HOB list before any driver starts.
  if (!pei::StartMachineEarlyPhase(Error)) {
    std::fprintf(stderr, "testbed: %s\n", Error.c_str());
    EndRun();
    return 2;
  }
#endif
  if (!StartMachineDrivers(Line.Config)) {
    EndRun();
    return 2;
  }
  // The consoles connected as a boot manager connects them once every driver has run: the
  // display takes the video resolution a driver may have set.
  if (ConnectMachineConsoles != nullptr) {
    ConnectMachineConsoles();
  }
  SignalEndOfDxe();
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_HANDLE Image = nullptr;
  if (!Line.SecondVolume.empty() &&
      (MoveToSecondVolume == nullptr || EFI_ERROR(MoveToSecondVolume(Line.SecondVolume, nullptr)))) {
    EndRun();
    return UsageError("--second-volume names an image the firmware volume does not hold");
  }
  std::vector<uint8_t> FilePath;
  if (Line.FromVolume) {
    std::string Name = BaseName(Line.ImagePath);
    if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".efi") == 0) {
      Name.resize(Name.size() - 4);
    }
    FilePath = FirmwareFilePath != nullptr ? FirmwareFilePath(Name) : std::vector<uint8_t>();
    if (FilePath.empty()) {
      EndRun();
      return UsageError("the image " + Name + " is not on the firmware volume");
    }
  } else {
    FilePath = ImageDevicePath(Line);
  }
  if (FilePath.empty()) {
    // From a buffer: the file as the host keeps it, or its bytes when it cannot be mapped.
    MappedHostFile Mapped(Bytes.empty() ? Line.ImagePath : std::string());
    if (Mapped.Size() == 0 && Bytes.empty() && !ReadImageFile(Line.ImagePath, Bytes, Error)) {
      EndRun();
      return UsageError(Error);
    }
    Status = Mapped.Size() != 0
                 ? Bs->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Mapped.Data(), Mapped.Size(), &Image)
                 : Bs->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image);
  } else {
    Status = Bs->LoadImage(FALSE, FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data()),
                           nullptr, 0, &Image);
  }
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "testbed: LoadImage %s: %s\n", Line.ImagePath.c_str(), StatusName(Status).c_str());
    EndRun();
    return 1;
  }
  SetLoadOptionsText(Image, Ucs2FromUtf8(LoadOptions(BaseName(Line.ImagePath), Line.Arguments)));
  // Faults in the image are reported against its file name.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    ForgetImageRange(reinterpret_cast<uint64_t>(Loaded->ImageBase));
    NoteImageRange(reinterpret_cast<uint64_t>(Loaded->ImageBase), Loaded->ImageSize, BaseName(Line.ImagePath).c_str());
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Bs->StartImage(Image, &ExitDataSize, &ExitData);
  std::fflush(stdout);
  if (ExitData != nullptr) {
    std::fprintf(stderr, "testbed: exit data: %s\n",
                 Utf8FromUcs2(ExitData, ExitDataSize / sizeof(CHAR16)).c_str());
    Bs->FreePool(ExitData);
  }
  EndRun();
  std::fprintf(stderr, "testbed: %s returned %s\n", BaseName(Line.ImagePath).c_str(), StatusName(Status).c_str());
  return Status == EFI_SUCCESS ? 0 : 1;
}

}  // namespace testbed
