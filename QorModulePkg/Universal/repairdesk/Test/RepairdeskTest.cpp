// The driver-health manager natively: the pages built from a table of reports (the full list and
// the configuration view, their opcodes, question ids, name and help lines), a driver named by its
// device path, acting on reports (repair, reconnect with a failing disconnect, reboot), and the
// strings dropped when the form set closes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/QorModuleHii.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/HiiDatabase.h>
#include <Testbed/Devices.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include "../repairdesk.h"

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

std::vector<std::string> gLog;

// Where a report that needs configuration points: the driver's package list with its form set of
// the driver-health class, a package list without one, or no package list.
enum class FormOfReport { DriverFormSet, ListWithoutFormSet, None };

// One report of the driver: a controller (on a handle of its own) in a state, with messages.
struct Report {
  EFI_DRIVER_HEALTH_STATUS Status;
  std::vector<std::u16string> Messages;
  EFI_HANDLE Controller = nullptr;
  std::vector<EFI_DRIVER_HEALTH_HII_MESSAGE> MessageList;
  FormOfReport Form = FormOfReport::DriverFormSet;
};

struct HealthDriver {
  EFI_DRIVER_HEALTH_PROTOCOL Health = {};
  EFI_COMPONENT_NAME2_PROTOCOL Names = {};
  std::vector<Report> *Reports = nullptr;
  EFI_DRIVER_HEALTH_STATUS Whole = EfiDriverHealthStatusHealthy;  // the driver as a whole
  EFI_HII_HANDLE Strings = nullptr;  // the messages' package list
  EFI_HII_HANDLE Form = nullptr;     // its package list with a form set of the driver-health class
  EFI_HII_HANDLE Bare = nullptr;     // a package list of strings alone
  EFI_HANDLE Handle = nullptr;

  static HealthDriver *&Current() {
    static HealthDriver *Driver = nullptr;
    return Driver;
  }
  Report *Find(EFI_HANDLE Controller) {
    for (Report &R : *Reports)
      if (R.Controller == Controller) return &R;
    return nullptr;
  }
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *Status,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE **Messages, EFI_HII_HANDLE *Form) {
    HealthDriver *Self = Current();
    if (ControllerHandle == nullptr) {
      *Status = Self->Whole;
      return EFI_SUCCESS;
    }
    Report *R = Self->Find(ControllerHandle);
    if (R == nullptr || ChildHandle != nullptr) return EFI_UNSUPPORTED;
    *Status = R->Status;
    if (Messages != nullptr) {
      *Messages = nullptr;
      if (!R->Messages.empty()) {
        auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(
            AllocateZeroedPool((R->Messages.size() + 1) * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
        for (size_t At = 0; At < R->Messages.size(); At++) {
          List[At].HiiHandle = Self->Strings;
          List[At].StringId = HiiSetString(Self->Strings, 0, R->Messages[At].c_str(), nullptr);
        }
        *Messages = List;
      }
    }
    if (Form != nullptr) {
      *Form = R->Status != EfiDriverHealthStatusConfigurationRequired ? nullptr
              : R->Form == FormOfReport::DriverFormSet                 ? Self->Form
              : R->Form == FormOfReport::ListWithoutFormSet            ? Self->Bare
                                                                       : nullptr;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    gLog.push_back("repair");
    Notify(1, 2);
    Notify(2, 2);
    Current()->Find(ControllerHandle)->Status = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
    *Name = (CHAR16 *)u"Disk driver";
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                          CHAR8 *Language, CHAR16 **Name) {
    static const CHAR16 *kNames[] = {u"Disk 0", u"Disk 1", u"Disk 2", u"Disk 3", u"Disk 4", u"Disk 5"};
    std::vector<Report> &All = *Current()->Reports;
    for (size_t At = 0; At < All.size(); At++)
      if (All[At].Controller == Controller) {
        *Name = (CHAR16 *)kNames[At % 6];
        return EFI_SUCCESS;
      }
    return EFI_UNSUPPORTED;
  }
};

EFI_RESET_SYSTEM gReset;
VOID EFIAPI LogReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN Size, VOID *Data) {
  gLog.push_back(Type == EfiResetWarm && Status == EFI_SUCCESS && Size == 0 ? "warm reset" : "other reset");
}
EFI_DISCONNECT_CONTROLLER gDisconnect;
EFI_STATUS EFIAPI FailingDisconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child) {
  gLog.push_back("disconnect");
  return EFI_DEVICE_ERROR;
}

// One statement of a page: its opcode, question id (0 for text), prompt and help texts, and for
// a goto its form set.
struct Entry {
  UINT8 OpCode;
  UINT16 QuestionId;
  std::u16string Prompt, Help;
  EFI_GUID FormSet;
};

// The manager keeps the last page's records for good (it has no unload), so the machine runs
// without the pool guard.
class Repairdesk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        testbed::test::LibraryMachineConfig(),
        {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor,
         DxeServicesTableLibConstructor, DxeHobLibConstructor, DxeReportStatusCodeLibConstructor,
         UefiHiiServicesLibConstructor}));
    gLog.clear();
    gReset = gRT->ResetSystem;
    gRT->ResetSystem = LogReset;
    testbed::devices::ClearDebugPortText();
    ASSERT_EQ(InitializeDriverHealthManager(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
  }
  void TearDown() override {
    gRT->ResetSystem = gReset;
    if (gDisconnect != nullptr) {
      gBS->DisconnectController = gDisconnect;
      gDisconnect = nullptr;
    }
  }

  // A driver-health driver with the reports (each on a controller with a vendor path), with or
  // without component names, on a handle with or without a device path.
  void InstallDriver(std::vector<Report> &Reports, bool Named, bool DriverHasPath = true) {
    Driver.Reports = &Reports;
    HealthDriver::Current() = &Driver;
    Driver.Health.GetHealthStatus = HealthDriver::GetHealthStatus;
    Driver.Health.Repair = HealthDriver::Repair;
    static const UINT8 kStrings[] = {4, 0, 0, 0};
    EFI_GUID List = {0x5e1f0a21, 0x6b3c, 0x4d2e, {0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
    (void)kStrings;
    // The messages' strings and the driver's configuration form set live in one package list,
    // registered under a handle with a device path of its own.
    static struct {
      VENDOR_DEVICE_PATH Vendor;
      EFI_DEVICE_PATH_PROTOCOL End;
    } Path = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
               {0x7a0c5e11, 0x2b3d, 0x4e5f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}}},
              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    EFI_HANDLE FormHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&FormHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &Path),
              EFI_SUCCESS);
    Driver.Strings = HiiAddPackageList(&List, FormHandle, FormPackage().data(), StringPackage().data(), nullptr);
    ASSERT_NE(Driver.Strings, nullptr);
    Driver.Form = Driver.Strings;
    EFI_GUID BareList = {0x5e1f0a22, 0x6b3c, 0x4d2e, {0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
    Driver.Bare = HiiAddPackageList(&BareList, FormHandle, StringPackage().data(), nullptr);
    ASSERT_NE(Driver.Bare, nullptr);
    for (size_t At = 0; At < Reports.size(); At++) {
      static int Count = 0;
      struct {
        VENDOR_DEVICE_PATH Vendor;
        EFI_DEVICE_PATH_PROTOCOL End;
      } *Controller = new std::remove_pointer_t<decltype(Controller)>{
          {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
           {0x11110000u + unsigned(Count++), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
      ASSERT_EQ(gBS->InstallProtocolInterface(&Reports[At].Controller, &gEfiDevicePathProtocolGuid,
                                              EFI_NATIVE_INTERFACE, Controller),
                EFI_SUCCESS);
    }
    static struct {
      VENDOR_DEVICE_PATH Vendor;
      EFI_DEVICE_PATH_PROTOCOL End;
    } DriverPath = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                     {0x22220000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Driver.Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Driver.Health),
              EFI_SUCCESS);
    if (DriverHasPath) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&Driver.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &DriverPath),
                EFI_SUCCESS);
    }
    if (Named) {
      Driver.Names.GetDriverName = HealthDriver::DriverName;
      Driver.Names.GetControllerName = HealthDriver::ControllerName;
      Driver.Names.SupportedLanguages = (CHAR8 *)"en-US";
      ASSERT_EQ(gBS->InstallProtocolInterface(&Driver.Handle, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Driver.Names),
                EFI_SUCCESS);
    }
  }

  // A forms package with one form set of the driver-health class, prefixed by its size.
  static std::vector<UINT8> &FormPackage() {
    static std::vector<UINT8> Bytes = [] {
      EFI_IFR_FORM_SET FormSet = {};
      std::vector<UINT8> Op(sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID));
      FormSet.Header.OpCode = EFI_IFR_FORM_SET_OP;
      FormSet.Header.Length = UINT8(Op.size());
      FormSet.Header.Scope = 1;
      FormSet.Guid = kDriverFormSet;
      FormSet.Flags = 1;
      std::memcpy(Op.data(), &FormSet, sizeof(FormSet));
      std::memcpy(Op.data() + sizeof(FormSet), &gEfiHiiDriverHealthFormsetGuid, sizeof(EFI_GUID));
      Op.push_back(EFI_IFR_END_OP);
      Op.push_back(2);
      UINT32 PackageLength = UINT32(4 + Op.size());
      std::vector<UINT8> Out(4);
      UINT32 Total = 4 + PackageLength;
      std::memcpy(Out.data(), &Total, 4);
      UINT32 Header = PackageLength | (UINT32(EFI_HII_PACKAGE_FORMS) << 24);
      Out.resize(8);
      std::memcpy(Out.data() + 4, &Header, 4);
      Out.insert(Out.end(), Op.begin(), Op.end());
      return Out;
    }();
    return Bytes;
  }
  // An "en-US" string package with no strings but its language name, prefixed by its size.
  static std::vector<UINT8> &StringPackage() {
    static std::vector<UINT8> Bytes = [] {
      std::vector<UINT8> Package(sizeof(EFI_HII_STRING_PACKAGE_HDR) - sizeof(CHAR8) + 6);
      auto *Header = reinterpret_cast<EFI_HII_STRING_PACKAGE_HDR *>(Package.data());
      Header->HdrSize = UINT32(Package.size());
      Header->StringInfoOffset = UINT32(Package.size());
      Header->LanguageName = 1;
      std::memcpy(Header->Language, "en-US", 6);
      // Id 1: the language name; then the end block.
      const char16_t Name[] = u"English";
      Package.push_back(EFI_HII_SIBT_STRING_UCS2);
      const UINT8 *NameBytes = reinterpret_cast<const UINT8 *>(Name);
      Package.insert(Package.end(), NameBytes, NameBytes + sizeof(Name));
      Package.push_back(EFI_HII_SIBT_END);
      Header = reinterpret_cast<EFI_HII_STRING_PACKAGE_HDR *>(Package.data());
      Header->Header.Length = UINT32(Package.size());
      Header->Header.Type = EFI_HII_PACKAGE_STRINGS;
      std::vector<UINT8> Out(4);
      UINT32 Total = UINT32(4 + Package.size());
      std::memcpy(Out.data(), &Total, 4);
      Out.insert(Out.end(), Package.begin(), Package.end());
      return Out;
    }();
    return Bytes;
  }

  // The exported package list of the manager.
  std::vector<UINT8> Export() {
    EFI_HII_HANDLE Hii = DriverHealthManagerHiiHandle();
    UINTN Size = 0;
    gHiiDatabase->ExportPackageLists(gHiiDatabase, Hii, &Size, nullptr);
    std::vector<UINT8> List(Size);
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Hii, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
              EFI_SUCCESS);
    return List;
  }

  // The statements between the labels of the form set's page.
  std::vector<Entry> Page(const EFI_GUID &FormSet) {
    std::vector<Entry> Out;
    std::vector<UINT8> List = Export();
    EFI_HII_HANDLE Hii = DriverHealthManagerHiiHandle();
    for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
      EFI_HII_PACKAGE_HEADER Package;
      std::memcpy(&Package, List.data() + At, 4);
      if (Package.Length < 4) break;
      bool InSet = false, InPage = false;
      for (size_t Op = At + 4; Package.Type == EFI_HII_PACKAGE_FORMS && Op + 2 <= At + Package.Length;) {
        auto *Header = reinterpret_cast<EFI_IFR_OP_HEADER *>(List.data() + Op);
        if (Header->Length < 2) break;
        if (Header->OpCode == EFI_IFR_FORM_SET_OP) {
          InSet = std::memcmp(&reinterpret_cast<EFI_IFR_FORM_SET *>(Header)->Guid, &FormSet, sizeof(EFI_GUID)) == 0;
        } else if (InSet && Header->OpCode == EFI_IFR_GUID_OP && Header->Length == sizeof(EFI_IFR_GUID_LABEL)) {
          auto *Label = reinterpret_cast<EFI_IFR_GUID_LABEL *>(Header);
          InPage = Label->Number == 0x2000;
        } else if (InSet && InPage && Header->OpCode != EFI_IFR_END_OP) {
          Entry E = {Header->OpCode, 0, u"", u"", {}};
          auto *Statement = reinterpret_cast<EFI_IFR_STATEMENT_HEADER *>(List.data() + Op + 2);
          EFI_STRING Prompt = HiiGetString(Hii, Statement->Prompt, nullptr);
          EFI_STRING Help = HiiGetString(Hii, Statement->Help, nullptr);
          E.Prompt = testbed::test::TakeText(Prompt);
          E.Help = testbed::test::TakeText(Help);
          if (Header->OpCode != EFI_IFR_TEXT_OP) {
            std::memcpy(&E.QuestionId, List.data() + Op + 6, 2);
          }
          if (Header->OpCode == EFI_IFR_REF_OP) {
            std::memcpy(&E.FormSet, List.data() + Op + 17, sizeof(EFI_GUID));
          }
          Out.push_back(E);
        }
        Op += Header->Length;
      }
      At += Package.Length;
    }
    return Out;
  }

  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question) {
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return gDriverHealthManagerConfigAccess.Callback(&gDriverHealthManagerConfigAccess, Action, Question,
                                                     EFI_IFR_TYPE_ACTION, &Value, &Request);
  }

  static constexpr EFI_GUID kDriverFormSet = {0x9c3d2e10, 0x4a5b, 0x4c6d, {0x8e, 0x7f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5}};
  HealthDriver Driver;
};

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

