// PeiDecompress and CustomGuidedSectionExtract over fuzzed sections (a build with standard
// compression on), on the foundation's own PPI, HOB and memory services. The section is a malloc
// block of exactly its stated size, so reading past it is seen by the sanitizers; an output
// buffer lies inside permanent memory and holds the size answered.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/ExtractGuidedSectionLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Testbed/Devices.h>

#include "../DxeIpl.h"
#include "FuzzRecord.h"

// Turns each fuzz input into one section and passes it to the guided extraction or to the
// decompression, aborting when a produced output lies outside permanent memory. The input's first
// byte chooses the call and the header form, and the size field is rewritten to match the data.
// Each run builds a new Machine for the services and memory, while gSectionSize carries the
// section's length to the two GUID handlers, so it must be set before the call.
EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);

namespace {

constexpr size_t kPermanentBytes = 256 * 1024;

// Handlers for two GUIDs: sizes from the section's first data bytes, the data copied (the
// handler trusts only what it checks itself).
constexpr EFI_GUID kFirstGuid = {0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xff}};
constexpr EFI_GUID kSecondGuid = {0x2f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xff}};
UINT32 gSectionSize = 0;

// Reads the sizes from the first four data bytes: 20 bits of output size, then a scratch count in
// units of 64. Bytes 00 01 00 02 give 256 output and 128 scratch bytes. The output can reach
// 0xFFFFF, more than the 256 KiB of permanent memory, so inputs can also ask for more than can be
// allocated.
EFI_STATUS EFIAPI FuzzGetInfo(CONST VOID *InputSection, UINT32 *OutputBufferSize, UINT32 *ScratchBufferSize,
                              UINT16 *SectionAttribute) {
  if (gSectionSize < sizeof(EFI_GUID_DEFINED_SECTION) + 4) return EFI_VOLUME_CORRUPTED;
  const UINT8 *Data = static_cast<const UINT8 *>(InputSection) + sizeof(EFI_GUID_DEFINED_SECTION);
  *OutputBufferSize = Data[0] | (Data[1] << 8) | (UINT32(Data[2] & 0x0F) << 16);
  *ScratchBufferSize = Data[3] * 64u;
  *SectionAttribute = static_cast<const EFI_GUID_DEFINED_SECTION *>(InputSection)->Attributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FuzzDecode(CONST VOID *InputSection, VOID **OutputBuffer, VOID *ScratchBuffer,
                             UINT32 *AuthenticationStatus) {
  UINT32 Output = 0, Scratch = 0;
  UINT16 Attributes = 0;
  // The status is not needed: on failure the sizes and attributes stay 0, so nothing is copied or
  // filled below.
  FuzzGetInfo(InputSection, &Output, &Scratch, &Attributes);
  const UINT8 *Data = static_cast<const UINT8 *>(InputSection) + sizeof(EFI_GUID_DEFINED_SECTION);
  UINT32 Available = gSectionSize - sizeof(EFI_GUID_DEFINED_SECTION);
  // Only a section that requires processing, with a nonzero size, is copied to the caller's
  // buffer; otherwise the answer points into the section itself. The copy stops at the data
  // present, so a stated size of 256 over 10 data bytes copies 10.
  if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 && Output != 0) {
    std::memcpy(*OutputBuffer, Data, Output < Available ? Output : Available);
  } else {
    *OutputBuffer = const_cast<UINT8 *>(Data);
  }
  if (Scratch != 0) std::memset(ScratchBuffer, 0x5A, Scratch);
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

struct Machine {
  FuzzRecord Record{0x4000};
  std::vector<uint64_t> Idt = std::vector<uint64_t>(33, 0);
  // The spare page leaves room for rounding Base up to a page boundary while keeping
  // kPermanentBytes behind it.
  std::vector<uint64_t> Permanent = std::vector<uint64_t>((kPermanentBytes + EFI_PAGE_SIZE) / 8, 0);
  uint64_t Base = 0;
  Machine() {
    EFI_PEI_SERVICES &T = Record.Private->ServicesTable;
    T.InstallPeiMemory = PeiInstallPeiMemory;
    T.AllocatePages = PeiAllocatePages;
    T.AllocatePool = PeiAllocatePool;
    testbed::devices::SetIdtr({32 * 8 - 1, reinterpret_cast<uint64_t>(&Idt[1])});
    SetPeiServicesPointer(Record.Services());
    Base = ALIGN_VALUE(reinterpret_cast<uint64_t>(Permanent.data()), EFI_PAGE_SIZE);
    if (EFI_ERROR(T.InstallPeiMemory(Record.Services(), Base, kPermanentBytes))) std::abort();
  }
  bool Inside(const void *Buffer, UINTN Size) {
    uint64_t At = reinterpret_cast<uint64_t>(Buffer);
    return At >= Base && At + Size <= Base + kPermanentBytes;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  // The first byte picks the form; the rest is the section, whose size field is made its own.
  const bool Extract = (Data[0] & 1) != 0, Large = (Data[0] & 2) != 0;
  Size--, Data++;
  const size_t Header = Large ? 8 : 4;
  if (Size < Header) return 0;
  uint8_t *Section = static_cast<uint8_t *>(std::malloc(Size));
  std::memcpy(Section, Data, Size);
  if (Large) {
    Section[0] = Section[1] = Section[2] = 0xFF;
    UINT32 Length = UINT32(Size);
    std::memcpy(Section + 4, &Length, 4);
  } else {
    // 0xFFFFFF marks the extended header, so a plain size stops one below it. A size of 300
    // (0x12C) is stored as 2C 01 00.
    if (Size > 0xFFFFFE) Size = 0xFFFFFE;
    Section[0] = uint8_t(Size), Section[1] = uint8_t(Size >> 8), Section[2] = uint8_t(Size >> 16);
  }
  gSectionSize = UINT32(Size);
  Machine M;
  VOID *Output = nullptr;
  UINTN OutputSize = 0;
  if (Extract) {
    Section[3] = EFI_SECTION_GUID_DEFINED;
    // Past this check the block holds the whole GUID-defined header, so the GUID and Attributes
    // can be accessed below.
    if (Large || Size < sizeof(EFI_GUID_DEFINED_SECTION)) {
      std::free(Section);
      return 0;  // the handlers read the plain header
    }
    RegisterGuidedSectionHandler(&kFirstGuid, FuzzGetInfo, FuzzDecode);
    RegisterGuidedSectionHandler(&kSecondGuid, FuzzGetInfo, FuzzDecode);
    // Odd values of the GUID's first byte select a registered GUID: 3 gives the first, 1 the
    // second. Even values keep the fuzzed GUID, which lets sections without a matching handler
    // through.
    if (Section[4] & 1) std::memcpy(Section + 4, (Section[4] & 2) ? &kFirstGuid : &kSecondGuid, sizeof(EFI_GUID));
    UINT32 Authentication = 0;
    EFI_STATUS Status = CustomGuidedSectionExtract(nullptr, Section, &Output, &OutputSize, &Authentication);
    // An output of size 0, or one that needed no processing, may point into the section, so only
    // the remaining successes must lie in permanent memory.
    if (Status == EFI_SUCCESS && OutputSize != 0 && (reinterpret_cast<EFI_GUID_DEFINED_SECTION *>(Section)->Attributes & 1) &&
        !M.Inside(Output, OutputSize)) {
      std::abort();
    }
  } else {
    EFI_STATUS Status = PeiDecompress(nullptr, reinterpret_cast<EFI_COMPRESSION_SECTION *>(Section), &Output, &OutputSize);
    // The type byte is left as fuzzed on this path, so the output is checked only when it names a
    // compression section.
    if (Section[3] == EFI_SECTION_COMPRESSION && Status == EFI_SUCCESS && !M.Inside(Output, OutputSize)) std::abort();
  }
  std::free(Section);
  return 0;
}
