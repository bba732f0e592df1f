// Fuzzes what pci and loadpcirom read from devices and files: the first input byte picks the
// target.
// - even: a function's configuration space (the next 4,096 bytes, zero-padded: the 256-byte
//   header and the extended space), through the capability walk and every explainer of "-i",
//   with the extended-capability filter taken from the second byte (0xFF: all);
// - odd: an option-ROM file, walked image by image with LoadImage and StartImage stubbed (the
//   images only have to be handed over whole and inside the file).
// Output goes nowhere (the shell library is not bound); pool memory comes from malloc, so that the
// sanitizers see every overrun.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>
#include <TestSupport/FuzzMachine.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Pci.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;

namespace {

const uint8_t *gRom = nullptr;
size_t gRomSize = 0;

EFI_STATUS EFIAPI StubLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *Source, UINTN Size,
                                EFI_HANDLE *Handle) {
  auto *Image = static_cast<const uint8_t *>(Source);
  testbed::test::FuzzCheck(Image >= gRom && Size <= gRomSize && Image + Size <= gRom + gRomSize);
  *Handle = reinterpret_cast<EFI_HANDLE>(1);
  return Size >= 2 && Image[0] == 'M' && Image[1] == 'Z' ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS EFIAPI StubStartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI StubGetInfo(EFI_DECOMPRESS_PROTOCOL *, VOID *, UINT32, UINT32 *, UINT32 *) {
  return EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StubDecompress(EFI_DECOMPRESS_PROTOCOL *, VOID *, UINT32, VOID *, UINT32, VOID *, UINT32) {
  return EFI_INVALID_PARAMETER;
}
EFI_DECOMPRESS_PROTOCOL gDecompress = {StubGetInfo, StubDecompress};

void FuzzConfigSpace(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Space(4096, 0);
  std::memcpy(Space.data(), Data + 1, Size - 1 < 4096 ? Size - 1 : 4096);
  UINT16 Filter = Data[0] == 0xFF ? 0xFFFF : Data[0];
  UINT8 Express = PciFindCapability(Space.data(), 0x10);
  testbed::test::FuzzCheck(Express == 0 || (Express >= 0x40 && Space[Express] == 0x10));
  PciShowHeader(Space.data(), 0, nullptr);
  if (Express != 0) {
    // Extended space as a separate allocation of its exact size, so that a read past it shows.
    std::vector<uint8_t> Extended(Space.begin() + 256, Space.end());
    PciShowExpress(Space.data(), Express, Extended.data(), Extended.size(), Filter);
  }
}

void FuzzRom(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Rom(Data, Data + Size);
  gRom = Rom.data();
  gRomSize = Rom.size();
  LoadPciRomImages(Rom.data(), Rom.size(), u"fuzz.rom");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the commands.
  __lsan::ScopedDisabler Disabled;
  testbed::test::StartFuzzMachine(testbed::test::LibraryMachineConfig(), {UefiBootServicesTableLibConstructor});
  testbed::test::UseMallocPool(gBS);
  gBS->LoadImage = StubLoadImage;
  gBS->StartImage = StubStartImage;
  EFI_HANDLE Handle = nullptr;
  gBS->InstallProtocolInterface(&Handle, &gEfiDecompressProtocolGuid, EFI_NATIVE_INTERFACE, &gDecompress);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  if (Data[0] % 2 == 0) {
    FuzzConfigSpace(Data + 1, Size - 1);
  } else {
    FuzzRom(Data + 1, Size - 1);
  }
  return 0;
}
