// Fuzz target: mutated images, PE32+ and their TE form, through header reading, loading and
// relocation. Every access the loader makes must stay inside the source and the destination
// (AddressSanitizer checks both).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/PeCoffLib.h>

namespace {

void LoadOne(const uint8_t *Data, size_t Size) {
  PE_COFF_BUFFER Source = {Data, Size};
  PE_COFF_IMAGE_CONTEXT Context;
  std::memset(&Context, 0, sizeof(Context));
  Context.ReadFile = PeCoffReadFromBuffer;
  Context.ReadHandle = &Source;
  if (RETURN_ERROR(PeCoffGetImageInfo(&Context))) {
    return;
  }
  // Keep the destination small enough for the fuzzer's memory limit.
  if (Context.TotalSize == 0 || Context.TotalSize > (16u << 20)) {
    return;
  }
  size_t Alignment = 0x1000;
  size_t Rounded = (Context.TotalSize + Alignment - 1) & ~(Alignment - 1);
  uint8_t *Destination = static_cast<uint8_t *>(std::aligned_alloc(Alignment, Rounded));
  std::vector<uint8_t> Fixups;
  Context.LoadedBase = reinterpret_cast<PHYSICAL_ADDRESS>(Destination);
  Context.NoRelocations = FALSE;
  if (!RETURN_ERROR(PeCoffLoadImage(&Context))) {
    // The directory the size comes from may claim far more than the image holds; relocation
    // refuses such a directory before it writes any fixup.
    if (Context.FixupDataSize <= (64u << 20)) {
      Fixups.resize(Context.FixupDataSize + 8);
      Context.FixupData = Fixups.data();
    }
    // The in-memory readers trust the headers of an image they are given: the loaded headers are
    // the checked ones until relocation, which may legally change them.
    if (!Context.IsTe && Context.MachineType == IMAGE_FILE_MACHINE_X64) {
      (void)PeCoffGetPdbPath(Destination);
    }
    VOID *Entry;
    (void)PeCoffGetEntryPoint(Destination, &Entry);
    (void)PeCoffRelocateImage(&Context);
  }
  std::free(Destination);
}

// The TE form of a PE32+ input, as the early phase's tools make it: the DOS and PE headers
// replaced by the 40-byte header. Empty when the input has no PE32+ header to take it from.
std::vector<uint8_t> AsTe(const uint8_t *Data, size_t Size) {
  EFI_IMAGE_DOS_HEADER Dos;
  EFI_IMAGE_NT_HEADERS64 Nt;
  if (Size < sizeof(Dos)) {
    return {};
  }
  std::memcpy(&Dos, Data, sizeof(Dos));
  if (Dos.e_magic != EFI_IMAGE_DOS_SIGNATURE || Dos.e_lfanew > Size || Size - Dos.e_lfanew < sizeof(Nt)) {
    return {};
  }
  std::memcpy(&Nt, Data + Dos.e_lfanew, sizeof(Nt));
  size_t Stripped = static_cast<size_t>(Dos.e_lfanew) + 24 + Nt.FileHeader.SizeOfOptionalHeader;
  if (Stripped > Size || Stripped > 0xFFFF) {
    return {};
  }
  EFI_TE_IMAGE_HEADER Te = {};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = Nt.FileHeader.Machine;
  Te.NumberOfSections = static_cast<UINT8>(Nt.FileHeader.NumberOfSections);
  Te.Subsystem = static_cast<UINT8>(Nt.OptionalHeader.Subsystem);
  Te.StrippedSize = static_cast<UINT16>(Stripped);
  Te.AddressOfEntryPoint = Nt.OptionalHeader.AddressOfEntryPoint;
  Te.BaseOfCode = Nt.OptionalHeader.BaseOfCode;
  Te.ImageBase = Nt.OptionalHeader.ImageBase;
  Te.DataDirectory[0] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Te.DataDirectory[1] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  std::vector<uint8_t> Out(sizeof(Te) + (Size - Stripped));
  std::memcpy(Out.data(), &Te, sizeof(Te));
  std::memcpy(Out.data() + sizeof(Te), Data + Stripped, Size - Stripped);
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  LoadOne(Data, Size);
  // The same bytes as a TE image, so that the TE paths see mutated inputs too.
  std::vector<uint8_t> Te = AsTe(Data, Size);
  if (!Te.empty()) {
    LoadOne(Te.data(), Te.size());
  }
  return 0;
}
