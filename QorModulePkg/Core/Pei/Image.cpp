// Module images: the foundation's load-file PPI, which takes a file's TE or PE32 section and
// runs the image in place or copies it into permanent memory and relocates it, and the
// dispatcher's entry to it, which accepts only what this phase can run (x64 images; with
// relocations when the module asked to be shadowed).
#include <Library/BaseMemoryLib.h>
#include <Library/CacheMaintenanceLib.h>
#include <Library/DebugLib.h>
#include <Library/PeCoffLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/LoadFile.h>

#include "PeiMain.h"

// Finds a module's image in its firmware file, loads it and reports its entry point.
// LoadModuleImage goes through the installed load-file PPIs; the one published here leads through
// PeiLoadFileLoadImage to LoadImageFromFile, which finds the section, and on to
// LoadAndRelocateImage, which picks the place and fixes up the image. SetUpImageServices must have
// published the PPI before that path can be taken. The private data supplies boot mode, memory
// state and the cached in-memory reader, which together decide whether code runs in place or from
// a copy.
EFI_STATUS EFIAPI PeiLoadFileLoadImage(CONST EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                       EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                       EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

namespace {

constexpr UINTN kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40, "a TE header is 40 bytes");
// Longest printed name in characters; the buffer has one more byte for the terminator.
constexpr UINTN kDebugNameLimit = 508;

#if QOR_RELEASE_OLDER
// Used both for image pages and for the page that holds the reader copy, since code runs from
// both.
constexpr EFI_MEMORY_TYPE kImageMemoryType = EfiBootServicesData;
#else
constexpr EFI_MEMORY_TYPE kImageMemoryType = EfiBootServicesCode;
#endif

const EFI_PEI_LOAD_FILE_PPI mLoadFilePpi = {PeiLoadFileLoadImage};
// The terminate flag marks this single entry as the whole list. The descriptor is installed by
// address, so it needs static storage.
const EFI_PEI_PPI_DESCRIPTOR mLoadFileDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiLoadFilePpiGuid,
                                                    const_cast<EFI_PEI_LOAD_FILE_PPI *>(&mLoadFilePpi)};

BOOLEAN IsS3Resume(PEI_PRIVATE_DATA *Private) { return Private->HobList->BootMode == BOOT_ON_S3_RESUME; }

// Whether images run from memory in this boot mode (the reader copy is used then too).
BOOLEAN ShadowForBootMode(PEI_PRIVATE_DATA *Private) {
#if QOR_RELEASE_OLDER
  return !IsS3Resume(Private);
#else
  return IsS3Resume(Private) ? _gPcd_FixedAtBuild_PcdShadowPeimOnS3Boot : _gPcd_FixedAtBuild_PcdShadowPeimOnBoot;
#endif
}

// Returns a copy of ImageReadBytewise in permanent memory once images are shadowed, otherwise
// ImageReadWithCopyMem where it lies. The copy is made on first use and kept in the private data
// for later loads.
PEI_IMAGE_READER ChooseImageReader(PEI_PRIVATE_DATA *Private) {
  if (Private->PeiMemoryInstalled && ShadowForBootMode(Private)) {
    if (Private->ImageReaderInMemory == NULL) {
      EFI_PHYSICAL_ADDRESS MemoryBuffer = 0;
      EFI_STATUS Status = Private->Services->AllocatePages(&Private->Services, kImageMemoryType, 1, &MemoryBuffer);
      ASSERT (MemoryBuffer != 0);
      // ImageReaderInMemory stays NULL here, so this load uses the ordinary reader and the next
      // one tries the allocation again.
      if (EFI_ERROR(Status) || MemoryBuffer == 0) {
        return ImageReadWithCopyMem;
      }
      // The function's bytes are moved without relocation, so ImageReadBytewise must not depend on
      // its own address, and the copied size must fit in the single page allocated above.
      CopyMem((VOID *)(UINTN)MemoryBuffer, (CONST VOID *)ImageReadBytewise, PEI_IMAGE_READER_COPY_SIZE);
      Private->ImageReaderInMemory = (PEI_IMAGE_READER)(UINTN)MemoryBuffer;
    }
    return Private->ImageReaderInMemory;
  }
  return ImageReadWithCopyMem;
}

