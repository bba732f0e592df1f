// The platform settings driver natively in each release: the stored record read at every size,
// what the entry sets, the form's mode list and its state through configuration routing, the
// submit and its refusal, the callbacks, a second graphics device, the unload, and (older
// release) no debug lines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Library/MemoryAllocationLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/Pcd.h>
#include <Testbed/Devices.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include "../Platform.h"
#include "PlatformForms.h"

// Runs the driver's entry, form access and unload in process, on a simulated machine with a
// recording configuration protocol and made-up graphics devices. SetUp prepares the machine and an
// image handle; a test stores a record, calls Start, adds devices, then reads results through
// configuration routing or from the exported form packages. The order of Start and AddGop decides
// whether a device counts as present before the entry or as a later arrival. A test that unloads
// the driver itself must clear Started, or TearDown unloads it a second time.
EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// ---- The configuration database: the values set, in order ----
std::vector<std::pair<UINTN, UINT32>> &PcdSets() {
  // The list outlives a single test, so SetUp clears it.
  static std::vector<std::pair<UINTN, UINT32>> Sets;
  return Sets;
}
// Reports success each time, so the driver's asserts on the status hold, and keeps the order of
// the calls for comparison.
EFI_STATUS EFIAPI PcdSet32(UINTN Token, UINT32 Value) {
  PcdSets().push_back({Token, Value});
  return EFI_SUCCESS;
}
PCD_PROTOCOL &Pcd() {
  // Set32 is the one member filled in; a call through another would go through a null pointer.
  static PCD_PROTOCOL Protocol = [] {
    PCD_PROTOCOL P = {};
    P.Set32 = PcdSet32;
    return P;
  }();
  return Protocol;
}

// ---- A graphics output device with chosen modes ----
// The tests install it before or after the driver started (the machine's notification hands out
// only interfaces installed after the registration).
struct Gop {
  // Must stay the first member: GopQueryMode casts the protocol pointer back to the whole Gop.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Modes;
  EFI_HANDLE Handle = nullptr;
};

// Hands out a pool copy of the mode, which the caller frees, as QueryGopModes does after each
// query.
EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  Gop *G = reinterpret_cast<Gop *>(This);
  if (ModeNumber >= G->Modes.size()) return EFI_INVALID_PARAMETER;
  *SizeOfInfo = sizeof(**Info);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(AllocatePoolBuffer(sizeof(**Info)));
  **Info = G->Modes[ModeNumber];
  return EFI_SUCCESS;
}

