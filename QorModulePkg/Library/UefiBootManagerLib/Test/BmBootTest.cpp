// Booting an option with real test images on a volume: the temporary Boot#### of a file boot,
// "BootCurrent" set then deleted, the option's data passed (empty data too, over what the parent
// gave; an auto-created marker not), the status codes in order and from the application's own file
// name (the machine's status-code and boot-logo recorders), the watchdog armed for
// 300 s then disarmed, an image returning an error
// with its exit data, the boot-manager menu (a file of the fixture's firmware volume) started
// without ready-to-boot or repair, BBS options unsupported.
#include "BmMachine.h"

#include <Guid/CallerId.h>
#include <Guid/EventGroup.h>
#include <Library/UefiLib.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/StatusCode.h>
#include <TestSupport/ImageRun.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace bmmachine;

struct Record {
  std::vector<std::string> Events;  // in order: status codes, variable writes, watchdog, logo
} gRecord;

// The test program's own file name: the caller the library's status codes must name.
constexpr EFI_GUID kProgramFile = {0x7D1E4A26, 0x93B5, 0x4C08, {0xA6, 0x2F, 0x15, 0xE8, 0x4B, 0x90, 0xC3, 0x7D}};

// The machine's status-code and boot-logo recorders, taken into the record up to now (the hooks
// below call this first, so the record keeps the order of everything).
size_t gCodesSeen, gLogosSeen;
void Sync() {
  const auto &Codes = testbed::StatusCodes();
  for (; gCodesSeen < Codes.size(); gCodesSeen++) {
    char Text[64];
    snprintf(Text, sizeof(Text), "code %x %08x", unsigned(Codes[gCodesSeen].Type), unsigned(Codes[gCodesSeen].Value));
    gRecord.Events.push_back(std::string(Text) +
                             (std::memcmp(&Codes[gCodesSeen].Caller, &kProgramFile, sizeof(EFI_GUID)) == 0
                                  ? ""
                                  : " from another caller"));
  }
  const auto &Logos = testbed::BootLogoCalls();
  for (; gLogosSeen < Logos.size(); gLogosSeen++) {
    const testbed::BootLogoRecord &L = Logos[gLogosSeen];
    gRecord.Events.push_back(L.Cleared && L.X == 0 && L.Y == 0 && L.Width == 0 && L.Height == 0 ? "logo cleared" : "logo");
  }
}
// Starts the record over from now.
void Restart() {
  gRecord = {};
  gCodesSeen = testbed::StatusCodes().size();
  gLogosSeen = testbed::BootLogoCalls().size();
}
const std::vector<std::string> &Events() {
  Sync();
  return gRecord.Events;
}

EFI_SET_VARIABLE gSetVariable;
EFI_STATUS EFIAPI RecordSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  std::u16string N(Name);
  Sync();
  if (N == u"BootCurrent") {
    char Text[64];
    if (Size == 2) {
      snprintf(Text, sizeof(Text), "BootCurrent=%04x attributes %u", unsigned(*static_cast<UINT16 *>(Data)),
               unsigned(Attributes));
    } else {
      snprintf(Text, sizeof(Text), "BootCurrent deleted");
    }
    gRecord.Events.push_back(Text);
  }
  return gSetVariable(Name, Guid, Attributes, Size, Data);
}

EFI_SET_WATCHDOG_TIMER gSetWatchdog;
EFI_STATUS EFIAPI RecordWatchdog(UINTN Timeout, UINT64 Code, UINTN Size, CHAR16 *Data) {
  Sync();
  gRecord.Events.push_back("watchdog " + std::to_string(Timeout));
  return gSetWatchdog(Timeout, Code, Size, Data);
}


int gReadyToBoot;
VOID EFIAPI CountReadyToBoot(EFI_EVENT Event, VOID *Context) { gReadyToBoot++; }

