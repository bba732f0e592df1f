// What the tests of the boot path, enumeration and connection share: the library-test machine
// with the libraries the boot manager calls constructed on it, device paths from text, devices
// on handles of their own and a small bus driver that makes named children. Host test code.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/SimpleFileSystem.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/ScratchFiles.h>
#include <Testbed/Machine.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../InternalBm.h"
#include "BmBytes.h"

EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace bmmachine {

// A pool path's bytes, the path freed.
inline Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  Bytes Out = BytesOf(Path);
  if (Path != nullptr) FreePoolBuffer(Path);
  return Out;
}
// The bytes of a path given as text.
inline Bytes P(const std::u16string &Text) {
  Bytes Out = Take(TextToDevicePath(Text.c_str()));
  EXPECT_FALSE(Out.empty()) << "not a device path text";
  return Out;
}
// Paths joined as instances of one multi-instance path.
inline Bytes Multi(const std::vector<Bytes> &Instances) {
  Bytes Out;
  for (const Bytes &Instance : Instances) {
    if (!Out.empty()) Out[Out.size() - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    Out.insert(Out.end(), Instance.begin(), Instance.end());
  }
  return Out;
}
inline std::u16string Text(const Bytes &Path) {
  if (Path.empty()) return u"<none>";
  CHAR16 *T = DevicePathToText(Dp(Path), FALSE, FALSE);
  std::u16string Out = T != nullptr ? std::u16string(T) : u"<bad>";
  if (T != nullptr) FreePoolBuffer(T);
  return Out;
}
inline std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// Global variables.
inline void SetGlobal(const std::u16string &Name, const Bytes &Data,
                      UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS,
                      const EFI_GUID *Guid = &gEfiGlobalVariableGuid) {
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), const_cast<EFI_GUID *>(Guid), Attributes,
                             Data.size(), const_cast<UINT8 *>(Data.data())),
            EFI_SUCCESS);
}
inline bool GetVariable(const std::u16string &Name, Bytes &Data, const EFI_GUID *Guid = &gEfiGlobalVariableGuid,
                        UINT32 *Attributes = nullptr) {
  UINTN Size = 0;
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), const_cast<EFI_GUID *>(Guid), nullptr, &Size, nullptr);
  Data.clear();
  if (Status != EFI_BUFFER_TOO_SMALL) return false;
  Data.resize(Size);
  return gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), const_cast<EFI_GUID *>(Guid), Attributes, &Size,
                          Data.data()) == EFI_SUCCESS;
}
inline Bytes Variable(const std::u16string &Name, const EFI_GUID *Guid = &gEfiGlobalVariableGuid) {
  Bytes Data;
  GetVariable(Name, Data, Guid);
  return Data;
}
inline std::vector<UINT16> Order(const std::u16string &Name = u"BootOrder") {
  Bytes Raw = Variable(Name);
  std::vector<UINT16> Numbers(Raw.size() / 2);
  if (!Numbers.empty()) std::memcpy(Numbers.data(), Raw.data(), Numbers.size() * 2);
  return Numbers;
}

