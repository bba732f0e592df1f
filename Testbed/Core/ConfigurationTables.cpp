// The system table's configuration tables (InstallConfigurationTable), and the two tables every
// DXE image's library constructors look for: the HOB list and the DXE services table.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>
#include <Guid/HobList.h>
#if TESTBED_CORE_HAS_BOOT
#include <Testbed/Boot.h>
#endif

#include <Testbed/MachineConfig.h>

#include "CoreInternal.h"

namespace testbed {
namespace {

struct TableState {
  std::vector<EFI_CONFIGURATION_TABLE> Entries;
  EFI_CONFIGURATION_TABLE *Published = nullptr;  // pool copy the system table points at
  DXE_SERVICES Dxe = {};
  EFI_PHYSICAL_ADDRESS HobList = 0;
  UINTN HobPages = 0;
  std::vector<std::pair<DeferredDriver, void *>> Deferred;  // started by the next Dispatch
};

TableState &Tables() {
  static TableState Instance;
  return Instance;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Copies the entries to runtime pool memory, where the system table points, and re-signs it.
EFI_STATUS Publish() {
  TableState &T = Tables();
  EFI_CONFIGURATION_TABLE *Copy = nullptr;
  if (!T.Entries.empty()) {
    EFI_STATUS Status = AllocatePoolWorker(EfiRuntimeServicesData, T.Entries.size() * sizeof(EFI_CONFIGURATION_TABLE),
                                           reinterpret_cast<VOID **>(&Copy));
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, T.Entries.data(), T.Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  }
  if (T.Published != nullptr) {
    FreePoolWorker(T.Published);
  }
  T.Published = Copy;
  EFI_SYSTEM_TABLE *St = MutableSystemTable();
  St->NumberOfTableEntries = T.Entries.size();
  St->ConfigurationTable = Copy;
  UpdateTableCrc(&St->Hdr, sizeof(*St));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TableState &T = Tables();
  auto It = T.Entries.begin();
  while (It != T.Entries.end() && !SameGuid(It->VendorGuid, *Guid)) {
    ++It;
  }
  if (It == T.Entries.end()) {
    if (Table == nullptr) {
      return EFI_NOT_FOUND;
    }
    T.Entries.push_back({*Guid, Table});
  } else if (Table == nullptr) {
    T.Entries.erase(It);
  } else {
    It->VendorTable = Table;
  }
  EFI_STATUS Status = Publish();
  if (EFI_ERROR(Status)) {
    return Status;
  }
#if TESTBED_CORE_HAS_BOOT
  // Events created in the table's GUID group learn of the change.
  boot::SignalEventGroup(*Guid);
#endif
  return EFI_SUCCESS;
}

// Appends one HOB of Length bytes at Cursor and returns it zeroed with its header filled.
template <typename T>
T *AppendHob(UINT8 *&Cursor, UINT16 Type, UINT16 Length = sizeof(T)) {
  auto *Hob = reinterpret_cast<T *>(Cursor);
  std::memset(Hob, 0, Length);
  auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
  Header->HobType = Type;
  Header->HobLength = Length;
  Cursor += Length;
  return Hob;
}

// "8868E871-E4F1-11D3-BC22-0080C73C8881"
bool ParseGuidText(const std::string &Text, EFI_GUID &Guid) {
  unsigned Data1 = 0, Data2 = 0, Data3 = 0, Bytes[8] = {};
  if (Text.size() != 36 || std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Data1, &Data2, &Data3,
                                       &Bytes[0], &Bytes[1], &Bytes[2], &Bytes[3], &Bytes[4], &Bytes[5], &Bytes[6],
                                       &Bytes[7]) != 11) {
    return false;
  }
  Guid.Data1 = Data1;
  Guid.Data2 = static_cast<UINT16>(Data2);
  Guid.Data3 = static_cast<UINT16>(Data3);
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = static_cast<UINT8>(Bytes[Index]);
  }
  return true;
}

// Starts the drivers deferred before this call (those deferred while they start wait for the
// next one); EFI_NOT_FOUND when none was waiting, as after a dispatch that found nothing new.
EFI_STATUS EFIAPI CoreDispatch() {
  std::vector<std::pair<DeferredDriver, void *>> Waiting;
  Waiting.swap(Tables().Deferred);
  if (Waiting.empty()) {
    return EFI_NOT_FOUND;
  }
  for (auto &[Start, Context] : Waiting) {
    Start(Context);
  }
  return EFI_SUCCESS;
}

}  // namespace

void DeferDriver(DeferredDriver Start, void *Context) { Tables().Deferred.emplace_back(Start, Context); }

void InstallConfigurationTableService(EFI_BOOT_SERVICES *Bs) {
  Bs->InstallConfigurationTable = CoreInstallConfigurationTable;
}

void ResetConfigurationTables() {
  TableState &T = Tables();
  T.Entries.clear();
  T.Published = nullptr;  // its memory went with the previous machine's arena
  T.HobList = 0;
  T.Deferred.clear();
}