TEST_F(Repairdesk, WithoutDriverHealthThePageHasOnlyItsLabels) {
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  EXPECT_TRUE(Page(gDriverHealthListFormsetGuid).empty());
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 2), EFI_SUCCESS);
  EXPECT_TRUE(Page(gDriverHealthConfigureFormsetGuid).empty());
  // The configuration access serves no store.
  EFI_STRING Progress = nullptr, Results = nullptr;
  EXPECT_EQ(gDriverHealthManagerConfigAccess.ExtractConfig(&gDriverHealthManagerConfigAccess, (EFI_STRING)u"GUID=",
                                                           nullptr, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gDriverHealthManagerConfigAccess.ExtractConfig(&gDriverHealthManagerConfigAccess, (EFI_STRING)u"GUID=",
                                                           &Progress, &Results),
            EFI_NOT_FOUND);
  EXPECT_EQ(gDriverHealthManagerConfigAccess.RouteConfig(&gDriverHealthManagerConfigAccess, nullptr, &Progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 5), EFI_UNSUPPORTED);
}

TEST_F(Repairdesk, TheFullListOfATableOfReports) {
  std::vector<Report> Reports = {
      {EfiDriverHealthStatusHealthy, {}},
      {EfiDriverHealthStatusFailed, {}},
      {EfiDriverHealthStatusReconnectRequired, {}},
      {EfiDriverHealthStatusRebootRequired, {}},
      {EfiDriverHealthStatusRepairRequired, {u"Bad sector table", u"Run the repair"}},
      {EfiDriverHealthStatusConfigurationRequired, {}},
  };
  InstallDriver(Reports, true);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> Full = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Full.size(), 6u);
  const UINT8 Ops[] = {EFI_IFR_TEXT_OP, EFI_IFR_TEXT_OP, EFI_IFR_ACTION_OP, EFI_IFR_ACTION_OP, EFI_IFR_ACTION_OP,
                       EFI_IFR_REF_OP};
  const char *States[] = {"Healthy.", "Failed.", "Reconnect Required.", "Reboot Required.", "Repair Required.",
                          "Configuration Required."};
  for (size_t At = 0; At < 6; At++) {
    SCOPED_TRACE(At);
    const Entry &E = Full[At];
    EXPECT_EQ(E.OpCode, Ops[At]);
    EXPECT_EQ(Narrow(E.Prompt), "Disk driver    Disk " + std::to_string(At));
    if (E.OpCode == EFI_IFR_ACTION_OP) {
      EXPECT_EQ(E.QuestionId, At + QUESTION_ID_DRIVER_HEALTH_BASE);
    }
    if (At != 4) {
      EXPECT_EQ(Narrow(E.Help), std::string(States[At]) + "\r\n");
    }
  }
  // The repair at index 4 is question 7; its messages follow its state and an empty line.
  EXPECT_EQ(Full[4].QuestionId, 7u);
  EXPECT_EQ(Narrow(Full[4].Help), "Repair Required.\r\n\r\nBad sector table\r\nRun the repair");
  // The configuration entry reaches the driver's form set of the driver-health class.
  EXPECT_EQ(std::memcmp(&Full[5].FormSet, &kDriverFormSet, sizeof(EFI_GUID)), 0);
}

