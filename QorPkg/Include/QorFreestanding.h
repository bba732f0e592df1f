// Included ahead of every image source (the image options in cmake/Qor.cmake): images run without
// a C or C++ runtime, so its allocation, output and process names are poisoned and any use of
// them in image code is a compile error. (operator new has no definition in an image: it fails
// the link, which has no default libraries.)
#pragma once
#if defined(QOR_IMAGE)
#pragma GCC poison malloc calloc realloc free strdup
#pragma GCC poison printf fprintf sprintf snprintf vprintf vsprintf vsnprintf puts putchar fopen fclose
#pragma GCC poison exit atexit abort
#endif
