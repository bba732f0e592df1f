// The front-page image's own translation unit. FrontPageAppMain and everything it calls live in
// FrontDeskLib (so that the native tests and fuzz targets run the same code); the generated entry
// code calls it between the library constructors (file explorer, device manager, boot manager
// page, boot maintenance manager) and their destructors.
#include <Uefi.h>
