// A move-only owner of one pool buffer: the buffer is freed through the boot services when the
// owner goes out of scope, unless Release() handed it over first. For functions that would free
// the same buffer on several paths. Image and host code (needs gBS: UefiBootServicesTableLib).
//
//   PoolBuffer<CHAR16> Name(AllocateCopyPool(Size, Source));
//   if (!Name) return EFI_OUT_OF_RESOURCES;
//   if (EFI_ERROR(Check(Name.Get()))) return EFI_INVALID_PARAMETER;  // freed here
//   *Out = Name.Release();                                            // the caller's now
#pragma once

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>

template <typename T>
class PoolBuffer {
 public:
  constexpr PoolBuffer() = default;
  explicit PoolBuffer(VOID *Buffer) : Buffer_(static_cast<T *>(Buffer)) {}
  PoolBuffer(const PoolBuffer &) = delete;
  PoolBuffer &operator=(const PoolBuffer &) = delete;
  PoolBuffer(PoolBuffer &&Other) : Buffer_(Other.Release()) {}
  PoolBuffer &operator=(PoolBuffer &&Other) {
    if (this != &Other) {
      Reset(Other.Release());
    }
    return *this;
  }
  ~PoolBuffer() { Reset(); }

  T *Get() const { return Buffer_; }
  T *operator->() const { return Buffer_; }
  explicit operator bool() const { return Buffer_ != nullptr; }

  // The buffer, no longer owned.
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = nullptr;
    return Buffer;
  }

  // Frees the buffer held (when it is not Buffer) and holds Buffer instead.
  VOID Reset(VOID *Buffer = nullptr) {
    if (Buffer_ != nullptr && Buffer_ != Buffer) {
      gBS->FreePool(Buffer_);
    }
    Buffer_ = static_cast<T *>(Buffer);
  }

  // For calls that return a buffer through a pointer: frees the buffer held, then gives the slot.
  VOID **Out() {
    Reset();
    return reinterpret_cast<VOID **>(&Buffer_);
  }

 private:
  T *Buffer_ = nullptr;
};
