// Included by image-only source files: makes any use of the C++ standard library a compile error,
// so that nothing of a hosted runtime slips into an image.
#pragma once
#if defined(QOR_IMAGE)
namespace std {
struct QorNoStandardLibraryInImages;
}
#define malloc QOR_POISONED_malloc
#define free QOR_POISONED_free
#define printf QOR_POISONED_printf
#endif
