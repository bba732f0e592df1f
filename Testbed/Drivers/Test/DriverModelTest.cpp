// The fixture as images see it: the handles the stand-in drivers make, their images and names,
// disconnecting and connecting again, the console variables and the HII device-path package.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <Guid/GlobalVariable.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include "../../Console/TestbedConsole.h"
#include "FixtureSupport.h"

namespace {

using namespace fixturetest;

// Examines a running test machine through its own boot and runtime services: the tests find
// handles by protocol, turn device paths into text, call the protocols and compare the results.
// The derived fixtures describe other machines by setting fields in SetUp, which has to happen
// before FixtureTest::SetUp runs. Several tests disconnect controllers or change the graphics mode
// and then look at what comes back after connecting again. DriverModelStart stands apart: it makes
// its machine in a forked process that is expected to be killed.
class DriverModel : public FixtureTest {};

TEST_F(DriverModel, MakesTheMachinesDevicesThroughItsDrivers) {
  std::vector<std::string> Paths = AllPaths();
  // Pci(device,function) names a function on the root bridge. HD(...) gives partition number,
  // table type, signature, first block and block count, so this partition runs from block 0x800 up
  // to 0x200000.
  const char *const Expected[] = {
      "PciRoot(0x0)",
      "PciRoot(0x0)/Pci(0x0,0x0)",
      "PciRoot(0x0)/Pci(0x1,0x0)",
      "PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)",
      "PciRoot(0x0)/Pci(0x1,0x1)",
      "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
      "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)",
      "PciRoot(0x0)/Pci(0x1,0x2)",
      "PciRoot(0x0)/Pci(0x1,0x2)/USB(0x1,0x0)",
      "PciRoot(0x0)/Pci(0x1,0x3)",
      "PciRoot(0x0)/Pci(0x2,0x0)",
      "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)",
      "PciRoot(0x0)/Pci(0x4,0x0)",
  };
  // Each path must be present, but further ones are allowed, such as those of the console and the
  // firmware volume. The counts below catch surplus devices for the protocols they name.
  for (const char *Path : Expected) {
    EXPECT_NE(std::find(Paths.begin(), Paths.end(), Path), Paths.end()) << Path;
  }
  std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_EQ(PathText(Volumes[0]),
            "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)");
  EXPECT_EQ(HandlesWith(gEfiGraphicsOutputProtocolGuid).size(), 1u);
  EXPECT_EQ(HandlesWith(gEfiSerialIoProtocolGuid).size(), 1u);
  // One for each distinct Pci(...) function in the list above: 0,0; 1,0 to 1,3; 2,0; and 4,0.
  EXPECT_EQ(HandlesWith(gEfiPciIoProtocolGuid).size(), 7u);
}

TEST_F(DriverModel, StandInsAreNamedImagesOnTheFirmwareVolume) {
  std::vector<EFI_HANDLE> Drivers = HandlesWith(gEfiDriverBindingProtocolGuid);
  ASSERT_EQ(Drivers.size(), 7u);
  for (EFI_HANDLE Driver : Drivers) {
    auto *Binding = Protocol<EFI_DRIVER_BINDING_PROTOCOL>(Driver, gEfiDriverBindingProtocolGuid);
    EXPECT_EQ(Binding->DriverBindingHandle, Driver);
    EXPECT_EQ(Binding->ImageHandle, Driver);
    auto *Image = Protocol<EFI_LOADED_IMAGE_PROTOCOL>(Driver, gEfiLoadedImageProtocolGuid);
    ASSERT_NE(Image, nullptr);
    auto *File = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Image->FilePath);
    // An assertion, because FvFileName below is meaningful only in a firmware-file node.
    ASSERT_EQ(File->Header.SubType, MEDIA_PIWG_FW_FILE_DP);
    auto *Volume = Protocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Image->DeviceHandle, gEfiFirmwareVolume2ProtocolGuid);
    ASSERT_NE(Volume, nullptr);
    // A null buffer asks ReadSection to allocate one, which is why the section is freed below. The
    // name from GetDriverName belongs to the driver and is not freed.
    VOID *Section = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    ASSERT_EQ(Volume->ReadSection(Volume, &File->FvFileName, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size,
                                  &Authentication),
              EFI_SUCCESS);
    auto *Names = Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(Driver, gEfiComponentName2ProtocolGuid);
    CHAR16 *Name = nullptr;
    ASSERT_EQ(Names->GetDriverName(Names, const_cast<CHAR8 *>("en"), &Name), EFI_SUCCESS);
    // The driver's name must read the same from its file's user-interface section and from its
    // name protocol, whichever way an image looks it up.
    EXPECT_EQ(Narrow(static_cast<CHAR16 *>(Section)), Narrow(Name));
    EXPECT_EQ(Names->GetDriverName(Names, const_cast<CHAR8 *>("fr"), &Name), EFI_UNSUPPORTED);
    Bs->FreePool(Section);
    // The answer for a started image that offers no unload function.
    EXPECT_EQ(Bs->UnloadImage(Driver), EFI_UNSUPPORTED);
  }
}

