// A real early-phase module image for the tests of modules: loaded and relocated by the
// machine's image services, its pages made read-only and executable (a module runs in place, so
// a write to its own data would fault), and its entry point. The machine must exist. Host test
// code.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Library/PeCoffLib.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>

struct ModuleImage {
  EFI_PEIM_ENTRY_POINT2 Entry = nullptr;
  uint64_t Base = 0, Size = 0;
};

// Loads the image at Path; a missing or refused image fails the test (and gives no entry).
inline ModuleImage LoadModuleImage(const std::string &Path) {
  ModuleImage Loaded;
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(Image.empty()) << Path << " is not built (./fw builds every image)";
  if (Image.empty()) return Loaded;
  EFI_BOOT_SERVICES *Bs = testbed::BootServices();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Image.data(), Image.size(), &Handle);
  EXPECT_EQ(Status, EFI_SUCCESS) << Path;
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
  if (EFI_ERROR(Status) || EFI_ERROR(Bs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **) &Info))) {
    return Loaded;
  }
  VOID *EntryPoint = nullptr;
  EXPECT_EQ(PeCoffGetEntryPoint(Info->ImageBase, &EntryPoint), RETURN_SUCCESS);
  uintptr_t First = (uintptr_t) Info->ImageBase & ~uintptr_t(0xFFF);
  uintptr_t Last = ((uintptr_t) Info->ImageBase + Info->ImageSize + 0xFFF) & ~uintptr_t(0xFFF);
  EXPECT_EQ(mprotect((void *) First, Last - First, PROT_READ | PROT_EXEC), 0);
  Loaded.Entry = (EFI_PEIM_ENTRY_POINT2) EntryPoint;
  Loaded.Base = (uint64_t) (uintptr_t) Info->ImageBase;
  Loaded.Size = Info->ImageSize;
  return Loaded;
}
