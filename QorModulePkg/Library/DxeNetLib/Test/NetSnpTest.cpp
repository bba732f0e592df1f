// What the library learns below a service handle: the simple-network protocol found on the
// handle or along its device path, the MAC address and its text with and without a VLAN, media
// detection with the interface put back as it was, VLAN handles, and the default unload.
#include "NetTestSupport.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <string>
#include <vector>

namespace nettest {
namespace {

// A simple-network interface that logs every call and changes its mode as a real one would.
struct FakeSnp {
  // Must stay the first member, because Self casts the protocol pointer straight back to the whole
  // structure.
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol;
  EFI_SIMPLE_NETWORK_MODE Mode;
  // The names in call order, compared as a whole, so an extra, missing or swapped call fails the
  // test.
  std::vector<std::string> Calls;
  bool LinkUp;  // what a fresh Initialize finds
  // The arguments of the latest ReceiveFilters call. The address list itself is not kept.
  struct {
    UINT32 Enable, Disable;
    BOOLEAN Reset;
    UINTN Count;
  } Filters;
};

FakeSnp *Self(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return reinterpret_cast<FakeSnp *>(This); }

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Self(This)->Calls.push_back("Start");
  This->Mode->State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Self(This)->Calls.push_back("Stop");
  This->Mode->State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}
// Clears the filter setting and the multicast count, as a restart would. A library that read them
// only after Initialize would restore zeros, so the checks on the filters depend on these two
// lines.
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  Self(This)->Calls.push_back("Initialize");
  This->Mode->State = EfiSimpleNetworkInitialized;
  This->Mode->MediaPresent = Self(This)->LinkUp;
  This->Mode->ReceiveFilterSetting = 0;
  This->Mode->MCastFilterCount = 0;
  return EFI_SUCCESS;
}
// Goes back to started, not stopped, so bringing an initialized interface down fully takes
// Shutdown and then Stop.
EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Self(This)->Calls.push_back("Shutdown");
  This->Mode->State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
// Leaves MediaPresent as it is, so a link that has come up is noticed only through Initialize.
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *, VOID **) {
  Self(This)->Calls.push_back("GetStatus");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable, BOOLEAN Reset,
                                    UINTN Count, EFI_MAC_ADDRESS *List) {
  Self(This)->Calls.push_back("ReceiveFilters");
  Self(This)->Filters = {Enable, Disable, Reset, Count};
  return EFI_SUCCESS;
}

// Resets the mode data before filling it, which leaves the state at stopped, the first value of
// the enumeration. Mac must fit the address array, as its length is copied unchecked.
void InitSnp(FakeSnp &Snp, const std::vector<UINT8> &Mac) {
  Snp.Protocol = {};
  Snp.Mode = {};
  Snp.Calls.clear();
  Snp.LinkUp = false;
  Snp.Protocol.Start = SnpStart;
  Snp.Protocol.Stop = SnpStop;
  Snp.Protocol.Initialize = SnpInitialize;
  Snp.Protocol.Shutdown = SnpShutdown;
  Snp.Protocol.GetStatus = SnpGetStatus;
  Snp.Protocol.ReceiveFilters = SnpReceiveFilters;
  Snp.Protocol.Mode = &Snp.Mode;
  Snp.Mode.HwAddressSize = UINT32(Mac.size());
  CopyMem(Snp.Mode.CurrentAddress.Addr, Mac.data(), Mac.size());
  Snp.Mode.MediaPresentSupported = TRUE;
}

// The same six bytes appear in the MAC node of the NIC's device path and in the expected texts
// below.
const std::vector<UINT8> kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

class NetSnpTest : public NetTest {
 protected:
  FakeSnp Snp;
  EFI_HANDLE Nic = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *NicPath = nullptr;