TEST_F(DriverModel, DisconnectingTheRootAndConnectingAgainGivesTheSameDevices) {
  std::vector<std::string> Before = AllPaths();
  std::vector<EFI_HANDLE> Roots = HandlesWith(gEfiPciRootBridgeIoProtocolGuid);
  ASSERT_EQ(Roots.size(), 1u);
  // With no driver and no child named, every driver managing the root bridge is stopped, and the
  // devices below it go too.
  ASSERT_EQ(Bs->DisconnectController(Roots[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(AllPaths().size(), 3u);  // the console, the firmware volume and the root bridge stay
  EXPECT_TRUE(HandlesWith(gEfiSimpleFileSystemProtocolGuid).empty());
  // TRUE connects recursively. Without it only the root bridge's own drivers would start, and the
  // disk, partition and volume below would not come back.
  ASSERT_EQ(Bs->ConnectController(Roots[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<std::string> After = AllPaths();
  // Everything but the keyboard, which only a console's UsbClass instance asks for.
  Before.erase(std::remove(Before.begin(), Before.end(), "PciRoot(0x0)/Pci(0x1,0x2)/USB(0x1,0x0)"), Before.end());
  // Compares element by element, so the order of the paths has to come back as well as their
  // number and text.
  EXPECT_EQ(After, Before);
  EXPECT_EQ(HandlesWith(gEfiSimpleFileSystemProtocolGuid).size(), 1u);
  EXPECT_TRUE(HandlesWith(gEfiSimpleTextInProtocolGuid).size() >= 1u);
}

TEST_F(DriverModel, ConsoleVariablesNameTheConsoleAndTheDevices) {
  EFI_RUNTIME_SERVICES *Rt = testbed::RuntimeServices();
  for (const CHAR16 *Name : {u"ConIn", u"ConOut", u"ErrOut", u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    // Also a bound on the test: a longer variable would give EFI_BUFFER_TOO_SMALL and stop it
    // here.
    UINT8 Value[512];
    UINTN Size = sizeof(Value);
    UINT32 Attributes = 0;
    ASSERT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, &Attributes, &Size, Value),
              EFI_SUCCESS)
        << Narrow(Name);
    // The variables listing possible devices (ConInDev, ConOutDev, ErrOutDev) are rebuilt at each
    // start and must be volatile; the three that hold the chosen consoles must be non-volatile.
    bool Volatile = Narrow(Name).find("Dev") != std::string::npos;
    EXPECT_EQ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0, Volatile) << Narrow(Name);
    CHAR16 *Text = ToText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value), FALSE, FALSE);
    std::string Instances = Narrow(Text);
    Bs->FreePool(Text);
    // A search backwards from position 0 can match only at the very start, so this asks that the
    // first instance be the VenHw one.
    EXPECT_EQ(Instances.rfind("VenHw(", 0), 0u) << Instances;
    EXPECT_NE(Instances.find("/Serial(0x0)"), std::string::npos) << Instances;
    // The keyboard is named by class rather than by place: 0xFFFF matches any vendor and any
    // product, and 3,1,1 is a HID boot keyboard.
    if (Narrow(Name) == "ConIn") {
      EXPECT_NE(Instances.find("UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)"), std::string::npos) << Instances;
    }
  }
}

// A first start over a fresh state file writes it once, with everything the start set up: a
// machine killed right after its first state-file write has the seeds and the console variables
// in that file already.
TEST(DriverModelStart, AFreshStateFileIsWrittenOnceWithTheWholeStart) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::filesystem::path Dir = std::filesystem::path(testing::TempDir()) / ("start-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  std::string State = (Dir / "state").string();
  // The machine is to end its own process by SIGKILL at the first state write, so it runs in a
  // child and the test lives on to read the file.
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.DriverModel = true;
    Config.VirtualClock = true;
    Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
    Config.StateFile = State;
    Config.StopAfterStateWrites = 1;
    // Reached only if the kill did not come. _exit leaves out the exit handlers and buffered
    // output the child inherited from the test process.
    _exit(testbed::CreateMachine(Config) == EFI_SUCCESS ? 0 : 1);  // a start that wrote nothing
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // A normal exit with either code fails here, as does death by another signal, such as a crash
  // during the start.
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "status " << Status;
  std::ifstream In(State, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  for (const char *Name : {"PlatformLang", "Lang", "ConIn", "ConOut", "ErrOut"}) {
    // Builds the name as it lies in the file, UTF-16 with the low byte first: "Lang" is 4C 00 61
    // 00 6E 00 67 00, then 00 00.
    std::string Wide;
    for (const char *C = Name; *C != 0; C++) {
      Wide += *C;
      Wide += '\0';
    }
    // The terminator makes the name end there; without it "ConIn" would also match the start of
    // "ConInDev".
    Wide += std::string(2, '\0');
    EXPECT_NE(Bytes.find(Wide), std::string::npos) << Name << " is not in the first write";
  }
  std::filesystem::remove_all(Dir);
}

TEST_F(DriverModel, PackageListsOfAHandleWithADevicePathGetADevicePathPackage) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> Displays = HandlesWith(gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(Displays.size(), 1u);
  // The smallest package list: a 20-byte header (16 for the GUID, 4 for the length) and a 4-byte
  // end package. It holds no device path, so one found in the export was added by the database.
  struct {
    EFI_HII_PACKAGE_LIST_HEADER Header;
    EFI_HII_PACKAGE_HEADER End;
  } List = {{{0x1234, 0, 0, {0}}, sizeof(List)}, {}};
  List.End.Length = sizeof(List.End);
  List.End.Type = EFI_HII_PACKAGE_END;
  EFI_HII_HANDLE Hii = nullptr;
  // The display's handle goes in with the list; its device path is what the package has to
  // contain.
  ASSERT_EQ(Database->NewPackageList(Database, &List.Header, Displays[0], &Hii), EFI_SUCCESS);
  UINTN Size = 0;
  // The first call has no buffer and only learns the size; the second one fills a buffer of that
  // size.
  ASSERT_EQ(Database->ExportPackageLists(Database, Hii, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Bytes(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, Hii, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())),
            EFI_SUCCESS);
  // At least the list header, one package header and the end package, so the fixed offsets below
  // lie inside the buffer.
  ASSERT_GE(Size, 20u + 4u + 4u);
  // A package header is 4 bytes, a 24-bit length followed by the type in the last, so the first
  // package's type is byte 23.
  EXPECT_EQ(Bytes[20 + 3], EFI_HII_PACKAGE_DEVICE_PATH);
  // Byte 24 follows the 20-byte list header and the 4-byte package header, and is where the device
  // path starts.
  CHAR16 *Text = ToText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Bytes[24]), FALSE, FALSE);
  EXPECT_EQ(Narrow(Text), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  Bs->FreePool(Text);
}

class DriverModelGraphicsModes : public FixtureTest {
 protected:
  void SetUp() override {
    GraphicsModes = {{640, 480}, {1024, 768}};
    FixtureTest::SetUp();
  }
  // The graphics output of the machine's one display (nullptr, with the failure noted, otherwise).
  EFI_GRAPHICS_OUTPUT_PROTOCOL *OnlyDisplay() {
    std::vector<EFI_HANDLE> Displays = HandlesWith(gEfiGraphicsOutputProtocolGuid);
    // Not an assertion, since those return without a value and this method has one to return.
    // Callers assert that the result is not null.
    EXPECT_EQ(Displays.size(), 1u);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
    if (Displays.size() == 1) {
      EXPECT_EQ(Bs->HandleProtocol(Displays[0], &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&Gop)),
                EFI_SUCCESS);
    }
    return Gop;
  }
};

TEST_F(DriverModelGraphicsModes, TheDisplayOffersTheMachinesModesAndStartsInTheFirst) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OnlyDisplay();
  ASSERT_NE(Gop, nullptr);
  EXPECT_EQ(Gop->Mode->MaxMode, 2u);
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 640u);
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  // QueryMode allocates the information it returns, and the caller frees it.
  ASSERT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info->HorizontalResolution, 1024u);
  EXPECT_EQ(Info->VerticalResolution, 768u);
  Bs->FreePool(Info);
  // Modes are numbered 0 and 1, so 2 is the first one past the end. The same number gives
  // EFI_UNSUPPORTED from SetMode below.
  EXPECT_EQ(Gop->QueryMode(Gop, 2, &Size, &Info), EFI_INVALID_PARAMETER);
  // A pixel at (1000, 700) exists only in the larger mode.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = {1, 2, 3, 0};
  EXPECT_EQ(Gop->Blt(Gop, &Pixel, EfiBltVideoFill, 0, 0, 1000, 700, 1, 1, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
  EXPECT_EQ(Gop->Mode->Mode, 1u);
  EXPECT_EQ(Gop->Mode->Info->VerticalResolution, 768u);
  // Four bytes for each pixel: 1024 * 768 * 4 = 3145728.
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 1024u * 768u * 4u);
  EXPECT_EQ(Gop->Blt(Gop, &Pixel, EfiBltVideoFill, 0, 0, 1000, 700, 1, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop->SetMode(Gop, 2), EFI_UNSUPPORTED);
}

// Each Blt operation against a picture kept by the test, over rectangles that overlap their own
// source (moved down and right, and up and left); a new mode starts black.
TEST_F(DriverModelGraphicsModes, BltOperationsDrawAsAPictureOfPixelsWould) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OnlyDisplay();
  ASSERT_NE(Gop, nullptr);
  // Taken in mode 0, 640 x 480. Screen and Expected are sized by these values, so they fit only
  // while that mode is set.
  const UINTN Width = Gop->Mode->Info->HorizontalResolution, Height = Gop->Mode->Info->VerticalResolution;
  using Picture = std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>;
  auto Screen = [&] {
    // Filled with 9s, which the test draws nowhere, so a pixel the read failed to write shows up
    // as a difference.
    Picture Pixels(Width * Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{9, 9, 9, 9});
    EXPECT_EQ(Gop->Blt(Gop, Pixels.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, Width, Height, 0), EFI_SUCCESS);
    return Pixels;
  };
  auto Same = [](const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &B) {
    // Compares all four bytes, the reserved one included, so that one must read back as drawn too.
    return std::memcmp(&A, &B, sizeof(A)) == 0;
  };
  Picture Expected(Width * Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0, 0, 0, 0});
  Picture Shown = Screen();
  ASSERT_TRUE(std::equal(Shown.begin(), Shown.end(), Expected.begin(), Same)) << "a new mode starts black";

  // The fields run blue, green, red, reserved, which makes the third value red.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = {0, 0, 255, 0};
  // Left 10, top 20, 30 wide and 40 high: columns 10 to 39 of rows 20 to 59, as the loop below
  // fills them in the expected picture.
  ASSERT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 10, 20, 30, 40, 0), EFI_SUCCESS);
  for (UINTN Y = 20; Y < 60; Y++) {
    std::fill(Expected.begin() + Y * Width + 10, Expected.begin() + Y * Width + 40, Red);
  }
  // A 5x4 buffer of distinct pixels; its 3x2 part at (1, 1) goes to (100, 50) with the buffer's
  // row length as Delta, the whole buffer to the right edge with Delta 0.
  Picture Buffer(5 * 4);
  for (UINTN Index = 0; Index < Buffer.size(); Index++) {
    Buffer[Index] = {UINT8(Index), UINT8(100 + Index), UINT8(200 - Index), 0};
  }
  // Delta is in bytes, 5 * 4 = 20 for a row of this buffer. It is needed because the part copied
  // is only 3 wide; the first pixel taken is number 1 * 5 + 1 = 6.
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltBufferToVideo, 1, 1, 100, 50, 3, 2, 5 * sizeof(Buffer[0])),
            EFI_SUCCESS);
  // Delta 0 means that a buffer row is as long as the rectangle is wide, which holds here with 5
  // for both.
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltBufferToVideo, 0, 0, Width - 5, 0, 5, 4, 0), EFI_SUCCESS);
  for (UINTN Y = 0; Y < 2; Y++) {
    for (UINTN X = 0; X < 3; X++) {
      Expected[(50 + Y) * Width + 100 + X] = Buffer[(1 + Y) * 5 + 1 + X];
    }
  }
  for (UINTN Y = 0; Y < 4; Y++) {
    for (UINTN X = 0; X < 5; X++) {
      Expected[Y * Width + Width - 5 + X] = Buffer[Y * 5 + X];
    }
  }
  // Moves over their own source, each read as the picture was before it.
  struct Move {
    UINTN SourceX, SourceY, DestinationX, DestinationY, MoveWidth, MoveHeight;
  };
  // By 3 right and down, by 5 left and 3 up, then the whole picture one row down and one row up. A
  // copy always running from the top would smear row 0 over the screen in the third move.
  for (const Move &M : {Move{5, 15, 8, 18, 120, 45}, Move{9, 19, 4, 16, 120, 45}, Move{0, 0, 0, 1, Width, Height - 1},
                        Move{0, 1, 0, 0, Width, Height - 1}}) {
    ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, M.SourceX, M.SourceY, M.DestinationX, M.DestinationY,
                       M.MoveWidth, M.MoveHeight, 0),
              EFI_SUCCESS);
    // Reading from a copy gives the result a move must have whatever the overlap.
    Picture Before = Expected;
    for (UINTN Y = 0; Y < M.MoveHeight; Y++) {
      for (UINTN X = 0; X < M.MoveWidth; X++) {
        Expected[(M.DestinationY + Y) * Width + M.DestinationX + X] = Before[(M.SourceY + Y) * Width + M.SourceX + X];
      }
    }
  }
  Shown = Screen();
  EXPECT_TRUE(std::equal(Shown.begin(), Shown.end(), Expected.begin(), Same));
  // Part of the picture into a buffer with a Delta of its own, at (2, 1) of that buffer.
  Picture Part(6 * 3, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{7, 7, 7, 7});
  // Reads 4 x 2 pixels from (98, 49) into a buffer 6 wide and 3 high, with a row of 24 bytes.
  ASSERT_EQ(Gop->Blt(Gop, Part.data(), EfiBltVideoToBltBuffer, 98, 49, 2, 1, 4, 2, 6 * sizeof(Part[0])), EFI_SUCCESS);
  for (UINTN Y = 0; Y < 3; Y++) {
    for (UINTN X = 0; X < 6; X++) {
      // Two tests are enough, since the part reaches the buffer's right and bottom edges (2 + 4 =
      // 6, 1 + 2 = 3). Outside it the 7s must have survived.
      bool Inside = Y >= 1 && X >= 2;
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL Want = Inside ? Expected[(49 + Y - 1) * Width + 98 + X - 2]
                                                  : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{7, 7, 7, 7};
      EXPECT_TRUE(Same(Part[Y * 6 + X], Want)) << X << "," << Y;
    }
  }
  // Another mode, and back: black again.
  ASSERT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
  // The screen must be back in mode 0 before it is read again, as the reading uses that mode's
  // size.
  ASSERT_EQ(Gop->SetMode(Gop, 0), EFI_SUCCESS);
  Shown = Screen();
  Picture Black(Width * Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0, 0, 0, 0});
  EXPECT_TRUE(std::equal(Shown.begin(), Shown.end(), Black.begin(), Same));
}

