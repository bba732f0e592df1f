// Item selection and reads of the selected item. Every read continues where the previous one
// stopped, until another item is selected.
#include "ToviFwCfgInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Clients select an item by port write, then pull its bytes through FwCfgReadBytes, on which the
// fixed-width reads are built. The flags left by detection steer each read: zeros without the
// interface, otherwise DMA or the byte-wide data port.
VOID EFIAPI FwCfgSelectItem(FIRMWARE_CONFIG_ITEM Item) {
  DEBUG((DEBUG_INFO, "Select Item: 0x%x\n", (UINT32)(UINT16)Item));
  IoWrite16(FW_CFG_IO_SELECTOR, (UINT16)Item);
}

EFI_STATUS EFIAPI FwCfgReadBytesInternal(UINTN Size, VOID *Buffer) {
#if !QOR_RELEASE_OLDER
  // The request's length field has 32 bits, so a larger read goes by port.
  if (mToviFwCfgDmaSupported && Size <= MAX_UINT32) {
    return FwCfgDmaTransfer((UINT32)Size, Buffer, FW_CFG_DMA_CTL_READ);
  }
#endif
  IoReadFifo8(FW_CFG_IO_DATA, Size, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FwCfgReadBytes(UINTN Size, VOID *Buffer) {
  if (!mToviFwCfgSupported) {
    ZeroMem(Buffer, Size);
    return EFI_UNSUPPORTED;
  }
  return FwCfgReadBytesInternal(Size, Buffer);
}

UINT16 EFIAPI FwCfgRead16(VOID) {
  UINT16 Value = 0;
  // The status can be dropped: an unsupported or failed read leaves zero.
  FwCfgReadBytes(sizeof(Value), &Value);
  return Value;
}

UINT32 EFIAPI FwCfgRead32(VOID) {
  UINT32 Value = 0;
  FwCfgReadBytes(sizeof(Value), &Value);
  return Value;
}

UINT64 EFIAPI FwCfgRead64(VOID) {
  UINT64 Value = 0;
  FwCfgReadBytes(sizeof(Value), &Value);
  return Value;
}
