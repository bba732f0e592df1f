// Any bytes as a database image: the checker either refuses them or every lookup over every token
// and external token of the image stays inside it (the sanitizers watch the reads of each value,
// name and size entry). Only lookups: what later stores may change is the services' concern.
#include <Library/PcdDatabaseLib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

volatile uint8_t gSink;

void Touch(const void *p, size_t size) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < size; i++) gSink = gSink ^ b[i];
}

void TouchString(const char *s) {
  while (*s) gSink = gSink ^ uint8_t(*s++);
}

void TouchWide(const CHAR16 *s) {
  for (;; s++) {
    uint16_t c;
    memcpy(&c, s, 2);
    if (c == 0) return;
    gSink = gSink ^ uint8_t(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  PCD_DATABASE_VIEW view;
  if (PcdDatabaseCheck(image.data(), image.size(), 1, &view) != RETURN_SUCCESS) return 0;
  const uint64_t skus[] = {view.SystemSkuId, 0, 1, 0xFF};
  for (UINTN i = 0; i < view.LocalTokenCount; i++) {
    UINT32 raw = PcdDatabaseRawToken(&view, i);
    (void)PcdDatabaseTypeOf(raw);
    for (uint64_t sku : skus) {
      UINT32 resolved = PcdDatabaseResolveToken(&view, i, sku);
      UINTN size = PcdDatabaseTokenSize(&view, i, sku);
      VOID *value = PcdDatabaseValueAddress(&view, resolved);
      if (value) Touch(value, size);
      PCD_HII_VARIABLE_HEAD *head = PcdDatabaseVariableHead(&view, resolved);
      if (head) {
        TouchWide(PcdDatabaseVariableName(&view, head));
        Touch(PcdDatabaseGuid(&view, head->GuidTableIndex), sizeof(EFI_GUID));
      }
      if ((raw & PCD_DATUM_TYPE_ALL_SET) == 0) {
        UINTN max = 0;
        UINTN current = PcdDatabaseReadPointerSize(&view, i, sku, &max);
        if (current > max) __builtin_trap();
      }
    }
    const CHAR8 *space = nullptr, *name = nullptr;
    if (PcdDatabaseTokenNames(&view, i, &space, &name)) {
      TouchString(space);
      TouchString(name);
    }
  }
  for (UINTN g = 0; g < view.GuidTableCount; g++) {
    EFI_GUID *guid = PcdDatabaseGuid(&view, g);
    UINTN ex = 0;
    for (UINTN step = 0; step <= view.ExTokenCount && PcdDatabaseNextExToken(&view, guid, &ex) == EFI_SUCCESS; step++) {
      UINTN token = PcdDatabaseExTokenToToken(&view, guid, ex);
      if (token != 0 && (token < view.FirstToken || token >= view.FirstToken + view.LocalTokenCount)) __builtin_trap();
    }
  }
  return 0;
}
