// Fuzzes smbiosview over arbitrary SMBIOS data: the table bytes behind a 2.x entry point, a 3.0
// entry point or both, and an arbitrary event-log area that every type-15 structure points at;
// the statistics, the query view and every structure's decoding at each display level. The
// tables and the log lie in machine memory below 4 GiB with the bytes after them poisoned, so
// that a read past a table or past the log area the structure declares shows.
//
// Input: byte 0 the level (bits 0-2, modulo 5) and the tables (bit 3: no 2.x, bit 4: no 3.0);
// bytes 1-2 the version; byte 3 the 2.x structure count; bytes 4-5 the log area's size; then the
// log area, then the structure table. With bit 5 (bit 6) of byte 0 the table (the log area) is
// the fixture's table of every structure type (its sample log) with the fuzzed bytes XORed over
// it, so that the mutations start from structures that decode.
// Output goes nowhere (the shell library is not bound); pool memory comes from malloc.
#include <Uefi.h>

#include <Guid/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../SmbiosView/PrintInfo.h"
#include "../SmbiosView/SmbiosView.h"
#include "SmbiosFixture.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;

EFI_STATUS EFIAPI Debug1GetConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {

constexpr size_t kMaxTable = 0x10000;
constexpr size_t kMaxLog = 0x20000;
constexpr size_t kEntrySize = 0x20;

// Machine memory below 4 GiB, fixed for the run: two entry points and tables, the log area.
UINT8 *gTable2 = nullptr;
UINT8 *gTable3 = nullptr;
UINT8 *gLog = nullptr;
std::string *gEveryType = nullptr;
std::string *gSampleLog = nullptr;

// Bytes over Base: Base's bytes with Fuzzed XORed over them, as long as the longer of the two.
std::string Overlay(const std::string &Base, const uint8_t *Fuzzed, size_t Size) {
  std::string Out = Base;
  if (Out.size() < Size) Out.resize(Size, '\0');
  for (size_t Index = 0; Index < Size; Index++) Out[Index] = static_cast<char>(Out[Index] ^ Fuzzed[Index]);
  return Out;
}

UINT8 *BelowFourGiB(size_t Size) {
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  testbed::test::FuzzCheck(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, EFI_SIZE_TO_PAGES(Size),
                                              &Address) == EFI_SUCCESS);
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
}

