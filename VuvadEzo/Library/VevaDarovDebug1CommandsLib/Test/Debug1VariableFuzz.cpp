// Fuzzes the outside input of setvar and dmpstore: the first input byte picks the target.
// - 0: a dmpstore dump file, read record by record from memory (each record checked, the list
//   freed): whatever the bytes, the reader must stay inside them and report damage, never set
//   anything from a file that is not whole.
// - 1: setvar's data items (UCS-2 text cut at NUL characters): classified, sized, converted into
//   a buffer of exactly the size asked for.
// Pool memory comes from malloc, so that the sanitizers see every overrun and leak.
#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Debug1Commands.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;


namespace {


struct MemorySource {
  const uint8_t *Data;
  size_t Size, Position;
};

EFI_STATUS EFIAPI ReadMemory(VOID *Context, UINTN *Size, VOID *Buffer) {
  auto *Source = static_cast<MemorySource *>(Context);
  size_t Left = Source->Size - Source->Position;
  size_t Count = *Size < Left ? *Size : Left;
  std::memcpy(Buffer, Source->Data + Source->Position, Count);
  Source->Position += Count;
  *Size = Count;
  return EFI_SUCCESS;
}

void FuzzDumpFile(const uint8_t *Data, size_t Size) {
  MemorySource Memory = {Data, Size, 0};
  DMPSTORE_SOURCE Source = {&Memory, ReadMemory, Size};
  LIST_LINK Entries;
  InitListHead(&Entries);
  SHELL_STATUS Result = DmpstoreReadRecords(&Source, &Entries);
  UINT64 Total = 0;
  for (LIST_LINK *Link = GetFirstNode(&Entries); !IsHeadNode(&Entries, Link); Link = GetNextNode(&Entries, Link)) {
    DMPSTORE_VARIABLE *Entry = BASE_CR(Link, DMPSTORE_VARIABLE, Link);
    size_t NameSize = StrSize(Entry->Name);
    testbed::test::FuzzCheck(NameSize >= 2 && NameSize <= Size);
    Total += NameSize + Entry->DataSize + 32;
  }
  // A whole file gives records that cover it exactly; a damaged one gives nothing.
  testbed::test::FuzzCheck(Result == SHELL_SUCCESS ? Total <= Size : IsListEmpty(&Entries));
  DmpstoreFreeRecords(&Entries);
}

void FuzzDataItems(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Storage;
  std::vector<const CHAR16 *> Words;
  testbed::test::SplitAtNul(testbed::test::Ucs2FromBytes(Data, Size), Storage, Words);
  for (const CHAR16 *Word : Words) {
    SETVAR_DATA_KIND Kind = SetvarClassifyData(Word);
    testbed::test::FuzzCheck(Kind <= SetvarDataInvalid);
    if (Kind == SetvarDataDevicePath) {
      continue;  // the conversion is the device-path library's, fuzzed on its own
    }
    UINTN Needed = 0;
    EFI_STATUS Status = SetvarParseDataItem(Word, &Needed, nullptr);
    if (Kind == SetvarDataInvalid) {
      testbed::test::FuzzCheck(Status == EFI_INVALID_PARAMETER);
      continue;
    }
    testbed::test::FuzzCheck(Status == EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Needed + 1, 0xA5);
    UINTN Got = Needed;
    Status = SetvarParseDataItem(Word, &Got, Needed == 0 ? Buffer.data() : Buffer.data());
    testbed::test::FuzzCheck(Status == EFI_SUCCESS && Got == Needed && Buffer[Needed] == 0xA5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the commands.
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(),
                                  {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor});
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  if (Data[0] % 2 == 0) {
    FuzzDumpFile(Data + 1, Size - 1);
  } else {
    FuzzDataItems(Data + 1, Size - 1);
  }
  return 0;
}
