// The library-test machine with the table, device-path, HII-services and handle-parsing libraries
// constructed on it (a leak fails the test), and text helpers, for the handle-parsing library's
// tests.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include <cstdio>
#include <string>
#include <vector>

namespace handleparsing::test {

using testbed::test::PoolGuard;
using testbed::test::TakeAscii;
using testbed::test::TakeHandles;
using testbed::test::TakeText;
using testbed::test::Text;

// Each test gets its own machine and a freshly constructed library, so names registered or handles
// numbered in one test must not be counted on in another.
class HandleParsingTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    // Both steps are fatal assertions: when the machine does not start, SetUp returns before the
    // handle-parsing library is constructed, and googletest skips the test body.
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor,
                              UefiRuntimeServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
    ASSERT_TRUE(ConstructGuarded(HandleParsingLibConstructor, HandleParsingLibDestructor));
  }
};

// Lower-case hex with fixed widths gives 8+4+4+4+12 digits and four dashes, 36 characters, so 40
// bytes hold it with its terminator. Equal GUIDs give equal text, which lets tests compare and key
// maps by it.
inline std::string GuidText(const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

// Reverse of GuidText; Text has to be in the full form with all four dashes.
inline EFI_GUID GuidOf(const std::string &Text) {
  EFI_GUID G = {};
  // The %2x conversions store a whole unsigned int, so the last eight bytes are read into wider
  // slots and narrowed afterwards; scanning straight into G.Data4 would write past each byte.
  unsigned D4[8];
  std::sscanf(Text.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &G.Data1, &G.Data2, &G.Data3, &D4[0], &D4[1],
              &D4[2], &D4[3], &D4[4], &D4[5], &D4[6], &D4[7]);
  for (int I = 0; I < 8; I++) G.Data4[I] = static_cast<UINT8>(D4[I]);
  return G;
}

}  // namespace handleparsing::test
