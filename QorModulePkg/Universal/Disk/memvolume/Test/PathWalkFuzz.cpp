// The walks over device paths from outside: Unregister over arbitrary bytes (a registered disk
// waits to be matched), and the open-by-path walk over arbitrary nodes after a volume's path.
// Neither may read past the bytes given; a malformed path is refused, never walked.
#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../RamDiskImpl.h"

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

std::vector<UINT8> mVolumePath;  // without its end node

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  std::string Folder = std::filesystem::temp_directory_path().string() + "/memvolume-path-fuzz";
  std::filesystem::create_directories(Folder + "/dir");
  std::ofstream(Folder + "/dir/file.txt") << "content";
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.FileSystems.push_back({Folder, true, "FUZZ"});
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor});
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  testbed::test::FuzzCheck(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count,
                                                   &Handles) == EFI_SUCCESS &&
                           Count == 1);
  EFI_DEVICE_PATH_PROTOCOL *Volume = DevicePathFromHandle(Handles[0]);
  UINTN Size = GetDevicePathSize(Volume) - END_DEVICE_PATH_LENGTH;
  mVolumePath.assign((UINT8 *)Volume, (UINT8 *)Volume + Size);
  gBS->FreePool(Handles);
  InitListHead(&RegisteredRamDisks);
  testbed::test::UseMallocPool(gBS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Unregister: the bytes as a caller's path (nothing is registered, so nothing matches). Zeros
  // follow them, as far as one node's length reaches: a node of length 0 is malformed, so the
  // check before the walk stops there at the latest.
  std::vector<UINT8> Path(Data, Data + Size);
  Path.resize(Size + 0x10000 + END_DEVICE_PATH_LENGTH, 0);
  if (Size != 0) {
    EFI_STATUS Status = RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)Path.data());
    testbed::test::FuzzCheck(Status == EFI_UNSUPPORTED || Status == EFI_NOT_FOUND);
  }
  // The open walk: the volume's path, then the bytes, then an end node.
  std::vector<UINT8> File = mVolumePath;
  File.insert(File.end(), Data, Data + Size);
  File.insert(File.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  if (!IsDevicePathValid((EFI_DEVICE_PATH_PROTOCOL *)File.data(), File.size())) {
    return 0;  // the form opens only paths the file explorer built, which are whole
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)File.data();
  EFI_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(OpenFileByDevicePath(&Walk, &Handle, EFI_FILE_MODE_READ, 0))) {
    EFI_FILE_INFO *Info = RamDiskFileInfo(Handle);
    testbed::test::FuzzCheck(Info != nullptr);
    gBS->FreePool(Info);
    Handle->Close(Handle);
  }
  return 0;
}
