// Driver health: the records collected (the driver as a whole, controllers, children), and the
// repair from a table of controller states: repaired, the configuration form offered on each
// pass up to the cap (also for a driver that never stops asking), a reconnect that starts the
// repair over (at most as often as the cap, for a controller that always asks), a warm reset
// after the listing; nothing at all without driver-health drivers.
#include "BmMachine.h"

#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>

namespace {

using namespace bmmachine;

// Runs the library's repair against a table of scripted controllers and checks the exact calls it
// makes. HealthDriver answers status questions from the table, while its Repair, the recording
// form browser and the disconnect hook each append to this log and move a controller to its next
// state; the reset hook just logs. Tests fill the table, install the driver and compare the whole
// log, so a missing, extra or reordered call fails. The hooks reach the table through
// gControllers, so SetUp has to set it before the library runs.
std::vector<std::string> gLog;

// One controller's answers: each GetHealthStatus for it takes the next state, the last repeating;
// a repair moves to the state after the repair-required one.
struct Controller {
  std::unique_ptr<Device> Dev;
  // Must hold at least one state, because reads clamp the index to size() - 1.
  std::vector<EFI_DRIVER_HEALTH_STATUS> States;
  // May run past the end of States: with two states and At at 5, index 1 is read.
  size_t At = 0;
  std::string Name;
};

struct HealthDriver {
  // Must stay the first member: Of() casts the protocol pointer straight back to the HealthDriver,
  // which works only while both share one address.
  EFI_DRIVER_HEALTH_PROTOCOL Health = {};
  EFI_DRIVER_HEALTH_STATUS Whole = EfiDriverHealthStatusHealthy;
  // Borrowed from the fixture and set in SetUp; Find dereferences it without a check.
  std::vector<Controller> *Controllers = nullptr;
  // Null until InstallDriver, which makes the install create a new handle and store it here.
  EFI_HANDLE Handle = nullptr;
  static HealthDriver *Of(EFI_DRIVER_HEALTH_PROTOCOL *This) { return reinterpret_cast<HealthDriver *>(This); }
  // The pointer returned leads into the vector, so it must not be kept across an Add, which may
  // move the elements.
  Controller *Find(EFI_HANDLE Handle) {
    for (Controller &C : *Controllers)
      if (C.Dev->Handle == Handle) return &C;
    return nullptr;
  }
  // Reading a status leaves At alone, so asking twice gives the same answer; a state changes
  // through Repair, SendForm or LogDisconnect.
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *Status,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE **Messages, EFI_HII_HANDLE *Form) {
    HealthDriver *Self = Of(This);
    if (ControllerHandle == nullptr) {
      *Status = Self->Whole;
      return EFI_SUCCESS;
    }
    Controller *C = Self->Find(ControllerHandle);
    // Refusing children and handles outside the table keeps the collected records to one per
    // controller in the table.
    if (C == nullptr || ChildHandle != nullptr) return EFI_UNSUPPORTED;
    *Status = C->States[std::min(C->At, C->States.size() - 1)];
    if (Messages != nullptr) *Messages = nullptr;
    if (Form != nullptr) *Form = nullptr;
    return EFI_SUCCESS;
  }
  // Expects a handle from the table and a real Notify callback, since neither is checked. With
  // {kRepair, kHealthy}, At goes from 0 to 1 and the next status read is healthy.
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    Controller *C = Of(This)->Find(ControllerHandle);
    gLog.push_back("repair " + C->Name);
    Notify(1, 1);
    C->At++;
    return EFI_SUCCESS;
  }
  HealthDriver() {
    Health.GetHealthStatus = GetHealthStatus;
    Health.Repair = Repair;
  }
};

std::vector<Controller> *gControllers;

EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN Count,
                           EFI_GUID *FormSet, EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *Screen,
                           EFI_BROWSER_ACTION_REQUEST *Request) {
  const EFI_GUID Configure = DRIVER_HEALTH_CONFIGURE_FORMSET_GUID;
  // One entry per call, however many controllers the form then configures. A form set other than
  // the driver health one is logged differently, so it fails the comparison.
  gLog.push_back(std::string("form") + (std::memcmp(FormSet, &Configure, sizeof(EFI_GUID)) == 0 ? "" : " (other)"));
  // Showing the form configures every controller that asked for it once.
  for (Controller &C : *gControllers)
    if (C.States[std::min(C.At, C.States.size() - 1)] == EfiDriverHealthStatusConfigurationRequired) C.At++;
  return EFI_SUCCESS;
}
// The second entry, the browser callback, is null, so code under test may call SendForm and
// nothing else here.
EFI_FORM_BROWSER2_PROTOCOL gBrowser = {SendForm, nullptr};

