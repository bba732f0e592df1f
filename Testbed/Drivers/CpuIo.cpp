// EFI_CPU_IO2_PROTOCOL over the port bus, the MMIO bus and the arena: what the processor reaches
// without a root bridge. Widths, FIFO and fill forms as the root bridge's; a bad width, an
// address nothing decodes or an 8-byte port unit is EFI_INVALID_PARAMETER.
#include <Protocol/CpuIo2.h>
#include <Testbed/Core.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

EFI_STATUS Forward(bool Io, bool Write, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  // The two protocols number their widths alike.
  static_assert(static_cast<int>(EfiCpuIoWidthFillUint64) == static_cast<int>(EfiPciWidthFillUint64));
  if (static_cast<UINT32>(Width) >= EfiCpuIoWidthMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  return BusAccess(Io, Write, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(Width), Address, Count, Buffer);
}

EFI_STATUS EFIAPI MemRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                          VOID *Buffer) {
  return Forward(false, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                           VOID *Buffer) {
  return Forward(false, true, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                         VOID *Buffer) {
  return Forward(true, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                          VOID *Buffer) {
  return Forward(true, true, Width, Address, Count, Buffer);
}

EFI_CPU_IO2_PROTOCOL &Protocol() {
  static EFI_CPU_IO2_PROTOCOL Instance = {{MemRead, MemWrite}, {IoRead, IoWrite}};
  return Instance;
}

}  // namespace

EFI_STATUS InstallCpuIo() {
  EFI_HANDLE Handle = nullptr;
  return BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gEfiCpuIo2ProtocolGuid, &Protocol(), nullptr);
}

}  // namespace testbed::drivers
