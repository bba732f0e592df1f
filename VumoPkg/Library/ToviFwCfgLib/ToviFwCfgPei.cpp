// Detection of the emulator's configuration interface, once, when the image starts: the
// signature and revision items decide whether the interface is present and whether reads may
// use DMA. Under memory encryption the emulator cannot read guest memory, so DMA stays off.
#include "ToviFwCfgInternal.h"

#include <Library/DebugLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/PcdLib.h>

BOOLEAN mToviFwCfgSupported = TRUE;
BOOLEAN mToviFwCfgDmaSupported = FALSE;

VOID InternalFwCfgDetect(VOID) {
  // The probe reads go through the data port.
  mToviFwCfgSupported = TRUE;
  mToviFwCfgDmaSupported = FALSE;

  FwCfgSelectItem(FW_CFG_ITEM_SIGNATURE);
  UINT32 Signature = FwCfgRead32();
  DEBUG((DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature));
  FwCfgSelectItem(FW_CFG_ITEM_INTERFACE_VERSION);
  UINT32 Revision = FwCfgRead32();
  DEBUG((DEBUG_INFO, "FW CFG Revision: 0x%x\n", Revision));

  if (Revision == 0 || Signature != FixedPcdGet32(PcdToviFwCfgSignature)) {
    DEBUG((DEBUG_INFO, "ToviFwCfg interface not supported.\n"));
    mToviFwCfgSupported = FALSE;
    return;
  }
#if !QOR_RELEASE_OLDER
  if ((Revision & FW_CFG_F_DMA) == 0) {
    DEBUG((DEBUG_INFO, "ToviFwCfg interface (IO Port) is supported.\n"));
  } else if (MemEncryptSevIsEnabled()) {
    DEBUG((DEBUG_INFO, "SEV: ToviFwCfg fallback to IO Port interface.\n"));
  } else {
    mToviFwCfgDmaSupported = TRUE;
    DEBUG((DEBUG_INFO, "ToviFwCfg interface (DMA) is supported.\n"));
  }
#endif
}

EFI_STATUS EFIAPI FwCfgInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  InternalFwCfgDetect();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FwCfgInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InternalFwCfgDetect();
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI FwCfgIsAvailable(VOID) { return mToviFwCfgSupported; }

BOOLEAN EFIAPI FwCfgDmaSupported(VOID) { return mToviFwCfgDmaSupported; }
