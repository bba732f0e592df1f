// One machine for all: 300 handles of its own and 64 testbed volumes. Driver-health collection
// with 3 driver-health drivers: the library's walk (every
// handle asked as a child of every controller that answered) against a walk that asks only the
// controller's real children (the handles that opened it as a child controller); the records,
// compared once, must be the same in the same order. And a refresh of the boot options with 64
// volumes (the first run adds them, later runs find nothing to change).
#include <benchmark/benchmark.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Guid/GlobalVariable.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Protocol/DriverHealth.h>

#include <algorithm>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/ScratchFiles.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "BmBytes.h"

#include "../InternalBm.h"

// Declared by hand because StartMachine hands these constructors to the testbed along with those
// of the other libraries.
EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DxeReportStatusCodeLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using namespace bmmachine;


// The numbers in BootOrder, or an empty list when the variable can't be read. The buffer takes 128
// numbers, twice the 64 volumes; a longer order fails the read and also counts as empty.
std::vector<UINT16> Order() {
  UINTN Size = 0;
  std::vector<UINT16> Numbers(128);
  Size = Numbers.size() * 2;
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid, nullptr, &Size,
                                 Numbers.data()))) {
    // A failed read can leave Size at the length it wanted, so it is cleared before it sets the
    // length of the result.
    Size = 0;
  }
  // Size is now in bytes: a 128-byte variable gives 64 numbers.
  Numbers.resize(Size / 2);
  return Numbers;
}

// Makes a handle that carries only a device path. Device and function repeat after 256 handles,
// but the Ctrl node holds the whole index, so every path differs: index 299 gives
// Pci(0xB,0x1)/Ctrl(0x12B).
EFI_HANDLE AddHandle(UINTN Index, std::vector<Bytes> &Paths) {
  CHAR16 Text[64];
  PrintToUnicodeBuffer(Text, sizeof(Text), u"PciRoot(0x0)/Pci(0x%x,0x%x)/Ctrl(0x%x)", (UINT32)(Index % 32),
                       (UINT32)(Index / 32 % 8), (UINT32)Index);
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text);
  Paths.push_back(BytesOf(Path));
  FreePoolBuffer(Path);
  EFI_HANDLE Handle = nullptr;
  // The handle database keeps this pointer and not a copy, so the bytes in Paths must stay alive
  // and unmoved as long as the handle exists.
  gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Paths.back().data());
  return Handle;
}

// A driver answering for every tenth handle it manages (healthy), and for nothing else.
struct Health {
  // Must stay the first member: Get receives a pointer to it and casts that back to the whole
  // Health.
  EFI_DRIVER_HEALTH_PROTOCOL Protocol = {};
  std::vector<EFI_HANDLE> Controllers;
  static EFI_STATUS EFIAPI Get(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                               EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                               EFI_HII_HANDLE *Form) {
    auto *Self = reinterpret_cast<Health *>(This);
    *Status = EfiDriverHealthStatusHealthy;
    if (Messages != nullptr) *Messages = nullptr;
    if (Form != nullptr) *Form = nullptr;
    // No controller means the question is about the driver itself. The healthy answer is what lets
    // a walk go on to the controllers.
    if (Controller == nullptr) return EFI_SUCCESS;
    for (EFI_HANDLE C : Self->Controllers)
      if (C == Controller && Child == nullptr) return EFI_SUCCESS;
    // Any child is refused, even under a managed controller, so these drivers yield controller
    // records only.
    return EFI_UNSUPPORTED;
  }
  Health() { Protocol.GetHealthStatus = Get; }
};

