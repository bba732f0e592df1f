// The line reader over a memory file of any bytes: every line it returns, in either encoding and
// with buffers of any size, stays inside its buffer, and the reader always reaches the end; each
// line then goes through the colour print as a "%s" argument, as commands print file text. Pool
// memory comes from malloc, so that the sanitizers see every overrun.
#include "FakeShell.h"

#include <TestSupport/FuzzMachine.h>

#include <cstdlib>

namespace {

EFI_STATUS EFIAPI FuzzOpenProtocol(EFI_HANDLE, EFI_GUID *Guid, VOID **Interface, EFI_HANDLE, EFI_HANDLE, UINT32) {
  shelllib::test::FakeShell *Fake = shelllib::test::FakeShell::Current();
  if (std::memcmp(Guid, &gEfiShellProtocolGuid, sizeof(EFI_GUID)) == 0) {
    *Interface = &Fake->Shell;
  } else if (std::memcmp(Guid, &gEfiShellParametersProtocolGuid, sizeof(EFI_GUID)) == 0) {
    *Interface = &Fake->Parameters;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FuzzCloseProtocol(EFI_HANDLE, EFI_GUID *, EFI_HANDLE, EFI_HANDLE) { return EFI_SUCCESS; }

EFI_BOOT_SERVICES gFuzzBootServices;

shelllib::test::FakeShell *Shell() {
  static shelllib::test::FakeShell *Instance = nullptr;
  if (Instance == nullptr) {
    testbed::test::UseMallocPool(&gFuzzBootServices);
    gFuzzBootServices.OpenProtocol = FuzzOpenProtocol;
    gFuzzBootServices.CloseProtocol = FuzzCloseProtocol;
    gBS = &gFuzzBootServices;
    Instance = new shelllib::test::FakeShell;
    Instance->Prepare();
    Instance->Redirected = true;
    gImageHandle = (EFI_HANDLE)Instance;
    if (EFI_ERROR(ShellLibBind(gImageHandle))) std::abort();
  }
  return Instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  shelllib::test::FakeShell *Fake = Shell();
  // The first byte picks the way of reading and the buffer size; the rest is the file.
  uint8_t Mode = Data[0];
  shelllib::test::MemoryFile File;
  File.Data.assign(Data + 1, Data + Size);
  Fake->Open.clear();
  SHELL_FILE_HANDLE Handle = (SHELL_FILE_HANDLE)Fake->AddOpen(std::move(File));
  BOOLEAN Ascii = FALSE;
  size_t Steps = 0;
  if ((Mode & 1) != 0) {
    while (CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, &Ascii)) {
      Fake->Output.Data.clear();
      if (EFI_ERROR(ShellPrintFmt(-1, -1, u"%s", Line))) std::abort();
      gBS->FreePool(Line);
      if (++Steps > Size + 2) std::abort();  // every line takes at least one byte
    }
    return 0;
  }
  std::vector<CHAR16> Buffer((Mode >> 1) + 1);
  for (;;) {
    UINTN BufferSize = Buffer.size() * sizeof(CHAR16);
    EFI_STATUS Status = ShellFileHandleReadLine(Handle, Buffer.data(), &BufferSize, TRUE, &Ascii);
    if (Status == EFI_BUFFER_TOO_SMALL && BufferSize <= Buffer.size() * sizeof(CHAR16)) std::abort();
    if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) break;
    if (++Steps > Size + 2) std::abort();
  }
  return 0;
}