class Platform : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor, DxePcdLibConstructor}));
    PcdSets().clear();
    testbed::devices::ClearDebugPortText();
    EFI_HANDLE PcdHandle = nullptr;
    // Has to be in place before Start, since the entry sets the resolution values as its first
    // step.
    ASSERT_EQ(gBS->InstallProtocolInterface(&PcdHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Pcd()), EFI_SUCCESS);
    // The driver's image handle.
    static EFI_GUID Marker = {0x1b8f0a4e, 0x59d2, 0x4c3b, {0x9e, 0x61, 0x7a, 0x2f, 0x0d, 0x34, 0x85, 0xc6}};
    // Installing on a null handle creates the handle. The marker also keeps it alive when the
    // driver removes its own protocols, so a test can start the driver on it again.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &Marker, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  }
  void TearDown() override {
    // The driver goes first, while the devices and boot services it may still use exist.
    if (Started) {
      EXPECT_EQ(PlatformUnload(Image), EFI_SUCCESS);
    }
    for (Gop *G : Devices) {
      // Uninstalled before the delete, so the handle database never points at freed memory.
      gBS->UninstallProtocolInterface(G->Handle, &gEfiGraphicsOutputProtocolGuid, &G->Protocol);
      delete G;
    }
    LibraryTest::TearDown();
  }

  // Attributes 7 are non-volatile, boot-service and runtime access, the same as SavePlatformConfig
  // writes. Bytes must not be empty, because a size of 0 deletes the variable; the callers check
  // for that.
  void Store(const std::vector<UINT8> &Bytes) {
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, 7, Bytes.size(),
                               (VOID *)Bytes.data()),
              EFI_SUCCESS);
  }
  // Lays the fields out as PLATFORM_CONFIG does: 800 and 600 become 20 03 00 00 58 02 00 00.
  static std::vector<UINT8> Record(UINT32 Horizontal, UINT32 Vertical) {
    std::vector<UINT8> Bytes(8);
    std::memcpy(Bytes.data(), &Horizontal, 4);
    std::memcpy(Bytes.data() + 4, &Vertical, 4);
    return Bytes;
  }
  // An empty result stands for an absent variable and for any failed read, including a record
  // above 64 bytes; Attributes is then left alone.
  std::vector<UINT8> Stored(UINT32 *Attributes = nullptr) {
    UINT8 Buffer[64];
    UINTN Size = sizeof(Buffer);
    UINT32 Attr = 0;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, &Attr, &Size, Buffer))) return {};
    if (Attributes != nullptr) *Attributes = Attr;
    return std::vector<UINT8>(Buffer, Buffer + Size);
  }

  void AddGop(std::vector<std::pair<UINT32, UINT32>> Modes) {
    Gop *G = new Gop();
    G->Protocol.QueryMode = GopQueryMode;
    G->Protocol.Mode = &G->Mode;
    G->Mode.MaxMode = UINT32(Modes.size());
    for (auto [H, V] : Modes) {
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = {};
      Info.HorizontalResolution = H;
      Info.VerticalResolution = V;
      G->Modes.push_back(Info);
    }
    // The device is complete by now because installing it can run GopInstalled at once, which
    // reads Mode and calls QueryMode.
    ASSERT_EQ(gBS->InstallProtocolInterface(&G->Handle, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &G->Protocol),
              EFI_SUCCESS);
    Devices.push_back(G);
  }

  // Started is set only after the entry succeeded, so TearDown does not unload a driver that never
  // came up.
  void Start() {
    ASSERT_EQ(PlatformInit(Image, gST), EFI_SUCCESS);
    Started = true;
  }

  // The configuration header of the form's store, as the browser builds it.
  std::u16string Header() {
    // The header carries the GUID, the store's name and the device path of Image; routing uses the
    // path to reach this driver.
    EFI_STRING Text = HiiBuildConfigHdr(&gPlatformConfigGuid, u"MainFormState", Image);
    return testbed::test::TakeText(Text);
  }

  // ExtractConfig through routing: the text of CurrentResolution and NextResolution.
  EFI_STATUS Extract(std::u16string &Current, UINT32 &Next) {
    // The numbers are hexadecimal: a width of 24 is 36 bytes, the whole MAIN_FORM_STATE.
    std::u16string Request = Header() + u"&OFFSET=0&WIDTH=24";
    EFI_STRING Progress = nullptr, Results = nullptr;
    EFI_STATUS Status = gHiiConfigRouting->ExtractConfig(gHiiConfigRouting, (EFI_STRING)Request.c_str(), &Progress,
                                                         &Results);
    // Current and Next keep the caller's values on this path, which is why tests preset Next to
    // 99.
    if (EFI_ERROR(Status)) return Status;
    std::u16string Config = testbed::test::TakeText(Results);
    MAIN_FORM_STATE State = {};
    UINTN Size = sizeof(State);
    Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, (EFI_STRING)Config.c_str(), (UINT8 *)&State, &Size,
                                              &Progress);
    Current = std::u16string(State.CurrentResolution);
    Next = State.NextResolution;
    return Status;
  }

  // The submit of a NextResolution through routing; Progress as an offset into the string.
  EFI_STATUS Submit(UINT32 Next, size_t &ProgressAt) {
    char16_t Value[16];
    std::u16string Digits;
    // Takes the lowest byte first and puts each new pair in front, so the text runs from the
    // highest byte down: 1 becomes 00000001.
    for (int Shift = 0; Shift < 32; Shift += 8) {
      static const char16_t Hex[] = u"0123456789abcdef";
      UINT8 Byte = UINT8(Next >> Shift);
      Digits = std::u16string{Hex[Byte >> 4], Hex[Byte & 15]} + Digits;
    }
    (void)Value;
    // Offset 20 is hexadecimal for 32, just past the 16 two-byte characters of CurrentResolution.
    std::u16string Config = Header() + u"&OFFSET=20&WIDTH=4&VALUE=" + Digits;
    EFI_STRING Progress = nullptr;
    EFI_STATUS Status = gHiiConfigRouting->RouteConfig(gHiiConfigRouting, (EFI_STRING)Config.c_str(), &Progress);
    // An offset of 0 means nothing was accepted; the largest size_t stands for a Progress that was
    // never set.
    ProgressAt = Progress == nullptr ? size_t(-1) : size_t(Progress - (EFI_STRING)Config.c_str());
    return Status;
  }

  // The one-of the driver inserted: the texts of its options, in order.
  std::vector<std::u16string> ModeOptions() {
    std::vector<std::u16string> Out;
    EFI_HII_HANDLE *Handles = HiiGetHandles(&gPlatformSettingsFileGuid);
    if (Handles == nullptr) return Out;
    EFI_HII_HANDLE Hii = Handles[0];
    FreePoolBuffer(Handles);
    UINTN Size = 0;
    // Called with size 0 to learn the size needed; the second call fills the buffer.
    gHiiDatabase->ExportPackageLists(gHiiDatabase, Hii, &Size, nullptr);
    std::vector<UINT8> List(Size);
    if (EFI_ERROR(gHiiDatabase->ExportPackageLists(gHiiDatabase, Hii, &Size,
                                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
      return Out;
    }
    bool InOneOf = false;
    // Packages follow one another, each with a 4-byte header that its Length includes.
    for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
      auto *Package = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(List.data() + At);
      // A length below the header's own size is malformed, and a 0 would keep the walk in place
      // forever.
      if (Package->Length < 4) break;
      if (Package->Type == EFI_HII_PACKAGE_FORMS) {
        for (size_t Op = At + 4; Op + 2 <= At + Package->Length;) {
          auto *Header = reinterpret_cast<EFI_IFR_OP_HEADER *>(List.data() + Op);
          // The same guard for opcodes, whose header takes 2 bytes.
          if (Header->Length < 2) break;
          if (Header->OpCode == EFI_IFR_ONE_OF_OP) {
            InOneOf = true;
          } else if (Header->OpCode == EFI_IFR_ONE_OF_OPTION_OP && InOneOf) {
            // An option counts only between a one-of and the next end opcode, and holds a string
            // id that is resolved to its text here.
            auto *Option = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(Header);
            EFI_STRING Text = HiiGetString(Hii, Option->Option, nullptr);
            Out.push_back(Text == nullptr ? u"?" : testbed::test::TakeText(Text));
          } else if (Header->OpCode == EFI_IFR_END_OP) {
            InOneOf = false;
          }
          Op += Header->Length;
        }
      }
      At += Package->Length;
    }
    return Out;
  }

  EFI_HANDLE Image = nullptr;
  bool Started = false;
  // Owned by the fixture and deleted in TearDown, so a device stays valid for the whole test.
  std::vector<Gop *> Devices;
};

