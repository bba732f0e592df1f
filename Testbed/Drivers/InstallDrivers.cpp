// Puts the driver-model fixture on the machine, always in the same order so that handle
// numbers repeat from run to run: the firmware volume (with the image list's files), the
// stand-in drivers' images, the PCI
// root bridge; then, as a boot manager would, every controller connected from the root bridge
// down, the USB keyboard made from the console input's UsbClass instance, the terminals the
// console variables name, and the console variables.
#include <algorithm>

#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>

#include "../Storage/TestbedStorage.h"
#include "DriversInternal.h"

namespace testbed::drivers {

void ResetGraphics();
void ResetGridConsole();
void ApplyConfiguredResolution();
void ResetUsb();
void ResetSerial();
void ResetTerminals();
PathBytes KeyboardRemainingPath();

namespace {

// The PCI functions whose base class is (or, with Matching false, is not) BaseClass, in handle
// order.
std::vector<EFI_HANDLE> PciFunctionsOfClass(UINT32 BaseClass, bool Matching) {
  std::vector<EFI_HANDLE> Functions;
  EFI_BOOT_SERVICES *Bs = BootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(GetProtocol(Handles[Index], gEfiPciIoProtocolGuid));
      if (((PciClassCode(PciIo) >> 16) == BaseClass) == Matching) {
        Functions.push_back(Handles[Index]);
      }
    }
    Bs->FreePool(Handles);
  }
  return Functions;
}

const StandInDriver *const kDrivers[] = {
    &kPciBusDriver, &kStorageControllerDriver, &kPartitionDriver, &kFileSystemDriver,
    &kGraphicsDriver, &kUsbHostDriver, &kIsaDriver,
};

}  // namespace

void ResetDeviceDrivers() {
  ResetGraphics();
  ResetGridConsole();
  ResetUsb();
  ResetSerial();
  ResetTerminals();
  ResetFat();
}

}  // namespace testbed::drivers

namespace testbed {

EFI_STATUS InstallDriverModel(const MachineConfig &Config) {
  using namespace drivers;
  ResetStandIns();
  ResetPci();
  ResetStorage();
  ResetDeviceDrivers();
  if (!Config.DriverModel) {
    return InstallNetworkBoots(Config);
  }
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = PrepareStorage(Config);
  if (EFI_ERROR(Status) || EFI_ERROR(Status = InstallFirmwareVolume(Config))) {
    return Status;
  }
  for (const StandInDriver *Driver : kDrivers) {
    Status = InstallStandInDriver(*Driver, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Only a machine whose console is the display has the console among its drivers.
  if (Config.DisplayConsole && EFI_ERROR(Status = InstallStandInDriver(kGridConsoleDriver, nullptr))) {
    return Status;
  }
  // Machines that name their serial ports get the terminal driver for them.
  if (!Config.SerialPorts.empty() && EFI_ERROR(Status = InstallStandInDriver(kTerminalDriver, nullptr))) {
    return Status;
  }
  // Machines that download a disk image get a file system for the RAM disk it becomes.
  bool RamDisks = std::any_of(Config.NetworkBoots.begin(), Config.NetworkBoots.end(),
                              [](const NetworkBootConfig &Boot) { return Boot.RamDisk; });
  if (RamDisks && EFI_ERROR(Status = InstallStandInDriver(kFatDriver, nullptr))) {
    return Status;
  }
  std::vector<EFI_HANDLE> Roots;
  if (EFI_ERROR(Status = AddConfiguredPciFunctions(Config))) {
    return Status;
  }
  Status = InstallPciRootBridges(Config, Roots);
  if (EFI_ERROR(Status) || (Config.CpuIo && EFI_ERROR(Status = InstallCpuIo()))) {
    return Status;
  }
  if (Config.LateDisplay) {
    // Everything but the display controller, which ConnectMachineConsoles connects later.
    Bs->ConnectController(Roots.front(), nullptr, nullptr, FALSE);
    for (EFI_HANDLE Function : PciFunctionsOfClass(0x03, false)) {
      Bs->ConnectController(Function, nullptr, nullptr, TRUE);
    }
  } else {
    Bs->ConnectController(Roots.front(), nullptr, nullptr, TRUE);
  }
  // The keyboard behind the USB host controller comes only when a console asks for it.
  PathBytes Keyboard = KeyboardRemainingPath();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(GetProtocol(Handles[Index], gEfiPciIoProtocolGuid));
      if ((PciClassCode(PciIo) >> 8) == 0x0C03) {
        Bs->ConnectController(Handles[Index], nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Keyboard.data()),
                              FALSE);
      }
    }
    Bs->FreePool(Handles);
  }
  // Handles outside the PCI tree, made only when the machine names them: file systems without a
  // disk and network boot providers.
  if (EFI_ERROR(Status = storage::InstallBareVolumes(Config)) || EFI_ERROR(Status = InstallNetworkBoots(Config))) {
    return Status;
  }
  return SetConsoleVariables();
}

void ConnectMachineConsoles() {
  using namespace drivers;
  if (!Config().DriverModel) {
    return;
  }
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Config().LateDisplay) {
    for (EFI_HANDLE Function : PciFunctionsOfClass(0x03, true)) {
      Bs->ConnectController(Function, nullptr, nullptr, TRUE);
    }
  }
  ApplyConfiguredResolution();
  // The display console restarts, as after a mode switch: its output's handle disconnected and
  // connected again.
  if (EFI_HANDLE Console = SystemTable()->ConsoleOutHandle; Config().DisplayConsole && Console != nullptr) {
    Bs->DisconnectController(Console, nullptr, nullptr);
    Bs->ConnectController(Console, nullptr, nullptr, TRUE);
  }
}

}  // namespace testbed
