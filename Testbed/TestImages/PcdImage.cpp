// Test image: a DXE image linking the configuration-value client and the DXE PCI library. It
// prints the host bridge the configuration value names and the host bridge's own device id
// register, read through the PCI library; on host bridge 0x29C0 it proves memory-mapped access by
// a register above 255 (out of the ports' reach) that keeps what is written to it. On 0x1237
// the PCI library must use the ports: the memory-mapped area does not exist there, so an access
// to it would fault.
#include <Uefi.h>

#include <HostBridge.h>
#include <Library/PcdLib.h>
#include <Library/PciLib.h>
#include <PlatformPcdTokens.h>

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mOut;

void Print(const CHAR16 *Text) { mOut->OutputString(mOut, const_cast<CHAR16 *>(Text)); }

void PrintHex(UINT32 Value, UINTN Digits) {
  CHAR16 Text[11] = {u'0', u'x'};
  for (UINTN Index = 0; Index < Digits; Index++) {
    Text[2 + Index] = u"0123456789ABCDEF"[(Value >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  Text[2 + Digits] = 0;
  Print(Text);
}

}  // namespace

EFI_STATUS EFIAPI PcdImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mOut = SystemTable->ConOut;
  const UINT16 Configured = LibPcdGet16(PcdToken(PcdHostBridgeDevId));
  const UINT16 Register = PciRead16(HOST_BRIDGE_DEVICE_ID_REGISTER);
  Print(u"PcdHostBridgeDevId ");
  PrintHex(Configured, 4);
  Print(u", host bridge register ");
  PrintHex(Register, 4);
  Print(u"\r\n");
  if (Configured != Register) {
    return EFI_CRC_ERROR;
  }
  if (Configured != HOST_BRIDGE_DEVICE_ID_29C0) {
    Print(u"PCI configuration through the ports\r\n");
    return EFI_SUCCESS;
  }
  const UINTN Extended = PCI_LIB_ADDRESS(0, 0x1F, 0, 0x200);
  PciWrite32(Extended, 0x600D);
  const UINT32 Back = PciRead32(Extended);
  Print(u"register 0x200 of 0:1F.0 reads back ");
  PrintHex(Back, 8);
  Print(u": PCI configuration memory-mapped\r\n");
  return Back == 0x600D ? EFI_SUCCESS : EFI_CRC_ERROR;
}