// A driver-health driver that is healthy and counts how often the repair asked it.
int gHealthQueries;
EFI_STATUS EFIAPI CountHealthQuery(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                   EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                   EFI_HII_HANDLE *Form) {
  gHealthQueries++;
  *Status = EfiDriverHealthStatusHealthy;
  return Controller == nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_DRIVER_HEALTH_PROTOCOL gHealth = {CountHealthQuery, nullptr};

class BmBootTest : public BmMachineTest {
 protected:
  std::filesystem::path Dir;
  void Configure(testbed::MachineConfig &Config) override {
    Dir = std::filesystem::path(testing::TempDir()) / ("bmboot-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    for (auto [Image, Name] : {std::pair{"TestbedHelloImage", "hello.efi"}, {"TestbedExitImage", "exit.efi"}}) {
      std::filesystem::copy_file(testbed::test::ImagePath("current", std::string(Image) + ".efi"), Dir / Name);
    }
    Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
    Config.StatusCodeRecorder = true;
    Config.BootLogoRecorder = true;
  }
  void SetUp() override {
    gEfiCallerIdGuid = kProgramFile;
    BmMachineTest::SetUp();
    Restart();
    gReadyToBoot = 0;
    gHealthQueries = 0;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE, &gHealth),
              EFI_SUCCESS);
    gSetVariable = gRT->SetVariable;
    gRT->SetVariable = RecordSetVariable;
    gSetWatchdog = gBS->SetWatchdogTimer;
    gBS->SetWatchdogTimer = RecordWatchdog;
    ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr, &gEfiEventReadyToBootGuid,
                                 &ReadyToBoot),
              EFI_SUCCESS);
  }
  void TearDown() override {
    gBS->CloseEvent(ReadyToBoot);
    gRT->SetVariable = gSetVariable;
    gBS->SetWatchdogTimer = gSetWatchdog;
    BmMachineTest::TearDown();
    std::filesystem::remove_all(Dir);
    gEfiCallerIdGuid = {};
  }
  EFI_EVENT ReadyToBoot = nullptr;

  // The volume's path followed by a file.
  Bytes OnVolume(const std::u16string &File) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    Bytes Path = Count == 1 ? Take(FileDevicePath(Handles[0], File.c_str())) : Bytes{};
    FreePoolBuffer(Handles);
    return Path;
  }
  static EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Handle, const CHAR16 *File) {
    return BuildFileDevicePath(Handle, File);
  }
};

struct Option {
  BOOT_MANAGER_LOAD_OPTION O = {};
  Option(const Bytes &Path, const Bytes &Data, UINTN Number = LOAD_OPTION_NUMBER_UNASSIGNED,
         const CHAR16 *Description = u"probe", UINT32 Attributes = LOAD_OPTION_ACTIVE) {
    EXPECT_EQ(EfiBootManagerInitLoadOption(&O, Number, LoadOptionTypeBoot, Attributes, Description, Dp(Path),
                                           Data.empty() ? nullptr : Data.data(), UINT32(Data.size())),
              EFI_SUCCESS);
  }
  ~Option() {
    if (O.BootExitData != nullptr) FreePoolBuffer(O.BootExitData);
    EfiBootManagerFreeLoadOption(&O);
  }
};

Bytes Ucs2(const std::u16string &Text) {
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Text.c_str());
  return Bytes(Raw, Raw + (Text.size() + 1) * 2);
}

TEST_F(BmBootTest, AFileBootGetsATemporaryOptionOutsideBootOrder) {
  Bytes Elsewhere = P(u"PciRoot(0x0)/Pci(0x9,0x0)");
  for (UINTN Number : {0, 2}) {
    Option Listed(Elsewhere, {}, Number, u"listed");
    ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Listed.O), EFI_SUCCESS);
  }
  SetGlobal(u"BootOrder", Bytes{0, 0, 2, 0});
  SetGlobal(u"BootNext", Bytes{1, 0});
  Option File(OnVolume(u"\\hello.efi"), Ucs2(u"hello.efi probe"));
  EfiBootManagerBoot(&File.O);
  EXPECT_EQ(File.O.BootStatus, EFI_SUCCESS);
  EXPECT_EQ(File.O.OptionNumber, UINTN(LOAD_OPTION_NUMBER_UNASSIGNED)) << "the caller's record keeps its number";
  BOOT_MANAGER_LOAD_OPTION Temporary;
  ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(u"Boot0003", &Temporary), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Temporary.Description), "probe");
  EfiBootManagerFreeLoadOption(&Temporary);
  EXPECT_EQ(Order(), (std::vector<UINT16>{0, 2}));
  EXPECT_EQ(gReadyToBoot, 1);
  EXPECT_GT(gHealthQueries, 0) << "controllers were repaired before the boot";
  EXPECT_EQ(Events(), (std::vector<std::string>{
                                "BootCurrent=0003 attributes 6",
                                "code 1 03051001",  // ready to boot
                                "code 1 03058000",  // loading
                                "watchdog 300",
                                "code 1 03058001",  // starting
                                "watchdog 0",
                                "logo cleared",
                                "BootCurrent deleted",
                            }));
  Bytes Left;
  EXPECT_FALSE(GetVariable(u"BootCurrent", Left));

  // The same file again: the temporary option is not in "BootOrder", so another one is made,
  // never over the first.
  Restart();
  EfiBootManagerBoot(&File.O);
  EXPECT_EQ(Events().front(), "BootCurrent=0004 attributes 6");
  EXPECT_TRUE(GetVariable(u"Boot0003", Left));
}