TEST_F(Repairdesk, TheConfigurationViewHoldsOnlyTheReportsThatNeedConfiguration) {
  std::vector<Report> Reports = {
      {EfiDriverHealthStatusHealthy, {}},
      {EfiDriverHealthStatusRepairRequired, {}},
      {EfiDriverHealthStatusFailed, {}},
      {EfiDriverHealthStatusHealthy, {}},
      {EfiDriverHealthStatusConfigurationRequired, {u"Choose a mode"}},
  };
  InstallDriver(Reports, true);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 2), EFI_SUCCESS);
  std::vector<Entry> View = Page(gDriverHealthConfigureFormsetGuid);
  ASSERT_EQ(View.size(), 1u);
  EXPECT_EQ(View[0].OpCode, EFI_IFR_REF_OP);
  EXPECT_EQ(Narrow(View[0].Prompt), "Disk driver    Disk 4");
  EXPECT_EQ(Narrow(View[0].Help), "Configuration Required.\r\n\r\nChoose a mode");
  EXPECT_EQ(std::memcmp(&View[0].FormSet, &kDriverFormSet, sizeof(EFI_GUID)), 0);
  // The full list's page is left as it was (empty).
  EXPECT_TRUE(Page(gDriverHealthListFormsetGuid).empty());
}

