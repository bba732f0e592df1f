// The running image's own firmware file name. The build defines it in every image's generated
// code from the image's FILE_GUID (all zero for an image without one, and in native tests).
#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" EFI_GUID gEfiCallerIdGuid;