EFI_DISCONNECT_CONTROLLER gDisconnect;
// Logs handles from the table but forwards each call, so other disconnects still work unrecorded.
EFI_STATUS EFIAPI LogDisconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child) {
  for (Controller &C : *gControllers)
    if (C.Dev->Handle == Handle) {
      gLog.push_back("disconnect " + C.Name);
      // Moves on before the real disconnect runs, so any status read from then on sees the state
      // after the reconnect-required one.
      C.At++;
    }
  return gDisconnect(Handle, Driver, Child);
}
EFI_RESET_SYSTEM gReset;
// Returns instead of resetting, which lets the test go on and inspect the log.
VOID EFIAPI LogReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN Size, VOID *Data) {
  gLog.push_back(Type == EfiResetWarm && Status == EFI_SUCCESS && Size == 0 ? "warm reset" : "other reset");
}

class BmDriverHealthTest : public BmMachineTest {
 protected:
  std::vector<Controller> Controllers;
  HealthDriver Driver;
  void SetUp() override {
    BmMachineTest::SetUp();
    ASSERT_TRUE(ConstructGuarded(UefiHiiServicesLibConstructor));
    gLog.clear();
    gControllers = &Controllers;
    Driver.Controllers = &Controllers;
    // Saved before the hook goes in; the other way round LogDisconnect would forward to itself
    // without end.
    gDisconnect = gBS->DisconnectController;
    gBS->DisconnectController = LogDisconnect;
    gReset = gRT->ResetSystem;
    gRT->ResetSystem = LogReset;
    EFI_GUID List = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
    // One GUID package (its length prefixed, as the package arrays are).
    static const UINT8 kPackage[24] = {24, 0, 0, 0, 20, 0, 0, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The last nullptr ends the variable argument list of packages.
    Hii = HiiAddPackageList(&List, nullptr, kPackage, nullptr);
    ASSERT_NE(Hii, nullptr);
  }
  // The hooks and the package list are undone while the boot and runtime services are still up, so
  // the base teardown comes last.
  void TearDown() override {
    HiiRemovePackageList(Hii);
    gBS->DisconnectController = gDisconnect;
    gRT->ResetSystem = gReset;
    BmMachineTest::TearDown();
  }
  EFI_HII_HANDLE Hii = nullptr;
  void Add(const std::string &Name, std::vector<EFI_DRIVER_HEALTH_STATUS> States) {
    // The device number follows the count: the first controller gets Pci(0x1,0x0), the second
    // Pci(0x2,0x0). One character is used, so this holds for up to nine controllers.
    std::u16string Path = u"PciRoot(0x0)/Pci(0x" + std::u16string(1, char16_t(u'1' + Controllers.size())) + u",0x0)";
    Controllers.push_back({AddDevice(P(Path)), States, 0, Name});
  }
  void InstallDriver() {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Driver.Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Driver.Health),
              EFI_SUCCESS);
  }
  // The testbed's form browser gives way to the recording one (Replacement), or goes (nullptr).
  void ReplaceBrowser(EFI_FORM_BROWSER2_PROTOCOL *Replacement) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFormBrowser2ProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // With exactly one browser, Handles[0] is certain to be the one the library finds.
    ASSERT_EQ(Count, 1u);
    // Reinstalling and uninstalling both need the interface pointer now installed, so it is
    // fetched first.
    VOID *Old = nullptr;
    gBS->HandleProtocol(Handles[0], &gEfiFormBrowser2ProtocolGuid, &Old);
    if (Replacement != nullptr) {
      EXPECT_EQ(gBS->ReinstallProtocolInterface(Handles[0], &gEfiFormBrowser2ProtocolGuid, Old, Replacement),
                EFI_SUCCESS);
    } else {
      EXPECT_EQ(gBS->UninstallProtocolInterface(Handles[0], &gEfiFormBrowser2ProtocolGuid, Old), EFI_SUCCESS);
    }
    FreePoolBuffer(Handles);
  }
  void InstallBrowser() { ReplaceBrowser(&gBrowser); }
};

constexpr auto kHealthy = EfiDriverHealthStatusHealthy;
constexpr auto kRepair = EfiDriverHealthStatusRepairRequired;
constexpr auto kConfigure = EfiDriverHealthStatusConfigurationRequired;
constexpr auto kReconnect = EfiDriverHealthStatusReconnectRequired;
constexpr auto kReboot = EfiDriverHealthStatusRebootRequired;

