// A simple file system over a host directory (UEFI specification, "Simple File System
// Protocol"): OpenVolume gives a new handle on the root each time.
#include <fcntl.h>
#include <unistd.h>

#include "StorageInternal.h"
#include "TestbedStorage.h"

namespace testbed::storage {

namespace {

// Presents a host directory as a UEFI simple file system. CreateVolume opens the directory, keeps
// its descriptor in the Volume and hands out the protocol embedded in the volume's record. Calls
// on that protocol find their Volume again through VolumeFromProtocol, and DestroyVolume closes
// the remaining files before the descriptor.
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  Volume *Vol = VolumeFromProtocol(This);
  if (Vol == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile *File = nullptr;
  EFI_STATUS Status = OpenFileAt(*Vol, HostPath(), false, File);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  *Root = &File->Record.File;
  return EFI_SUCCESS;
}

std::u16string DefaultLabel(const std::string &Directory) {
  std::string Name = Directory;
  // "/srv/vol/" becomes "/srv/vol" and then "vol"; a lone "/" is kept whole.
  while (Name.size() > 1 && Name.back() == '/') {
    Name.pop_back();
  }
  UINTN Slash = Name.rfind('/');
  if (Slash != std::string::npos && Name.size() > 1) {
    Name = Name.substr(Slash + 1);
  }
  std::u16string Label;
  if (!Utf8ToUcs2(Name, Label)) {
    Label = u"VOLUME";
  }
  return Label;
}

}  // namespace

Volume *VolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  // Steps back from the embedded protocol to the record around it. The signature is read from
  // there, so This must point into readable memory.
  auto *Record =
      reinterpret_cast<VOLUME_RECORD *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(VOLUME_RECORD, FileSystem));
  return Record->Signature == kVolumeSignature ? Record->State : nullptr;
}

EFI_STATUS CreateVolume(const FileSystemConfig &Config, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem) {
  // With O_DIRECTORY a plain file fails to open, and every failure is reported as EFI_NOT_FOUND.
  int Fd = open(Config.HostDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    return EFI_NOT_FOUND;
  }
  auto *Vol = new Volume();
  Vol->Record = {kVolumeSignature, {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume}, Vol};
  Vol->RootFd = Fd;
  Vol->ReadOnly = Config.ReadOnly;
  // A label that does not convert to UCS-2 is replaced like an empty one.
  if (Config.Label.empty() || !Utf8ToUcs2(Config.Label, Vol->Label)) {
    Vol->Label = DefaultLabel(Config.HostDirectory);
  }
  *FileSystem = &Vol->Record.FileSystem;
  return EFI_SUCCESS;
}

void DestroyVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  Volume *Vol = VolumeFromProtocol(FileSystem);
  if (Vol == nullptr) {
    return;
  }
  while (!Vol->Files.empty()) {
    // Takes the first file anew each round, relying on CloseOpenFile to remove it from Files.
    CloseOpenFile(*Vol->Files.begin());
  }
  close(Vol->RootFd);
  Vol->Record.Signature = 0;
  delete Vol;
}

}  // namespace testbed::storage
