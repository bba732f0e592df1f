// The testbed's HII part beyond InstallHii (Testbed/Machine.h): what the image loader and native
// tests reach directly. Host code.
#pragma once

#include <Uefi.h>

#include <cstddef>

namespace testbed {

// Finds the HII package list an image carries in its resource section: the data of the first
// resource under the type named "HII" (first name, first language). ImageBase/ImageSize are the
// image as loaded (sections at their RVAs). EFI_SUCCESS with Data/Size pointing into the image;
// EFI_NOT_FOUND when the image has no resource section or no "HII" resource; EFI_LOAD_ERROR
// when the headers or the resource directory are malformed or point outside the image.
EFI_STATUS FindHiiResource(const void *ImageBase, size_t ImageSize, const void **Data, size_t *Size);

// Installs EFI_HII_PACKAGE_LIST_PROTOCOL on an image handle: the interface is the package list
// header at Data (normally inside the loaded image, found by FindHiiResource), which must stay
// valid while the handle lives. EFI_INVALID_PARAMETER when Size cannot hold the package list
// the header describes.
EFI_STATUS InstallHiiPackageListForImage(EFI_HANDLE Image, const void *Data, size_t Size);

}  // namespace testbed