TEST_F(BmDriverHealthTest, RecordsCoverTheDriverItsControllersAndTheirChildren) {
  // Starts nonzero so that the 0 checked below must have been written by the call.
  UINTN Count = 7;
  EXPECT_EQ(EfiBootManagerGetDriverHealthInfo(&Count), nullptr) << "no driver-health driver";
  EXPECT_EQ(Count, 0u);
  Add("a", {kHealthy});
  Add("b", {kReboot});
  InstallDriver();
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 2u) << "one record per controller that answered";
  EXPECT_EQ(Info[0].ControllerHandle, Controllers[0].Dev->Handle);
  EXPECT_EQ(Info[0].HealthStatus, kHealthy);
  EXPECT_EQ(Info[1].ControllerHandle, Controllers[1].Dev->Handle);
  EXPECT_EQ(Info[1].HealthStatus, kReboot);
  EXPECT_EQ(Info[1].DriverHealthHandle, Driver.Handle);
  EXPECT_EQ(Info[1].ChildHandle, nullptr);
  EXPECT_EQ(EfiBootManagerFreeDriverHealthInfo(Info, Count), EFI_SUCCESS);
  // A driver unhealthy as a whole is one record, nothing asked about its controllers.
  Driver.Whole = kRepair;
  Info = EfiBootManagerGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Info[0].ControllerHandle, nullptr);
  EXPECT_EQ(Info[0].HealthStatus, kRepair);
  EfiBootManagerFreeDriverHealthInfo(Info, Count);
}

TEST_F(BmDriverHealthTest, WithoutDriverHealthNothingHappens) {
  InstallBrowser();
  BmRepairAllControllers();
  EXPECT_TRUE(gLog.empty());
}

// "repaired" needs one repair (At 0 to 1) and "configured" two forms (0 to 1 to 2), after which
// both are healthy and the loop has nothing left to do.
TEST_F(BmDriverHealthTest, TheRepairWorksThroughTheTable) {
  Add("repaired", {kRepair, kHealthy});
  Add("configured", {kConfigure, kConfigure, kHealthy});  // asks twice
  InstallDriver();
  InstallBrowser();
  BmRepairAllControllers();
  EXPECT_EQ(gLog, (std::vector<std::string>{"repair repaired", "form", "form"}));
}

TEST_F(BmDriverHealthTest, ADriverThatAlwaysAsksForConfigurationIsOfferedTheFormUpToTheCap) {
  // A hundred states are far more than the passes allowed, so the cap ends the loop and not a
  // change of state.
  Add("stubborn", std::vector<EFI_DRIVER_HEALTH_STATUS>(100, kConfigure));
  InstallDriver();
  InstallBrowser();
  BmRepairAllControllers();
  EXPECT_EQ(gLog, std::vector<std::string>(16, "form")) << "a pass each, then the loop ends";
}

TEST_F(BmDriverHealthTest, WithoutAFormBrowserConfigurationIsSkipped) {
  Add("configured", {kConfigure, kHealthy});
  InstallDriver();
  ReplaceBrowser(nullptr);
  BmRepairAllControllers();
  EXPECT_TRUE(gLog.empty());
}

// The disconnect takes the first controller from state 0 to 1, and the rerun finds kRepair there
// and repairs it to state 2. The second asks for a reboot from the start, yet the reset is logged
// once, after that work.
TEST_F(BmDriverHealthTest, AReconnectStartsTheRepairOverAndARebootComesLast) {
  Add("reconnected", {kReconnect, kRepair, kHealthy});
  Add("rebooting", {kReboot});
  InstallDriver();
  InstallBrowser();
  BmRepairAllControllers();
  EXPECT_EQ(gLog, (std::vector<std::string>{"disconnect reconnected", "repair reconnected", "warm reset"}));
}

TEST_F(BmDriverHealthTest, AControllerThatAlwaysAsksForAReconnectIsReconnectedUpToTheCap) {
  Add("restless", std::vector<EFI_DRIVER_HEALTH_STATUS>(100, kReconnect));
  InstallDriver();
  InstallBrowser();
  BmRepairAllControllers();
  EXPECT_EQ(gLog, std::vector<std::string>(16, "disconnect restless")) << "a rerun each, then the loop ends";
  // One step per disconnect from 0 gives 16, where the table still says kReconnect: the controller
  // was never satisfied.
  EXPECT_EQ(Controllers[0].At, 16u);
}

}  // namespace