// A handle of its own with a device path (kept alive by the device) and other protocols.
struct Device {
  EFI_HANDLE Handle = nullptr;
  Bytes Path;
};
inline std::unique_ptr<Device> AddDevice(const Bytes &Path,
                                         std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols = {}) {
  auto D = std::make_unique<Device>();
  D->Path = Path;
  EXPECT_EQ(gBS->InstallProtocolInterface(&D->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          D->Path.data()),
            EFI_SUCCESS);
  for (auto &[Guid, Interface] : Protocols) {
    EXPECT_EQ(gBS->InstallProtocolInterface(&D->Handle, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
  }
  return D;
}

// A bus driver for the controllers it is given: each controller's children are its path plus one
// node from a list. Start with no remaining path makes every child, with a remaining path that
// begins with one of the nodes that child, with the end node none; Stop removes them.
struct ChildDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding = {};
  EFI_HANDLE Handle = nullptr;
  struct Bus {
    EFI_HANDLE Controller;
    std::vector<Bytes> Nodes;            // each a whole node
    std::vector<EFI_HANDLE> Children;    // by node; nullptr while absent
    std::vector<Bytes> ChildPaths;
    bool Started = false;
    std::vector<std::pair<const EFI_GUID *, VOID *>> ChildProtocols;  // on every child
  };
  std::vector<Bus> Buses;
  int Starts = 0;

  static ChildDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
    return reinterpret_cast<ChildDriver *>(reinterpret_cast<UINT8 *>(This) - offsetof(ChildDriver, Binding));
  }
  Bus *Find(EFI_HANDLE Controller) {
    for (Bus &B : Buses)
      if (B.Controller == Controller) return &B;
    return nullptr;
  }
  static int NodeIndex(Bus &B, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    for (size_t I = 0; I < B.Nodes.size(); I++) {
      if (DevicePathNodeLength(Remaining) == B.Nodes[I].size() &&
          std::memcmp(Remaining, B.Nodes[I].data(), B.Nodes[I].size()) == 0)
        return int(I);
    }
    return -1;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    Bus *B = Of(This)->Find(Controller);
    if (B == nullptr) return EFI_UNSUPPORTED;
    if (Remaining != nullptr && !IsDevicePathEnd(Remaining) && NodeIndex(*B, Remaining) < 0) return EFI_UNSUPPORTED;
    if (!B->Started) return EFI_SUCCESS;
    if (Remaining == nullptr) {
      for (EFI_HANDLE C : B->Children)
        if (C == nullptr) return EFI_SUCCESS;
      return EFI_ALREADY_STARTED;
    }
    if (IsDevicePathEnd(Remaining)) return EFI_ALREADY_STARTED;
    return B->Children[NodeIndex(*B, Remaining)] == nullptr ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    ChildDriver *Self = Of(This);
    Bus *B = Self->Find(Controller);
    if (B == nullptr) return EFI_UNSUPPORTED;
    if (!B->Started) {
      VOID *Interface = nullptr;
      EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Self->Handle,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
      if (EFI_ERROR(Status)) return Status;
      B->Started = true;
      Self->Starts++;
    }
    for (size_t I = 0; I < B->Nodes.size(); I++) {
      bool Wanted = Remaining == nullptr || (!IsDevicePathEnd(Remaining) && NodeIndex(*B, Remaining) == int(I));
      if (!Wanted || B->Children[I] != nullptr) continue;
      EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
      gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Parent));
      B->ChildPaths[I] = Take(AppendDevicePathNode(Parent, Dp(B->Nodes[I])));
      EFI_HANDLE Child = nullptr;
      gBS->InstallProtocolInterface(&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                    B->ChildPaths[I].data());
      for (auto &[Guid, Interface] : B->ChildProtocols)
        gBS->InstallProtocolInterface(&Child, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE, Interface);
      VOID *Interface = nullptr;
      gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Self->Handle, Child,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      B->Children[I] = Child;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children) {
    ChildDriver *Self = Of(This);
    Bus *B = Self->Find(Controller);
    if (B == nullptr) return EFI_UNSUPPORTED;
    if (Count == 0) {
      gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, Self->Handle, Controller);
      B->Started = false;
      return EFI_SUCCESS;
    }
    for (UINTN K = 0; K < Count; K++) {
      for (size_t I = 0; I < B->Children.size(); I++) {
        if (B->Children[I] != Children[K]) continue;
        gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, Self->Handle, Children[K]);
        for (auto &[Guid, Interface] : B->ChildProtocols)
          gBS->UninstallProtocolInterface(Children[K], const_cast<EFI_GUID *>(Guid), Interface);
        gBS->UninstallProtocolInterface(Children[K], &gEfiDevicePathProtocolGuid, B->ChildPaths[I].data());
        B->Children[I] = nullptr;
      }
    }
    return EFI_SUCCESS;
  }

  void AddBus(EFI_HANDLE Controller, std::vector<Bytes> Nodes,
              std::vector<std::pair<const EFI_GUID *, VOID *>> ChildProtocols = {}) {
    Bus B{Controller, Nodes, std::vector<EFI_HANDLE>(Nodes.size()), std::vector<Bytes>(Nodes.size())};
    B.ChildProtocols = ChildProtocols;
    Buses.push_back(B);
  }
  // Installs the binding on a handle of its own (the agent of its openings).
  void Install() {
    Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding),
              EFI_SUCCESS);
    Binding.ImageHandle = Handle;
    Binding.DriverBindingHandle = Handle;
  }
  size_t ChildCount(EFI_HANDLE Controller) {
    size_t N = 0;
    for (EFI_HANDLE C : Find(Controller)->Children) N += C != nullptr;
    return N;
  }
};

