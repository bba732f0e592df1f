// Fuzzed key sequences typed into the line editor, from a fuzzed cursor position into a buffer of a
// fuzzed size (allocated on the host heap, so a write past it is caught): every read must end with
// a terminated line that fits both the buffer and the screen, its size must match its text, and
// the history must hold only non-empty lines.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>
#include <TestbedConsole.h>

#include "Shell.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using testbed::test::FuzzCheck;

// Completion candidates: a short name, one with a blank and one longer than most lines.
EFI_STATUS EFIAPI FindFiles(CONST CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
  static const std::u16string kNames[] = {u"efi", u"my file.txt", std::u16string(150, u'n')};
  auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&Head->Link);
  for (const std::u16string &Name : kNames) {
    auto *Entry = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    Entry->FileName = static_cast<CHAR16 *>(AllocateCopyPool((Name.size() + 1) * 2, Name.c_str()));
    InsertAtListTail(&Head->Link, &Entry->Link);
  }
  *List = Head;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
  LIST_ENTRY *Head = &(*List)->Link;
  while (!IsListEmpty(Head)) {
    auto *Entry = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    RemoveListEntry(&Entry->Link);
    FreePoolBuffer(const_cast<CHAR16 *>(Entry->FileName));
    FreePoolBuffer(Entry);
  }
  FreePoolBuffer(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

CONST CHAR16 *EFIAPI GetCurDir(CONST CHAR16 *Map) { return u"fs0:\\dir"; }

EFI_SHELL_PROTOCOL gShell;

// Every key but Enter (which the run adds at the end) and F7 (whose list may stop for a key).
testbed::ConsoleKey KeyOf(uint8_t Kind, uint8_t Value) {
  static constexpr uint16_t kScanCodes[] = {SCAN_UP,     SCAN_DOWN,   SCAN_RIGHT,     SCAN_LEFT,      SCAN_HOME,
                                            SCAN_END,    SCAN_INSERT, SCAN_DELETE,    SCAN_PAGE_UP,   SCAN_PAGE_DOWN,
                                            SCAN_ESC,    SCAN_F1};
  static constexpr char16_t kChars[] = u"ab \"\\:.";
  testbed::ConsoleKey Key;
  switch (Kind % 4) {
    case 0:
      Key.ScanCode = kScanCodes[Value % (sizeof(kScanCodes) / sizeof(kScanCodes[0]))];
      break;
    case 1:
      Key.UnicodeChar = Value % 3 == 0 ? CHAR_BACKSPACE : Value % 3 == 1 ? CHAR_TAB : 0x03;
      break;
    default:
      Key.UnicodeChar = kChars[Value % (sizeof(kChars) / sizeof(kChars[0]) - 1)];
      break;
  }
  return Key;
}

}  // namespace

// The machine lives as long as the process; its handles and events are still held at exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

// The machine, built once for the process (libFuzzer calls this before the first input).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.Console = testbed::ConsoleKind::Grid;
  Config.VirtualClock = true;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor});
  gShell.FindFiles = FindFiles;
  gShell.FreeFileList = FreeFileList;
  gShell.GetCurDir = GetCurDir;
  ShellInfoObject.NewEfiShellProtocol = &gShell;
  InitListHead(&ShellInfoObject.History);
  ShellInfoObject.EditInsert = TRUE;
  FuzzCheck(ConsoleLogStart(3, &ShellInfoObject.ConsoleInfo) == EFI_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) return 0;
  UINTN BufferSize = 4 + Data[0] * 8u;
  UINTN Column = Data[1] % 80;
  UINTN Row = Data[2] % 25;
  // The testbed's key queue holds 256 keys and drops the rest: at most 255 keys, then Enter.
  for (size_t Index = 3; Index + 1 < Size && Index < 3 + 2 * 255; Index += 2) {
    testbed::TypeKey(KeyOf(Data[Index], Data[Index + 1]));
  }
  testbed::ConsoleKey Enter;
  Enter.UnicodeChar = CHAR_CARRIAGE_RETURN;
  testbed::TypeKey(Enter);

  gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  auto *Buffer = static_cast<CHAR16 *>(std::malloc(BufferSize));
  std::memset(Buffer, 0xA5, BufferSize);
  UINTN ReadSize = BufferSize;
  FuzzCheck(StdInFile.Read(&StdInFile, &ReadSize, Buffer) == EFI_SUCCESS);
  UINTN Capacity = MIN(24 * 80 - Column, BufferSize / 2);
  UINTN Length = ReadSize / 2;
  FuzzCheck(Length < Capacity);
  FuzzCheck(Buffer[Length] == u'\0');
  FuzzCheck(StrLen(Buffer) == Length);
  std::free(Buffer);

  UINTN Entries = 0;
  for (LIST_ENTRY *Node = GetFirstNode(&ShellInfoObject.History); !IsHeadNode(&ShellInfoObject.History, Node);
       Node = GetNextNode(&ShellInfoObject.History, Node)) {
    FuzzCheck(StrLen(static_cast<CHAR16 *>(SHELL_BUFFER_ENTRY_FROM_LINK(Node)->Buffer)) != 0);
    Entries++;
  }
  FuzzCheck(Entries <= 32);
  FuzzCheck(!testbed::KeysPending());
  return 0;
}
