// Dumper of the adapter information protocol: the information types an adapter offers and the
// blocks of the four types the UEFI specification defines.
#include "DumpInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/AdapterInformation.h>

namespace {

// Builds the text for an adapter information protocol found on a handle. DumpAdapterInfo fetches
// the driver's list of type GUIDs, numbers and names them, and looks each one up in a fixed table
// whose entry gives the layout and the least size. DumpBlock then fetches the block of that type
// and formats it as InfoKind says. A GUID outside the table falls back on the library's protocol
// names and is fetched as Other. Failures while appending are held in the dump::Text until Take,
// so the loop needs no check after each line.
enum class InfoKind { MediaState, NetworkBoot, SanMacAddress, UndiIpv6Support, Other };

struct KnownType {
  EFI_GUID *Guid;
  CONST CHAR16 *Name;
  InfoKind Kind;
  UINTN BlockSize;  // the least a block of the type holds
};

CONST KnownType *FindKnownType(CONST EFI_GUID *Guid) {
  // Static storage, because the caller keeps the returned pointer into this table after the call.
  static constexpr KnownType kTypes[] = {
      {&gEfiAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid", InfoKind::MediaState,
       sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)},
      {&gEfiAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid", InfoKind::NetworkBoot,
       sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)},
      {&gEfiAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid", InfoKind::SanMacAddress, 6},
      {&gEfiAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid", InfoKind::UndiIpv6Support,
       sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT)},
  };
  for (CONST KnownType &Type : kTypes) {
    if (CompareGuid(Type.Guid, Guid)) {
      return &Type;
    }
  }
  return NULL;
}

// The lines of one information block of a type that has a name.
VOID DumpBlock(dump::Text &Out, EFI_ADAPTER_INFORMATION_PROTOCOL *Adapter, EFI_GUID *Type, InfoKind Kind,
               UINTN LeastSize) {
  VOID *Block = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Adapter->GetInformation(Adapter, Type, &Block, &Size);
  // Success alone is not enough: the switch below reads fixed offsets, so a 4-byte block for the
  // 6-byte address counts as an error. With a LeastSize of 0 only a NULL block is turned away.
  if (!EFI_ERROR(Status) && (Block == NULL || Size < LeastSize)) {
    Status = EFI_BAD_BUFFER_SIZE;  // a block too short for its type is not read
  }
  if (EFI_ERROR(Status)) {
    Out.Format(STR_DUMP_AIP_INFO_FAILED, Status);
  } else {
    CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Block);
    switch (Kind) {
      case InfoKind::MediaState: {
        EFI_STATUS State = ReadUnaligned64(static_cast<CONST UINT64 *>(Block));
        Out.Format(STR_DUMP_AIP_MEDIA_STATE, State, State);
        break;
      }
      case InfoKind::NetworkBoot:
        Out.Format(STR_DUMP_AIP_NETWORK_BOOT, static_cast<UINTN>(Bytes[0]), static_cast<UINTN>(Bytes[1]),
                   static_cast<UINTN>(Bytes[2]), static_cast<UINTN>(Bytes[3]), static_cast<UINTN>(Bytes[4]),
                   static_cast<UINTN>(Bytes[5]), static_cast<UINTN>(Bytes[6]), static_cast<UINTN>(Bytes[7]));
        break;
      case InfoKind::SanMacAddress:
        Out.Format(STR_DUMP_AIP_SAN_MAC, static_cast<UINTN>(Bytes[0]), static_cast<UINTN>(Bytes[1]),
                   static_cast<UINTN>(Bytes[2]), static_cast<UINTN>(Bytes[3]), static_cast<UINTN>(Bytes[4]),
                   static_cast<UINTN>(Bytes[5]));
        break;
      case InfoKind::UndiIpv6Support:
        Out.Format(STR_DUMP_AIP_UNDI_IPV6, static_cast<UINTN>(Bytes[0]));
        break;
      case InfoKind::Other:
        Out.Format(STR_DUMP_AIP_UNKNOWN, Type);
        break;
    }
  }
  // Reached on the error path too, because a block refused for its length still has to be freed.
  if (Block != NULL) {
    FreePoolBuffer(Block);
  }
}

}  // namespace

CHAR16 *EFIAPI DumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Adapter = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL *>(
      dump::Protocol(TheHandle, &gEfiAdapterInformationProtocolGuid, TRUE));
  if (Adapter == NULL) {
    return NULL;
  }
  // Tested after the protocol lookup, so the short name also tells that the protocol is present.
  if (!Verbose) {
    return dump::Copy(u"AdapterInfo");
  }
  dump::Text Out;
  EFI_GUID *Types = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &Count);
  if (EFI_ERROR(Status)) {
    Out.Format(STR_DUMP_AIP_TYPES_FAILED, Status);
    return Out.Take();
  }
  Out.Format(STR_DUMP_AIP_TYPES_TITLE);
  // The NULL test covers a driver that reports a count without a list.
  for (UINTN Index = 0; Types != NULL && Index < Count && !Out.Failed(); Index++) {
    EFI_GUID *Type = &Types[Index];
    Out.Format(STR_DUMP_AIP_GUID_NUMBER, Index + 1, Type);
    CONST KnownType *Known = FindKnownType(Type);
    // Allocated, unlike the table's names, so only this one is freed after printing.
    CHAR16 *ProtocolName = Known == NULL ? ProtocolNameFromGuid(Type, NULL) : NULL;
    if (Known == NULL && ProtocolName == NULL) {
      Out.Format(STR_DUMP_AIP_GUID_NAME, u"UnknownInfoType");
      // A type without a name gets its number and this label; its block is never requested.
      continue;
    }
    Out.Format(STR_DUMP_AIP_GUID_NAME, Known != NULL ? Known->Name : ProtocolName);
    if (ProtocolName != NULL) {
      FreePoolBuffer(ProtocolName);
    }
    DumpBlock(Out, Adapter, Type, Known != NULL ? Known->Kind : InfoKind::Other, Known != NULL ? Known->BlockSize : 0);
  }
  if (Types != NULL) {
    FreePoolBuffer(Types);
  }
  return Out.Take();
}
