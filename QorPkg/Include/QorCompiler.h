// Compiler and build facts every source file sees first.
//
// QOR_IMAGE is defined when compiling for a PE32+ image (either release); QOR_HOST when compiling
// natively for Linux. QOR_RELEASE_OLDER is 1 in the older release's image tree and in native
// builds of the older release, 0 otherwise: one source tree, one switch.
#pragma once

#if !defined(QOR_IMAGE) && !defined(QOR_HOST)
#error "build must define QOR_IMAGE or QOR_HOST"
#endif

#ifndef QOR_RELEASE_OLDER
#define QOR_RELEASE_OLDER 0
#endif

#if !defined(__x86_64__)
#error "x86-64 only"
#endif

// Every interface between images, and every table slot, uses the Microsoft x64 convention; in
// the native build too, so native code and loaded images call each other freely.
#define EFIAPI __attribute__((ms_abi))

#define QOR_NORETURN __attribute__((noreturn))
#define QOR_UNUSED __attribute__((unused))
#define QOR_PACKED __attribute__((packed))
#define QOR_WEAK __attribute__((weak))

#if defined(QOR_IMAGE)
// Images have no C++ runtime: no global constructors, exceptions, RTTI or standard library.
#if defined(__cpp_exceptions) || defined(__cpp_rtti)
#error "images are built without exceptions and RTTI"
#endif
#endif
