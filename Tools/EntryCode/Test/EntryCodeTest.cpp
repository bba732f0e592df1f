// Runs generated entry code natively against recording hooks.
#include <gtest/gtest.h>

#include <string>

#include <PiPei.h>
#include <Uefi.h>
#include <Protocol/LoadedImage.h>

namespace {
// Hook names in call order, each followed by a space, which is why the expected strings end in
// one.
std::string gTrace;
std::string gFailing;  // name of the hook that fails, if any
// What TraceEntry returns. It ignores Hook's result, so a failing driver or application entry is
// set up here and not through gFailing.
EFI_STATUS gEntryStatus = EFI_SUCCESS;
EFI_LOADED_IMAGE_PROTOCOL gLoadedImage;

// The name is recorded before the outcome is decided, so a hook that fails still shows in the
// trace.
EFI_STATUS Hook(const char *name) {
  gTrace += name;
  gTrace += " ";
  return gFailing == name ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Answers any handle and GUID with gLoadedImage, which is where the driver's entry code leaves its
// Unload handler.
EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE, EFI_GUID *Guid, VOID **Interface) {
  *Interface = &gLoadedImage;
  return EFI_SUCCESS;
}

// Constructing one resets the globals the hooks share, so each test creates it before setting
// gFailing or gEntryStatus.
struct Machine {
  EFI_BOOT_SERVICES Bs{};
  EFI_SYSTEM_TABLE St{};
  Machine() {
    Bs.HandleProtocol = FakeHandleProtocol;
    St.BootServices = &Bs;
    gTrace.clear();
    gFailing.clear();
    gEntryStatus = EFI_SUCCESS;
    // Clears Unload as well, so a handler found later was set by the entry point under test and
    // not by an earlier one.
    gLoadedImage = {};
  }
};
}  // namespace

// The hooks stand outside the unnamed namespace so that the generated code can link to them. A and
// D have both a constructor and a destructor, B just a destructor and C just a constructor.
EFI_STATUS EFIAPI CtorA(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("CtorA"); }
EFI_STATUS EFIAPI CtorC(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("CtorC"); }
EFI_STATUS EFIAPI CtorD(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("CtorD"); }
EFI_STATUS EFIAPI DtorA(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("DtorA"); }
EFI_STATUS EFIAPI DtorB(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("DtorB"); }
EFI_STATUS EFIAPI DtorD(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Hook("DtorD"); }
EFI_STATUS EFIAPI TraceEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Hook("Entry");
  return gEntryStatus;
}
EFI_STATUS EFIAPI TraceUnload(EFI_HANDLE) { return Hook("Unload"); }
EFI_STATUS EFIAPI PeiCtorA(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) { return Hook("PeiCtorA"); }
EFI_STATUS EFIAPI PeiCtorB(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) { return Hook("PeiCtorB"); }
EFI_STATUS EFIAPI TracePeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) { return Hook("Entry"); }

// The generated entry points, one per kind of image, told apart by their prefix.
extern "C" EFI_STATUS EFIAPI App_ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *);
extern "C" EFI_STATUS EFIAPI Dxe_ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *);
extern "C" EFI_STATUS EFIAPI Peim_ModuleEntryPoint(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **);
extern "C" EFI_STATUS EFIAPI None_ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *);

TEST(EntryCode, ApplicationRunsConstructorsEntryAndDestructorsInReverse) {
  Machine m;
  EXPECT_EQ(App_ModuleEntryPoint(nullptr, &m.St), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "CtorA CtorC CtorD Entry DtorD DtorB DtorA ");
}

TEST(EntryCode, ApplicationStatusIsTheEntryStatus) {
  Machine m;
  gEntryStatus = EFI_NOT_FOUND;
  EXPECT_EQ(App_ModuleEntryPoint(nullptr, &m.St), EFI_NOT_FOUND);
  EXPECT_EQ(gTrace, "CtorA CtorC CtorD Entry DtorD DtorB DtorA ");
}

TEST(EntryCode, FailingConstructorUnwindsWhatWasBuiltAndSkipsTheEntry) {
  Machine m;
  gFailing = "CtorC";
  EXPECT_EQ(App_ModuleEntryPoint(nullptr, &m.St), EFI_DEVICE_ERROR);
  // DtorB runs although B has no constructor, because B comes before C in the order. D was never
  // reached, so DtorD must not run.
  EXPECT_EQ(gTrace, "CtorA CtorC DtorB DtorA ");
}

// A driver that starts successfully keeps its libraries; their destructors wait for the Unload
// handler, which runs the driver's own unload hook first.
TEST(EntryCode, DriverStaysResidentAndUnloadRunsDestructors) {
  Machine m;
  EXPECT_EQ(Dxe_ModuleEntryPoint(nullptr, &m.St), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "CtorA CtorC CtorD Entry ");
  // Fatal on purpose: the pointer is called below.
  ASSERT_NE(gLoadedImage.Unload, nullptr);
  gTrace.clear();
  EXPECT_EQ(gLoadedImage.Unload(nullptr), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "Unload DtorD DtorB DtorA ");
}

// A driver that refuses to unload goes on running, so its libraries must not be torn down.
TEST(EntryCode, DriverRefusingUnloadKeepsItsLibraries) {
  Machine m;
  ASSERT_EQ(Dxe_ModuleEntryPoint(nullptr, &m.St), EFI_SUCCESS);
  gTrace.clear();
  gFailing = "Unload";
  EXPECT_EQ(gLoadedImage.Unload(nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(gTrace, "Unload ");
}

// A driver whose entry fails does not stay loaded, so the destructors run at once, as for an
// application.
TEST(EntryCode, FailingDriverEntryRunsDestructors) {
  Machine m;
  gEntryStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(Dxe_ModuleEntryPoint(nullptr, &m.St), EFI_UNSUPPORTED);
  EXPECT_EQ(gTrace, "CtorA CtorC CtorD Entry DtorD DtorB DtorA ");
}

TEST(EntryCode, EarlyPhaseModuleHasNoDestructors) {
  // Needed just for its reset of the globals; the early-phase hooks ignore their arguments, so
  // null pointers will do.
  Machine m;
  EXPECT_EQ(Peim_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "PeiCtorA PeiCtorB Entry ");
  gTrace.clear();
  gFailing = "PeiCtorA";
  EXPECT_EQ(Peim_ModuleEntryPoint(nullptr, nullptr), EFI_DEVICE_ERROR);
  // Neither PeiCtorB nor the entry runs after the failure, and nothing is unwound.
  EXPECT_EQ(gTrace, "PeiCtorA ");
}

TEST(EntryCode, ImageWithoutLibrariesCallsItsEntry) {
  Machine m;
  EXPECT_EQ(None_ModuleEntryPoint(nullptr, &m.St), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "Entry ");
}
