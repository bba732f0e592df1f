// Where the start-up code and the park code lie (MpFuncs.S), as the library copies them.
#include "MpLib.h"

extern "C" {
extern UINT8 RendezvousFunnelProcStart[];
extern UINT8 RendezvousFunnelLongModeStart[];
extern UINT8 RendezvousFunnelProcEnd[];
extern UINT8 AsmRelocateApLoopStart[];
extern UINT8 AsmRelocateApLoopEnd[];
}

VOID EFIAPI AsmGetAddressMap(MP_ASSEMBLY_ADDRESS_MAP *AddressMap) {
  AddressMap->RendezvousFunnelAddress = RendezvousFunnelProcStart;
  AddressMap->ModeEntryOffset = (UINTN)(RendezvousFunnelLongModeStart - RendezvousFunnelProcStart);
  AddressMap->RendezvousFunnelSize = (UINTN)(RendezvousFunnelProcEnd - RendezvousFunnelProcStart);
  AddressMap->RelocateApLoopFuncAddress = AsmRelocateApLoopStart;
  AddressMap->RelocateApLoopFuncSize = (UINTN)(AsmRelocateApLoopEnd - AsmRelocateApLoopStart);
}
