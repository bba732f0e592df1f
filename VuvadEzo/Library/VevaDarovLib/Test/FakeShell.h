// A small shell for the shell library's tests: the two shell protocols installed on the test's
// image handle, with an environment, memory files, standard output either on the console or in a
// memory file (as when redirected), the break event and map names. Host test code.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shelllib::test {

// An open memory file; its address is the SHELL_FILE_HANDLE.
struct MemoryFile {
  std::vector<uint8_t> Data;
  size_t Position = 0;
  bool Directory = false;
  std::u16string Name;
};

struct FakeShell {
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  std::map<std::u16string, std::u16string> Env;
  // Files by name (OpenFileByName opens a handle on a copy kept here).
  std::map<std::u16string, MemoryFile> Files;
  std::vector<std::unique_ptr<MemoryFile>> Open;
  // Standard output: the console (the default) or this memory file.
  bool Redirected = false;
  MemoryFile Output;
  std::vector<std::pair<std::u16string, std::u16string>> SetMapCalls;  // (device path text, name)
  std::vector<std::u16string> Attempts;  // every name OpenFileByName was asked for
  std::vector<std::u16string> Mapped;    // names GetDevicePathFromMap knows (with ':')
  int PageBreakEnabled = 0;
  std::map<std::u16string, std::u16string> HelpTexts;  // GetHelpText by command
  std::vector<std::u16string> Calls;  // CreateFile, SetFileInfo and OpenFileList, as "Name(args)"
  std::vector<std::u16string> Words;
  std::vector<CHAR16 *> Argv;

  static FakeShell *&Current() {
    static FakeShell *Instance = nullptr;
    return Instance;
  }

  // What standard output received, as ASCII ('?' for anything else).
  std::string OutputText() const {
    std::string Text;
    for (size_t Index = 0; Index + 1 < Output.Data.size(); Index += 2) {
      char16_t Char = (char16_t)(Output.Data[Index] | (Output.Data[Index + 1] << 8));
      Text += (Char < 0x80) ? (char)Char : '?';
    }
    return Text;
  }

  MemoryFile *AddOpen(MemoryFile File) {
    Open.push_back(std::make_unique<MemoryFile>(std::move(File)));
    return Open.back().get();
  }

  // Fills both protocols (the command's words become Argv) without installing them.
  void Prepare(std::vector<std::u16string> CommandWords = {u"test"}) {
    Current() = this;
    Words = std::move(CommandWords);
    for (std::u16string &Word : Words) Argv.push_back((CHAR16 *)Word.c_str());
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    Parameters.StdOut = (SHELL_FILE_HANDLE)&Output;
    Shell.GetEnv = GetEnv;
    Shell.SetEnv = SetEnv;
    Shell.OpenFileByName = OpenFileByName;
    Shell.CloseFile = CloseFile;
    Shell.ReadFile = ReadFile;
    Shell.WriteFile = WriteFile;
    Shell.GetFilePosition = GetFilePosition;
    Shell.SetFilePosition = SetFilePosition;
    Shell.GetFileInfo = GetFileInfo;
    Shell.GetMapFromDevicePath = GetMapFromDevicePath;
    Shell.SetMap = SetMap;
    Shell.GetDevicePathFromMap = GetDevicePathFromMap;
    Shell.CreateFile = CreateFile;
    Shell.GetHelpText = GetHelpText;
    Shell.SetFileInfo = SetFileInfo;
    Shell.OpenFileList = OpenFileList;
    Shell.RemoveDupInFileList = RemoveDupInFileList;
    Shell.FreeFileList = FreeFileList;
    Shell.EnablePageBreak = EnablePageBreak;
    Shell.DisablePageBreak = DisablePageBreak;
    Shell.MajorVersion = 2;
    Shell.MinorVersion = 2;
  }