// `display-connect = late`: the display controller stays unconnected (everything else is) until
// the consoles are connected; a notification registered before then sees its graphics output.
VOID EFIAPI NothingToDo(EFI_EVENT, VOID *) {}

class DriverModelLateDisplay : public FixtureTest {
 protected:
  void SetUp() override {
    LateDisplay = true;
    FixtureTest::SetUp();
  }
};

TEST_F(DriverModelLateDisplay, TheGraphicsOutputArrivesWhenTheConsolesAreConnected) {
  EXPECT_TRUE(HandlesWith(gEfiGraphicsOutputProtocolGuid).empty());
  // Shows that only the display is held back: the disk's volume is there already.
  EXPECT_FALSE(HandlesWith(gEfiSimpleFileSystemProtocolGuid).empty());
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  // A protocol notification needs an event of the signal kind, and such an event needs a notify
  // function; the test looks only at the registration, so the function is empty.
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NothingToDo, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, Event, &Registration), EFI_SUCCESS);
  testbed::ConnectMachineConsoles();
  std::vector<EFI_HANDLE> Displays = HandlesWith(gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(Displays.size(), 1u);
  EXPECT_EQ(PathText(Displays[0]), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  VOID *Gop = nullptr;
  // With a registration, LocateProtocol finds just what was installed since it was made, so
  // success shows that the output arrived after it.
  EXPECT_EQ(Bs->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, Registration, &Gop), EFI_SUCCESS);
  VOID *Installed = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Displays[0], &gEfiGraphicsOutputProtocolGuid, &Installed), EFI_SUCCESS);
  // The interface the notification led to must be the very one on the display's handle, not
  // another instance.
  EXPECT_EQ(Gop, Installed);
  Bs->CloseEvent(Event);
}