  // The base fixture is set up first, since the installation below goes through the boot services.
  // The text is converted to a newly allocated path, which the fixture owns and frees in TearDown.
  void SetUp() override {
    NetTest::SetUp();
    InitSnp(Snp, kMac);
    NicPath = TextToDevicePath(u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)");
    ASSERT_NE(NicPath, nullptr);
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Nic, &gEfiDevicePathProtocolGuid, NicPath,
                                                     &gEfiSimpleNetworkProtocolGuid, &Snp.Protocol, nullptr),
              EFI_SUCCESS);
  }
  // Protocols are uninstalled before their paths are freed, because the handle database keeps the
  // pointer and not a copy. The base fixture goes last, as these calls still use the boot
  // services.
  void TearDown() override {
    gBS->UninstallMultipleProtocolInterfaces(Nic, &gEfiDevicePathProtocolGuid, NicPath, &gEfiSimpleNetworkProtocolGuid,
                                             &Snp.Protocol, nullptr);
    FreePoolBuffer(NicPath);
    for (auto &[Handle, Path] : Children) {
      gBS->UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Path);
      FreePoolBuffer(Path);
    }
    NetTest::TearDown();
  }

  // The VLAN handles made by a test with the paths allocated for them, released together in
  // TearDown.
  std::vector<std::pair<EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *>> Children;
  // A handle with only a device path: the NIC's path and a VLAN node.
  EFI_HANDLE VlanChild(UINT16 VlanId) {
    // The length bytes {6, 0} are little-endian: a four-byte header and the two-byte id. The
    // library matches a VLAN path byte for byte, so this node has to equal the one it builds.
    VLAN_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {6, 0}}, VlanId};
    EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePathNode(NicPath, &Node.Header);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path), EFI_SUCCESS);
    Children.push_back({Handle, Path});
    return Handle;
  }
  // Copies the text and frees the library's buffer. If the call fails, the marker "<null>" is
  // returned, so the comparison in the test fails with a readable message.
  std::u16string MacText(EFI_HANDLE Handle) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(NetGetMacString(Handle, gImageHandle, &Text), EFI_SUCCESS);
    std::u16string Out = Text != nullptr ? Text : u"<null>";
    if (Text != nullptr) {
      FreePoolBuffer(Text);
    }
    return Out;
  }
};

TEST_F(NetSnpTest, MacTextWithAndWithoutAVlan) {
  EXPECT_EQ(MacText(Nic), u"525400123456");
  EFI_HANDLE Vlan5 = VlanChild(5);
  EFI_HANDLE Vlan4094 = VlanChild(4094);
  // The VLAN children carry no simple network of their own: it is found along their paths.
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = nullptr;
  // The VLAN path begins with the complete path of the NIC, so the search along the path ends at
  // the NIC's handle and its interface.
  EXPECT_EQ(NetGetSnpHandle(Vlan5, &Found), Nic);
  EXPECT_EQ(Found, &Snp.Protocol);
  EXPECT_EQ(MacText(Vlan5), u"525400123456\\0005");
  // 4094 is 0x0FFE, written with its leading zero; the id is always four digits.
  EXPECT_EQ(MacText(Vlan4094), u"525400123456\\0FFE");
  EXPECT_EQ(NetGetVlanId(Vlan5), 5);
  EXPECT_EQ(NetGetVlanId(Nic), 0);
  EXPECT_EQ(NetGetVlanHandle(Nic, 4094), Vlan4094);
  // No handle with VLAN 7 was made, and a near match such as the NIC itself must not be returned.
  EXPECT_EQ(NetGetVlanHandle(Nic, 7), nullptr);

  // An address size past the record is refused, not copied.
  Snp.Mode.HwAddressSize = 33;
  // The size of 33 set above is one more than the 32 bytes of the address array. The error has to
  // come through the text function as well, with the output still NULL.
  CHAR16 *Text = nullptr;
  EXPECT_EQ(NetGetMacString(Nic, gImageHandle, &Text), EFI_DEVICE_ERROR);
  EXPECT_EQ(Text, nullptr);
}