// The resolutions differ, so each stored one matches exactly one index.
const std::vector<std::pair<UINT32, UINT32>> kThreeModes = {{640, 480}, {800, 600}, {1024, 768}};

TEST_F(Platform, TheStoredRecordAtEverySize) {
  struct Case {
    std::vector<UINT8> Bytes;  // empty: absent
    EFI_STATUS Status;
    UINT32 Horizontal, Vertical;
    UINT64 Flags;
  };
  // Stands for a longer record: the four extra bytes may show up in the flags but not in the
  // values.
  std::vector<UINT8> Twelve = Record(1024, 768);
  Twelve.insert(Twelve.end(), {1, 2, 3, 4});
  const Case Cases[] = {
      {{}, EFI_NOT_FOUND, 0, 0, 0},
      {{0x20, 0x03, 0, 0}, EFI_SUCCESS, 800, 0, 0},
      {Record(1280, 1024), EFI_SUCCESS, 1280, 1024, CONFIG_HAS_RESOLUTION},
      {Twelve, EFI_SUCCESS, 1024, 768, CONFIG_HAS_RESOLUTION | CONFIG_FROM_LONGER_RECORD},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Bytes.size());
    // A size of 0 deletes the previous case's record; the status is ignored because the variable
    // may be absent already.
    gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, 0, 0, nullptr);
    if (!C.Bytes.empty()) Store(C.Bytes);
    // The fill patterns prove that the load writes both fields: the 4-byte record must turn the
    // vertical value into 0, not leave 0xBBBBBBBB. The preset flags must be replaced, not added
    // to.
    PLATFORM_CONFIG Config = {0xAAAAAAAA, 0xBBBBBBBB};
    UINT64 Flags = 0x55;
    ASSERT_EQ(LoadPlatformConfig(&Config, &Flags), C.Status);
    // After EFI_NOT_FOUND the outputs are not compared, so the zeros in that case are mere
    // fillers.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Config.HorizontalResolution, C.Horizontal);
      EXPECT_EQ(Config.VerticalResolution, C.Vertical);
      EXPECT_EQ(Flags, C.Flags);
    }
  }
}