class DriverModelTwoOutputs : public FixtureTest {
 protected:
  void SetUp() override {
    GraphicsModes = {{640, 480}, {800, 600}, {1024, 768}};
    DisplayOutputs = 2;
    DisplayConsole = true;
    FixtureTest::SetUp();
  }
  // Every PCI function carries this protocol, so the display controller is told apart by its path.
  // Returns nullptr when it is not there.
  EFI_HANDLE Display() {
    for (EFI_HANDLE Handle : HandlesWith(gEfiPciIoProtocolGuid)) {
      if (PathText(Handle) == "PciRoot(0x0)/Pci(0x2,0x0)") {
        return Handle;
      }
    }
    return nullptr;
  }
  std::vector<std::string> OutputPaths() {
    std::vector<std::string> Paths;
    for (EFI_HANDLE Handle : HandlesWith(gEfiGraphicsOutputProtocolGuid)) {
      Paths.push_back(PathText(Handle));
    }
    return Paths;
  }
  // The console output's modes as "CxR" ("-" for an unavailable one).
  std::string TextModes(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
    std::string Modes;
    for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0, Rows = 0;
      // Each entry ends in a space, the unavailable ones too, so the expected strings do as well:
      // "80x25 - ".
      Modes += Out->QueryMode(Out, Mode, &Columns, &Rows) == EFI_SUCCESS
                   ? std::to_string(Columns) + "x" + std::to_string(Rows) + " " : std::string("- ");
    }
    return Modes;
  }
};

