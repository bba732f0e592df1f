// The native load-file PPI: firmware files that stand for host-compiled modules. Such a file has
// a raw section that starts with the native-module marker GUID and the module's name, and no
// PE32 or TE section; the PPI answers with the entry point the test registered under that name,
// and with the address of a small x64 PE header, so that the foundation's machine and relocation
// checks pass as they would for a loaded image. Every other file is declined.
#include <IndustryStandard/PeImage.h>
#include <Ppi/LoadFile.h>

#include <cstring>

#include "PeiInternal.h"

namespace testbed::pei {
namespace {

struct NativeHeader {
  EFI_IMAGE_DOS_HEADER Dos;
  EFI_IMAGE_NT_HEADERS64 Nt;
  uint8_t Padding[512 - sizeof(EFI_IMAGE_DOS_HEADER) - sizeof(EFI_IMAGE_NT_HEADERS64)];
};
static_assert(sizeof(NativeHeader) == 512, "one small image header");

std::map<std::string, const void *> &Modules() {
  static std::map<std::string, const void *> Instance;
  return Instance;
}

std::map<std::string, unsigned> &Loads() {
  static std::map<std::string, unsigned> Instance;
  return Instance;
}

// The header every native module answers with: an executable x64 PE32+ image whose relocations
// are not stripped, with no sections of its own.
const NativeHeader *Header() {
  alignas(32) static NativeHeader Instance;
  if (Instance.Dos.e_magic == 0) {
    Instance.Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    Instance.Dos.e_lfanew = sizeof(EFI_IMAGE_DOS_HEADER);
    Instance.Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    Instance.Nt.FileHeader.Machine = IMAGE_FILE_MACHINE_X64;
    Instance.Nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64);
    Instance.Nt.FileHeader.Characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE | EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE;
    Instance.Nt.OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    Instance.Nt.OptionalHeader.ImageBase = reinterpret_cast<uint64_t>(&Instance);
    Instance.Nt.OptionalHeader.SectionAlignment = 32;
    Instance.Nt.OptionalHeader.FileAlignment = 32;
    Instance.Nt.OptionalHeader.SizeOfImage = sizeof(NativeHeader);
    Instance.Nt.OptionalHeader.SizeOfHeaders = sizeof(NativeHeader);
    Instance.Nt.OptionalHeader.Subsystem = 11;
    Instance.Nt.OptionalHeader.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
  }
  return &Instance;
}

EFI_STATUS EFIAPI NativeLoadFile(CONST EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                 EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                                 UINT32 *AuthenticationState) {
  if (FileHandle == nullptr || ImageAddress == nullptr || ImageSize == nullptr || EntryPoint == nullptr ||
      AuthenticationState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Name;
  bool Marked = false;
  for (const internal::Section &S : internal::FileSections(static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle))) {
    if (S.Header->Type == EFI_SECTION_PE32 || S.Header->Type == EFI_SECTION_TE) {
      return EFI_UNSUPPORTED;  // a real image: the foundation's own loader's business
    }
    if (!Marked && S.Header->Type == EFI_SECTION_RAW && S.Size > sizeof(EFI_GUID) &&
        std::memcmp(S.Data, &kNativeModuleMarkerGuid, sizeof(EFI_GUID)) == 0) {
      const char *Text = reinterpret_cast<const char *>(S.Data + sizeof(EFI_GUID));
      Name.assign(Text, strnlen(Text, S.Size - sizeof(EFI_GUID)));
      Marked = true;
    }
  }
  if (!Marked) {
    return EFI_UNSUPPORTED;
  }
  auto It = Modules().find(Name);
  if (It == Modules().end()) {
    return EFI_NOT_FOUND;
  }
  *ImageAddress = reinterpret_cast<uint64_t>(Header());
  *ImageSize = sizeof(NativeHeader);
  *EntryPoint = reinterpret_cast<uint64_t>(It->second);
  *AuthenticationState = 0;
  Loads()[Name]++;
  return EFI_SUCCESS;
}

const EFI_PEI_LOAD_FILE_PPI mNativeLoadFile = {NativeLoadFile};
const EFI_PEI_PPI_DESCRIPTOR mNativeLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiLoadFilePpiGuid, const_cast<EFI_PEI_LOAD_FILE_PPI *>(&mNativeLoadFile)};

}  // namespace

void RegisterNativeModule(const std::string &Name, const void *EntryPoint) { Modules()[Name] = EntryPoint; }
void ClearNativeModules() {
  Modules().clear();
  Loads().clear();
}
unsigned NativeModuleLoadCount(const std::string &Name) {
  auto It = Loads().find(Name);
  return It == Loads().end() ? 0 : It->second;
}
const EFI_PEI_PPI_DESCRIPTOR *NativeLoadFileDescriptor() { return &mNativeLoadFileDescriptor; }

}  // namespace testbed::pei
