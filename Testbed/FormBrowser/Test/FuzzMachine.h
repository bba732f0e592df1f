// What the browser's fuzz targets stand in for: no machine (no boot or runtime services; the
// clock cannot be read) and no password check behind the records. Host code.
#pragma once

#include <Testbed/Machine.h>

#include "FormBrowserInternal.h"

namespace testbed {
EFI_BOOT_SERVICES *BootServices() { return nullptr; }
EFI_RUNTIME_SERVICES *RuntimeServices() { return nullptr; }
namespace browser {
EFI_STATUS EFIAPI PasswordCheck(FORM_PAINTER_FORM *, FORM_PAINTER_STATEMENT *, EFI_STRING) { return EFI_UNSUPPORTED; }
}  // namespace browser
}  // namespace testbed