TEST_F(DriverModelTwoOutputs, TheControllerMakesTheOutputsARemainingPathNames) {
  EXPECT_EQ(OutputPaths(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)",
                                                     "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010300)"}));
  EFI_HANDLE Controller = Display();
  ASSERT_NE(Controller, nullptr);
  ASSERT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(OutputPaths().empty());
  // The console runs on the first output, which has just gone.
  EXPECT_EQ(testbed::SystemTable()->ConsoleOutHandle, nullptr) << "the console stopped with its output";
  // The second output alone, then the rest with no remaining path.
  ACPI_ADR_DEVICE_PATH Second[2] = {{{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, 0x80010300},
                                    {{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}, 0}};
  // No recursion is asked for. The path names one output, so the controller is expected to make
  // that one and leave the first absent.
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, &Second[0].Header, FALSE), EFI_SUCCESS);
  EXPECT_EQ(OutputPaths(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010300)"}));
  Second[0].ADR = 0x80010200;  // an output the controller lacks
  // Any failure will do; the test fixes no particular status.
  EXPECT_NE(Bs->ConnectController(Controller, nullptr, &Second[0].Header, FALSE), EFI_SUCCESS);
  // The second output is still there, so this has to add the missing first one without making the
  // second twice.
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(OutputPaths().size(), 2u);
  EXPECT_NE(testbed::SystemTable()->ConsoleOutHandle, nullptr) << "the console started again on the first";
}

