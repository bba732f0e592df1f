// Data found inside a loaded image: its CodeView debug record and its HII resource.
#pragma once

#include "PeCoffInternal.h"

RETURN_STATUS InternalPeCoffGetImageInfo(PE_COFF_IMAGE_CONTEXT *Context, PE_COFF_HEADER_INFO *Info);

// Places the CodeView data (read from the file when no section maps it, after LastSectionEnd)
// and records CodeViewData and PdbName.
RETURN_STATUS InternalPeCoffLoadCodeView(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info,
                                         UINT64 LastSectionEnd);

// Records HiiResource: the data of the resource named "HII" in the resource directory.
RETURN_STATUS InternalPeCoffFindHiiResource(PE_COFF_IMAGE_CONTEXT *Context, CONST PE_COFF_HEADER_INFO *Info);

// The offset of the debug file name inside a CodeView record with this signature; 0 when the
// signature is not one of the three known records.
UINTN InternalPeCoffCodeViewNameOffset(UINT32 Signature);
