// The console logger installed over the testbed's 80 x 25 grid console, with the parts of the
// shell state the logger and the line editor use, for their tests. Keys come from a key script;
// the shell protocol is a small fake whose FindFiles answers from a table of names (recording the
// pattern it was asked for) and whose file functions call the file objects directly.
#pragma once

#include "ShellCoreTestSupport.h"

#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>
#include <TestbedConsole.h>

#include <string>
#include <vector>

namespace shellcore::test {

// Gives each test a running logger in front of the grid console and takes it away afterwards.
// Output goes through the system table to the logger, while input is queued as a key script and
// read back through the standard-input file. The fake protocol supplies file names, the current
// directory and the break event to the shell code. Its tables are static and shared between tests,
// so SetUp empties them. The logger has to be stopped before its record is freed, and the globals
// are cleared at the end because they point into the fixture.
struct FakeFile {
  std::u16string Name;
  bool Directory = false;
};

// The protocol functions are plain callbacks without a context argument, so the data they answer
// from is static. The accessors return references, through which a test fills the tables.
class FakeShell {
 public:
  static std::vector<FakeFile> &Files() {
    static std::vector<FakeFile> Value;
    return Value;
  }
  static std::u16string &LastPattern() {
    static std::u16string Value;
    return Value;
  }
  static std::u16string &CurrentDirectory() {
    static std::u16string Value;
    return Value;
  }

  static EFI_SHELL_PROTOCOL *Protocol() {
    // Initialized only on the first call; later calls return the same object and set the same
    // functions again. That lets the fixture call Protocol twice without losing the ExecutionBreak
    // event it stored in between. Functions not assigned here stay null.
    static EFI_SHELL_PROTOCOL Shell = {};
    Shell.FindFiles = FindFiles;
    Shell.FreeFileList = FreeFileList;
    Shell.GetCurDir = GetCurDir;
    Shell.ReadFile = ReadFile;
    Shell.WriteFile = WriteFile;
    Shell.GetFileSize = GetFileSize;
    Shell.GetFilePosition = GetFilePosition;
    return &Shell;
  }

 private:
  // Every name of the table that starts with the pattern's last path element without its '*'.
  static EFI_STATUS EFIAPI FindFiles(CONST CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
    LastPattern() = Pattern;
    // The last character is dropped as the '*' without a check. "fs0:\EFI\bo*" gives the directory
    // "fs0:\EFI\" and the prefix "bo"; a pattern without a backslash or colon has an empty
    // directory.
    std::u16string Prefix = LastPattern().substr(0, LastPattern().size() - 1);
    size_t Cut = Prefix.find_last_of(u"\\:");
    std::u16string Directory = Cut == std::u16string::npos ? u"" : Prefix.substr(0, Cut + 1);
    Prefix = Cut == std::u16string::npos ? Prefix : Prefix.substr(Cut + 1);
    // The head is an entry of its own that carries no file, only the list link. With no match the
    // caller still gets EFI_SUCCESS and an empty list.
    auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    InitListHead(&Head->Link);
    for (const FakeFile &File : Files()) {
      // The comparison is case-sensitive, and an empty prefix matches every name.
      if (File.Name.compare(0, Prefix.size(), Prefix) != 0) continue;
      auto *Entry = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
      std::u16string Full = Directory + File.Name;
      // Sizes are in bytes and include the terminator, so a two-letter name takes (2 + 1) * 2 = 6.
      // Each string has its own pool buffer, as FreeFileList frees them one by one.
      Entry->FileName = static_cast<CHAR16 *>(AllocateCopyPool((File.Name.size() + 1) * 2, File.Name.c_str()));
      Entry->FullName = static_cast<CHAR16 *>(AllocateCopyPool((Full.size() + 1) * 2, Full.c_str()));
      Entry->Info = static_cast<EFI_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_FILE_INFO)));
      Entry->Info->Attribute = File.Directory ? EFI_FILE_DIRECTORY : 0;
      InsertAtListTail(&Head->Link, &Entry->Link);
    }
    *List = Head;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
    if (List == nullptr || *List == nullptr) return EFI_INVALID_PARAMETER;
    LIST_ENTRY *Head = &(*List)->Link;
    while (!IsListEmpty(Head)) {
      auto *Entry = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
      // Unlinked before it is freed, because the loop finds the next entry through the head's
      // link.
      RemoveListEntry(&Entry->Link);
      FreePoolBuffer(const_cast<CHAR16 *>(Entry->FileName));
      FreePoolBuffer(const_cast<CHAR16 *>(Entry->FullName));
      FreePoolBuffer(Entry->Info);
      FreePoolBuffer(Entry);
    }
    // The head goes last, since the loop condition reads it. Clearing the caller's pointer makes a
    // second call return EFI_INVALID_PARAMETER.
    FreePoolBuffer(*List);
    *List = nullptr;
    return EFI_SUCCESS;
  }

  static CONST CHAR16 *EFIAPI GetCurDir(CONST CHAR16 *Map) {
    // The map name is ignored. The pointer refers to the static string itself, so it holds only
    // until a test changes the current directory.
    return CurrentDirectory().empty() ? nullptr : CurrentDirectory().c_str();
  }

  static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
    auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
    return File->Read(File, Size, Buffer);
  }
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
    auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
    return File->Write(File, Size, Buffer);
  }
  // The fake serves memory files (and ASCII adapters over them) and the NUL file only.
  static SHELL_MEM_FILE *MemFileOf(SHELL_FILE_HANDLE Handle) {
    auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
    // An adapter is unwrapped one level to reach the memory file below it. The casts check
    // nothing, so any other kind of file would be read with the wrong layout.
    if (ShellFileIsAscii(File)) File = reinterpret_cast<SHELL_ASCII_FILE *>(File)->Inner;
    return reinterpret_cast<SHELL_MEM_FILE *>(File);
  }
  // The NUL file has neither, as in the shell.
  static EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
    // Checked before MemFileOf, because the NUL file is not a memory file and must not be cast to
    // one.
    if (Handle == &NulFile) return EFI_UNSUPPORTED;
    *Size = MemFileOf(Handle)->DataSize;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
    if (Handle == &NulFile) return EFI_UNSUPPORTED;
    *Position = MemFileOf(Handle)->Position;
    return EFI_SUCCESS;
  }
};

class ConsoleTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ShellInfoObject = {};
    // Needed after the reset above: a zeroed list head has null links and is not an empty list.
    InitListHead(&ShellInfoObject.History);
    ShellInfoObject.EditInsert = TRUE;
    ShellInfoObject.NewEfiShellProtocol = FakeShell::Protocol();
    FakeShell::Files().clear();
    FakeShell::LastPattern().clear();
    FakeShell::CurrentDirectory() = u"fs0:";
    // A plain event without a notify function; tests ask for its state with CheckEvent.
    ASSERT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &ShellInfoObject.NewEfiShellProtocol->ExecutionBreak),
              EFI_SUCCESS);
    // Three screens of 25 rows give the 75 history rows the logger tests calculate with.
    ASSERT_EQ(ConsoleLogStart(3, &ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
    // The shell library prints to standard output, which is the console.
    Parameters = {};
    Parameters.StdIn = &StdInFile;
    Parameters.StdOut = &StdOutFile;
    Parameters.StdErr = &StdErrFile;
    gShellProtocol = FakeShell::Protocol();
    gShellParametersProtocol = &Parameters;
    // The shell's own questions come from its string package.
    ASSERT_EQ(UefiHiiServicesLibConstructor(gImageHandle, gST), EFI_SUCCESS);
    // The handle is kept in the shell state, where TearDown finds it to remove the package again.
    ShellInfoObject.HiiHandle = HiiAddPackageList(&gShellFileGuid, gImageHandle, ShellStrings, NULL);
    ASSERT_NE(ShellInfoObject.HiiHandle, nullptr);
  }

  void TearDown() override {
    ShellBufferListFree(&ShellInfoObject.History);
    // TearDown also runs when an ASSERT in SetUp failed, so the handle and the logger may not
    // exist yet. A test that stopped the logger itself leaves a null pointer too.
    if (ShellInfoObject.HiiHandle != nullptr) HiiRemovePackageList(ShellInfoObject.HiiHandle);
    if (ShellInfoObject.ConsoleInfo != nullptr) {
      EXPECT_EQ(ConsoleLogStop(ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
      FreePoolBuffer(ShellInfoObject.ConsoleInfo);
    }
    // Closed while ShellInfoObject still points to the protocol; the reset below drops that
    // pointer.
    gBS->CloseEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    gShellProtocol = nullptr;
    // Pointed to a member of this fixture, which is destroyed after the test.
    gShellParametersProtocol = nullptr;
    ShellInfoObject = {};
    ShellCoreTest::TearDown();
  }

  CONSOLE_LOGGER *Logger() { return ShellInfoObject.ConsoleInfo; }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters;

  // Writes through the system table's console output (the logger).
  static EFI_STATUS Out(const std::u16string &Text) {
    // OutputString takes a non-const pointer, hence the cast, and reads up to the terminator.
    return gST->ConOut->OutputString(gST->ConOut, const_cast<char16_t *>(Text.c_str()));
  }

  static void Keys(const std::string &Script) {
    std::string Error;
    ASSERT_EQ(testbed::LoadKeyScript(Script, &Error), EFI_SUCCESS) << Error;
  }

  // One read through the standard-input file.
  static std::u16string ReadLine(EFI_STATUS *Status = nullptr) {
    CHAR16 Buffer[512] = {};
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Result = StdInFile.Read(&StdInFile, &Size, Buffer);
    if (Status != nullptr) *Status = Result;
    // The size is in bytes without a terminator: "dir" gives 6. The zeroed buffer supplies the end
    // that StrLen looks for.
    EXPECT_EQ(Size, StrLen(Buffer) * sizeof(CHAR16));
    return std::u16string(Buffer, Size / sizeof(CHAR16));
  }

  static std::vector<std::u16string> History() {
    std::vector<std::u16string> Out;
    LIST_ENTRY *Head = &ShellInfoObject.History;
    for (LIST_ENTRY *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNextNode(Head, Node)) {
      // Copies each line, so the result does not depend on the list staying unchanged.
      Out.emplace_back(static_cast<CHAR16 *>(SHELL_BUFFER_ENTRY_FROM_LINK(Node)->Buffer));
    }
    return Out;
  }

  static std::string Row(unsigned Index) { return testbed::ConsoleScreen()->RowText(Index); }
};

// Cuts each character down to one byte, so the result is right only for ASCII text.
inline std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace shellcore::test
