// Platform protocols whose calls tests read back: the status-code protocol (each report kept with
// its type, value, instance and caller, and written to the debug port as a line) and the boot-logo
// protocol (each SetBootLogo kept, and a line written). Installed when the machine asks for them.
#include <Protocol/BootLogo.h>
#include <Protocol/StatusCode.h>

#include <cstdio>
#include <cstring>

#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>

namespace testbed {

namespace {

// Keeps what guest code reports through two platform protocols so that tests can read it back.
// Each protocol function appends a record to the shared Recorders state and then writes a text
// line to port 0x402. StatusCodes and BootLogoCalls expose the two lists in call order.
// InstallPlatformRecorders replaces the state first, so records from an earlier machine do not
// carry over.
struct Recorders {
  std::vector<StatusCodeRecord> StatusCodes;
  std::vector<BootLogoRecord> BootLogos;
};

// A function-local static is built on first use, so it does not depend on the order in which other
// globals are initialised.
Recorders &Recorded() {
  static Recorders State;
  return State;
}

EFI_STATUS EFIAPI RecordStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  // Caller starts zeroed, so a report without a caller ID is kept and printed with an all-zero
  // GUID. Data is not recorded.
  StatusCodeRecord Record{Type, Value, Instance, {}};
  if (CallerId != nullptr) {
    Record.Caller = *CallerId;
  }
  Recorded().StatusCodes.push_back(Record);
  const EFI_GUID &G = Record.Caller;
  char Line[160];
  // snprintf returns the length without the terminator, and that length is what goes to the port.
  // The longest line is 118 characters, so it fits in the 160 bytes; lengthening the format means
  // checking this again.
  int Length = std::snprintf(Line, sizeof(Line),
                             "testbed: status code type 0x%X value 0x%08X instance %u caller "
                             "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n",
                             unsigned(Type), unsigned(Value), unsigned(Instance), unsigned(G.Data1), G.Data2, G.Data3,
                             G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6],
                             G.Data4[7]);
  devices::PortWriteString(0x402, 1, uint64_t(Length), Line);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordBootLogo(BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Blt, UINTN X, UINTN Y,
                                 UINTN Width, UINTN Height) {
  // The first field is true for a null Blt, the call that removes the logo. Position and size are
  // stored as passed in that case too.
  Recorded().BootLogos.push_back({Blt == nullptr, X, Y, Width, Height});
  char Line[96];
  int Length = Blt == nullptr ? std::snprintf(Line, sizeof(Line), "testbed: boot logo cleared\n")
                              : std::snprintf(Line, sizeof(Line), "testbed: boot logo %llux%llu at %llu,%llu\n",
                                              (unsigned long long)Width, (unsigned long long)Height,
                                              (unsigned long long)X, (unsigned long long)Y);
  devices::PortWriteString(0x402, 1, uint64_t(Length), Line);
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL mStatusCode = {RecordStatusCode};
BOOT_LOGO_PROTOCOL mBootLogo = {RecordBootLogo};

}  // namespace

// Both accessors return references to the live lists, so a later call can reallocate them and a
// new install empties them. Copy a record to keep it.
const std::vector<StatusCodeRecord> &StatusCodes() { return Recorded().StatusCodes; }
const std::vector<BootLogoRecord> &BootLogoCalls() { return Recorded().BootLogos; }

EFI_STATUS InstallPlatformRecorders(const MachineConfig &Config) {
  // Runs even when neither recorder is configured, so such a machine reads back empty lists.
  Recorded() = Recorders{};
  EFI_BOOT_SERVICES *Bs = BootServices();
  EFI_STATUS Status = EFI_SUCCESS;
  if (Config.StatusCodeRecorder) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &mStatusCode);
  }
  // The logo protocol gets its own new handle and is tried only if the status-code install did not
  // fail; the first error is the one returned.
  if (!EFI_ERROR(Status) && Config.BootLogoRecorder) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &gBootLogoProtocolGuid, EFI_NATIVE_INTERFACE, &mBootLogo);
  }
  return Status;
}

}  // namespace testbed