// Owns everything the installed interfaces point to: the path bytes and the three driver
// protocols. It must not be moved or freed while the handles exist.
struct Machine {
  std::vector<Bytes> Paths;
  std::vector<EFI_HANDLE> Handles;
  Health Drivers[3];
  Machine() {
    Paths.reserve(300);
    for (UINTN Index = 0; Index < 300; Index++) Handles.push_back(AddHandle(Index, Paths));
    for (UINTN D = 0; D < 3; D++) {
      // Driver D takes handles D, D+10, D+20 and so on, so the sets don't overlap: driver 1 has 1,
      // 11, up to 291. That is 30 controllers for each driver, 90 in all.
      for (UINTN Index = D; Index < Handles.size(); Index += 10) Drivers[D].Controllers.push_back(Handles[Index]);
      EFI_HANDLE Handle = nullptr;
      gBS->InstallProtocolInterface(&Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE, &Drivers[D].Protocol);
    }
  }
};
Machine *gMachine;

// Every benchmark calls this first, and the framework may enter a benchmark more than once. The
// handles are added only when the testbed reports a start, since a second set would change what is
// measured.
void StartMachine() {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VirtualClock = true;
  // The testbed's volumes: 64 disks (4 on the IDE ports, the rest SCSI targets), one folder.
  static const std::string Folder = [] {
    // The process id keeps runs at the same time apart. Being a static initializer, this runs
    // once, and all 64 volumes share the folder.
    std::string Dir = (std::filesystem::temp_directory_path() / ("bm-benchmark-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(Dir);
    return testbed::test::RemoveAtExit(Dir);
  }();
  for (int Index = 0; Index < 64; Index++) {
    testbed::FileSystemConfig Volume;
    Volume.HostDirectory = Folder;
    Config.FileSystems.push_back(Volume);
  }
  if (testbed::test::StartBenchmarkMachine(
          Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                   UefiDevicePathLibConstructor, DxeServicesTableLibConstructor, DxeHobLibConstructor,
                   DxeReportStatusCodeLibConstructor})) {
    gMachine = new Machine;
  }
}

// The same records, asking about a controller's children only among the handles that opened it
// as their parent.
std::vector<BOOT_MANAGER_DRIVER_HEALTH_INFO> ChildrenOnlyWalk() {
  std::vector<BOOT_MANAGER_DRIVER_HEALTH_INFO> Out;
  UINTN DriverCount = 0, HandleCount = 0;
  EFI_HANDLE *Drivers = nullptr, *Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &DriverCount, &Drivers);
  gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
  for (UINTN D = 0; D < DriverCount; D++) {
    EFI_DRIVER_HEALTH_PROTOCOL *Health = nullptr;
    gBS->HandleProtocol(Drivers[D], &gEfiDriverHealthProtocolGuid, reinterpret_cast<VOID **>(&Health));
    BOOT_MANAGER_DRIVER_HEALTH_INFO Record = {Health, Drivers[D]};
    if (EFI_ERROR(Health->GetHealthStatus(Health, nullptr, nullptr, &Record.HealthStatus, nullptr, nullptr))) continue;
    // A driver that is not healthy itself gives one record, and its controllers are not asked.
    if (Record.HealthStatus != EfiDriverHealthStatusHealthy) {
      Out.push_back(Record);
      continue;
    }
    for (UINTN C = 0; C < HandleCount; C++) {
      // Starts from a fresh record so that no message list or form handle is carried over from the
      // previous controller; the comparison with the library looks at both fields.
      Record = {Health, Drivers[D], Handles[C]};
      if (EFI_ERROR(Health->GetHealthStatus(Health, Handles[C], nullptr, &Record.HealthStatus, &Record.MessageList,
                                            &Record.HiiHandle)))
        continue;
      Out.push_back(Record);
      // Children: the handles whose openings name this controller as parent, in handle order.
      std::vector<EFI_HANDLE> Children;
      EFI_GUID **Protocols = nullptr;
      UINTN ProtocolCount = 0;
      if (!EFI_ERROR(gBS->ProtocolsPerHandle(Handles[C], &Protocols, &ProtocolCount))) {
        for (UINTN P = 0; P < ProtocolCount; P++) {
          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
          UINTN InfoCount = 0;
          if (EFI_ERROR(gBS->OpenProtocolInformation(Handles[C], Protocols[P], &Info, &InfoCount))) continue;
          // In an opening made by child controller, ControllerHandle is the child, while the
          // handle being queried is the parent.
          for (UINTN I = 0; I < InfoCount; I++)
            if (Info[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) Children.push_back(Info[I].ControllerHandle);
          FreePoolBuffer(Info);
        }
        // Only the array is ours to free; the GUIDs it points to belong to the handle database.
        FreePoolBuffer(Protocols);
      }
      // Goes through all handles, not through Children, for two reasons: records come out in
      // handle order as the library gives them, and a child that opened two protocols of the
      // controller, and so is listed twice, is asked once.
      for (UINTN H = 0; H < HandleCount; H++) {
        if (std::find(Children.begin(), Children.end(), Handles[H]) == Children.end()) continue;
        Record = {Health, Drivers[D], Handles[C], Handles[H]};
        if (!EFI_ERROR(Health->GetHealthStatus(Health, Handles[C], Handles[H], &Record.HealthStatus,
                                               &Record.MessageList, &Record.HiiHandle)))
          Out.push_back(Record);
      }
    }
  }
  FreePoolBuffer(Handles);
  FreePoolBuffer(Drivers);
  return Out;
}

// Times the collection and the freeing together. The 90 controllers that answer are each asked
// about every handle, at least 300 of them, which makes 27,000 calls or more per iteration.
void DriverHealthAllPairs(benchmark::State &State) {
  StartMachine();
  for (auto _ : State) {
    UINTN Count = 0;
    BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
    benchmark::DoNotOptimize(Info);
    EfiBootManagerFreeDriverHealthInfo(Info, Count);
  }
}
BENCHMARK(DriverHealthAllPairs)->Unit(benchmark::kMillisecond);

// Checks the result before timing it: a faster walk means nothing if its records differ.
void DriverHealthChildrenOnly(benchmark::State &State) {
  StartMachine();
  UINTN Count = 0;
  BOOT_MANAGER_DRIVER_HEALTH_INFO *Info = EfiBootManagerGetDriverHealthInfo(&Count);
  std::vector<BOOT_MANAGER_DRIVER_HEALTH_INFO> Faster = ChildrenOnlyWalk();
  // The sizes are compared first, so the loop below can't index past the end of the shorter list.
  bool Same = Faster.size() == Count;
  for (UINTN I = 0; Same && I < Count; I++) {
    const BOOT_MANAGER_DRIVER_HEALTH_INFO &A = Faster[I], &B = Info[I];
    // Compared field by field, because padding between the fields need not match.
    Same = A.DriverHealth == B.DriverHealth && A.DriverHealthHandle == B.DriverHealthHandle &&
           A.ControllerHandle == B.ControllerHandle && A.ChildHandle == B.ChildHandle &&
           A.MessageList == B.MessageList && A.HiiHandle == B.HiiHandle && A.HealthStatus == B.HealthStatus;
  }
  EfiBootManagerFreeDriverHealthInfo(Info, Count);
  if (!Same) {
    // Returning before the timing loop leaves an error in the report in place of a time.
    State.SkipWithError("the walks gave different records");
    return;
  }
  for (auto _ : State) benchmark::DoNotOptimize(ChildrenOnlyWalk());
  State.counters["records"] = double(Count);
}
BENCHMARK(DriverHealthChildrenOnly)->Unit(benchmark::kMillisecond);

void RefreshWith64Volumes(benchmark::State &State) {
  StartMachine();
  for (auto _ : State) EfiBootManagerRefreshAllBootOptions();
  // Read after the loop, when the refresh has written the order; 0 here means that BootOrder could
  // not be read.
  State.counters["options"] = double(Order().size());
}
BENCHMARK(RefreshWith64Volumes)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
