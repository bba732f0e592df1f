// DMA transfers (current release): the emulator reads a big-endian request from guest memory
// at the address written to ports 0x514/0x518, moves the bytes and clears the request's
// Control, or sets its error bit.
#include "ToviFwCfgInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemEncryptSevLib.h>

#if !QOR_RELEASE_OLDER

EFI_STATUS EFIAPI FwCfgDmaTransfer(UINT32 Size, VOID *Buffer, UINT32 Control) {
  ASSERT(Control == 0x00000010 || Control == 0x00000002 || Control == 0x00000004);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  // The emulator must be able to read the request and the buffer.
  ASSERT(!MemEncryptSevIsEnabled ());

  volatile FW_CFG_DMA_ACCESS Access;
  Access.Control = SwapBytes32(Control);
  Access.Length = SwapBytes32(Size);
  Access.Address = SwapBytes64((UINT64)(UINTN)Buffer);

  UINT64 RequestAddress = (UINT64)(UINTN)&Access;
  MemoryFence();
  IoWrite32(FW_CFG_IO_DMA_ADDRESS_HIGH, SwapBytes32((UINT32)(RequestAddress >> 32)));
  IoWrite32(FW_CFG_IO_DMA_ADDRESS_LOW, SwapBytes32((UINT32)RequestAddress));
  MemoryFence();

  // Done when every bit but the error bit is clear.
  UINT32 Status;
  do {
    Status = SwapBytes32(Access.Control);
  } while ((Status & ~FW_CFG_DMA_CTL_ERROR) != 0);
  ASSERT((Status & 0x00000001) == 0);
  MemoryFence();

  if ((Status & FW_CFG_DMA_CTL_ERROR) != 0) {
    // Whatever the emulator left in the buffer is not the item's data.
    if (Control == FW_CFG_DMA_CTL_READ) {
      ZeroMem(Buffer, Size);
    }
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

#endif