TEST_F(Platform, TheEntrySetsTheResolutionOnlyFromAWholeRecord) {
  struct Case {
    std::vector<UINT8> Bytes;
    std::vector<std::pair<UINTN, UINT32>> Sets;
    std::u16string Text;
  };
  std::vector<UINT8> Twelve = Record(1024, 768);
  Twelve.insert(Twelve.end(), {9, 9, 9, 9});
  const std::vector<std::pair<UINTN, UINT32>> None;
  const Case Cases[] = {
      {{}, None, u"Unset"},
      {{0x20, 0x03, 0, 0}, None, u"Unset"},
      {Record(800, 600),
       {{PcdToken(PcdVideoHorizontalResolution), 800}, {PcdToken(PcdVideoVerticalResolution), 600}},
       u"800x600"},
      {Twelve,
       {{PcdToken(PcdVideoHorizontalResolution), 1024}, {PcdToken(PcdVideoVerticalResolution), 768}},
       u"1024x768"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Bytes.size());
    gRT->SetVariable((CHAR16 *)u"PlatformConfig", &gPlatformConfigGuid, 0, 0, nullptr);
    if (!C.Bytes.empty()) Store(C.Bytes);
    PcdSets().clear();
    Start();
    // Compares the order too: horizontal before vertical, with nothing else set.
    EXPECT_EQ(PcdSets(), C.Sets);
    std::u16string Current;
    UINT32 Next = 99;
    ASSERT_EQ(Extract(Current, Next), EFI_SUCCESS);
    EXPECT_TRUE(Current == C.Text) << std::string(Current.begin(), Current.end());
    // No device was added, so there is no table to match and the index is 0 even for a whole
    // record.
    EXPECT_EQ(Next, 0u);
    // Unloading here lets the next case run the entry again on the same handle.
    EXPECT_EQ(PlatformUnload(Image), EFI_SUCCESS);
    Started = false;
  }
}

TEST_F(Platform, TheDevicesModesAreTheChoiceWithTheStoredOnePreselected) {
  Store(Record(1024, 768));
  Start();
  // Added after Start, so it comes in through the notification rather than the entry's own signal.
  AddGop(kThreeModes);
  EXPECT_EQ(ModeOptions(), (std::vector<std::u16string>{u"640x480", u"800x600", u"1024x768"}));
  std::u16string Current;
  UINT32 Next = 99;
  ASSERT_EQ(Extract(Current, Next), EFI_SUCCESS);
  EXPECT_TRUE(Current == u"1024x768");
  // 1024x768 is the third mode, hence index 2.
  EXPECT_EQ(Next, 2u);
  // A submit stores the chosen mode whole; the configuration values wait for the next boot.
  PcdSets().clear();
  size_t ProgressAt = 0;
  ASSERT_EQ(Submit(1, ProgressAt), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(&Attributes), Record(800, 600));
  EXPECT_EQ(Attributes, 7u);
  EXPECT_TRUE(PcdSets().empty());
  // An index beyond the modes is refused, Progress at the start of the configuration.
  EXPECT_EQ(Submit(3, ProgressAt), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ProgressAt, 0u);
  // The refused submit leaves the record of the accepted one in place.
  EXPECT_EQ(Stored(), Record(800, 600));
}

TEST_F(Platform, AStoredModeTheDeviceLacksIsShownAndSubmittingUnchangedStoresModeZero) {
  std::vector<UINT8> Twelve = Record(1280, 1024);
  Twelve.insert(Twelve.end(), {1, 2, 3, 4});
  Store(Twelve);
  Start();
  AddGop(kThreeModes);
  std::u16string Current;
  UINT32 Next = 99;
  ASSERT_EQ(Extract(Current, Next), EFI_SUCCESS);
  // The text comes from the record and the index from the device's table, so the two can disagree.
  EXPECT_TRUE(Current == u"1280x1024");
  EXPECT_EQ(Next, 0u);
  size_t ProgressAt = 0;
  // Index 0 names 640x480, which replaces the 12-byte record.
  ASSERT_EQ(Submit(Next, ProgressAt), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Record(640, 480));  // 8 bytes again
}

TEST_F(Platform, BeforeAnyDeviceASubmitIsRefusedAndALaterDeviceIsTakenOnce) {
  Start();
  EXPECT_TRUE(ModeOptions().empty());
  // Preset to a value other than 0, so that the check below proves Progress was written.
  size_t ProgressAt = 9;
  // Index 0 is refused here because the mode count is 0 as well.
  EXPECT_EQ(Submit(0, ProgressAt), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ProgressAt, 0u);
  EXPECT_TRUE(Stored().empty());
  // A device without modes is skipped; the first with modes is taken, the next ignored.
  AddGop({});
  // QueryGopModes gives up on a mode count of 0 and the event stays open for the next device.
  EXPECT_TRUE(ModeOptions().empty());
  AddGop({{800, 600}});
  AddGop(kThreeModes);
  // Taking the 800x600 device closed the event, so the three modes added after it never reach the
  // form.
  EXPECT_EQ(ModeOptions(), (std::vector<std::u16string>{u"800x600"}));
  ASSERT_EQ(Submit(0, ProgressAt), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Record(800, 600));
}