void PutLe(UINT8 *At, UINT64 Value, int Count) {
  for (int Index = 0; Index < Count; Index++) At[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

UINT32 GetLe(const UINT8 *At, int Count) {
  UINT32 Value = 0;
  for (int Index = Count - 1; Index >= 0; Index--) Value = Value << 8 | At[Index];
  return Value;
}

// Points each type-15 structure of the table at the log area, with a declared area that lies
// inside it.
void PointLogsAt(UINT8 *Table, size_t Size, size_t LogSize) {
  for (size_t At = 0; At + 4 <= Size && Table[At + 1] >= 4 && At + Table[At + 1] <= Size;) {
    UINT8 *S = Table + At;
    if (S[0] == 15 && S[1] >= 0x14) {
      size_t HeaderStart = GetLe(S + 6, 2) < LogSize ? GetLe(S + 6, 2) : LogSize;
      size_t Length = GetLe(S + 4, 2);
      if (HeaderStart + Length > LogSize) Length = LogSize - HeaderStart;
      PutLe(S + 4, Length, 2);
      PutLe(S + 6, HeaderStart, 2);
      PutLe(S + 0x10, reinterpret_cast<UINTN>(gLog), 4);
    }
    size_t Next = At + S[1];
    while (Next + 1 < Size && (Table[Next] != 0 || Table[Next + 1] != 0)) Next++;
    At = Next + 2;
  }
}

void ViewAll(UINT8 Level, BOOLEAN Three) {
  if (EFI_ERROR(Three ? Smbios3StatsBuild() : SmbiosStatsBuild())) {
    return;
  }
  UINT8 (*ByHandle)(UINT16 *, UINT8 **, UINT16 *) = Three ? Smbios3StructureByHandle : SmbiosStructureByHandle;
  UINT16 Handle = 0xFFFF;
  ByHandle(&Handle, nullptr, nullptr);
  if (Three) {
    Smbios3StatsShow(Level);
    Smbios3QueryView(0xFE, Handle, Level, TRUE);
  } else {
    SmbiosStatsShow(Level);
    SmbiosQueryView(0xFE, Handle, Level, TRUE);
  }
  // Every structure at the other levels, the way the view reaches them.
  for (int Guard = 0; Handle != 0xFFFF && Guard < 4096; Guard++) {
    UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    if (ByHandle(&Handle, &Buffer, &Length) != 0) break;
    for (UINT8 Other = 0; Other <= 4; Other++) {
      if (Other != Level) SmbiosStructureShow(Buffer, Other);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the command.
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  gTable2 = BelowFourGiB(kEntrySize + kMaxTable);
  gTable3 = BelowFourGiB(kEntrySize + kMaxTable);
  gLog = BelowFourGiB(kMaxLog);
  gEveryType = new std::string(smbios_fixture::TableBytes(smbios_fixture::EveryType()));
  gSampleLog = new std::string(smbios_fixture::SampleLogArea());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 6) return 0;
  UINT8 Level = (Data[0] & 7) % 5;
  BOOLEAN With2 = (Data[0] & 0x08) == 0;
  BOOLEAN With3 = (Data[0] & 0x10) == 0;
  UINT8 Major = Data[1];
  UINT8 Minor = Data[2];
  UINT8 Count = Data[3];
  size_t LogSize = GetLe(Data + 4, 2);
  UINT8 Mode = Data[0];
  Data += 6;
  Size -= 6;
  if (LogSize > Size) LogSize = Size;
  std::string Log(reinterpret_cast<const char *>(Data), LogSize);
  std::string Table(reinterpret_cast<const char *>(Data) + LogSize, Size - LogSize);
  if ((Mode & 0x40) != 0) Log = Overlay(*gSampleLog, Data, LogSize);
  if ((Mode & 0x20) != 0) Table = Overlay(*gEveryType, Data + LogSize, Size - LogSize);
  LogSize = Log.size() < kMaxLog ? Log.size() : kMaxLog;
  size_t TableSize = Table.size() < kMaxTable ? Table.size() : kMaxTable - 1;

  ASAN_UNPOISON_MEMORY_REGION(gLog, kMaxLog);
  std::memcpy(gLog, Log.data(), LogSize);
  ASAN_POISON_MEMORY_REGION(gLog + LogSize, kMaxLog - LogSize);

  UINT8 *Tables[] = {gTable2, gTable3};
  for (UINT8 *Region : Tables) {
    ASAN_UNPOISON_MEMORY_REGION(Region, kEntrySize + kMaxTable);
    std::memset(Region, 0, kEntrySize);
    std::memcpy(Region + kEntrySize, Table.data(), TableSize);
    PointLogsAt(Region + kEntrySize, TableSize, LogSize);
    ASAN_POISON_MEMORY_REGION(Region + kEntrySize + TableSize, kMaxTable - TableSize);
  }
  std::memcpy(gTable2, "_SM_", 4);
  gTable2[5] = 0x1F;
  gTable2[6] = Major;
  gTable2[7] = Minor;
  std::memcpy(gTable2 + 0x10, "_DMI_", 5);
  PutLe(gTable2 + 0x16, TableSize, 2);
  PutLe(gTable2 + 0x18, reinterpret_cast<UINTN>(gTable2 + kEntrySize), 4);
  PutLe(gTable2 + 0x1C, Count, 2);
  std::memcpy(gTable3, "_SM3_", 5);
  gTable3[6] = 0x18;
  gTable3[7] = Major;
  gTable3[8] = Minor;
  PutLe(gTable3 + 0x0C, TableSize, 4);
  PutLe(gTable3 + 0x10, reinterpret_cast<UINTN>(gTable3 + kEntrySize), 8);

  gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, With2 ? gTable2 : nullptr);
  gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, With3 ? gTable3 : nullptr);
  gSmbiosShowLevel = Level;
  if (!EFI_ERROR(SmbiosTableOpen())) ViewAll(Level, FALSE);
  if (!EFI_ERROR(Smbios3TableOpen())) ViewAll(Level, TRUE);
  SmbiosStatsFree();
  SmbiosTableClose();
  Smbios3TableClose();
  return 0;
}
