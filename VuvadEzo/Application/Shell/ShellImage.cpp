// The shell image's own translation unit. The shell's main function and everything it calls live
// in ShellCoreLib (so that the native tests run the same code); the generated entry code calls
// ShellMain between the library constructors and destructors.
#include <Uefi.h>
