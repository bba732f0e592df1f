// ReadVectorHandoffInfo over fuzzed hand-off tables: entries from the input (an end entry only
// where the input puts one), the records' attributes checked against what the table says.
#include <cstring>
#include <vector>

#include <TestSupport/FuzzMachine.h>

#include "../CpuExceptionCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  size_t Count = Size / sizeof(EFI_VECTOR_HANDOFF_INFO);
  if (Count == 0) {
    return 0;
  }
  // Exactly the input's entries: reading past them is a heap overflow the sanitizer reports,
  // unless the table ends (or 256 entries were read) before.
  std::vector<EFI_VECTOR_HANDOFF_INFO> Table(Count);
  std::memcpy(Table.data(), Data, Count * sizeof(EFI_VECTOR_HANDOFF_INFO));
  bool Ends = false;
  for (size_t Index = 0; Index < Count && Index < 256; Index++) {
    Ends = Ends || Table[Index].Attribute == EFI_VECTOR_HANDOFF_LAST_ENTRY;
  }
  if (!Ends && Count < 256) {
    return 0;
  }
  RESERVED_VECTORS_DATA Reserved[CPU_EXCEPTION_NUM];
  std::memset(Reserved, 0xFF, sizeof(Reserved));
  EFI_STATUS Status = ReadVectorHandoffInfo(Table.data(), Reserved, CPU_EXCEPTION_NUM);
  bool Bad = false;
  for (size_t Index = 0; Index < Count && Index < 256 && Table[Index].Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY;
       Index++) {
    if (Table[Index].Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      Bad = true;
      break;
    }
  }
  testbed::test::FuzzCheck(Bad == (Status == EFI_INVALID_PARAMETER));
  for (const RESERVED_VECTORS_DATA &R : Reserved) {
    testbed::test::FuzzCheck(R.Attribute <= EFI_VECTOR_HANDOFF_HOOK_AFTER || R.Attribute == 0xFFFFFFFF);
  }
  return 0;
}
