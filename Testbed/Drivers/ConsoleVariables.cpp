// The console variables of the machine: ConIn, ConOut and ErrOut (non-volatile, seeded when a
// state file does not have them yet) and ConInDev, ConOutDev and ErrOutDev (volatile, every
// run). Their instances name the testbed's console, the USB keyboard (a UsbClass node), the VGA
// controller's display and the serial port behind the ISA bridge.
#include <Guid/GlobalVariable.h>
#include <Testbed/PciHostBridge.h>

#include "../Console/ConsoleDevicePath.h"
#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

PathBytes RootPath() {
  return AppendNode(EndPath(), ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0}, ACPI_DEVICE_PATH, ACPI_DP);
}

PathBytes PciPath(UINT8 Device, UINT8 Function) {
  return AppendNode(RootPath(), PCI_DEVICE_PATH{{}, Function, Device}, HARDWARE_DEVICE_PATH, HW_PCI_DP);
}

bool Q35() { return devices::PciHostBridgeDeviceId() == 0x29C0; }

PathBytes SerialPath() {
  return AppendNode(Q35() ? PciPath(0x1F, 0) : PciPath(1, 0), ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0501), 0},
                    ACPI_DEVICE_PATH, ACPI_DP);
}

PathBytes DisplayPath() {
  return AppendNode(PciPath(2, 0), ACPI_ADR_DEVICE_PATH{{}, 0x80010100}, ACPI_DEVICE_PATH, ACPI_ADR_DP);
}

PathBytes KeyboardClassPath() {
  return AppendNode(EndPath(), USB_CLASS_DEVICE_PATH{{}, 0xFFFF, 0xFFFF, 3, 1, 1}, MESSAGING_DEVICE_PATH,
                    MSG_USB_CLASS_DP);
}

PathBytes KeyboardPath() {
  return AppendNode(Q35() ? PciPath(0x1D, 0) : PciPath(1, 2), USB_DEVICE_PATH{{}, 1, 0}, MESSAGING_DEVICE_PATH,
                    MSG_USB_DP);
}

// Instances joined by end-of-instance nodes, the last one ended by the end-of-path node.
PathBytes MultiInstance(const std::vector<PathBytes> &Instances) {
  PathBytes Result;
  for (const PathBytes &Instance : Instances) {
    if (!Result.empty()) {
      Result[Result.size() - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    Result.insert(Result.end(), Instance.begin(), Instance.end());
  }
  return Result;
}

EFI_STATUS Set(const CHAR16 *Name, bool NonVolatile, const PathBytes &Value) {
  EFI_RUNTIME_SERVICES *Rt = RuntimeServices();
  UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (NonVolatile) {
    UINTN Size = 0;
    if (Rt->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) ==
        EFI_BUFFER_TOO_SMALL) {
      return EFI_SUCCESS;  // kept from an earlier run
    }
    Attributes |= EFI_VARIABLE_NON_VOLATILE;
  }
  return Rt->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, Attributes, Value.size(),
                         const_cast<UINT8 *>(Value.data()));
}

}  // namespace

PathBytes KeyboardRemainingPath() { return KeyboardClassPath(); }

EFI_STATUS SetConsoleVariables() {
  PathBytes Console = PathOf(ConsoleDevicePath());
  struct {
    const CHAR16 *Name;
    bool NonVolatile;
    PathBytes Value;
  } const Variables[] = {
      {u"ConIn", true, MultiInstance({Console, KeyboardClassPath(), SerialPath()})},
      {u"ConOut", true, MultiInstance({Console, DisplayPath(), SerialPath()})},
      {u"ErrOut", true, MultiInstance({Console, SerialPath()})},
      {u"ConInDev", false, MultiInstance({Console, KeyboardPath(), SerialPath()})},
      {u"ConOutDev", false, MultiInstance({Console, DisplayPath(), SerialPath()})},
      {u"ErrOutDev", false, MultiInstance({Console, SerialPath()})},
  };
  for (const auto &Variable : Variables) {
    EFI_STATUS Status = Set(Variable.Name, Variable.NonVolatile, Variable.Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers
