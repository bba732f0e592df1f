// Installing a driver binding with its component-name protocols, and the child-controller test.
#include "UefiLibTestSupport.h"

#include <string>

namespace uefilib::test {
namespace {

// Checks two driver-model helpers against the boot services' own records.
// InstallDriverBindingAndNames runs once for each combination of optional name protocols, and the
// handle it fills in is then searched for exactly the interfaces that were passed.
// IsChildOfController is asked again after each OpenProtocol call, so its answer can be tied to
// the kind of open that was just added. The two GUIDs here stand for a bus and its children and
// exist for these tests alone.
EFI_GUID kBusProtocol = {0x7e57b005, 0x0001, 0x4abc, {8, 7, 6, 5, 4, 3, 2, 1}};
EFI_GUID kChildProtocol = {0x7e57b005, 0x0002, 0x4abc, {8, 7, 6, 5, 4, 3, 2, 1}};

// Comparing the interface pointer as well as the status proves that this very instance was
// installed, not just some instance of the protocol.
bool HasProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Expected) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Interface)) && Interface == Expected;
}

struct NamesCase {
  bool Name;
  bool Name2;
};

class InstallBindingTest : public UefiLibTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(InstallBindingTest, InstallsTheBindingAndTheGivenNamesInOneCall) {
  EFI_DRIVER_BINDING_PROTOCOL Binding = {};
  EFI_COMPONENT_NAME_PROTOCOL Name = {};
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {};
  // A NULL binding handle makes a new handle; the binding records it.
  ASSERT_EQ(InstallDriverBindingAndNames(gImageHandle, gST, &Binding, nullptr, GetParam().Name ? &Name : nullptr,
                                         GetParam().Name2 ? &Name2 : nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Binding.ImageHandle, gImageHandle);
  // An ASSERT, because the lookups below need a real handle.
  ASSERT_NE(Binding.DriverBindingHandle, nullptr);
  EXPECT_TRUE(HasProtocol(Binding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid, &Binding));
  // Comparing with the parameter checks absence too: with {true, false} the first name must be
  // found and the second must not.
  EXPECT_EQ(HasProtocol(Binding.DriverBindingHandle, &gEfiComponentNameProtocolGuid, &Name), GetParam().Name);
  EXPECT_EQ(HasProtocol(Binding.DriverBindingHandle, &gEfiComponentName2ProtocolGuid, &Name2), GetParam().Name2);

  // A given handle is used as it is.
  EFI_DRIVER_BINDING_PROTOCOL Second = {};
  // Installing on a null handle creates one, which gives the second binding an existing handle to
  // join.
  EFI_HANDLE Handle = nullptr;
  static int Marker;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kBusProtocol, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  ASSERT_EQ(InstallDriverBindingAndNames(gImageHandle, gST, &Second, Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Second.DriverBindingHandle, Handle);
  EXPECT_TRUE(HasProtocol(Handle, &gEfiDriverBindingProtocolGuid, &Second));
}

INSTANTIATE_TEST_SUITE_P(Names, InstallBindingTest,
                         ::testing::Values(NamesCase{false, false}, NamesCase{true, false}, NamesCase{false, true},
                                           NamesCase{true, true}),
                         [](const ::testing::TestParamInfo<NamesCase> &Info) {
                           // Each combination gets its own readable test name, for example
                           // "NoNameName2" for {false, true}.
                           return std::string(Info.param.Name ? "Name" : "NoName") +
                                  (Info.param.Name2 ? "Name2" : "NoName2");
                         });

// Child and Other carry the same protocol and differ only in the open made on the child's behalf,
// so the result must come from the open records and not from what a handle has installed.
TEST_F(UefiLibTest, IsChildOfControllerNeedsAChildControllerOpen) {
  static int Bus;
  EFI_HANDLE Controller = nullptr, Child = nullptr, Other = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &kBusProtocol, EFI_NATIVE_INTERFACE, &Bus), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Child, &kChildProtocol, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, &kChildProtocol, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller, Child, &kBusProtocol), EFI_UNSUPPORTED);  // nobody opened it

  VOID *Interface = nullptr;
  // The driver opens the bus protocol for itself, then for the child it creates.
  ASSERT_EQ(gBS->OpenProtocol(Controller, &kBusProtocol, &Interface, gImageHandle, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // The controller handle matches here, but an open by driver does not make it a child.
  EXPECT_EQ(IsChildOfController(Controller, Controller, &kBusProtocol), EFI_UNSUPPORTED);  // by driver only
  ASSERT_EQ(gBS->OpenProtocol(Controller, &kBusProtocol, &Interface, gImageHandle, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller, Child, &kBusProtocol), EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller, Other, &kBusProtocol), EFI_UNSUPPORTED);
  EXPECT_EQ(IsChildOfController(Child, Controller, &kBusProtocol), EFI_UNSUPPORTED);  // no such protocol there
  // An open is recorded per agent and controller handle, so the two opens need a close each, the
  // child's first.
  gBS->CloseProtocol(Controller, &kBusProtocol, gImageHandle, Child);
  gBS->CloseProtocol(Controller, &kBusProtocol, gImageHandle, Controller);
}

}  // namespace
}  // namespace uefilib::test
