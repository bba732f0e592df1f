// Arbitrary shell paths and patterns against a small volume mapped as FS0:: the current
// directory, the path conversions and the wildcard search must not crash or leak, and what they
// give must hold together: a directory set with SetCurDir shows in "cwd" under FS0:, a path that
// converts to a device path converts back to a shell path under FS0:, and every file found by a
// pattern has a full name under FS0:.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "Shell.h"

#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The rest of the shell core is not compiled in: its state and its static files stand here.
SHELL_STATE ShellInfoObject;
EFI_FILE_PROTOCOL StdInFile, StdOutFile, StdErrFile, NulFile;

namespace {

namespace fs = std::filesystem;

using testbed::test::FuzzCheck;

// The volume's host folder, removed when the process ends.
char mTop[256];

void RemoveTop() { fs::remove_all(mTop); }

bool StartsWithFs0(const CHAR16 *Text) {
  return Text != nullptr && (Text[0] == u'F' || Text[0] == u'f') && (Text[1] == u'S' || Text[1] == u's') &&
         Text[2] == u'0' && Text[3] == u':';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine and the map live until the process ends; they are not leaks of an input.
  __lsan::ScopedDisabler Disabled;
  fs::path Top = fs::temp_directory_path() / ("shellpathfuzz-" + std::to_string(getpid()));
  std::snprintf(mTop, sizeof(mTop), "%s", Top.c_str());
  std::atexit(RemoveTop);
  fs::create_directories(Top / "efi" / "boot");
  std::ofstream(Top / "a.nsh") << "x";
  std::ofstream(Top / "efi" / "boot" / "b.efi") << "x";
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.FileSystems.push_back({Top.string(), true, ""});
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, ShellCommandLibSetup});
  InitListHead(&ShellInfoObject.ReturnedBuffers);
  InitListHead(&ShellInfoObject.SplitList);
  InitListHead(&ShellInfoObject.OldShellList);
  FuzzCheck(ShellEnvCacheInit() == EFI_SUCCESS);
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  FuzzCheck(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles) ==
            EFI_SUCCESS);
  FuzzCheck(ShellCommandAddMap(u"FS0:", DevicePathFromHandle(Handles[0]), 0, FALSE) == EFI_SUCCESS);
  gBS->FreePool(Handles);
  FuzzCheck(EfiShellSetCurDir(nullptr, u"fs0:\\") == EFI_SUCCESS);
  ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Bytes become characters of a path alphabet, so that separators, dots and wildcards are common.
  static const char16_t Alphabet[] = u"\\\\..:*?[]ab efiBOOTfs0:";
  std::u16string Text = testbed::test::TextOverAlphabet(Data, Size, Alphabet, 120, 0xE0);
  if (EfiShellSetCurDir(nullptr, Text.c_str()) == EFI_SUCCESS) {
    FuzzCheck(StartsWithFs0(EfiShellGetCurDir(nullptr)));
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(Text.c_str());
  if (DevicePath != nullptr) {
    CHAR16 *Back = EfiShellGetFilePathFromDevicePath(DevicePath);
    FuzzCheck(Back == nullptr || StartsWithFs0(Back));
    if (Back != nullptr) FreePoolBuffer(Back);
    FreePoolBuffer(DevicePath);
  }
  std::u16string Pattern = u"fs0:" + Text;
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EfiShellFindFiles(Pattern.c_str(), &List) == EFI_SUCCESS) {
    FuzzCheck(List != nullptr);
    for (LIST_ENTRY *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
         Link = GetNextNode(&List->Link, Link)) {
      FuzzCheck(StartsWithFs0(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName));
    }
    EfiShellFreeFileList(&List);
  } else {
    FuzzCheck(List == nullptr);
  }
  // Back to the root for the next input; the texts handed out go as after a command line.
  EfiShellSetCurDir(nullptr, u"fs0:\\");
  ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  return 0;
}
