// The ACPI table protocol and the ACPI SDT protocol's table reads, as stand-ins (machine setting
// `acpi`): tables are kept exactly as given (the checksum is the installer's business, so a test
// sees what the caller computed), each with a fresh key; UninstallAcpiTable takes a key,
// GetAcpiTable walks the tables by index in installation order. Tables of the machine's
// `acpi-table` files are installed first (a foreign NFIT, for example); at the end of a run the
// program writes every table to the `acpi-dump` folder as <SIGNATURE>-<index>.aml.
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <Testbed/Core.h>
#include <Testbed/Machine.h>

namespace testbed {
namespace {

struct AcpiState {
  std::vector<AcpiTableRecord> Tables;
  UINTN NextKey = 1;
};

AcpiState &State() {
  static AcpiState Instance;
  return Instance;
}

EFI_STATUS EFIAPI InstallTable(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer, UINTN Size, UINTN *TableKey) {
  if (Buffer == nullptr || TableKey == nullptr || Size < sizeof(EFI_ACPI_SDT_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Length;
  std::memcpy(&Length, static_cast<UINT8 *>(Buffer) + 4, sizeof(Length));
  if (Length != Size) {
    return EFI_INVALID_PARAMETER;  // the header's length must be what is handed over
  }
  AcpiTableRecord Record;
  Record.Key = State().NextKey++;
  Record.Bytes.assign(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size);
  State().Tables.push_back(std::move(Record));
  *TableKey = State().Tables.back().Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallTable(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey) {
  std::vector<AcpiTableRecord> &Tables = State().Tables;
  for (auto Table = Tables.begin(); Table != Tables.end(); ++Table) {
    if (Table->Key == TableKey) {
      Tables.erase(Table);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                           UINTN *TableKey) {
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<AcpiTableRecord> &Tables = State().Tables;
  if (Index >= Tables.size()) {
    return EFI_NOT_FOUND;
  }
  *Table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Tables[Index].Bytes.data());
  *Version = EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
             EFI_ACPI_TABLE_VERSION_5_0;
  *TableKey = Tables[Index].Key;
  return EFI_SUCCESS;
}

// The AML side of the SDT protocol is not modelled.
EFI_STATUS EFIAPI RegisterNotify(BOOLEAN, EFI_ACPI_NOTIFICATION_FN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Open(VOID *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI OpenSdt(UINTN, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE *, CONST VOID **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE, UINTN, CONST VOID *, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE, VOID *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }

EFI_ACPI_TABLE_PROTOCOL mAcpiTable = {InstallTable, UninstallTable};
EFI_ACPI_SDT_PROTOCOL mAcpiSdt = {
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0,
    GetTable, RegisterNotify, Open, OpenSdt, Close, GetChild, GetOption, SetOption, FindPath,
};

}  // namespace

const std::vector<AcpiTableRecord> &AcpiTables() { return State().Tables; }

EFI_STATUS AddAcpiTable(const std::vector<UINT8> &Bytes, UINTN *TableKey) {
  return InstallTable(&mAcpiTable, const_cast<UINT8 *>(Bytes.data()), Bytes.size(), TableKey);
}

EFI_STATUS InstallAcpiTables(const MachineConfig &Config) {
  State() = AcpiState{};
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_STATUS Status = EFI_SUCCESS;
  if (Config.AcpiTableProtocol) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &gEfiAcpiTableProtocolGuid, EFI_NATIVE_INTERFACE, &mAcpiTable);
  }
  if (!EFI_ERROR(Status) && Config.AcpiSdtProtocol) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &gEfiAcpiSdtProtocolGuid, EFI_NATIVE_INTERFACE, &mAcpiSdt);
  }
  for (const std::string &File : Config.AcpiTableFiles) {
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::ifstream In(File, std::ios::binary);
    if (!In) {
      return EFI_LOAD_ERROR;
    }
    std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(In)), {});
    UINTN Key = 0;
    if (EFI_ERROR(AddAcpiTable(Bytes, &Key))) {
      return EFI_LOAD_ERROR;  // not a table: too short, or its length field disagrees
    }
  }
  return Status;
}

void DumpAcpiTables(const std::string &Folder) {
  const std::vector<AcpiTableRecord> &Tables = State().Tables;
  for (size_t Index = 0; Index < Tables.size(); Index++) {
    std::string Signature(reinterpret_cast<const char *>(Tables[Index].Bytes.data()), 4);
    std::ofstream(Folder + "/" + Signature + "-" + std::to_string(Index) + ".aml", std::ios::binary)
        .write(reinterpret_cast<const char *>(Tables[Index].Bytes.data()), std::streamsize(Tables[Index].Bytes.size()));
  }
}

}  // namespace testbed