// LoadImage that gives the loaded image load options of the parent's own, as a loader that starts
// images with a command line would: what the image then sees is what the boot wrote over them.
EFI_IMAGE_LOAD gLoadImage;
const char16_t kParentsOptions[] = u"parent's options";
EFI_STATUS EFIAPI LoadWithParentsOptions(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path,
                                         VOID *Source, UINTN Size, EFI_HANDLE *Image) {
  EFI_STATUS Status = gLoadImage(BootPolicy, Parent, Path, Source, Size, Image);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(Status) &&
      !EFI_ERROR(gBS->HandleProtocol(*Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    Loaded->LoadOptions = const_cast<char16_t *>(kParentsOptions);
    Loaded->LoadOptionsSize = sizeof(kParentsOptions);
  }
  return Status;
}

// The hello image answers EFI_NOT_FOUND without load options, and logs their size otherwise.
TEST_F(BmBootTest, TheOptionsDataGoesToTheImageButNotTheAutoCreatedMarker) {
  gLoadImage = gBS->LoadImage;
  gBS->LoadImage = LoadWithParentsOptions;
  Bytes Path = OnVolume(u"\\hello.efi");
  const EFI_GUID Marker = AUTO_CREATED_BOOT_OPTION_GUID;
  Bytes MarkerBytes(reinterpret_cast<const UINT8 *>(&Marker), reinterpret_cast<const UINT8 *>(&Marker) + 16);
  struct Case {
    const char16_t *Description;
    Bytes Data;
    EFI_STATUS Expected;
    std::string Log;  // the image's line, "" for none
  };
  const Case Cases[] = {
      {u"manual", Ucs2(u"hello.efi probe"), EFI_SUCCESS, "HelloImage: 32 bytes of load options"},
      {u"auto", MarkerBytes, EFI_SUCCESS, "HelloImage: 34 bytes of load options"},  // the parent's stay
      {u"empty", {}, EFI_NOT_FOUND, ""},  // passed, empty: over the parent's
  };
  for (const Case &C : Cases) {
    Option O(Path, C.Data, LOAD_OPTION_NUMBER_UNASSIGNED, C.Description);
    testbed::devices::ClearDebugPortText();
    EfiBootManagerBoot(&O.O);
    std::string Name = Narrow(C.Description);
    EXPECT_EQ(O.O.BootStatus, C.Expected) << Name;
    const std::string &Log = testbed::devices::DebugPortText();
    size_t At = Log.find("HelloImage: ");
    EXPECT_EQ(At == std::string::npos ? "" : Log.substr(At, Log.find_first_of("\r\n", At) - At), C.Log) << Name;
  }
  gBS->LoadImage = gLoadImage;
}

TEST_F(BmBootTest, AnImageReturningAnErrorLeavesItsStatusAndExitData) {
  Option Exit(OnVolume(u"\\exit.efi"), {});
  EfiBootManagerBoot(&Exit.O);
  EXPECT_EQ(Exit.O.BootStatus, EFI_ABORTED);
  ASSERT_NE(Exit.O.BootExitData, nullptr);
  EXPECT_EQ(Narrow(Exit.O.BootExitData), "Exit from depth 5");
  EXPECT_EQ(Events(), (std::vector<std::string>{
                                "BootCurrent=0000 attributes 6",
                                "code 1 03051001",
                                "code 1 03058000",
                                "watchdog 300",
                                "code 1 03058001",
                                "code 40000002 03051003",  // the image failed
                                "watchdog 0",
                                "logo cleared",
                                "BootCurrent deleted",
                            }));
}

TEST_F(BmBootTest, NothingToLoadIsALoadError) {
  Option Missing(OnVolume(u"\\missing.efi"), {});
  EfiBootManagerBoot(&Missing.O);
  EXPECT_EQ(Missing.O.BootStatus, EFI_NOT_FOUND);
  EXPECT_EQ(Events(), (std::vector<std::string>{"BootCurrent=0000 attributes 6", "code 1 03051001",
                                                      "code 40000002 03051002"}))
      << "BootCurrent stays when nothing started";
}

// The driver-model fixture's firmware volume with the boot-manager menu: a file under the menu's
// file name (the hello image, which shows it ran by logging its load options).
class BmBootMenuTest : public BmBootTest {
  void Configure(testbed::MachineConfig &Config) override {
    BmBootTest::Configure(Config);
    Config.DriverModel = true;
    std::ofstream(Dir / "images.txt") << testbed::test::ImagePath("current", "TestbedHelloImage.efi")
                                      << " application 462CAA21-7614-4503-836E-8AB6F4662331\n";
    Config.ImageList = (Dir / "images.txt").string();
  }
};

TEST_F(BmBootMenuTest, TheBootManagerMenuStartsWithoutReadyToBootOrRepair) {
  Option Menu(P(u"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"),
              Ucs2(u"menu"));
  ASSERT_NE(HandleAt(P(u"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)"), &gEfiFirmwareVolume2ProtocolGuid), nullptr);
  testbed::devices::ClearDebugPortText();
  EfiBootManagerBoot(&Menu.O);
  EXPECT_EQ(Menu.O.BootStatus, EFI_SUCCESS);
  const std::string &Log = testbed::devices::DebugPortText();
  EXPECT_NE(Log.find("[Bds] Booting Boot Manager Menu."), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Bds]Stop Hotkey Service!"), std::string::npos) << Log;
  EXPECT_NE(Log.find("HelloImage: 10 bytes of load options"), std::string::npos) << "the menu ran\n" << Log;
  EXPECT_EQ(gReadyToBoot, 0);
  EXPECT_EQ(gHealthQueries, 0) << "no repair for the menu";
  EXPECT_EQ(Events(), (std::vector<std::string>{
                                "BootCurrent=0000 attributes 6",
                                "code 1 03058000",  // loading, with no ready-to-boot code before it
                                "watchdog 300",
                                "code 1 03058001",
                                "watchdog 0",
                                "logo cleared",
                                "BootCurrent deleted",
                            }));
}

EFI_STATUS gLegacyStatus;
VOID EFIAPI LegacyBoot(BOOT_MANAGER_LOAD_OPTION *Option) { Option->BootStatus = gLegacyStatus; }

TEST_F(BmBootTest, LegacyOptionsNeedAHandlerAndInvalidOptionsChangeNothing) {
  Bytes Bbs = P(u"BBS(HD,Disk0,0x0)");
  Option Legacy(Bbs, {});
  EfiBootManagerBoot(&Legacy.O);
  EXPECT_EQ(Legacy.O.BootStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "code 1 03058000"), 0) << "nothing loaded";
  gLegacyStatus = EFI_ABORTED;
  EfiBootManagerRegisterLegacyBootSupport(LegacyBoot);
  EfiBootManagerBoot(&Legacy.O);
  EXPECT_EQ(Legacy.O.BootStatus, EFI_ABORTED);
  EfiBootManagerRegisterLegacyBootSupport(nullptr);

  Restart();
  Option Driver(OnVolume(u"\\hello.efi"), {});
  Driver.O.OptionType = LoadOptionTypeDriver;
  EfiBootManagerBoot(&Driver.O);
  EXPECT_EQ(Driver.O.BootStatus, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Events().empty());
  EfiBootManagerBoot(nullptr);
}

}  // namespace