TEST_F(Repairdesk, ADriverWithoutNamesIsListedByItsDevicePath) {
  std::vector<Report> Reports = {{EfiDriverHealthStatusFailed, {}}};
  InstallDriver(Reports, false);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> Full = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Full.size(), 1u);
  // The driver's path, four blanks, the controller's path.
  EXPECT_EQ(Narrow(Full[0].Prompt).substr(0, 53), "VenHw(22220000-0000-0000-0000-000000000001)    VenHw(")
      << Narrow(Full[0].Prompt);
}

// What cannot be built as the page asks degrades: a report that needs configuration without a
// form set of the driver-health class to reach (its package list holds none, or it names no
// package list) is text; a driver with neither a name nor a device path is "Unnamed"; messages
// beyond the 512-character line are cut there.
TEST_F(Repairdesk, WhatCannotBeShownAsAskedDegrades) {
  std::u16string Long(600, u'x');
  std::vector<Report> Reports = {
      {EfiDriverHealthStatusConfigurationRequired, {}, nullptr, {}, FormOfReport::ListWithoutFormSet},
      {EfiDriverHealthStatusConfigurationRequired, {}, nullptr, {}, FormOfReport::None},
      {EfiDriverHealthStatusFailed, {u"First", Long, u"Never shown"}},
  };
  InstallDriver(Reports, false, false);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> Full = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Full.size(), 3u);
  for (const Entry &E : Full) {
    EXPECT_EQ(E.OpCode, EFI_IFR_TEXT_OP);
    EXPECT_EQ(Narrow(E.Prompt).substr(0, 17), "Unnamed    VenHw(") << Narrow(E.Prompt);
  }
  EXPECT_EQ(Narrow(Full[0].Help), "Configuration Required.\r\n");
  // 511 characters and the terminator: the state line, the first message, then as much of the
  // long one as fits (each line break is two characters).
  EXPECT_EQ(Narrow(Full[2].Help), "Failed.\r\n\r\nFirst\r\n" + std::string(511 - 18, 'x'));
}