// Whether an image of this file goes into permanent memory.
BOOLEAN LoadsIntoMemory(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle) {
  // Without permanent memory there is nowhere to copy to, so images run where they lie.
  if (!Private->PeiMemoryInstalled) {
    return FALSE;
  }
#if QOR_RELEASE_OLDER
  return !IsS3Resume(Private);
#else
  // The file handle is the address of the file's FFS header.
  CONST UINT8 Type = ((CONST EFI_FFS_FILE_HEADER *)FileHandle)->Type;
  // Files of other types go to memory whatever the boot mode and the shadow settings say.
  if (Type != EFI_FV_FILETYPE_PEI_CORE && Type != EFI_FV_FILETYPE_PEIM && Type != EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER) {
    return TRUE;
  }
  // Comes before the module's own state, so on S3 resume a module in state 2 still follows the S3
  // setting.
  if (IsS3Resume(Private)) {
    return _gPcd_FixedAtBuild_PcdShadowPeimOnS3Boot;
  }
  // The state table is indexed by the current volume and module, so it applies only if FileHandle
  // is the file now being dispatched. The bounds are tested before the lookup; state 2 is the
  // module that asked to be shadowed.
  if (FileHandle == Private->CurrentFileHandle && Private->Fv != NULL && Private->CurrentFvIndex < PEI_MAX_FV &&
      Private->CurrentPeimIndex < PEI_MAX_PEIM_PER_FV &&
      Private->Fv[Private->CurrentFvIndex].PeimState[Private->CurrentPeimIndex] == 2) {
    return TRUE;
  }
  return _gPcd_FixedAtBuild_PcdShadowPeimOnBoot;
#endif
}

}  // namespace

// The outputs are written only when loading and relocation succeed. EFI_WARN_BUFFER_TOO_SMALL
// means the image runs in place because no pages could be had; EFI_ERROR does not count that as a
// failure.
EFI_STATUS LoadAndRelocateImage(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle, VOID *Pe32Data,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                EFI_PHYSICAL_ADDRESS *EntryPoint) {
  PE_COFF_IMAGE_CONTEXT Context;
  ZeroMem(&Context, sizeof(Context));
  Context.ReadHandle = Pe32Data;
  Context.ReadFile = ChooseImageReader(Private);
  EFI_STATUS Status = PeCoffGetImageInfo(&Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A TE image's headers land (stripped size - 40) bytes into its pages: one whose stripped
  // size is smaller than its header is refused.
  UINT64 TeSkew = 0;
  if (Context.IsTe) {
    CONST UINT16 StrippedSize = ((CONST EFI_TE_IMAGE_HEADER *)Pe32Data)->StrippedSize;
    if (StrippedSize < kTeHeaderSize) {
      return EFI_UNSUPPORTED;
    }
    // A stripped size of 0x200 gives a skew of 0x1D8, so the 40-byte header ends at 0x200 and the
    // image's relative addresses count from the start of the pages.
    TeSkew = StrippedSize - kTeHeaderSize;
  }
  // Saved now because LoadedBase is overwritten below, and the fallback for a failed allocation
  // still needs the linked address.
  CONST EFI_PHYSICAL_ADDRESS PreferredBase = Context.LoadedBase;
  BOOLEAN IntoMemory = LoadsIntoMemory(Private, FileHandle);
  // Without relocations the image cannot be fixed up for a new address, so it stays in place even
  // if a copy was wanted.
  if (IntoMemory && Context.NoRelocations) {
    DEBUG ((DEBUG_INFO | DEBUG_LOAD, "The image at 0x%08x without reloc section can't be loaded into memory\n",
            (UINT32)(UINTN)Pe32Data));
    IntoMemory = FALSE;
  }
  EFI_STATUS Warning = EFI_SUCCESS;
  // In place is the default; only a successful allocation replaces it.
  Context.LoadedBase = (EFI_PHYSICAL_ADDRESS)(UINTN)Pe32Data;
  if (IntoMemory) {
    UINT64 Size = Context.TotalSize + TeSkew;
    // Pages come aligned to 4 KB only, so a stricter image gets room for rounding up. With
    // alignment 0x4000, pages at 0x101000 move to 0x104000 and use 0x3000 of the extra 0x4000
    // bytes.
    if (Context.Alignment > EFI_PAGE_SIZE) {
      Size += Context.Alignment;
    }
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = Private->Services->AllocatePages(&Private->Services, kImageMemoryType, EFI_SIZE_TO_PAGES((UINTN)Size),
                                              &Pages);
    if (!EFI_ERROR(Status)) {
      if (Context.Alignment > EFI_PAGE_SIZE) {
        Pages = ALIGN_VALUE(Pages, (UINT64)Context.Alignment);
      }
      Context.LoadedBase = Pages + TeSkew;
    } else if (PreferredBase == (EFI_PHYSICAL_ADDRESS)(UINTN)Pe32Data) {
      Warning = EFI_WARN_BUFFER_TOO_SMALL;  // linked to run where it lies: it runs there
    } else {
      ASSERT_EFI_ERROR (Status);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  Status = PeCoffLoadImage(&Context);
  if (!EFI_ERROR(Status)) {
    Status = PeCoffRelocateImage(&Context);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A copied image was written as data, so stale instructions for that range must be dropped
  // before it runs. An image left in place needs none of this.
  if (Context.LoadedBase != (EFI_PHYSICAL_ADDRESS)(UINTN)Pe32Data) {
    InvalidateInstructionCacheRange((VOID *)(UINTN)Context.LoadedBase, (UINTN)Context.TotalSize);
  }
  *ImageAddress = Context.LoadedBase;
  *ImageSize = Context.TotalSize;
  *EntryPoint = Context.Entry;
  return Warning;
}

namespace {

// The debug name of a loaded image: its file name without the folders and the extension.
VOID PrintLoaded(EFI_PHYSICAL_ADDRESS ImageAddress, EFI_PHYSICAL_ADDRESS EntryPoint) {
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "Loading PEIM at 0x%11p EntryPoint=0x%11p ", (VOID *)(UINTN)ImageAddress,
          (VOID *)(UINTN)EntryPoint));
  CONST CHAR8 *Path = (CONST CHAR8 *)PeCoffGetPdbPath((VOID *)(UINTN)ImageAddress);
  if (Path != NULL) {
    UINTN Start = 0, Length = 0;
    // Start ends up just past the last separator of either kind: for C:\a\Foo.dll it is 5, and the
    // name printed is Foo.efi.
    for (UINTN At = 0; Path[At] != 0; At++) {
      if (Path[At] == '/' || Path[At] == '\\') {
        Start = At + 1;
      }
    }
    // Stops at the first dot, so Foo.Bar.dll is shown as Foo.efi.
    while (Path[Start + Length] != 0 && Path[Start + Length] != '.') {
      Length++;
    }
    CHAR8 Name[kDebugNameLimit + 1];
    UINTN Out = 0;
    // Both loops stop by kDebugNameLimit, so the terminator lands at index 508 at the latest, the
    // last byte of Name.
    for (; Out < Length && Out + 4 <= kDebugNameLimit; Out++) {
      Name[Out] = Path[Start + Out];
    }
    for (CONST CHAR8 *Extension = ".efi"; *Extension != 0 && Out < kDebugNameLimit; Extension++) {
      Name[Out++] = *Extension;
    }
    Name[Out] = 0;
    DEBUG ((DEBUG_INFO | DEBUG_LOAD, "%a", Name));
  }
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "\n"));
}

}  // namespace

