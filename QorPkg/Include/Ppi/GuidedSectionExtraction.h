// Guided-section extraction PPI (PI specification, volume 1): decodes GUID-defined sections. It
// is installed under the section definition GUID it handles.
#pragma once

#include <PiPei.h>

typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This,
                                                           CONST VOID *InputSection, VOID **OutputBuffer,
                                                           UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};
static_assert(sizeof(EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI) == 8, "guided-section extraction PPI layout");