TEST_F(Repairdesk, ActingOnAReportRepairsReconnectsOrRebootsAndBuildsTheListAgain) {
  std::vector<Report> Reports = {
      {EfiDriverHealthStatusRepairRequired, {}},
      {EfiDriverHealthStatusReconnectRequired, {}},
      {EfiDriverHealthStatusRebootRequired, {}},
  };
  InstallDriver(Reports, true);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  // Index 0 is question 3: repaired, with the progress lines.
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 3), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"repair"}));
  const std::string &Debug = testbed::devices::DebugPortText();
  EXPECT_NE(Debug.find("[DriverHealthManagement]RepairNotify: 1/2"), std::string::npos) << Debug;
  EXPECT_NE(Debug.find("[DriverHealthManagement]RepairNotify: 2/2"), std::string::npos) << Debug;
  EXPECT_NE(Debug.find("QuestionId = 3"), std::string::npos) << Debug;
  EXPECT_EQ(Page(gDriverHealthListFormsetGuid)[0].OpCode, EFI_IFR_TEXT_OP);  // healthy now
  // A reconnect whose disconnect fails resets the machine; a reboot does too.
  gDisconnect = gBS->DisconnectController;
  gBS->DisconnectController = FailingDisconnect;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 4), EFI_SUCCESS);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 5), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"repair", "disconnect", "warm reset", "warm reset"}));
  // A question beyond the records does nothing; other actions are not the manager's.
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 40), EFI_SUCCESS);
  EXPECT_EQ(gLog.size(), 4u);
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, 4), EFI_UNSUPPORTED);
}

TEST_F(Repairdesk, AnUnhealthyDriverAsAWholeIsOneEntryUnderItsName) {
  std::vector<Report> Reports = {{EfiDriverHealthStatusHealthy, {}}};
  Driver.Whole = EfiDriverHealthStatusRebootRequired;
  InstallDriver(Reports, true);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> Full = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Full.size(), 1u);
  EXPECT_EQ(Full[0].OpCode, EFI_IFR_ACTION_OP);
  EXPECT_EQ(Narrow(Full[0].Prompt), "Disk driver");
  EXPECT_EQ(Narrow(Full[0].Help), "Reboot Required.\r\n");
}

TEST_F(Repairdesk, ReopeningShowsTheSameListWithoutGrowingTheStrings) {
  std::vector<Report> Reports = {{EfiDriverHealthStatusFailed, {u"Cable unplugged"}}};
  InstallDriver(Reports, true);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> First = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_CLOSE, 1), EFI_SUCCESS);
  size_t Closed = Export().size();
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<Entry> Second = Page(gDriverHealthListFormsetGuid);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_FORM_CLOSE, 1), EFI_SUCCESS);
  EXPECT_EQ(Export().size(), Closed);
  ASSERT_EQ(Second.size(), First.size());
  for (size_t At = 0; At < First.size(); At++) {
    EXPECT_TRUE(First[At].Prompt == Second[At].Prompt);
    EXPECT_TRUE(First[At].Help == Second[At].Help);
  }
  ASSERT_EQ(Second.size(), 1u);
  EXPECT_EQ(Narrow(Second[0].Help), "Failed.\r\n\r\nCable unplugged");
}

}  // namespace
