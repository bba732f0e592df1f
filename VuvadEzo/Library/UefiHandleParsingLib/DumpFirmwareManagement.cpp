// Dumper of the firmware management protocol: the image information header and every image
// descriptor. The descriptor list comes from the driver; its walk is bounded by the descriptor
// size and the information size the driver reported, and a descriptor is read only as far as its
// version lays it out.
#include "DumpInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/FirmwareManagement.h>

#if !QOR_RELEASE_OLDER

namespace {

// Bytes of a descriptor of each version (0 for versions that are not shown).
UINTN LayoutSize(UINT32 Version) {
  // The 0 for an unknown version makes DumpFirmwareManagement give up before it touches a
  // descriptor whose layout it does not know.
  switch (Version) {
    case 1:
      return EFI_FIRMWARE_IMAGE_DESCRIPTOR_V1_SIZE;
    case 2:
      return EFI_FIRMWARE_IMAGE_DESCRIPTOR_V2_SIZE;
    case 3:
      return EFI_FIRMWARE_IMAGE_DESCRIPTOR_V3_SIZE;
    default:
      return 0;
  }
}

EFI_STRING_ID DescriptorFormat(UINT32 Version) {
  // Version 3 is the fallback, which is right only because LayoutSize has already turned away
  // everything but 1 to 3. A new version has to be added in both functions.
  return Version == 1 ? STR_DUMP_FMP_IMAGE_V1 : Version == 2 ? STR_DUMP_FMP_IMAGE_V2 : STR_DUMP_FMP_IMAGE_V3;
}

// "None", or the set bits of AttributesSetting in parentheses.
CHAR16 *AttributeText(CONST EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor) {
  if (Descriptor.AttributesSupported == 0) {
    return dump::Copy(u"None");
  }
  // The position in the table is the bit number, and each name brings its own leading blank. A
  // setting of 0x5 gives "( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE
  // IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED )"; bits from 5 up are not shown.
  static constexpr CONST CHAR16 *kNames[] = {
      u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE", u" IMAGE_ATTRIBUTE_RESET_REQUIRED",
      u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED", u" IMAGE_ATTRIBUTE_IN_USE", u" IMAGE_ATTRIBUTE_UEFI_IMAGE",
  };
  dump::Text Out;
  Out.Append(u"(");
  for (UINTN Bit = 0; Bit < ARRAY_SIZE(kNames); Bit++) {
    if ((Descriptor.AttributesSetting & (1ULL << Bit)) != 0) {
      Out.Append(kNames[Bit]);
    }
  }
  Out.Append(u" )");
  return Out.Take();
}

}  // namespace

CHAR16 *EFIAPI DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(
      dump::Protocol(TheHandle, &gEfiFirmwareManagementProtocolGuid, TRUE));
  if (Fmp == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return dump::Copy(u"FirmwareManagement");
  }
  // One byte is too small for any descriptor, so the first call is expected to fail and report the
  // size needed.
  UINTN InfoSize = 1;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = NULL;
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &InfoSize, NULL, &Version, &Count, &DescriptorSize, &PackageVersion,
                                        &PackageName);
  // The sizing call may already have allocated a name. It is freed and reset so that the second
  // call neither leaks it nor leaves a stale pointer to be freed again.
  if (PackageName != NULL) {
    FreePoolBuffer(PackageName);
    PackageName = NULL;
  }
  // Any other status, success included, means the driver did not report a size to allocate.
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize == 0) {
    return NULL;
  }
  UINT8 *Info = static_cast<UINT8 *>(AllocateZeroedPool(InfoSize));
  if (Info == NULL) {
    return NULL;
  }
  Status = Fmp->GetImageInfo(Fmp, &InfoSize, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(Info), &Version, &Count,
                             &DescriptorSize, &PackageVersion, &PackageName);
  UINTN Layout = LayoutSize(Version);
  if (EFI_ERROR(Status) || Layout == 0) {
    FreePoolBuffer(Info);
    if (PackageName != NULL) {
      FreePoolBuffer(PackageName);
    }
    return NULL;
  }

  dump::Text Out;
  Out.Format(STR_DUMP_FMP_HEADER, static_cast<UINT64>(InfoSize), static_cast<UINTN>(Version),
             static_cast<UINTN>(Count), static_cast<UINT64>(DescriptorSize), static_cast<UINTN>(PackageVersion),
             PackageName != NULL ? PackageName : u"");

  // Only descriptors that lie wholly inside the buffer, each at least as long as its version's
  // layout, are read.
  UINTN Walkable = DescriptorSize >= Layout ? InfoSize / DescriptorSize : 0;
  // Layout is not 0 here, so a DescriptorSize of 0 fails the comparison above and is never a
  // divisor. With InfoSize 1000 and DescriptorSize 300, Walkable is 3 and a Count of 5 shows 3
  // descriptors.
  UINTN Shown = MIN(static_cast<UINTN>(Count), Walkable);
  BOOLEAN AnyIndex = FALSE;
  BOOLEAN RepeatedId = FALSE;
  for (UINTN Position = 0; Position < Shown && !Out.Failed(); Position++) {
    // Fields that the reported version does not have stay 0 or NULL, so one Format call can pass
    // the full set for all three versions.
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor;
    ZeroMem(&Descriptor, sizeof(Descriptor));
    CopyMem(&Descriptor, Info + Position * DescriptorSize, Layout);
    AnyIndex = AnyIndex || Descriptor.ImageIndex != 0;
    // Compares the id with those of all earlier descriptors. Count is a UINT8, so this stays below
    // 255 * 254 / 2 = 32385 comparisons in total.
    for (UINTN Earlier = 0; Earlier < Position; Earlier++) {
      UINT64 EarlierId = 0;
      CopyMem(&EarlierId, Info + Earlier * DescriptorSize + OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId),
              sizeof(EarlierId));
      RepeatedId = RepeatedId || EarlierId == Descriptor.ImageId;
    }
    CHAR16 *Attributes = AttributeText(Descriptor);
    if (Attributes == NULL) {
      // Leaves the loop instead of returning, so that Info and PackageName are still freed below;
      // Take then gives NULL.
      Out.Fail();
      break;
    }
    Out.Format(DescriptorFormat(Version), Position, static_cast<UINTN>(Descriptor.ImageIndex), &Descriptor.ImageTypeId,
               Descriptor.ImageId, Descriptor.ImageIdName != NULL ? Descriptor.ImageIdName : u"",
               static_cast<UINTN>(Descriptor.Version), Descriptor.VersionName != NULL ? Descriptor.VersionName : u"",
               static_cast<UINT64>(Descriptor.Size), Descriptor.AttributesSupported, Attributes,
               Descriptor.Compatibilities, static_cast<UINTN>(Descriptor.LowestSupportedImageVersion),
               static_cast<UINTN>(Descriptor.LastAttemptVersion), static_cast<UINTN>(Descriptor.LastAttemptStatus),
               Descriptor.HardwareInstance);
    FreePoolBuffer(Attributes);
  }
  // Repeated ids are reported only if some shown descriptor has a nonzero ImageIndex: two ids of 7
  // with indexes 1 and 2 bring the note, with indexes 0 and 0 they do not.
  if (AnyIndex && RepeatedId) {
    Out.Format(STR_DUMP_FMP_NOT_UNIQUE);
  }
  FreePoolBuffer(Info);
  if (PackageName != NULL) {
    FreePoolBuffer(PackageName);
  }
  return Out.Take();
}

#endif
