// The setup pages' console mode switch on a testbed machine whose console-out handle carries a
// fake graphics output (640x480, 800x600, 800x600 again, 1024x768) and a fake text output
// (80x25, 100x31, 128x40), with a fake configuration database: the record taken once, the setup
// text size read at each switch, equal
// resolutions and sizes changing nothing, a text size alone set in place, a new resolution set
// with the two values written and the text outputs reconnected, a mode that refuses to be set
// passed over, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <Library/MemoryAllocationLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/Pcd.h>
#include <Protocol/SimpleTextOut.h>
#include <TestSupport/LibraryTest.h>

#include <PlatformPcdTokens.h>

EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

struct Resolution {
  UINT32 Horizontal;
  UINT32 Vertical;
};
const Resolution kGraphicsModes[] = {{640, 480}, {800, 600}, {800, 600}, {1024, 768}};
const UINTN kTextModes[][2] = {{80, 25}, {100, 31}, {128, 40}};

std::map<UINTN, UINT32> gPcd;
std::vector<UINT32> gGraphicsSets;
std::vector<UINTN> gTextSets;
UINT32 gRefusedMode = 0xFFFFFFFF;
UINTN gDisconnects, gConnects;
EFI_HANDLE gConsole;
EFI_DISCONNECT_CONTROLLER gRealDisconnect;
EFI_CONNECT_CONTROLLER gRealConnect;

UINT32 EFIAPI PcdGet32(UINTN Token) { return gPcd[Token]; }
EFI_STATUS EFIAPI PcdSet32(UINTN Token, UINT32 Value) {
  gPcd[Token] = Value;
  return EFI_SUCCESS;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gCurrentInfo;
EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE gGraphicsMode;
EFI_GRAPHICS_OUTPUT_PROTOCOL gGraphics;

EFI_STATUS EFIAPI GraphicsQuery(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (Mode >= ARRAY_SIZE(kGraphicsModes)) return EFI_INVALID_PARAMETER;
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(AllocateZeroedPool(sizeof(**Info)));
  (*Info)->HorizontalResolution = kGraphicsModes[Mode].Horizontal;
  (*Info)->VerticalResolution = kGraphicsModes[Mode].Vertical;
  *Size = sizeof(**Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsSet(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode) {
  if (Mode == gRefusedMode) return EFI_DEVICE_ERROR;
  gGraphicsSets.push_back(Mode);
  gGraphicsMode.Mode = Mode;
  gCurrentInfo.HorizontalResolution = kGraphicsModes[Mode].Horizontal;
  gCurrentInfo.VerticalResolution = kGraphicsModes[Mode].Vertical;
  return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_OUTPUT_MODE gTextMode;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL gText;

EFI_STATUS EFIAPI TextQuery(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (Mode >= ARRAY_SIZE(kTextModes)) return EFI_UNSUPPORTED;
  *Columns = kTextModes[Mode][0];
  *Rows = kTextModes[Mode][1];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSet(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  gTextSets.push_back(Mode);
  gTextMode.Mode = static_cast<INT32>(Mode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CountingDisconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  if (Controller == gConsole) gDisconnects++;
  return gRealDisconnect(Controller, Driver, Child);
}

EFI_STATUS EFIAPI CountingConnect(EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Path,
                                  BOOLEAN Recursive) {
  if (Controller == gConsole && Recursive) gConnects++;
  return gRealConnect(Controller, Drivers, Path, Recursive);
}

class SetupConsoleModeTest : public testbed::test::LibraryTest {
 protected:
  // The console at GraphicsMode and TextMode; setup values 1024x768 unless given.
  void Start(UINT32 GraphicsMode, INT32 TextMode, bool WithGraphics = true, Resolution Setup = {1024, 768}) {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, DxePcdLibConstructor}));
    gPcd = {{PcdToken(PcdSetupVideoHorizontalResolution), Setup.Horizontal},
            {PcdToken(PcdSetupVideoVerticalResolution), Setup.Vertical}};
    Pcd = {};
    Pcd.Get32 = PcdGet32;
    Pcd.Set32 = PcdSet32;
    EFI_HANDLE PcdHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&PcdHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Pcd), EFI_SUCCESS);
    gGraphicsMode = {static_cast<UINT32>(ARRAY_SIZE(kGraphicsModes)), 0, &gCurrentInfo, sizeof(gCurrentInfo), 0, 0};
    gGraphics = {GraphicsQuery, GraphicsSet, nullptr, &gGraphicsMode};
    GraphicsSet(&gGraphics, GraphicsMode);
    gTextMode = {static_cast<INT32>(ARRAY_SIZE(kTextModes)), TextMode, 7, 0, 0, FALSE};
    gText = {};
    gText.QueryMode = TextQuery;
    gText.SetMode = TextSet;
    gText.Mode = &gTextMode;
    gConsole = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&gConsole, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, &gText),
              EFI_SUCCESS);
    if (WithGraphics) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&gConsole, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE, &gGraphics),
                EFI_SUCCESS);
    }
    gST->ConsoleOutHandle = gConsole;
    gGraphicsSets.clear();
    gTextSets.clear();
    gRefusedMode = 0xFFFFFFFF;
    gDisconnects = gConnects = 0;
    gRealDisconnect = gBS->DisconnectController;
    gRealConnect = gBS->ConnectController;
    gBS->DisconnectController = CountingDisconnect;
    gBS->ConnectController = CountingConnect;
    gSetupTextModeColumns = 80;
    gSetupTextModeRows = 25;
    Record = {};
  }

  void TearDown() override {
    if (gRealConnect != nullptr) {
      gBS->DisconnectController = gRealDisconnect;
      gBS->ConnectController = gRealConnect;
    }
    LibraryTest::TearDown();
  }

  PCD_PROTOCOL Pcd;
  SETUP_CONSOLE_MODE_RECORD Record;
};