TEST_F(DriverModelTwoOutputs, TheGridConsoleRestartsWithTheTextModesOfTheGraphicsMode) {
  EFI_SYSTEM_TABLE *St = testbed::SystemTable();
  ASSERT_NE(St->ConsoleOutHandle, nullptr);
  EXPECT_EQ(PathText(St->ConsoleOutHandle), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  // Text and graphics are looked up on the same handle: the console puts its text output on the
  // display output it draws on.
  auto *Out = Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(St->ConsoleOutHandle, gEfiSimpleTextOutProtocolGuid);
  auto *Gop = Protocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(St->ConsoleOutHandle, gEfiGraphicsOutputProtocolGuid);
  ASSERT_NE(Out, nullptr);
  ASSERT_NE(Gop, nullptr);
  EXPECT_EQ(Out, St->ConOut);
  EXPECT_EQ(St->StandardErrorHandle, St->ConsoleOutHandle);
  EXPECT_EQ(TextModes(Out), "80x25 - ");
  EXPECT_EQ(HandlesWith(gEfiSimpleTextOutProtocolGuid).size(), 1u) << "the console's own handle keeps only input";
  // Text modes follow the graphics mode only once the console restarts.
  const struct {
    UINT32 GraphicsMode;
    const char *Modes;
    // The sizes fit character cells of 8 x 19 pixels: 1024 / 8 = 128 and 768 / 19 = 40, 800 / 8 =
    // 100 and 600 / 19 = 31. Mode 1 is "-" throughout, as the 50 rows reserved for it would take
    // 950 pixels.
    unsigned Columns, Rows;  // of the largest mode
  } Cases[] = {{2, "80x25 - 100x31 128x40 ", 128, 40}, {1, "80x25 - 100x31 ", 100, 31}, {0, "80x25 - ", 80, 25}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Modes);
    INT32 Before = Out->Mode->MaxMode;
    ASSERT_EQ(Gop->SetMode(Gop, Case.GraphicsMode), EFI_SUCCESS);
    EXPECT_EQ(Out->Mode->MaxMode, Before);
    // Kept aside because stopping the console can clear the system table's field, while the
    // output's handle itself stays.
    EFI_HANDLE Handle = St->ConsoleOutHandle;
    ASSERT_EQ(Bs->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle, gEfiSimpleTextOutProtocolGuid), nullptr);
    ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // The restarted console must offer the same interface pointer, which is also what lets the
    // following rounds go on using Out.
    EXPECT_EQ(Protocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle, gEfiSimpleTextOutProtocolGuid), Out);
    EXPECT_EQ(TextModes(Out), Case.Modes);
    EXPECT_EQ(Out->Mode->Mode, 0);
    UINTN Largest = Out->Mode->MaxMode - 1, Columns = 0, Rows = 0;
    // Walks down past modes that are numbered but unavailable. With "80x25 - " it starts at 1,
    // which fails, and ends at 0, which is taken without a query.
    while (Largest > 0 && Out->QueryMode(Out, Largest, &Columns, &Rows) != EFI_SUCCESS) {
      Largest--;
    }
    ASSERT_EQ(Out->SetMode(Out, Largest), EFI_SUCCESS);
    // The grid itself must have taken the new size, not just the reported mode.
    EXPECT_EQ(testbed::ConsoleScreen()->Columns(), Case.Columns);
    EXPECT_EQ(testbed::ConsoleScreen()->Rows(), Case.Rows);
  }
}

class DriverModelQ35 : public FixtureTest {
 protected:
  void SetUp() override {
    // The host bridge chosen here decides where the storage, serial and USB functions sit.
    HostBridge = 0x29C0;
    FixtureTest::SetUp();
  }
};

TEST_F(DriverModelQ35, StorageAndSerialSitBehindTheChipsetsFunctions) {
  std::vector<std::string> Paths = AllPaths();
  // In the default machine the same devices are at Pci(0x1,0x1), Pci(0x1,0x0) and Pci(0x1,0x2).
  // The disk changes from an Ata to a Sata node as well, while the partition node stays the same.
  for (const char *Path : {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)",
                           "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)", "PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)"}) {
    EXPECT_NE(std::find(Paths.begin(), Paths.end(), Path), Paths.end()) << Path;
  }
}

}  // namespace