// The first node of a path given as text (its bytes, without the end node).
inline Bytes NodeOf(const std::u16string &Text) {
  Bytes Path = P(Text);
  if (Path.size() < 4) return {};
  return Bytes(Path.begin(), Path.begin() + DevicePathNodeLength(Dp(Path)));
}

// A folder for the machine's volumes (one folder may back several), removed when the program ends.
inline std::string VolumeFolder(const std::string &Name) {
  std::string Dir = testing::TempDir() + "bm-" + Name + "-" + std::to_string(getpid());
  std::filesystem::create_directories(Dir);
  return testbed::test::RemoveAtExit(Dir);
}
inline testbed::FileSystemConfig Volume(const std::string &Dir, bool Removable = false, bool Bare = false) {
  testbed::FileSystemConfig Fs;
  Fs.HostDirectory = Dir;
  Fs.Removable = Removable;
  Fs.Bare = Bare;
  return Fs;
}
// A network boot provider: MAC 12 hexadecimal digits, IP version 4, 6 or 0, a URI node or not.
inline testbed::NetworkBootConfig NetworkBoot(const std::string &Mac, int IpVersion, bool Uri,
                                              const std::string &File = "", uint16_t Vlan = 0) {
  testbed::NetworkBootConfig Boot;
  for (int I = 0; I < 6; I++) Boot.Mac[I] = UINT8(std::stoul(Mac.substr(I * 2, 2), nullptr, 16));
  Boot.IpVersion = IpVersion;
  Boot.Uri = Uri;
  Boot.HostFile = File;
  Boot.Vlan = Vlan;
  return Boot;
}

// The handle whose device path is exactly Path (nullptr when none is).
inline EFI_HANDLE HandleAt(const Bytes &Path, const EFI_GUID *Protocol = &gEfiDevicePathProtocolGuid) {
  Bytes Copy = Path;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Dp(Copy);
  EFI_HANDLE Handle = nullptr;
  bool Exact = !EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(Protocol), &Remaining, &Handle)) &&
               IsDevicePathEnd(Remaining);
  return Exact ? Handle : nullptr;
}
inline Bytes PathOf(EFI_HANDLE Handle) { return BytesOf(DevicePathFromHandle(Handle)); }
template <typename Protocol> Protocol *Get(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface))
             ? nullptr
             : static_cast<Protocol *>(Interface);
}
// The simple-file-system handles in the order of the machine's volumes (disks first, bare last).
inline std::vector<EFI_HANDLE> FileSystems() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  std::vector<EFI_HANDLE> Out;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    Out.assign(Handles, Handles + Count);
    FreePoolBuffer(Handles);
  }
  return Out;
}
// The whole disk a volume's partition is on: its path up to the partition node.
inline EFI_HANDLE DiskOf(EFI_HANDLE Partition) {
  Bytes Path = PathOf(Partition);
  EFI_DEVICE_PATH_PROTOCOL *Node = Dp(Path);
  while (!IsDevicePathEnd(Node) && !(DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP))
    Node = NextDevicePathNode(Node);
  SetDevicePathEndNode(Node);
  return HandleAt(BytesOf(Dp(Path)));
}

class BmMachineTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.VirtualClock = true;
    Configure(Config);
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, DxeServicesTableLibConstructor, DxeHobLibConstructor,
                              DxeReportStatusCodeLibConstructor},
                             Config));
  }
  virtual void Configure(testbed::MachineConfig &Config) {}
};

}  // namespace bmmachine