// The record holds the boot mode and the setup resolution, taken once.
TEST_F(SetupConsoleModeTest, RecordsOnce) {
  Start(1, 1);
  SetupConsoleModeRecord(&Record);
  EXPECT_TRUE(Record.Recorded);
  EXPECT_EQ(Record.BootHorizontalResolution, 800u);
  EXPECT_EQ(Record.BootVerticalResolution, 600u);
  EXPECT_EQ(Record.BootTextColumns, 100u);
  EXPECT_EQ(Record.BootTextRows, 31u);
  EXPECT_EQ(Record.SetupHorizontalResolution, 1024u);
  EXPECT_EQ(Record.SetupVerticalResolution, 768u);
  GraphicsSet(&gGraphics, 0);
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(Record.BootHorizontalResolution, 800u);
}

// The setup text size is the image-wide pair as it is at the switch: changed after the record was
// taken (the boot maintenance manager's text-mode choice), the next switch to the setup mode sets
// the new size; the boot mode keeps the recorded one.
TEST_F(SetupConsoleModeTest, SetupTextSizeReadAtEachSwitch) {
  Start(3, 0);
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(gTextSets.empty());
  gSetupTextModeColumns = 128;
  gSetupTextModeRows = 40;
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gTextSets, std::vector<UINTN>{2});
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gTextSets, (std::vector<UINTN>{2, 0}));
  EXPECT_TRUE(gGraphicsSets.empty());
  EXPECT_EQ(gDisconnects + gConnects, 0u);
}

// Setup equal to boot: nothing set, nothing reconnected, both ways.
TEST_F(SetupConsoleModeTest, EqualModesChangeNothing) {
  Start(3, 0);
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_SUCCESS);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(gGraphicsSets.empty());
  EXPECT_TRUE(gTextSets.empty());
  EXPECT_EQ(gDisconnects + gConnects, 0u);
  EXPECT_EQ(gPcd.count(PcdToken(PcdVideoHorizontalResolution)), 0u);
}

// The resolution right but not the text size: only the text mode is set.
TEST_F(SetupConsoleModeTest, TextSizeAloneSetInPlace) {
  Start(3, 2);
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gTextSets, std::vector<UINTN>{0});
  EXPECT_TRUE(gGraphicsSets.empty());
  EXPECT_EQ(gDisconnects + gConnects, 0u);
  gSetupTextModeColumns = 90;  // a size no text mode has
  Record = {};
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_UNSUPPORTED);
}

// A different resolution: the mode set, the two values written, the text outputs disconnected
// and connected again; back to the boot mode the same way. A mode that refuses is passed over for
// the next one of that resolution.
TEST_F(SetupConsoleModeTest, NewResolutionSetAndReconnected) {
  Start(0, 0, true, {800, 600});
  SetupConsoleModeRecord(&Record);
  gRefusedMode = 1;
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gGraphicsSets, std::vector<UINT32>{2});
  EXPECT_EQ(gPcd[PcdToken(PcdVideoHorizontalResolution)], 800u);
  EXPECT_EQ(gPcd[PcdToken(PcdVideoVerticalResolution)], 600u);
  EXPECT_EQ(gDisconnects, 1u);
  EXPECT_EQ(gConnects, 1u);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gGraphicsSets, (std::vector<UINT32>{2, 0}));
  EXPECT_EQ(gPcd[PcdToken(PcdVideoHorizontalResolution)], 640u);
  EXPECT_EQ(gConnects, 2u);
}

// No graphics output, or no mode of the resolution: unsupported, nothing changed.
TEST_F(SetupConsoleModeTest, Refusals) {
  Start(0, 0, false);
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(Record.BootHorizontalResolution, 0u);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_UNSUPPORTED);
  TearDown();
  Start(0, 0, true, {1280, 1024});
  SetupConsoleModeRecord(&Record);
  EXPECT_EQ(SetupConsoleModeSwitch(&Record, TRUE), EFI_UNSUPPORTED);
  EXPECT_TRUE(gGraphicsSets.empty() && gTextSets.empty());
  EXPECT_EQ(gDisconnects + gConnects, 0u);
}

}  // namespace
