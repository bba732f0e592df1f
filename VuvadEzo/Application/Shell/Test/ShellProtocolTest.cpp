// The shell protocol's members over a testbed volume mapped as FS0:: current directories, shell
// paths and device paths, opening special and real files, file lists, mappings, environment
// variables and aliases.
#include "ShellProtocolTestSupport.h"

#include <Library/FileHandleLib.h>

#include <algorithm>

namespace shellprotocoltest {
namespace {

// A null pointer becomes the text "<null>", so a table row can state an absent result as a plain
// string, and the comparisons below compare characters instead of addresses.
std::string Text(const CHAR16 *Value) { return Value == nullptr ? "<null>" : Narrow(Value); }

TEST_F(ShellProtocolTest, CurrentDirectoryFollowsSetCurDir) {
  EXPECT_EQ(Text(EfiShellGetCurDir(nullptr)), "<null>");
  struct Step {
    const char16_t *FileSystem;
    const char16_t *Dir;
    EFI_STATUS Status;
    const char *Cwd;  // "cwd" afterwards
  };
  // The rows depend on their order, because each starts from the directory the row before it left.
  // "fs0:\efi\boot\.." goes up to FS0:\efi, the bare "fs0:" then keeps that, and "\tools" restarts
  // from the root of the current mapping. The refused rows at the end repeat FS0:\x\y, since a
  // failed call must change nothing.
  const Step Steps[] = {
      {nullptr, u"fs0:\\", EFI_SUCCESS, "FS0:"},
      {nullptr, u"fs0:\\efi\\boot\\", EFI_SUCCESS, "FS0:\\efi\\boot"},
      {nullptr, u"fs0:\\efi\\boot\\..", EFI_SUCCESS, "FS0:\\efi"},
      // A map name alone keeps that mapping's directory.
      {nullptr, u"fs0:", EFI_SUCCESS, "FS0:\\efi"},
      {nullptr, u"\\tools", EFI_SUCCESS, "FS0:\\tools"},
      {u"FS0:", u"x\\y\\", EFI_SUCCESS, "FS0:\\x\\y"},
      {u"FS0:", u"fs0:\\x", EFI_INVALID_PARAMETER, "FS0:\\x\\y"},
      {u"FS9:", u"x", EFI_INVALID_PARAMETER, "FS0:\\x\\y"},
      {nullptr, u"fs9:\\", EFI_NOT_FOUND, "FS0:\\x\\y"},
      {nullptr, nullptr, EFI_INVALID_PARAMETER, "FS0:\\x\\y"},
  };
  for (const Step &S : Steps) {
    EXPECT_EQ(EfiShellSetCurDir(S.FileSystem, S.Dir), S.Status) << Narrow(S.Dir);
    EXPECT_EQ(Text(EfiShellGetCurDir(nullptr)), S.Cwd) << Narrow(S.Dir);
    // The directory is visible in two places, through GetCurDir and as the "cwd" variable. Both
    // are checked after refused calls too, so neither may be updated without the other.
    EXPECT_EQ(Text(EfiShellGetEnv(u"cwd")), S.Cwd) << Narrow(S.Dir);
  }
  EXPECT_EQ(Text(EfiShellGetCurDir(u"fs0:")), "FS0:\\x\\y");
  // A map name with no directory gives null, even while another mapping is current.
  EXPECT_EQ(Text(EfiShellGetCurDir(u"fs1:")), "<null>");
}

TEST_F(ShellProtocolTest, ShellPathsAndDevicePathsRoundTrip) {
  EnterFs0();
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\efi"), EFI_SUCCESS);
  struct Case {
    const char16_t *Path;
    const char *Back;  // GetFilePathFromDevicePath of the result
  };
  // Names are completed from the current directory FS0:\efi: "b.txt" gains "\efi", while "\b.txt"
  // starts at the root. The bare map name stands for the root here, not for the current directory.
  // Map names come back in the mapping's own case, so "fs0" returns as "FS0".
  const Case Cases[] = {
      {u"fs0:\\a\\b.txt", "FS0:\\a\\b.txt"},
      {u"FS0:", "FS0:\\"},
      {u"b.txt", "FS0:\\efi\\b.txt"},
      {u"\\b.txt", "FS0:\\b.txt"},
      {u"fs7:\\b.txt", "<null>"},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(C.Path);
    // An unknown mapping such as fs7: has no device path, so the way back is skipped and Back
    // stays null, which the row expects as "<null>".
    CHAR16 *Back = DevicePath != nullptr ? EfiShellGetFilePathFromDevicePath(DevicePath) : nullptr;
    EXPECT_EQ(Text(Back), C.Back) << Narrow(C.Path);
    // Both results are pool buffers owned by the caller, unlike the path from GetDevicePathFromMap
    // below, which is used without being freed.
    if (Back != nullptr) gBS->FreePool(Back);
    if (DevicePath != nullptr) gBS->FreePool(DevicePath);
  }
  // The mapping's own path names it, and the caller's pointer moves to the end.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(EfiShellGetDevicePathFromMap(u"fs0"));
  ASSERT_NE(Walker, nullptr);
  EXPECT_EQ(Text(EfiShellGetMapFromDevicePath(&Walker)), "FS0:");
  // The call advances the pointer it is given, so a caller that still needs the start of the path
  // has to keep a copy of it. The mapping itself is not changed by this, as Walker is a local
  // pointer.
  EXPECT_TRUE(IsDevicePathEnd(Walker));
}

TEST_F(ShellProtocolTest, SpecialNamesAndAccessModes) {
  EnterFs0();
  // These two variables back the rows ">vnv" and ">vvv", where the text after ">v" is the
  // variable's name. They differ in the last argument, and the one set with FALSE is refused for
  // writing while the other one opens.
  ShellEnvSetInternal(u"nv", u"1", FALSE);
  ShellEnvSetInternal(u"vv", u"1", TRUE);
  // W also contains the read bit. The output rows therefore spell out EFI_FILE_MODE_WRITE alone,
  // while ">i" shows that adding write to an input name is enough to have it refused.
  constexpr UINT64 R = EFI_FILE_MODE_READ, W = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  struct Case {
    const char16_t *Name;
    UINT64 Mode;
    EFI_STATUS Status;
    // Null in a successful row means the open made a handle of its own, which the loop must close.
    // The static objects are compared by address and are not closed here.
    SHELL_FILE_HANDLE Expected;  // for the static objects
  };
  const Case Cases[] = {
      {u">i", R, EFI_SUCCESS, &StdInFile},
      {u">i", W, EFI_INVALID_PARAMETER, nullptr},
      {u">o", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdOutFile},
      {u">o", R, EFI_INVALID_PARAMETER, nullptr},
      {u">e", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdErrFile},
      {u"NUL", R, EFI_SUCCESS, &NulFile},
      {u"null", W, EFI_SUCCESS, &NulFile},
      {u">vnv", W, EFI_INVALID_PARAMETER, nullptr},
      {u">vnv", R, EFI_SUCCESS, nullptr},
      {u">vvv", W, EFI_SUCCESS, nullptr},
      {u"missing.txt", R, EFI_NOT_FOUND, nullptr},
      {u"fs5:\\x", R, EFI_NOT_FOUND, nullptr},
  };
  for (const Case &C : Cases) {
    // The handle starts as a value that is neither null nor usable, so finding null after a
    // failure proves that the call itself cleared it.
    SHELL_FILE_HANDLE Handle = reinterpret_cast<SHELL_FILE_HANDLE>(1);
    EXPECT_EQ(EfiShellOpenFileByName(C.Name, &Handle, C.Mode), C.Status) << Narrow(C.Name);
    if (C.Expected != nullptr) EXPECT_EQ(Handle, C.Expected) << Narrow(C.Name);
    if (EFI_ERROR(C.Status)) EXPECT_EQ(Handle, nullptr) << Narrow(C.Name);
    if (!EFI_ERROR(C.Status) && C.Expected == nullptr) EfiShellCloseFile(Handle);
  }
  // A null value deletes a variable. Both go, so that nothing is left over for tests that compare
  // the whole list of names.
  ShellEnvSetInternal(u"nv", nullptr, FALSE);
  ShellEnvSetInternal(u"vv", nullptr, TRUE);
}

TEST_F(ShellProtocolTest, CreateWriteReadAndDelete) {
  EnterFs0();
  // The file protocol creates the file, not the directories on its way.
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(EfiShellCreateFile(u"dir\\sub\\new.txt", 0, &Handle), EFI_NOT_FOUND);
  // The directories are made on the host, in the folder behind the volume, and the same call then
  // succeeds through the shell.
  fs::create_directories(Top / "vol" / "dir" / "sub");
  ASSERT_EQ(EfiShellCreateFile(u"dir\\sub\\new.txt", 0, &Handle), EFI_SUCCESS);
  char Data[] = "hello";
  // The length is in bytes and leaves out the terminating zero. With sizeof(Data), which is 6, the
  // file would no longer compare equal to "hello".
  UINTN Size = 5;
  ASSERT_EQ(ShellProtocolInstance.WriteFile(Handle, &Size, Data), EFI_SUCCESS);
  // The path kept for this handle is just the mapping, not the full file name.
  EXPECT_EQ(Narrow(ShellHandleGetPath(Handle)), "FS0:");
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  // The closed handle serves merely as a key here, to show that closing removed its record. A
  // stale record could otherwise be found for a later handle at the same address.
  EXPECT_EQ(ShellHandleGetPath(Handle), nullptr);
  EXPECT_EQ(ReadHost("dir/sub/new.txt"), "hello");

  // The same file is opened by an absolute path in another case, so neither the directory nor the
  // file name has to match the case on disk.
  ASSERT_EQ(EfiShellOpenFileByName(u"fs0:\\DIR\\sub\\NEW.TXT", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  char Back[8] = {};
  // Size goes in as the capacity, 8 bytes, and comes back as the count read, 5. The text below is
  // built from that count and needs no terminator in the buffer.
  Size = sizeof(Back);
  EXPECT_EQ(ShellProtocolInstance.ReadFile(Handle, &Size, Back), EFI_SUCCESS);
  EXPECT_EQ(std::string(Back, Size), "hello");
  UINT64 FileSize = 0;
  EXPECT_EQ(ShellProtocolInstance.GetFileSize(Handle, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 5u);
  EfiShellCloseFile(Handle);

  EXPECT_EQ(EfiShellDeleteFileByName(u"dir\\sub\\new.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Top / "vol" / "dir/sub/new.txt"));
  // A name that does not exist is created and deleted.
  EXPECT_EQ(EfiShellDeleteFileByName(u"never.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Top / "vol" / "never.txt"));
}

// Collects the full names of a file list. The head is itself an EFI_SHELL_FILE_INFO but stands for
// no file, so the walk begins behind it and ends on reaching it again. A null list gives an empty
// result, which lets failing rows expect {}. The names are sorted, so results don't depend on the
// order a folder is read in, and this helper can't be used to check list order.
std::vector<std::string> Names(EFI_SHELL_FILE_INFO *List) {
  std::vector<std::string> Out;
  if (List == nullptr) return Out;
  for (LIST_ENTRY *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link); Link = GetNextNode(&List->Link, Link)) {
    // The links sit inside the records, so BASE_CR steps back from the link to the record that
    // holds it.
    Out.push_back(Narrow(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName));
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST_F(ShellProtocolTest, FindFilesByPattern) {
  WriteHost("a.nsh", "x");
  WriteHost("b.NSH", "x");
  WriteHost("c.txt", "x");
  WriteHost("efi/boot/d.nsh", "x");
  using V = std::vector<std::string>;
  struct Case {
    const char16_t *Pattern;
    EFI_STATUS Status;
    V Found;
  };
  // A wildcard may stand for a directory as well as a file, ".." is resolved before matching, and
  // a trailing backslash yields the directory itself. The last three rows separate two failures: a
  // known mapping without a match is not found, while a pattern with a missing or unknown map name
  // is an invalid parameter.
  const Case Cases[] = {
      {u"fs0:\\*.nsh", EFI_SUCCESS, {"FS0:\\a.nsh", "FS0:\\b.NSH"}},
      {u"fs0:\\*\\boot\\*.nsh", EFI_SUCCESS, {"FS0:\\efi\\boot\\d.nsh"}},
      {u"fs0:\\efi\\..\\c.*", EFI_SUCCESS, {"FS0:\\c.txt"}},
      {u"fs0:\\efi\\", EFI_SUCCESS, {"FS0:\\efi"}},
      {u"fs0:\\*.bin", EFI_NOT_FOUND, {}},
      {u"*.nsh", EFI_INVALID_PARAMETER, {}},
      {u"fs3:\\*.nsh", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &C : Cases) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ(EfiShellFindFiles(C.Pattern, &List), C.Status) << Narrow(C.Pattern);
    EXPECT_EQ(Names(List), C.Found) << Narrow(C.Pattern);
    if (List != nullptr) EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
    // Holds for both outcomes: a failed search leaves the pointer null, and freeing a list resets
    // it to null through its address.
    EXPECT_EQ(List, nullptr);
  }
}

TEST_F(ShellProtocolTest, OpenFileListAppendsOpenedNodesAndDuplicatesGo) {
  WriteHost("a.nsh", "x");
  WriteHost("b.nsh", "x");
  EnterFs0();
  // OpenFileList appends to a list the caller has set up, so an empty head is made first. It is
  // pool memory and is handed to EfiShellFreeFileList with the nodes at the end.
  EFI_SHELL_FILE_INFO *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&List->Link);
  // The pattern parameter is not const, so the text is placed in a writable array instead of being
  // passed as a literal. The leading ".\" is resolved against the current directory and does not
  // show in the names found.
  CHAR16 Pattern[] = u".\\*.nsh";
  ASSERT_EQ(EfiShellOpenFileList(Pattern, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  CHAR16 Again[] = u"fs0:\\A.NSH";
  // The second call adds to the two nodes already there without looking for duplicates, giving
  // three. The new node carries the name as it is on disk, "a.nsh", not as typed here.
  ASSERT_EQ(EfiShellOpenFileList(Again, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(Names(List), (std::vector<std::string>{"FS0:\\a.nsh", "FS0:\\a.nsh", "FS0:\\b.nsh"}));
  for (LIST_ENTRY *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link); Link = GetNextNode(&List->Link, Link)) {
    EXPECT_NE(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->Handle, nullptr);
  }
  // The last node (the second a.nsh) is renamed in upper case.
  EFI_SHELL_FILE_INFO *Last = BASE_CR(GetPreviousNode(&List->Link, &List->Link), EFI_SHELL_FILE_INFO, Link);
  // Each node owns its name as pool memory, although the field is const. The old text is freed and
  // the new one allocated from the pool, because freeing the list later releases it the same way.
  gBS->FreePool(const_cast<CHAR16 *>(Last->FullName));
  Last->FullName = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"FS0:\\A.NSH"), u"FS0:\\A.NSH"));
  // The first of two names that differ only in case stays.
  EXPECT_EQ(EfiShellRemoveDupInFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(Names(List), (std::vector<std::string>{"FS0:\\a.nsh", "FS0:\\b.nsh"}));
  CHAR16 None[] = u"*.bin";
  // A pattern without a match leaves the earlier nodes in place, so the list is still there to be
  // freed by the next call. After that List is null, and freeing it again is refused.
  EXPECT_EQ(EfiShellOpenFileList(None, EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(EfiShellFreeFileList(&List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellRemoveDupInFileList(nullptr), EFI_INVALID_PARAMETER);
}

// Duplicates go in order and without case, whatever their places: the first of each name stays.
TEST_F(ShellProtocolTest, RemoveDupKeepsTheFirstOfEachNameInOrder) {
  EFI_SHELL_FILE_INFO *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&List->Link);
  // Nine names with four distinct ones when case is ignored: "\a" falls to the earlier "\A", "\C"
  // and the last "\c" to the first "\c", "\B" to "\b". "fs0:\A" goes as well, so the case of the
  // map name doesn't count either. What stays is c, A, b, d.
  for (const char16_t *Name : {u"FS0:\\c", u"FS0:\\A", u"FS0:\\b", u"FS0:\\a", u"FS0:\\C", u"FS0:\\B", u"FS0:\\d",
                               u"fs0:\\A", u"FS0:\\c"}) {
    // Zeroed memory leaves Handle null, so these nodes stand for files that were never opened, and
    // the list can still be freed in the usual way.
    auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    Node->FullName = static_cast<CHAR16 *>(
        AllocateCopyPool((std::u16string(Name).size() + 1) * sizeof(CHAR16), Name));
    InsertAtListTail(&List->Link, &Node->Link);
  }
  // Reads the names in list order. Names() sorts its result and would hide a node that had moved.
  auto InOrder = [&] {
    std::vector<std::string> Out;
    for (LIST_ENTRY *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
         Link = GetNextNode(&List->Link, Link)) {
      Out.push_back(Narrow(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName));
    }
    return Out;
  };
  EXPECT_EQ(EfiShellRemoveDupInFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(InOrder(), (std::vector<std::string>{"FS0:\\c", "FS0:\\A", "FS0:\\b", "FS0:\\d"}));
  EXPECT_EQ(EfiShellRemoveDupInFileList(&List), EFI_SUCCESS);  // nothing more to remove
  EXPECT_EQ(InOrder().size(), 4u);
  EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
}

// What the shell's own path code asks for (the current directory of every relative open) is
// freed as it goes: opening 1,000 files leaves the list of returned buffers as it was.
TEST_F(ShellProtocolTest, RelativeOpensLeaveTheReturnedBuffersAlone) {
  for (int Index = 0; Index < 1000; Index++) {
    WriteHost("f" + std::to_string(Index), "x");
  }
  EnterFs0();
  auto Entries = [] {
    UINTN Count = 0;
    for (LIST_ENTRY *Link = ShellInfoObject.ReturnedBuffers.ForwardLink; Link != &ShellInfoObject.ReturnedBuffers;
         Link = Link->ForwardLink) {
      Count++;
    }
    return Count;
  };
  // Taken after EnterFs0, so whatever that left in the list is part of both counts and the
  // comparison covers just the opens below.
  UINTN Before = Entries();
  for (int Index = 0; Index < 1000; Index++) {
    std::string Name = "f" + std::to_string(Index);
    std::u16string Wide(Name.begin(), Name.end());
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(EfiShellOpenFileByName(Wide.c_str(), &File, EFI_FILE_MODE_READ), EFI_SUCCESS) << Name;
    EfiShellCloseFile(File);
    if (Index % 100 != 0) {
      continue;  // a pattern open lists the whole folder: a few of them show the same
    }
    // Reached for ten indexes, 0, 100 and so on up to 900. The list is freed inside the loop, so
    // the final count isn't blurred by open lists.
    EFI_SHELL_FILE_INFO *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    InitListHead(&List->Link);
    ASSERT_EQ(EfiShellOpenFileList(Wide.data(), EFI_FILE_MODE_READ, &List), EFI_SUCCESS) << Name;
    EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
  }
  EXPECT_EQ(Entries(), Before);
}

// Variables are replaced in the order GetEnv lists them, each against the line as the ones
// before it left it, with many variables defined and with more '%' signs than the expansion
// sieves: a value that brings in a later variable's name is expanded again, an earlier one's is
// not (and is then stripped).
TEST_F(ShellProtocolTest, VariablesExpandInListOrderAmongMany) {
  for (int Index = 0; Index < 300; Index++) {
    std::string Name = "filler" + std::to_string(Index);
    std::u16string Wide(Name.begin(), Name.end());
    ASSERT_EQ(EfiShellSetEnv(Wide.c_str(), u"x", TRUE), EFI_SUCCESS);
  }
  // The order of these three calls matters, since a new variable goes to the end of the list.
  // "first" comes before "second", so the "%second%" it brings in still has its turn and becomes
  // "[2]". "third" comes after "first", so the "%first%" it brings in is too late.
  ASSERT_EQ(EfiShellSetEnv(u"first", u"[%second%]", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"second", u"2", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"third", u"<%first%>", TRUE), EFI_SUCCESS);
  // The caret row keeps "%second%" as literal text and drops the caret, while the filler beside it
  // is still replaced. In the last row the doubled signs match no name and stay as they are, yet
  // the variable behind them must be found.
  struct Case {
    const char16_t *Line;
    const char *Expanded;
  } const Cases[] = {
      {u"echo %first% %second%", "echo [2] 2"},
      {u"echo %third%", "echo <>"},  // "first" came before "third": its name is not replaced
      {u"echo ^%second% %filler299%", "echo %second% x"},
      {u"no signs at all", "no signs at all"},
      {u"%% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %second%", "%% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% 2"},
  };
  for (const Case &C : Cases) {
    // The result is a new buffer that the caller frees. The input line is const and stays
    // unchanged.
    CHAR16 *Expanded = ShellReplaceVariables(reinterpret_cast<const CHAR16 *>(C.Line));
    ASSERT_NE(Expanded, nullptr);
    EXPECT_EQ(Narrow(Expanded), C.Expanded) << Narrow(reinterpret_cast<const CHAR16 *>(C.Line));
    FreePoolBuffer(Expanded);
  }
  // "second" goes and comes back after a "wide" whose value holds more signs than the sieve: the
  // rest of the list is tried in order after it, and "second" still follows "first".
  ASSERT_EQ(EfiShellSetEnv(u"second", nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"wide", u"%% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %second%", TRUE), EFI_SUCCESS);
  // Set again, "second" is now last: first, third, wide, second. Its turn comes after "wide" has
  // put "%second%" into the line, so that name still becomes 2, and "first" still expands to
  // "[2]".
  ASSERT_EQ(EfiShellSetEnv(u"second", u"2", TRUE), EFI_SUCCESS);
  const Case Later[] = {
      {u"echo %wide%", "echo %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% %% 2"},
      {u"echo %first% %third%", "echo [2] <>"},
  };
  for (const Case &C : Later) {
    CHAR16 *Expanded = ShellReplaceVariables(reinterpret_cast<const CHAR16 *>(C.Line));
    ASSERT_NE(Expanded, nullptr);
    EXPECT_EQ(Narrow(Expanded), C.Expanded) << Narrow(reinterpret_cast<const CHAR16 *>(C.Line));
    FreePoolBuffer(Expanded);
  }
  for (int Index = 0; Index < 300; Index++) {
    std::string Name = "filler" + std::to_string(Index);
    std::u16string Wide(Name.begin(), Name.end());
    EfiShellSetEnv(Wide.c_str(), nullptr, TRUE);
  }
  for (const char16_t *Name : {u"first", u"second", u"third", u"wide"}) {
    EfiShellSetEnv(Name, nullptr, TRUE);
  }
}

TEST_F(ShellProtocolTest, SetMapRules) {
  // Inside its own initializer the plain name would mean this new local pointer, so the fixture's
  // handle of the same name has to be reached through this.
  EFI_DEVICE_PATH_PROTOCOL *Volume = DevicePathFromHandle(this->Volume);
  // A map name has to end in a colon. The same name with one is accepted on the next line.
  EXPECT_EQ(EfiShellSetMap(Volume, u"mine"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellSetMap(Volume, u"mine:"), EFI_SUCCESS);
  EXPECT_NE(EfiShellGetDevicePathFromMap(u"MINE:"), nullptr);
  // Two mappings lead to the same device, and their names are joined with a semicolon. The call
  // also moves the local pointer to the end of the path, so it no longer describes the volume
  // after this.
  EXPECT_EQ(Text(EfiShellGetMapFromDevicePath(&Volume)), "FS0:;mine:");
  // A path that leads to neither a file system nor a block device.
  EFI_DEVICE_PATH_PROTOCOL End;
  SetDevicePathEndNode(&End);
  EXPECT_EQ(EfiShellSetMap(&End, u"other:"), EFI_INVALID_PARAMETER);
  // A null device path removes the mapping. Doing so a second time reports not found, so a caller
  // can tell a removal from a name that was never mapped.
  EXPECT_EQ(EfiShellSetMap(nullptr, u"mine:"), EFI_SUCCESS);
  EXPECT_EQ(EfiShellGetDevicePathFromMap(u"mine:"), nullptr);
  EXPECT_EQ(EfiShellSetMap(nullptr, u"mine:"), EFI_NOT_FOUND);
  // Removing the current mapping leaves no current mapping behind.
  EnterFs0();
  EXPECT_EQ(EfiShellSetMap(nullptr, u"fs0:"), EFI_SUCCESS);
  // Were the pointer left as it was, relative names would still be resolved through a mapping that
  // is no longer in the list.
  EXPECT_EQ(gShellCurrentMap, nullptr);
}

TEST_F(ShellProtocolTest, SetEnvRefusesReadOnlyNames) {
  // Mixed-case spellings such as "LASTERROR" are refused too, so this check ignores case although
  // variable lookup does not. The cast on the null entry is needed because the elements of a
  // braced list in a range loop must share one type.
  for (const char16_t *Name : {u"cwd", u"lasterror", u"LASTERROR", u"Profiles", u"vevadarovsupport",
                               u"VevaDarovVersion", u"uefiversion", u"nonesting", u"", static_cast<const char16_t *>(nullptr)}) {
    EXPECT_EQ(EfiShellSetEnv(Name, u"x", TRUE), EFI_INVALID_PARAMETER) << Narrow(Name);
  }
  // "nonesting" is read-only just while this option is off: the same name refused in the loop
  // above can now be set, read and deleted. The option lives in a shared object and is put back to
  // 0 at the end.
  ShellInfoObject.ShellInitSettings.Bits = SHELL_OPT_NO_NEST;
  EXPECT_EQ(EfiShellSetEnv(u"nonesting", u"True", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Text(EfiShellGetEnv(u"nonesting")), "True");
  EXPECT_EQ(EfiShellSetEnv(u"nonesting", nullptr, TRUE), EFI_SUCCESS);
  ShellInfoObject.ShellInitSettings.Bits = 0;
}

TEST_F(ShellProtocolTest, GetEnvListsNamesAndSeesOutsideWrites) {
  ASSERT_EQ(EfiShellSetEnv(u"one", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"Two", u"2", FALSE), EFI_SUCCESS);
  // A null name asks for the list of names, packed one behind the other, each with its own
  // terminator, and closed by an empty name. The loop steps over a name and its zero, so "one"
  // advances it by 4 characters.
  const CHAR16 *All = EfiShellGetEnv(nullptr);
  std::vector<std::string> Listed;
  for (const CHAR16 *At = All; At != nullptr && *At != 0; At += StrLen(At) + 1) Listed.push_back(Narrow(At));
  std::sort(Listed.begin(), Listed.end());
  // Upper case sorts before lower case, hence "Two" comes first whatever order the shell returns.
  EXPECT_EQ(Listed, (std::vector<std::string>{"Two", "one"}));
  UINT32 Attributes = 0;
  EXPECT_EQ(Text(EfiShellGetEnvEx(u"Two", &Attributes)), "2");
  // FALSE in the volatile argument above shows up here as the non-volatile attribute.
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Text(EfiShellGetEnv(u"two")), "<null>");  // names are case-sensitive
  // A variable another program wrote after start-up.
  CHAR16 Value[] = u"late";
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"outside"), &gShellEnvVarGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             8, Value),
            EFI_SUCCESS);
  // This value was written as 8 bytes, four characters without a terminator, and not through the
  // shell. The lookup has to go beyond what the shell set itself and return the text properly
  // ended.
  EXPECT_EQ(Text(EfiShellGetEnv(u"outside")), "late");
  for (const char16_t *Name : {u"one", u"Two", u"outside"}) EfiShellSetEnv(Name, nullptr, TRUE);
}

TEST_F(ShellProtocolTest, AliasesAreLowerCaseVariables) {
  // The command comes first and the alias second. "DIR" is stored as "dir", and lookups in either
  // case find it.
  ASSERT_EQ(EfiShellSetAlias(u"ls -b", u"DIR", FALSE, TRUE), EFI_SUCCESS);
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(Text(EfiShellGetAlias(u"dir", &Volatile)), "ls -b");
  EXPECT_TRUE(Volatile);
  EXPECT_EQ(Text(EfiShellGetAlias(u"DIR", nullptr)), "ls -b");
  EXPECT_EQ(Text(EfiShellGetAlias(nullptr, nullptr)), "dir;");
  // The command text names an alias: not replaced unless asked.
  EXPECT_EQ(EfiShellSetAlias(u"dir", nullptr, FALSE, TRUE), EFI_ACCESS_DENIED);
  // With a null alias, the first argument is the name of the alias to delete. Without the replace
  // flag the call above is denied and the alias survives, so this one still has something to
  // remove.
  EXPECT_EQ(EfiShellSetAlias(u"dir", nullptr, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Text(EfiShellGetAlias(u"dir", nullptr)), "<null>");
  EXPECT_EQ(EfiShellSetAlias(nullptr, u"x", TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Text(EfiShellGetAlias(nullptr, nullptr)), "<null>");
}

TEST_F(ShellProtocolTest, ReturnedTextsStayUntilTheBufferListIsFreed) {
  ASSERT_EQ(EfiShellSetEnv(u"a", u"1", TRUE), EFI_SUCCESS);
  const CHAR16 *First = EfiShellGetEnv(u"a");
  const CHAR16 *Second = EfiShellGetEnv(u"a");
  // Each query returns its own copy, so a later call does not overwrite a text that is still in
  // use. The caller doesn't free these copies, as the list of returned buffers holds them.
  EXPECT_NE(First, Second);
  EXPECT_EQ(Text(First), "1");
  EXPECT_FALSE(IsListEmpty(&ShellInfoObject.ReturnedBuffers));
  // First and Second are invalid from here on, which is why their text is compared before this
  // call.
  ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.ReturnedBuffers));
  EfiShellSetEnv(u"a", nullptr, TRUE);
}

}  // namespace
}  // namespace shellprotocoltest

namespace shellprotocoltest {
namespace {

TEST_F(ShellProtocolTest, InstallsOverAnOlderShellAndPutsItBack) {
  // No shell yet: installed on the image handle.
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  ASSERT_EQ(ShellProtocolCreate(&Shell), EFI_SUCCESS);
  // The protocol handed out is the one static instance, so installing again gives the same
  // address.
  EXPECT_EQ(Shell, &ShellProtocolInstance);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Shell);
  EXPECT_EQ(ShellProtocolDestroy(Shell), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(gImageHandle, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);

  // An older shell's instance elsewhere is replaced and comes back.
  EFI_SHELL_PROTOCOL Older = {};
  // A null handle makes the install create a new one, which keeps the older instance apart from
  // the image handle.
  EFI_HANDLE OlderHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&OlderHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Older),
            EFI_SUCCESS);
  ASSERT_EQ(ShellProtocolCreate(&Shell), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(OlderHandle, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Shell);
  // The new instance took the place of the older one on its handle and was not installed on the
  // image handle as well.
  EXPECT_NE(gBS->HandleProtocol(gImageHandle, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(ShellProtocolDestroy(Shell), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(OlderHandle, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Older);
  // The record of the replaced instance is used up by restoring it. If it stayed, a later destroy
  // would find an instance to put back that is already in place.
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.OldShellList));
  // Older lives on the stack, so it has to leave the protocol database before the test returns, or
  // the database would point to memory that is gone.
  gBS->UninstallProtocolInterface(OlderHandle, &gEfiShellProtocolGuid, &Older);
}

TEST_F(ShellProtocolTest, BreakAndPauseKeys) {
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  ASSERT_EQ(ShellProtocolCreate(&Shell), EFI_SUCCESS);
  constexpr UINT32 Valid = 0x80000000, Left = 0x8, Right = 0x4;
  struct Case {
    CHAR16 Char;
    UINT32 Shift;
    bool Breaks, Halts;
  };
  // A plain letter acts only together with the Left or Right bit: 'c' with Valid alone does
  // nothing. The control code 3 breaks without either bit. 'x' with Left shows that the modifier
  // by itself is not enough.
  const Case Cases[] = {
      {u'c', Valid | Left, true, false}, {u'c', Valid | Right, true, false}, {3, Valid, true, false},
      {u's', Valid | Left, false, true}, {0x13, Valid | Right, false, true}, {u'c', Valid, false, false},
      {u'x', Valid | Left, false, false},
  };
  for (const Case &C : Cases) {
    // The halt flag is shared state and stays set after a halting key, so without this reset the
    // cases after 's' would appear to halt too.
    ShellInfoObject.OutputHalted = FALSE;
    gBS->CheckEvent(Shell->ExecutionBreak);  // clears a signal left by the previous case
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = C.Char;
    Key.KeyState.KeyShiftState = C.Shift;
    EXPECT_EQ(ShellKeyNotify(&Key), EFI_SUCCESS) << static_cast<int>(C.Char);
    // CheckEvent reports success just when the event was signalled, and it clears the signal as it
    // does so. It is therefore called once for each key.
    EXPECT_EQ(gBS->CheckEvent(Shell->ExecutionBreak) == EFI_SUCCESS, C.Breaks) << static_cast<int>(C.Char);
    EXPECT_EQ(ShellInfoObject.OutputHalted == TRUE, C.Halts) << static_cast<int>(C.Char);
  }
  EXPECT_EQ(ShellCtrlCMonitorStart(), EFI_SUCCESS);
  EXPECT_EQ(ShellCtrlSMonitorStart(), EFI_SUCCESS);
  EXPECT_EQ(ShellProtocolDestroy(Shell), EFI_SUCCESS);
  // Destroying the protocol must also undo the key registrations made by the monitor start, so
  // that no key handler remains registered for it.
  for (VOID *Handle : ShellInfoObject.CtrlCNotify) EXPECT_EQ(Handle, nullptr);
}

}  // namespace
}  // namespace shellprotocoltest

namespace shellprotocoltest {
namespace {

TEST_F(ShellProtocolTest, DeviceNamesAndArgumentChecks) {
  CHAR16 *Name = nullptr;
  // With no flag set there is no source to take a name from, which counts as a bad argument rather
  // than as a name not found.
  EXPECT_EQ(EfiShellGetDeviceName(Volume, 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetDeviceName(nullptr, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetDeviceName(Volume, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The volume's drivers give no names here: the device path's text is the name.
  ASSERT_EQ(EfiShellGetDeviceName(Volume, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                  nullptr, &Name),
            EFI_SUCCESS);
  CHAR16 *Expected = DevicePathToText(DevicePathFromHandle(Volume), TRUE, TRUE);
  EXPECT_EQ(Narrow(Name), Narrow(Expected));
  gBS->FreePool(Name);
  gBS->FreePool(Expected);
  // Without the device path flag there is nothing to fall back on, so the same volume that was
  // named above now has no name.
  EXPECT_EQ(EfiShellGetDeviceName(Volume, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name), EFI_NOT_FOUND);

  const CHAR16 *GuidName = nullptr;
  EFI_GUID Guid = {};
  EXPECT_EQ(EfiShellGetGuidName(nullptr, &GuidName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidName(&Guid, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidFromName(nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidFromName(u"x", nullptr), EFI_INVALID_PARAMETER);
  CHAR16 *Help = nullptr;
  EXPECT_EQ(EfiShellGetHelpText(nullptr, nullptr, &Help), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetHelpText(u"ls", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, QueriesReadTheShellState) {
  EXPECT_FALSE(EfiShellBatchIsActive());
  ShellInfoObject.RootInstance = TRUE;
  EXPECT_TRUE(EfiShellIsRootShell());
  EfiShellEnablePageBreak();
  EXPECT_TRUE(EfiShellGetPageBreak());
  EfiShellDisablePageBreak();
  EXPECT_FALSE(EfiShellGetPageBreak());
}

}  // namespace
}  // namespace shellprotocoltest

namespace shellprotocoltest {
namespace {

// Execute in place with an environment: only the array's variables exist during the run, and
// the previous ones come back with their attributes afterwards, also when the array is refused.
TEST_F(ShellProtocolTest, InPlaceEnvironmentIsUndone) {
  // One variable is non-volatile and the other volatile, so restoring both with the same
  // attributes would fail one of the checks below.
  ASSERT_EQ(EfiShellSetEnv(u"keep", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"temp", u"2", TRUE), EFI_SUCCESS);
  struct Case {
    // Entries have the form name=value, and a null pointer ends the array because no length is
    // passed along.
    std::vector<const char16_t *> Environment;
    EFI_STATUS Status;
  };
  // In the second row a valid entry stands before the one without an equals sign. The array is
  // refused, and "a" must not remain even though its own entry was well formed.
  const Case Cases[] = {
      {{u"a=1", nullptr}, EFI_SUCCESS},
      {{u"a=1", u"noequals", nullptr}, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EFI_STATUS Code = EFI_ABORTED;
    EXPECT_EQ(ShellExecuteInProcess(u"", C.Environment.data(), &Code), C.Status);
    UINT32 Attributes = 0;
    // The values and attributes are read after each run, the refused one included. The second case
    // also starts from what the first one restored, so a loss in the first would carry over.
    EXPECT_EQ(Text(EfiShellGetEnvEx(u"keep", &Attributes)), "1");
    EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(Text(EfiShellGetEnvEx(u"temp", &Attributes)), "2");
    EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(Text(EfiShellGetEnv(u"a")), "<null>");
  }
  EfiShellSetEnv(u"keep", nullptr, FALSE);
  EfiShellSetEnv(u"temp", nullptr, TRUE);
}

}  // namespace
}  // namespace shellprotocoltest
