// The router's entry, its dispatch of reports and the registration of handlers.
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include "ReportStatusCodeRouterPei.h"

namespace {

// Keeps the registered handlers in packets inside GUID HOBs and calls each of them for every
// status code reported. The entry creates a first, empty packet and then publishes two PPIs, one
// through which handlers come and go and one through which reports arrive. Registration, removal
// and dispatch share no other state than the packets, and each walks them afresh from the HOB list
// with FirstPacket and NextPacket.
const EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi = {RscHandlerRegister, RscHandlerUnregister};
const EFI_PEI_STATUS_CODE_PPI mStatusCodePpi = {ReportDispatcher};

// The install service reads descriptors until one has the terminate flag, so a list of one entry
// must carry it too.
const EFI_PEI_PPI_DESCRIPTOR mRscHandlerPpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiRscHandlerPpiGuid,
    const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&mRscHandlerPpi)};
const EFI_PEI_PPI_DESCRIPTOR mStatusCodePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
    const_cast<EFI_PEI_STATUS_CODE_PPI *>(&mStatusCodePpi)};

// The packets in HOB-list order.
STATUS_CODE_CALLBACK_PACKET *FirstPacket() {
  VOID *Hob = FindFirstGuidHob(&gStatusCodeCallbackGuid);
  return Hob == NULL ? NULL : (STATUS_CODE_CALLBACK_PACKET *) GET_GUID_HOB_DATA(Hob);
}

STATUS_CODE_CALLBACK_PACKET *NextPacket(STATUS_CODE_CALLBACK_PACKET *Packet) {
  // Steps back from the HOB's data to its header, so Packet must be the start of a GUID HOB's
  // data, as FirstPacket and this function return it.
  EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *) ((UINT8 *) Packet - sizeof(EFI_HOB_GUID_TYPE));
  // The search starts at the HOB after this one; starting at Hob itself would find the same packet
  // again and never end.
  VOID *Next = FindNextGuidHob(&gStatusCodeCallbackGuid, GET_NEXT_HOB(Hob));
  return Next == NULL ? NULL : (STATUS_CODE_CALLBACK_PACKET *) GET_GUID_HOB_DATA(Next);
}

}  // namespace

STATUS_CODE_CALLBACK_PACKET *CreateCallbackPacket(VOID) {
  // AddGuidHob returns the address of the data, not of the header, and NumberOfEntries is the
  // packet's first field. Only this count is cleared: slots at or above it are never read, so
  // their contents don't matter.
  UINT64 *NumberOfEntries = (UINT64 *) AddGuidHob(&gStatusCodeCallbackGuid, sizeof(STATUS_CODE_CALLBACK_PACKET));
  ASSERT (NumberOfEntries != NULL);
  if (NumberOfEntries == NULL) {
    return NULL;
  }
  *NumberOfEntries = 0;
  return (STATUS_CODE_CALLBACK_PACKET *) NumberOfEntries;
}

EFI_STATUS EFIAPI ReportDispatcher(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                   CONST EFI_STATUS_CODE_DATA *Data) {
  for (STATUS_CODE_CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    // The count is read again on each pass, so a handler that a running handler appends to this
    // packet is still called for the same report.
    for (UINT64 Slot = 0; Slot < Packet->NumberOfEntries && Slot < STATUS_CODE_CALLBACK_SLOTS; Slot++) {
      // Unregistering leaves empty slots below the count.
      if (Packet->Callback[Slot] != NULL) {
        // The handler's status is dropped, so one that fails doesn't keep the report from the
        // rest.
        Packet->Callback[Slot](PeiServices, CodeType, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RscHandlerRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The first place: a packet's end slot while it has room, else its first freed slot. Every
  // packet is searched for the handler even after a place is chosen.
  STATUS_CODE_CALLBACK_PACKET *Chosen = NULL;
  UINT64 ChosenSlot = 0;
  for (STATUS_CODE_CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    // Limits the walk to the array, whatever count the HOB holds.
    UINT64 Count = Packet->NumberOfEntries < STATUS_CODE_CALLBACK_SLOTS ? Packet->NumberOfEntries : STATUS_CODE_CALLBACK_SLOTS;
    // Room at the end wins over a hole in the same packet: with 10 entries and slot 5 freed, the
    // next handler goes to slot 10, and slot 5 is reused only once the count is 64.
    if (Chosen == NULL && Count < STATUS_CODE_CALLBACK_SLOTS) {
      Chosen = Packet;
      ChosenSlot = Count;
    }
    for (UINT64 Slot = 0; Slot < Count; Slot++) {
      if (Packet->Callback[Slot] == Callback) {
        // Nothing has been written yet, so a duplicate leaves the packets as they were.
        return EFI_ALREADY_STARTED;
      }
      if (Chosen == NULL && Packet->Callback[Slot] == NULL) {
        Chosen = Packet;
        ChosenSlot = Slot;
      }
    }
  }
  // Every packet has 64 entries and no hole, or there is no packet at all.
  if (Chosen == NULL) {
    Chosen = CreateCallbackPacket();
    if (Chosen == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    ChosenSlot = 0;
  }
  Chosen->Callback[ChosenSlot] = Callback;
  // Only an append raises the count. Reusing slot 5 of a full packet leaves it at 64.
  if (ChosenSlot == Chosen->NumberOfEntries) {
    Chosen->NumberOfEntries++;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RscHandlerUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (STATUS_CODE_CALLBACK_PACKET *Packet = FirstPacket(); Packet != NULL; Packet = NextPacket(Packet)) {
    for (UINT64 Slot = 0; Slot < Packet->NumberOfEntries && Slot < STATUS_CODE_CALLBACK_SLOTS; Slot++) {
      if (Packet->Callback[Slot] == Callback) {
        // The other handlers keep their slots, and so their order; the count stays as it is.
        Packet->Callback[Slot] = NULL;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GenericStatusCodePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  CreateCallbackPacket();
  EFI_STATUS Status = PeiServicesInstallPpi(&mRscHandlerPpiList);
  ASSERT_EFI_ERROR (Status);
  // Every later report reaches the router: an earlier status-code PPI is replaced by it.
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = NULL;
  VOID *OldPpi = NULL;
  // Replacing a PPI takes its installed descriptor, which this lookup provides.
  Status = PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (!EFI_ERROR(Status)) {
    Status = PeiServicesReInstallPpi(OldDescriptor, &mStatusCodePpiList);
  } else {
    Status = PeiServicesInstallPpi(&mStatusCodePpiList);
  }
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}
