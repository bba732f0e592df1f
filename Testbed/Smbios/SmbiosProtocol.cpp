// The testbed's EFI_SMBIOS_PROTOCOL: the records of the machine's placed SMBIOS tables, walked by
// handle with GetNext. The tables are the machine's own and read-only, so Add, UpdateString and
// Remove are refused.
#include <set>

#include "TestbedSmbios.h"

namespace testbed {

namespace {

std::vector<EFI_SMBIOS_TABLE_HEADER *> gRecords;

// The position after the record with Handle (0 for SMBIOS_HANDLE_PI_RESERVED, the start of the
// walk); FALSE when no record has that handle.
bool PositionAfter(EFI_SMBIOS_HANDLE Handle, size_t &Position) {
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    Position = 0;
    return true;
  }
  for (size_t Index = 0; Index < gRecords.size(); Index++) {
    if (gRecords[Index]->Handle == Handle) {
      Position = Index + 1;
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI SmbiosAdd(CONST EFI_SMBIOS_PROTOCOL *, EFI_HANDLE, EFI_SMBIOS_HANDLE *, EFI_SMBIOS_TABLE_HEADER *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosUpdateString(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosRemove(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE) { return EFI_UNSUPPORTED; }

// The next record after *SmbiosHandle (of *Type unless Type is NULL). At the end *SmbiosHandle
// becomes SMBIOS_HANDLE_PI_RESERVED again and the result is EFI_NOT_FOUND, as it is for a handle
// no record has.
EFI_STATUS EFIAPI SmbiosGetNext(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                                EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle) {
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Position = 0;
  if (!PositionAfter(*SmbiosHandle, Position)) {
    return EFI_NOT_FOUND;
  }
  for (; Position < gRecords.size(); Position++) {
    EFI_SMBIOS_TABLE_HEADER *Next = gRecords[Position];
    if (Type == nullptr || Next->Type == *Type) {
      *SmbiosHandle = Next->Handle;
      *Record = Next;
      if (ProducerHandle != nullptr) {
        *ProducerHandle = nullptr;
      }
      return EFI_SUCCESS;
    }
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_SMBIOS_PROTOCOL gTestbedSmbios = {SmbiosAdd, SmbiosUpdateString, SmbiosRemove, SmbiosGetNext, 0, 0};

void SetSmbiosRecords(const std::vector<PlacedSmbios> &Tables) {
  gRecords.clear();
  gTestbedSmbios.MajorVersion = Tables.empty() ? 0 : Tables.front().Major;
  gTestbedSmbios.MinorVersion = Tables.empty() ? 0 : Tables.front().Minor;
  std::set<EFI_SMBIOS_HANDLE> Taken = {SMBIOS_HANDLE_PI_RESERVED};
  for (const PlacedSmbios &Table : Tables) {
    UINT8 *Bytes = static_cast<UINT8 *>(Table.EntryPoint);
    for (const SmbiosStructureSpan &S : WalkSmbiosStructures(Bytes, 0x20, Table.TableEnd)) {
      auto *Header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Bytes + S.Offset);
      if (S.Terminated && Taken.insert(Header->Handle).second) {
        gRecords.push_back(Header);
      }
    }
  }
}

const std::vector<EFI_SMBIOS_TABLE_HEADER *> &SmbiosRecords() { return gRecords; }

}  // namespace testbed