  // Installs both protocols on a new handle that becomes gImageHandle, and binds the library.
  EFI_STATUS Install(std::vector<std::u16string> CommandWords = {u"test"}) {
    Prepare(std::move(CommandWords));
    EFI_STATUS Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak);
    if (EFI_ERROR(Status)) return Status;
    EFI_HANDLE Handle = nullptr;
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiShellProtocolGuid, &Shell,
                                                    &gEfiShellParametersProtocolGuid, &Parameters, nullptr);
    if (EFI_ERROR(Status)) return Status;
    gImageHandle = Handle;
    return ShellLibInitialize();
  }

  static CONST CHAR16 *EFIAPI GetEnv(CONST CHAR16 *Name) {
    auto Found = Current()->Env.find(Name);
    return Found == Current()->Env.end() ? nullptr : (CONST CHAR16 *)Found->second.c_str();
  }
  static EFI_STATUS EFIAPI SetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
    Current()->Env[Name] = Value;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI OpenFileByName(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
    Current()->Attempts.push_back(Name);
    auto Found = Current()->Files.find(Name);
    if (Found == Current()->Files.end() && (Mode & EFI_FILE_MODE_CREATE) != 0) {
      Found = Current()->Files.emplace(Name, MemoryFile{}).first;
    }
    if (Found == Current()->Files.end()) return EFI_NOT_FOUND;
    MemoryFile Copy = Found->second;
    Copy.Position = 0;
    Copy.Name = Name;
    *Handle = (SHELL_FILE_HANDLE)Current()->AddOpen(std::move(Copy));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE Handle) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
    MemoryFile *File = (MemoryFile *)Handle;
    size_t Take = std::min<size_t>(*Size, File->Data.size() - std::min(File->Position, File->Data.size()));
    if (Take != 0) std::memcpy(Buffer, File->Data.data() + File->Position, Take);
    File->Position += Take;
    *Size = Take;
    return EFI_SUCCESS;
  }
  // Standard output on the console goes to the system table's console output, as the shell's
  // console file does; anything else is appended to the memory file.
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
    MemoryFile *File = (MemoryFile *)Handle;
    if (File == &Current()->Output && !Current()->Redirected) {
      std::u16string Text((const char16_t *)Buffer, *Size / 2);
      return gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Text.c_str());
    }
    File->Data.insert(File->Data.end(), (uint8_t *)Buffer, (uint8_t *)Buffer + *Size);
    File->Position = File->Data.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
    *Position = ((MemoryFile *)Handle)->Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
    ((MemoryFile *)Handle)->Position = Position;
    return EFI_SUCCESS;
  }
  static EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE Handle) {
    MemoryFile *File = (MemoryFile *)Handle;
    VOID *Buffer = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_FILE_INFO) + 2, &Buffer))) return nullptr;
    std::memset(Buffer, 0, sizeof(EFI_FILE_INFO) + 2);
    EFI_FILE_INFO *Info = (EFI_FILE_INFO *)Buffer;
    Info->Size = sizeof(EFI_FILE_INFO) + 2;
    Info->FileSize = File->Data.size();
    Info->Attribute = File->Directory ? EFI_FILE_DIRECTORY : 0;
    return Info;
  }
  static EFI_STATUS EFIAPI GetHelpText(CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **Text) {
    auto Found = Current()->HelpTexts.find(Command);
    if (Found == Current()->HelpTexts.end()) return EFI_NOT_FOUND;
    UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, (VOID **)Text))) return EFI_OUT_OF_RESOURCES;
    std::memcpy(*Text, Found->second.c_str(), Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CreateFile(CONST CHAR16 *Name, UINT64 Attributes, SHELL_FILE_HANDLE *Handle) {
    Current()->Calls.push_back(u"CreateFile(" + std::u16string((const char16_t *)Name) + u")");
    if (Current()->Files.count(Name) != 0) return EFI_ACCESS_DENIED;
    MemoryFile File;
    File.Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
    Current()->Files[Name] = File;
    return OpenFileByName(Name, Handle, EFI_FILE_MODE_READ);
  }
  static EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE Handle, CONST EFI_FILE_INFO *Info) {
    Current()->Calls.push_back(u"SetFileInfo(" + ((MemoryFile *)Handle)->Name + u")");
    return EFI_SUCCESS;
  }
  // Lists the files whose name is the pattern, or starts with it when it ends in '*'.
  static EFI_STATUS EFIAPI OpenFileList(CHAR16 *Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO **List) {
    std::u16string Text((const char16_t *)Pattern);
    Current()->Calls.push_back(u"OpenFileList(" + Text + u")");
    bool Prefix = !Text.empty() && Text.back() == u'*';
    if (Prefix) Text.pop_back();
    for (auto &[Name, File] : Current()->Files) {
      if (Prefix ? Name.rfind(Text, 0) != 0 : Name != Text) continue;
      VOID *Node = nullptr;
      if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_SHELL_FILE_INFO), &Node))) {
        return EFI_OUT_OF_RESOURCES;
      }
      std::memset(Node, 0, sizeof(EFI_SHELL_FILE_INFO));
      ((EFI_SHELL_FILE_INFO *)Node)->FullName = (CONST CHAR16 *)Name.c_str();
      InsertAtListTail(&(*List)->Link, &((EFI_SHELL_FILE_INFO *)Node)->Link);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **List) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
    while (!IsListEmpty(&(*List)->Link)) {
      LIST_ENTRY *Node = GetFirstNode(&(*List)->Link);
      RemoveListEntry(Node);
      gBS->FreePool(Node);
    }
    gBS->FreePool(*List);
    *List = nullptr;
    return EFI_SUCCESS;
  }
  static CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(CONST CHAR16 *Name) {
    static const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    for (const std::u16string &Known : Current()->Mapped) {
      if (Known == (const char16_t *)Name) return &End;
    }
    return nullptr;
  }
  static VOID EFIAPI EnablePageBreak() { Current()->PageBreakEnabled++; }
  static VOID EFIAPI DisablePageBreak() { Current()->PageBreakEnabled = 0; }
  static CONST CHAR16 *EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **Path) { return nullptr; }
  static EFI_STATUS EFIAPI SetMap(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST CHAR16 *Name) {
    CHAR16 *Text = DevicePathToText(Path, FALSE, FALSE);
    Current()->SetMapCalls.emplace_back(Text != nullptr ? (const char16_t *)Text : u"?", Name);
    if (Text != nullptr) gBS->FreePool(Text);
    return EFI_SUCCESS;
  }
};

// A text as the bytes of a file: UCS-2 (with the byte-order mark when asked) or ASCII.
inline std::vector<uint8_t> FileBytes(const std::string &Text, bool Ucs2, bool Mark) {
  std::vector<uint8_t> Bytes;
  if (Ucs2 && Mark) Bytes = {0xFF, 0xFE};
  for (char C : Text) {
    Bytes.push_back((uint8_t)C);
    if (Ucs2) Bytes.push_back(0);
  }
  return Bytes;
}

}  // namespace shelllib::test