// The HOB list as the DXE foundation receives it: the hand-off table, the CPU, the arena as
// tested system memory, and the end.
EFI_STATUS PublishHobListAndDxeServices(const MachineConfig &Config) {
  TableState &T = Tables();
  T.HobPages = 1;
  EFI_STATUS Status = AllocatePagesWorker(AllocateAnyPages, EfiBootServicesData, T.HobPages, &T.HobList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Cursor = reinterpret_cast<UINT8 *>(T.HobList);
  auto *Handoff = AppendHob<EFI_HOB_HANDOFF_INFO_TABLE>(Cursor, EFI_HOB_TYPE_HANDOFF);
  ArenaRange Range = Arena();
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff->EfiMemoryTop = Range.Base + Range.Size;
  Handoff->EfiMemoryBottom = Range.Base;
  Handoff->EfiFreeMemoryTop = T.HobList + T.HobPages * EFI_PAGE_SIZE;
  auto *Cpu = AppendHob<EFI_HOB_CPU>(Cursor, EFI_HOB_TYPE_CPU);
  Cpu->SizeOfMemorySpace = 36;
  Cpu->SizeOfIoSpace = 16;
  auto *Memory = AppendHob<EFI_HOB_RESOURCE_DESCRIPTOR>(Cursor, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Memory->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED;
  Memory->PhysicalStart = Range.Base;
  Memory->ResourceLength = Range.Size;
  AppendHob<EFI_HOB_GENERIC_HEADER>(Cursor, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Handoff->EfiEndOfHobList = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor) - sizeof(EFI_HOB_GENERIC_HEADER);
  Handoff->EfiFreeMemoryBottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor);

  // The DXE services: Dispatch starts deferred drivers (DeferDriver); every other slot answers
  // EFI_UNSUPPORTED.
  std::memset(&T.Dxe, 0, sizeof(T.Dxe));
  T.Dxe.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  T.Dxe.Hdr.Revision = DXE_SERVICES_REVISION;
  T.Dxe.Hdr.HeaderSize = sizeof(T.Dxe);
  FillUnsupportedTable(reinterpret_cast<VOID **>(reinterpret_cast<UINT8 *>(&T.Dxe) + sizeof(EFI_TABLE_HEADER)),
                       (sizeof(T.Dxe) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *));
  T.Dxe.Dispatch = CoreDispatch;
  UpdateTableCrc(&T.Dxe.Hdr, sizeof(T.Dxe));

  Status = CoreInstallConfigurationTable(&gEfiHobListGuid, reinterpret_cast<VOID *>(T.HobList));
  if (EFI_ERROR(Status) || EFI_ERROR(Status = CoreInstallConfigurationTable(&gEfiDxeServicesTableGuid, &T.Dxe))) {
    return Status;
  }
  // The machine's own entries (ACPI, SMBIOS, ... GUIDs): each a zeroed page of reclaimable memory.
  for (const std::string &Text : Config.ConfigurationTables) {
    EFI_GUID Guid = {};
    if (!ParseGuidText(Text, Guid)) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_PHYSICAL_ADDRESS Table = 0;
    Status = AllocatePagesWorker(AllocateAnyPages, EfiACPIReclaimMemory, 1, &Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memset(reinterpret_cast<void *>(Table), 0, EFI_PAGE_SIZE);
    Status = CoreInstallConfigurationTable(&Guid, reinterpret_cast<VOID *>(Table));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS AppendGuidHobs(const VOID *HobList) {
  TableState &T = Tables();
  if (HobList == nullptr || T.HobList == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The early list's GUID HOBs, bounded by its hand-off table's end when it has one.
  std::vector<UINT8> Added;
  const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList);
  for (unsigned Count = 0; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Count++) {
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || (Hob->HobLength & 7) != 0 || Count > 0x10000) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const auto *Bytes = reinterpret_cast<const UINT8 *>(Hob);
      Added.insert(Added.end(), Bytes, Bytes + Hob->HobLength);
    }
    Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength);
  }
  // The machine's list without its end HOB, the added ones, a new end, in pages of their own.
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(T.HobList);
  UINTN Kept = Handoff->EfiEndOfHobList - T.HobList;
  UINTN Bytes = Kept + Added.size() + sizeof(EFI_HOB_GENERIC_HEADER);
  UINTN Pages = (Bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS List = 0;
  EFI_STATUS Status = AllocatePagesWorker(AllocateAnyPages, EfiBootServicesData, Pages, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Cursor = reinterpret_cast<UINT8 *>(List);
  std::memcpy(Cursor, reinterpret_cast<const VOID *>(T.HobList), Kept);
  std::memcpy(Cursor + Kept, Added.data(), Added.size());
  Cursor += Kept + Added.size();
  AppendHob<EFI_HOB_GENERIC_HEADER>(Cursor, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  Handoff->EfiEndOfHobList = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor) - sizeof(EFI_HOB_GENERIC_HEADER);
  Handoff->EfiFreeMemoryBottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor);
  Handoff->EfiFreeMemoryTop = List + Pages * EFI_PAGE_SIZE;
  FreePagesWorker(T.HobList, T.HobPages);
  T.HobList = List;
  T.HobPages = Pages;
  return CoreInstallConfigurationTable(&gEfiHobListGuid, reinterpret_cast<VOID *>(List));
}

}  // namespace testbed