// FileHandle is the address of the image in memory, not a firmware file handle. The read size is
// taken as given and not checked against the image's end.
EFI_STATUS EFIAPI ImageReadWithCopyMem(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  CONST UINT8 *Source = (CONST UINT8 *)FileHandle + FileOffset;
  // When an image is loaded onto itself, source and destination can be the same address; skipping
  // the copy avoids writing to the place it runs from.
  if (Source != Buffer) {
    CopyMem(Buffer, Source, *ReadSize);
  }
  return EFI_SUCCESS;
}

// The first start of the core installs the PPI and remembers its descriptor. A later start, with
// old core data, passes the remembered descriptor as the one to replace, so callers then reach
// this instance's code.
VOID SetUpImageServices(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData) {
  CONST EFI_PEI_SERVICES **Services = &Private->Services;
  if (OldCoreData == NULL) {
    Private->LoadFileDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&mLoadFileDescriptor);
    (*Services)->InstallPpi(Services, &mLoadFileDescriptor);
  } else {
    (*Services)->ReInstallPpi(Services, Private->LoadFileDescriptor, &mLoadFileDescriptor);
  }
}

// ImageAddress and ImageSize may be NULL; the other two outputs are required and are zeroed before
// the search. A warning from LoadAndRelocateImage is not passed on: the result is then
// EFI_SUCCESS.
EFI_STATUS LoadImageFromFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                             UINT32 *AuthenticationState) {
  if (FileHandle == NULL || EntryPoint == NULL || AuthenticationState == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *EntryPoint = 0;
  *AuthenticationState = 0;
#if QOR_RELEASE_OLDER
  CONST BOOLEAN TeFirst = TRUE;
#else
  CONST BOOLEAN TeFirst = _gPcd_FixedAtBuild_PcdEarlyloaderSearchTeSectionFirst;
#endif
  CONST EFI_SECTION_TYPE Order[2] = {(EFI_SECTION_TYPE)(TeFirst ? EFI_SECTION_TE : EFI_SECTION_PE32),
                                     (EFI_SECTION_TYPE)(TeFirst ? EFI_SECTION_PE32 : EFI_SECTION_TE)};
  VOID *Pe32Data = NULL;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // The second format is tried only if the first was not found.
  for (UINTN Index = 0; Index < 2 && (Index == 0 || EFI_ERROR(Status)); Index++) {
    Status = (*PeiServices)->FindSectionData3(PeiServices, Order[Index], 0, FileHandle, &Pe32Data, AuthenticationState);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT64 Size = 0;
  Status = LoadAndRelocateImage(PeiPrivateFromServices(PeiServices), FileHandle, Pe32Data, &Address, &Size, EntryPoint);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Wider than what the dispatcher accepts: LoadModuleImage narrows this to x64 afterwards. The
  // type is read from the loaded image, so a refusal comes after loading.
  CONST UINT16 Machine = PeCoffLoaderGetMachineType((VOID *)(UINTN)Address);
  if (Machine != IMAGE_FILE_MACHINE_X64 && Machine != IMAGE_FILE_MACHINE_EBC && Machine != IMAGE_FILE_MACHINE_I386) {
    return EFI_UNSUPPORTED;
  }
  if (ImageAddress != NULL) {
    *ImageAddress = Address;
  }
  if (ImageSize != NULL) {
    *ImageSize = Size;
  }
  PrintLoaded(Address, *EntryPoint);
  return EFI_SUCCESS;
}

// The PPI call carries no services pointer, so it is fetched through the library.
EFI_STATUS EFIAPI PeiLoadFileLoadImage(CONST EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                       EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                       EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  return LoadImageFromFile(GetPeiServicesPointer(), FileHandle, ImageAddress, ImageSize, EntryPoint,
                           AuthenticationState);
}

// Handles TE images and PE images with or without a DOS header; an image with neither signature is
// reported as not stripped.
BOOLEAN RelocationsStripped(CONST VOID *Pe32Data) {
  ASSERT (Pe32Data != NULL);
  CONST UINT8 *Image = (CONST UINT8 *)Pe32Data;
  if (((CONST EFI_IMAGE_DOS_HEADER *)Image)->e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    Image += ((CONST EFI_IMAGE_DOS_HEADER *)Image)->e_lfanew & 0xFFFF;
  }
  if (((CONST EFI_TE_IMAGE_HEADER *)Image)->Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    CONST EFI_IMAGE_DATA_DIRECTORY *Relocations =
        &((CONST EFI_TE_IMAGE_HEADER *)Image)->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    // TE headers have no stripped flag, so an entirely zero relocation entry stands for it.
    return Relocations->VirtualAddress == 0 && Relocations->Size == 0;
  }
  if (((CONST EFI_IMAGE_NT_HEADERS64 *)Image)->Signature == EFI_IMAGE_NT_SIGNATURE) {
    // The signature and file header are laid out alike in 32-bit and 64-bit PE images, so this
    // cast serves both.
    return (((CONST EFI_IMAGE_NT_HEADERS64 *)Image)->FileHeader.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  }
  return FALSE;
}

// Tries the load-file PPIs from instance 0 upwards until one loads the file. Their own errors are
// dropped: if none succeeds, the caller gets the status of the lookup that ran out of instances.
EFI_STATUS LoadModuleImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                           EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  UINT64 ImageSize = 0;
  for (UINTN Instance = 0;; Instance++) {
    VOID *Interface = NULL;
    EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiLoadFilePpiGuid, Instance, NULL, &Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    auto *LoadFile = (EFI_PEI_LOAD_FILE_PPI *)Interface;
    if (!EFI_ERROR(LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState))) {
      break;
    }
  }
  // A module in state 2 has to run from memory, so an image that cannot be relocated is refused,
  // also in builds where the assert is compiled out.
  if (PeimState == 2) {
    CONST BOOLEAN IsStrip = RelocationsStripped((VOID *)(UINTN)ImageAddress);
    ASSERT (!IsStrip);
    if (IsStrip) {
      return EFI_UNSUPPORTED;
    }
  }
  // Only x64 images run here: there is no byte-code interpreter in this phase.
  if (PeCoffLoaderGetMachineType((VOID *)(UINTN)ImageAddress) != IMAGE_FILE_MACHINE_X64) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