// Each row gives the interface's state on entry, the exact calls expected and the state it must
// end in. Only the initialized interface gets its filters back; the started one is not stopped,
// and the stopped one is started and stopped again. An unsupported interface is refused before any
// call, an unknown state after GetStatus only.
TEST_F(NetSnpTest, MediaDetectionPutsTheInterfaceBackAsItWas) {
  struct Case {
    const char *Name;
    UINT32 State;
    bool PresentBefore, LinkUp, Supported;
    EFI_STATUS Status;
    bool Present;
    std::vector<std::string> Calls;
    UINT32 FinalState;
  } const Cases[] = {
      {"present at once", EfiSimpleNetworkInitialized, true, true, true, EFI_SUCCESS, true, {"GetStatus"},
       EfiSimpleNetworkInitialized},
      {"not supported", EfiSimpleNetworkInitialized, false, false, false, EFI_UNSUPPORTED, false, {},
       EfiSimpleNetworkInitialized},
      {"initialized, link found", EfiSimpleNetworkInitialized, false, true, true, EFI_SUCCESS, true,
       {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}, EfiSimpleNetworkInitialized},
      {"started, link absent", EfiSimpleNetworkStarted, false, false, true, EFI_SUCCESS, false,
       {"GetStatus", "Initialize", "Shutdown"}, EfiSimpleNetworkStarted},
      {"stopped, link found", EfiSimpleNetworkStopped, false, true, true, EFI_SUCCESS, true,
       {"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}, EfiSimpleNetworkStopped},
      {"unknown state", EfiSimpleNetworkMaxState, false, true, true, EFI_DEVICE_ERROR, false, {"GetStatus"},
       EfiSimpleNetworkMaxState},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Snp.Calls.clear();
    Snp.Mode.State = C.State;
    Snp.Mode.MediaPresent = C.PresentBefore;
    Snp.Mode.MediaPresentSupported = C.Supported;
    Snp.LinkUp = C.LinkUp;
    // Set again for each row, because the fake's Initialize clears the setting and the multicast
    // count.
    Snp.Mode.ReceiveFilterMask = 0x1F;
    Snp.Mode.ReceiveFilterSetting = 0x05;
    Snp.Mode.MCastFilterCount = 2;
    // Starts as the opposite of the expected answer, so a result that is never written cannot pass
    // by chance.
    BOOLEAN Present = !C.Present;
    EXPECT_EQ(NetDetectMedia(Nic, &Present), C.Status);
    // On an error the output carries no answer, so it is compared only for rows that succeed.
    if (!EFI_ERROR(C.Status)) {
      EXPECT_EQ(Present, C.Present);
    }
    EXPECT_EQ(Snp.Calls, C.Calls);
    EXPECT_EQ(Snp.Mode.State, C.FinalState);
  }
  // The initialized case restored the old filters: the old setting on, the rest of the old mask
  // off, and the two saved multicast addresses loaded again.
  Snp.Calls.clear();
  // The link, the support flag and the filter mask of 0x1F are still those of the last row. Only
  // what a restart or that row changed is set again.
  Snp.Mode.State = EfiSimpleNetworkInitialized;
  Snp.Mode.MediaPresent = FALSE;
  Snp.Mode.ReceiveFilterSetting = 0x05;
  Snp.Mode.MCastFilterCount = 2;
  BOOLEAN Present;
  ASSERT_EQ(NetDetectMedia(Nic, &Present), EFI_SUCCESS);
  EXPECT_EQ(Snp.Filters.Enable, 0x05u);
  // The mask without the setting, 0x1F & ~0x05, is 0x1A. Reset is false because two addresses were
  // saved and are loaded again.
  EXPECT_EQ(Snp.Filters.Disable, 0x1Au);
  EXPECT_FALSE(Snp.Filters.Reset);
  EXPECT_EQ(Snp.Filters.Count, 2u);
  EXPECT_EQ(NetDetectMedia(gImageHandle, &Present), EFI_INVALID_PARAMETER);  // no network below
}

// A driver binding with a component name, for the default unload.
EFI_STATUS EFIAPI NoSupport(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
// Start and Stop only fill the table: no controller is connected to these bindings, so the unload
// has nothing to stop.
EFI_STATUS EFIAPI NoStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

TEST_F(NetSnpTest, DefaultUnloadRemovesTheImagesBindingsAndNames) {
  EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(0x1234);  // only compared
  // The binding handle is still null here, as it exists only after the installation below, and it
  // is filled in then. The unload takes the handle from this field, so it must be set before the
  // call.
  EFI_DRIVER_BINDING_PROTOCOL Mine = {NoSupport, NoStart, NoStop, 0x10, Image, nullptr};
  EFI_DRIVER_BINDING_PROTOCOL Theirs = {NoSupport, NoStart, NoStop, 0x10, gImageHandle, nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {};
  EFI_HANDLE MineHandle = nullptr, TheirsHandle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&MineHandle, &gEfiDriverBindingProtocolGuid, &Mine,
                                                   &gEfiComponentName2ProtocolGuid, &Name2, nullptr),
            EFI_SUCCESS);
  Mine.DriverBindingHandle = MineHandle;
  ASSERT_EQ(gBS->InstallProtocolInterface(&TheirsHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Theirs),
            EFI_SUCCESS);
  Theirs.DriverBindingHandle = TheirsHandle;
  EXPECT_EQ(NetDefaultUnload(Image), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // Invalid parameter, not unsupported, shows that the handle itself is gone. A handle disappears
  // with its last protocol, so this one check covers the component name as well as the binding.
  EXPECT_EQ(gBS->HandleProtocol(MineHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_INVALID_PARAMETER);
  // The other binding names a different image and must survive the unload.
  EXPECT_EQ(gBS->HandleProtocol(TheirsHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_SUCCESS);
  // Theirs is a local variable, so it has to leave the handle database before the test returns.
  gBS->UninstallProtocolInterface(TheirsHandle, &gEfiDriverBindingProtocolGuid, &Theirs);
}

}  // namespace
}  // namespace nettest
