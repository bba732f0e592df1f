// The configuration database's stand-in: PCD_PROTOCOL on a handle of its own, serving the
// dynamic configuration values DXE libraries read, from the machine description. Only what they
// call is served (Get16 of PcdHostBridgeDevId); a get of anything else is reported on standard
// error and answers 0, every set and callback EFI_UNSUPPORTED. When an image installs a real
// PCD_PROTOCOL, the stand-in goes, so that clients locate that one.
#include <cstdio>

#include <PlatformPcdTokens.h>
#include <Protocol/Pcd.h>
#include <Testbed/Machine.h>

namespace testbed {
namespace {

struct PcdStandIn {
  PCD_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  EFI_EVENT NewDatabase;
  VOID *Registration;
  UINT16 HostBridgeDevId;
};

PcdStandIn mStandIn;

UINT64 NotServed(const char *Operation, UINTN TokenNumber) {
  std::fprintf(stderr, "testbed: configuration value %llu is not served (%s)\n",
               static_cast<unsigned long long>(TokenNumber), Operation);
  return 0;
}

UINT16 EFIAPI StandInGet16(UINTN TokenNumber) {
  if (TokenNumber == PcdToken(PcdHostBridgeDevId)) {
    return mStandIn.HostBridgeDevId;
  }
  return static_cast<UINT16>(NotServed("Get16", TokenNumber));
}

UINT8 EFIAPI StandInGet8(UINTN TokenNumber) { return static_cast<UINT8>(NotServed("Get8", TokenNumber)); }
UINT32 EFIAPI StandInGet32(UINTN TokenNumber) { return static_cast<UINT32>(NotServed("Get32", TokenNumber)); }
UINT64 EFIAPI StandInGet64(UINTN TokenNumber) { return NotServed("Get64", TokenNumber); }
BOOLEAN EFIAPI StandInGetBool(UINTN TokenNumber) { return static_cast<BOOLEAN>(NotServed("GetBool", TokenNumber)); }
VOID *EFIAPI StandInGetPtr(UINTN TokenNumber) {
  NotServed("GetPtr", TokenNumber);
  return nullptr;
}
UINTN EFIAPI StandInGetSize(UINTN TokenNumber) {
  return TokenNumber == PcdToken(PcdHostBridgeDevId) ? sizeof(UINT16) : NotServed("GetSize", TokenNumber);
}

// The "Ex" forms name a token space the stand-in has none of.
template <typename Result, typename... Arguments>
Result EFIAPI StandInGetEx(CONST EFI_GUID *Guid, UINTN TokenNumber, Arguments...) {
  (void)Guid;
  NotServed("a token-space get", TokenNumber);
  return Result();
}

template <typename... Arguments>
EFI_STATUS EFIAPI StandInRefuse(Arguments...) {
  return EFI_UNSUPPORTED;
}

VOID EFIAPI StandInSetSku(UINTN SkuId) { (void)SkuId; }

// Another database arrived: the stand-in steps aside.
VOID EFIAPI OnNewDatabase(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  EFI_BOOT_SERVICES *Bs = BootServices();
  VOID *Interface = nullptr;
  while (!EFI_ERROR(Bs->LocateProtocol(&gPcdProtocolGuid, mStandIn.Registration, &Interface))) {
    if (Interface != &mStandIn.Protocol && mStandIn.Handle != nullptr) {
      Bs->UninstallProtocolInterface(mStandIn.Handle, &gPcdProtocolGuid, &mStandIn.Protocol);
      mStandIn.Handle = nullptr;
      Bs->CloseEvent(Event);
      mStandIn.NewDatabase = nullptr;
      return;
    }
  }
}

}  // namespace

EFI_STATUS InstallPcd(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  mStandIn = {};
  if (!Config.PcdStandIn) {
    return EFI_SUCCESS;
  }
  mStandIn.HostBridgeDevId = Config.HostBridgeDeviceId;
  PCD_PROTOCOL &P = mStandIn.Protocol;
  P.SetSku = StandInSetSku;
  P.Get8 = StandInGet8;
  P.Get16 = StandInGet16;
  P.Get32 = StandInGet32;
  P.Get64 = StandInGet64;
  P.GetPtr = StandInGetPtr;
  P.GetBool = StandInGetBool;
  P.GetSize = StandInGetSize;
  P.Get8Ex = StandInGetEx<UINT8>;
  P.Get16Ex = StandInGetEx<UINT16>;
  P.Get32Ex = StandInGetEx<UINT32>;
  P.Get64Ex = StandInGetEx<UINT64>;
  P.GetPtrEx = StandInGetEx<VOID *>;
  P.GetBoolEx = StandInGetEx<BOOLEAN>;
  P.GetSizeEx = StandInGetEx<UINTN>;
  P.Set8 = StandInRefuse<UINTN, UINT8>;
  P.Set16 = StandInRefuse<UINTN, UINT16>;
  P.Set32 = StandInRefuse<UINTN, UINT32>;
  P.Set64 = StandInRefuse<UINTN, UINT64>;
  P.SetPtr = StandInRefuse<UINTN, UINTN *, VOID *>;
  P.SetBool = StandInRefuse<UINTN, BOOLEAN>;
  P.Set8Ex = StandInRefuse<CONST EFI_GUID *, UINTN, UINT8>;
  P.Set16Ex = StandInRefuse<CONST EFI_GUID *, UINTN, UINT16>;
  P.Set32Ex = StandInRefuse<CONST EFI_GUID *, UINTN, UINT32>;
  P.Set64Ex = StandInRefuse<CONST EFI_GUID *, UINTN, UINT64>;
  P.SetPtrEx = StandInRefuse<CONST EFI_GUID *, UINTN, UINTN *, VOID *>;
  P.SetBoolEx = StandInRefuse<CONST EFI_GUID *, UINTN, BOOLEAN>;
  P.CallbackOnSet = StandInRefuse<CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK>;
  P.CancelCallback = StandInRefuse<CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK>;
  P.GetNextToken = StandInRefuse<CONST EFI_GUID *, UINTN *>;
  P.GetNextTokenSpace = StandInRefuse<CONST EFI_GUID **>;
  EFI_STATUS Status = Bs->InstallProtocolInterface(&mStandIn.Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &P);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Registered after the stand-in's own install: every interface the registration finds is a
  // database an image brought.
  Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnNewDatabase, nullptr, &mStandIn.NewDatabase);
  if (!EFI_ERROR(Status)) {
    Status = Bs->RegisterProtocolNotify(&gPcdProtocolGuid, mStandIn.NewDatabase, &mStandIn.Registration);
  }
  return Status;
}

}  // namespace testbed
