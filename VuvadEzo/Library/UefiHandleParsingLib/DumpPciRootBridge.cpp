// Dumper of the PCI root bridge I/O protocol: its parent, segment, attributes and the address
// ranges it decodes.
#include "DumpInternal.h"

#include <IndustryStandard/Acpi.h>
#include <Library/BaseMemoryLib.h>
#include <Protocol/PciRootBridgeIo.h>

// Writes out one PCI root bridge: parent handle, segment, attributes and the address ranges it
// decodes. Without Verbose only a short name comes back, and NULL means that the protocol is
// absent or the text failed. The two driver queries are independent, so when one fails its lines
// are left out and the others still appear. The resource list has no count and is walked by its
// tags.
CHAR16 *EFIAPI DumpPCIRootBridgeIO(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *RootBridge =
      static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(dump::Protocol(TheHandle, &gEfiPciRootBridgeIoProtocolGuid));
  if (RootBridge == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return dump::Copy(u"PciRootBridgeIo");
  }
  dump::Text Out;
  Out.Append(u"\r\n");
  Out.Format(STR_DUMP_PCIRB_PARENT, reinterpret_cast<UINTN>(RootBridge->ParentHandle));
  Out.Format(STR_DUMP_PCIRB_SEGMENT, static_cast<UINTN>(RootBridge->SegmentNumber));
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  if (!EFI_ERROR(RootBridge->GetAttributes(RootBridge, &Supports, &Attributes))) {
    Out.Format(STR_DUMP_PCIRB_ATTRIBUTES, Attributes);
    Out.Format(STR_DUMP_PCIRB_SUPPORTS, Supports);
  }
  VOID *Resources = NULL;
  if (!EFI_ERROR(RootBridge->Configuration(RootBridge, &Resources)) && Resources != NULL) {
    Out.Format(STR_DUMP_PCIRB_TITLE);
    // Address-space descriptors follow each other until any other tag (the end tag).
    for (auto *Descriptor = static_cast<CONST UINT8 *>(Resources);
         *Descriptor == ACPI_ADDRESS_SPACE_DESCRIPTOR &&
         !Out.Failed();
         Descriptor += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      // A descriptor takes 46 bytes, so the second one starts at offset 46, where 64-bit fields
      // are not aligned. The fields are read from this local copy instead.
      EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range;
      CopyMem(&Range, Descriptor, sizeof(Range));
      switch (Range.ResType) {
        case ACPI_ADDRESS_SPACE_TYPE_MEM:
          Out.Format(STR_DUMP_PCIRB_MEM);
          break;
        case ACPI_ADDRESS_SPACE_TYPE_IO:
          Out.Format(STR_DUMP_PCIRB_IO);
          break;
        case ACPI_ADDRESS_SPACE_TYPE_BUS:
          Out.Format(STR_DUMP_PCIRB_BUS);
          break;
        // An unknown type gets no label, but its range line is still printed below.
        default:
          break;
      }
      Out.Format(STR_DUMP_PCIRB_RANGE, static_cast<UINTN>(Range.SpecificFlag), Range.AddrRangeMin, Range.AddrRangeMax,
                 Range.AddrSpaceGranularity);
    }
  }
  return Out.Take();
}