TEST_F(Platform, ADeviceInstalledBeforeTheEntryIsTakenAtOnce) {
  // Two devices already there: the first installed is taken, the second and a later one ignored.
  AddGop(kThreeModes);
  AddGop({{800, 600}});
  Store(Record(1024, 768));
  // The registration has no new device to hand out, so the entry's signal falls back to a plain
  // search.
  Start();
  EXPECT_EQ(ModeOptions(), (std::vector<std::u16string>{u"640x480", u"800x600", u"1024x768"}));
  std::u16string Current;
  UINT32 Next = 99;
  ASSERT_EQ(Extract(Current, Next), EFI_SUCCESS);
  EXPECT_EQ(Next, 2u);
  AddGop({{1280, 1024}});
  // Still the first device's three options.
  EXPECT_EQ(ModeOptions().size(), 3u);
  size_t ProgressAt = 9;
  ASSERT_EQ(Submit(1, ProgressAt), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Record(800, 600));
}

TEST_F(Platform, AnEarlierDeviceWithoutModesLeavesTheChoiceToALaterOne) {
  // Only the entry's signal looks at the devices installed before it; later signals take new
  // devices alone.
  AddGop({});
  // The entry's signal finds the device without modes, and the second pass of the loop ends with
  // the event still armed.
  Start();
  EXPECT_TRUE(ModeOptions().empty());
  AddGop({{800, 600}});
  EXPECT_EQ(ModeOptions(), (std::vector<std::u16string>{u"800x600"}));
}

TEST_F(Platform, TheActionsAskToSubmitOrDiscardAndExit) {
  Start();
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE Value = {};
  // Called directly on the protocol. A form-open action is turned down before the request is
  // written, so it must still read NONE.
  EXPECT_EQ(gPlatformConfigAccess.Callback(&gPlatformConfigAccess, EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_SAVE_EXIT,
                                           EFI_IFR_TYPE_ACTION, &Value, &Request),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(gPlatformConfigAccess.Callback(&gPlatformConfigAccess, EFI_BROWSER_ACTION_CHANGED, QUESTION_SAVE_EXIT,
                                           EFI_IFR_TYPE_ACTION, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  EXPECT_EQ(gPlatformConfigAccess.Callback(&gPlatformConfigAccess, EFI_BROWSER_ACTION_CHANGED, QUESTION_DISCARD_EXIT,
                                           EFI_IFR_TYPE_ACTION, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
}

TEST_F(Platform, UnloadRemovesTheFormAndTheProtocols) {
  Start();
  AddGop(kThreeModes);
  ASSERT_EQ(PlatformUnload(Image), EFI_SUCCESS);
  Started = false;
  // A null list means no package list with this GUID is left.
  EXPECT_EQ(HiiGetHandles(&gPlatformSettingsFileGuid), nullptr);
  VOID *Access = nullptr;
  // EFI_UNSUPPORTED says the handle still exists, held by the marker, but no longer carries the
  // protocol.
  EXPECT_EQ(gBS->HandleProtocol(Image, &gEfiHiiConfigAccessProtocolGuid, &Access), EFI_UNSUPPORTED);
  // Unloaded before any device came: the notification goes with it.
  Start();
  // No device came this time, so the unload takes the branch that closes the waiting event.
  ASSERT_EQ(PlatformUnload(Image), EFI_SUCCESS);
  Started = false;
}

TEST_F(Platform, TheDebugLinesAreTheCurrentReleasesOnly) {
  Start();
  // A request the routing cannot turn into a block: the error line in the current release.
  EFI_STRING Progress = nullptr, Results = nullptr;
  // Offset 40 is hexadecimal for 64, beyond the 36-byte form state, so BlockToConfig has to refuse
  // it.
  std::u16string Bad = Header() + u"&OFFSET=40&WIDTH=4";
  // Called directly rather than through routing, so the request reaches the driver exactly as
  // written.
  EXPECT_NE(gPlatformConfigAccess.ExtractConfig(&gPlatformConfigAccess, (EFI_STRING)Bad.c_str(), &Progress, &Results),
            EFI_SUCCESS);
  // SetUp cleared this text, so it holds what was printed since, the entry's lines included.
  const std::string &Log = testbed::devices::DebugPortText();
#if QOR_RELEASE_OLDER
  EXPECT_EQ(Log, "");
#else
  EXPECT_NE(Log.find("ExtractConfig: BlockToConfig(): "), std::string::npos) << Log;
#endif
}

}  // namespace
