// The role exchange natively. Each context stays on its host thread; what the exchange moves is
// the processors' identity, so that afterwards this thread runs as the other processor (with
// its own descriptor tables) and the other's thread as this one, as after the real exchange.
#include <Library/BaseLib.h>
#include <Testbed/Processors.h>

#include "../MpLib.h"

extern "C" VOID EFIAPI AsmExchangeRole(BSP_SWITCH_RECORD *MyInfo, BSP_SWITCH_RECORD *OthersInfo) {
  ReadGdtr(&MyInfo->Gdtr);
  ReadIdtr(&MyInfo->Idtr);
  MyInfo->StackPointer = testbed::devices::CurrentProcessor();
  __atomic_store_n(&MyInfo->State, (UINT8)CPU_SWITCH_STATE_STORED, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&OthersInfo->State, __ATOMIC_SEQ_CST) != CPU_SWITCH_STATE_STORED) {
    __builtin_ia32_pause();
  }
  testbed::devices::ExchangeProcessorIdentity((unsigned)OthersInfo->StackPointer);
  WriteGdtr(&MyInfo->Gdtr);
  WriteIdtr(&MyInfo->Idtr);
  __atomic_store_n(&OthersInfo->State, (UINT8)CPU_SWITCH_STATE_LOADED, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&MyInfo->State, __ATOMIC_SEQ_CST) != CPU_SWITCH_STATE_LOADED) {
    __builtin_ia32_pause();
  }
}
