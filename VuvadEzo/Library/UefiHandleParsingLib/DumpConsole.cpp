// Dumpers of the console and display protocols: text output modes, graphics output modes and the
// two EDID protocols.
#include "DumpInternal.h"

#include <Library/MemoryAllocationLib.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Describes the text modes, graphics modes and EDID data behind a handle. A dumper looks its
// protocol up, gives NULL when it is absent, and collects lines in a dump::Text whose buffer
// passes to the caller through Take. The two mode dumpers walk the numbers from 0 to MaxMode - 1
// and query the driver for each. The EDID dumpers exist only when QOR_RELEASE_OLDER is zero and
// share one routine.
constexpr UINTN kTextModeLineBytes = 80;

#if !QOR_RELEASE_OLDER
constexpr UINTN kEdidIndent = 7;

// Both EDID protocols have the same record.
CHAR16 *DumpEdid(EFI_HANDLE TheHandle, BOOLEAN Verbose, EFI_GUID *Guid, CONST CHAR16 *ShortName,
                 EFI_STRING_ID SizeLine, EFI_STRING_ID DataLine) {
  // The discovered type serves for the active protocol as well, so nothing specific to one of them
  // may be read below.
  auto *Edid = static_cast<EFI_EDID_DISCOVERED_PROTOCOL *>(dump::Protocol(TheHandle, Guid, TRUE));
  if (Edid == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return dump::Copy(ShortName);
  }
  dump::Text Out;
  Out.Format(SizeLine, Edid->SizeOfEdid);
  // An empty record gets its size line only, without a data heading that nothing follows.
  if (Edid->SizeOfEdid != 0 && Edid->Edid != NULL) {
    Out.Format(DataLine);
    Out.HexDump(kEdidIndent, 0, Edid->SizeOfEdid, Edid->Edid);
  }
  return Out.Take();
}
#endif

}  // namespace

CHAR16 *EFIAPI DumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  // There is no short form here, so the handle is not even looked at.
  if (!Verbose) {
    return NULL;
  }
  auto *TextOut =
      static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(dump::Protocol(TheHandle, &gEfiSimpleTextOutProtocolGuid));
  // MaxMode is signed; a negative one would become a huge number once widened for Capacity.
  if (TextOut == NULL || TextOut->Mode == NULL || TextOut->Mode->MaxMode < 0) {
    return NULL;
  }
  // The lines go into a text of (MaxMode + 1) x 80 bytes and stop when one does not fit.
  UINTN Capacity = (static_cast<UINTN>(TextOut->Mode->MaxMode) + 1) * kTextModeLineBytes / sizeof(CHAR16);
  dump::Text Out;
  // With MaxMode 3, Capacity is (3 + 1) * 80 / 2 = 160 characters, the final NUL included, so the
  // text holds at most 159. A line that does not fit leaves the text unchanged and not failed.
  Out.FormatWithin(Capacity, STR_DUMP_TXT_OUT_ADDRESS, reinterpret_cast<UINTN>(TextOut),
                   static_cast<UINTN>(TextOut->Mode->Attribute));
  for (INT32 Mode = 0; Mode < TextOut->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(TextOut->QueryMode(TextOut, static_cast<UINTN>(Mode), &Columns, &Rows))) {
      // A mode that cannot be queried keeps its line, with MAX_UINTN standing for both sizes.
      Columns = MAX_UINTN;
      Rows = MAX_UINTN;
    }
    Out.FormatWithin(Capacity, STR_DUMP_TXT_OUT_MODE, Mode == TextOut->Mode->Mode ? u'*' : u' ',
                     static_cast<UINTN>(Mode), Columns, Rows);
  }
  return Out.Take();
}

CHAR16 *EFIAPI DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Graphics =
      static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(dump::Protocol(TheHandle, &gEfiGraphicsOutputProtocolGuid));
  if (Graphics == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return dump::Copy(u"GraphicsOutput");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Graphics->Mode;
  if (Mode == NULL || Mode->Info == NULL) {
    return NULL;
  }
  CONST EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // The masks have a meaning only for PixelBitMask; other formats print them as 0.
  BOOLEAN BitMask = Info->PixelFormat == PixelBitMask;
  CHAR16 *Format = PixelFormatName(Info->PixelFormat);
  dump::Text Out;
  Out.Format(STR_DUMP_GOP_MAIN, static_cast<UINTN>(Mode->MaxMode), static_cast<UINTN>(Mode->Mode),
             Mode->FrameBufferBase, static_cast<UINT64>(Mode->FrameBufferSize), static_cast<UINT64>(Mode->SizeOfInfo),
             static_cast<UINTN>(Info->Version), static_cast<UINTN>(Info->HorizontalResolution),
             static_cast<UINTN>(Info->VerticalResolution), Format != NULL ? Format : u"",
             static_cast<UINTN>(Info->PixelsPerScanLine),
             static_cast<UINTN>(BitMask ? Info->PixelInformation.RedMask : 0),
             static_cast<UINTN>(BitMask ? Info->PixelInformation.GreenMask : 0),
             static_cast<UINTN>(BitMask ? Info->PixelInformation.BlueMask : 0));
  if (Format != NULL) {
    FreePoolBuffer(Format);
  }
  Out.Format(STR_DUMP_GOP_RES_LIST);
  for (UINT32 Number = 0; Number < Mode->MaxMode && !Out.Failed(); Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Other = NULL;
    // Unlike the text modes, a mode that fails here is left out, so the listed numbers can have
    // gaps.
    if (EFI_ERROR(Graphics->QueryMode(Graphics, Number, &Size, &Other)) || Other == NULL) {
      continue;
    }
    Out.Format(STR_DUMP_GOP_RES_ENTRY, static_cast<UINTN>(Number), static_cast<UINTN>(Other->HorizontalResolution),
               static_cast<UINTN>(Other->VerticalResolution));
    // QueryMode allocates this record for the caller, so it is freed once per mode.
    FreePoolBuffer(Other);
  }
  return Out.Take();
}

#if !QOR_RELEASE_OLDER
CHAR16 *EFIAPI DumpEDIDDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, Verbose, &gEfiEdidDiscoveredProtocolGuid, u"EDIDDiscovered",
                  STR_DUMP_EDID_DISCOVERED_SIZE, STR_DUMP_EDID_DISCOVERED_DATA);
}

CHAR16 *EFIAPI DumpEDIDActive(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, Verbose, &gEfiEdidActiveProtocolGuid, u"EDIDActive", STR_DUMP_EDID_ACTIVE_SIZE,
                  STR_DUMP_EDID_ACTIVE_DATA);
}
#endif
