// Pool memory of every type, carved from pages of that type: small blocks come from per-type
// free lists of power-of-two sizes, large ones get pages of their own. Every block carries a
// header with a signature, so FreePool refuses what it did not hand out.
#include <cstring>
#include <map>
#include <vector>

#include "CoreInternal.h"

namespace testbed {
namespace {

constexpr UINT32 kPoolSignature = SIGNATURE_32('p', 'o', 'o', 'l');
constexpr UINT32 kFreeSignature = SIGNATURE_32('f', 'r', 'e', 'e');

// 16 bytes, so that data stays 16-byte aligned behind it.
struct PoolHeader {
  UINT32 Signature;
  UINT32 Type;
  UINT32 Bucket;  // index into kBucketSizes, or kLargeBucket
  UINT32 Pages;   // large blocks: pages of the allocation
};
static_assert(sizeof(PoolHeader) == 16, "pool header keeps data 16-byte aligned");

constexpr UINTN kBucketSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr UINT32 kLargeBucket = 0xFFFFFFFF;
constexpr UINTN kBucketCount = sizeof(kBucketSizes) / sizeof(kBucketSizes[0]);
constexpr UINTN kChunkPages = 16;  // pages taken at a time for a bucket's blocks

struct PoolState {
  // Per memory type and bucket: blocks ready to hand out.
  std::map<UINT32, std::vector<PoolHeader *>[kBucketCount]> Free;
};

PoolState &Pool() {
  static PoolState Instance;
  return Instance;
}

EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return AllocatePoolWorker(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI CoreFreePool(VOID *Buffer) { return FreePoolWorker(Buffer); }

}  // namespace

EFI_STATUS AllocatePoolWorker(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || Type == EfiConventionalMemory || Type == EfiPersistentMemory ||
      (static_cast<UINT32>(Type) >= EfiMaxMemoryType && static_cast<UINT32>(Type) < 0x70000000u)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > MAX_UINT32 - sizeof(PoolHeader) - EFI_PAGE_SIZE) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Needed = Size + sizeof(PoolHeader);
  UINT32 Bucket = kLargeBucket;
  for (UINT32 Index = 0; Index < kBucketCount; Index++) {
    if (Needed <= kBucketSizes[Index]) {
      Bucket = Index;
      break;
    }
  }
  PoolHeader *Header;
  if (Bucket == kLargeBucket) {
    UINTN Pages = EFI_SIZE_TO_PAGES(Needed);
    EFI_PHYSICAL_ADDRESS Address = 0;
    EFI_STATUS Status = AllocatePagesWorker(AllocateAnyPages, Type, Pages, &Address);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    Header = reinterpret_cast<PoolHeader *>(Address);
    Header->Pages = static_cast<UINT32>(Pages);
  } else {
    std::vector<PoolHeader *> &List = Pool().Free[static_cast<UINT32>(Type)][Bucket];
    if (List.empty()) {
      EFI_PHYSICAL_ADDRESS Address = 0;
      EFI_STATUS Status = AllocatePagesWorker(AllocateAnyPages, Type, kChunkPages, &Address);
      if (EFI_ERROR(Status)) {
        return EFI_OUT_OF_RESOURCES;
      }
      UINTN Count = kChunkPages * EFI_PAGE_SIZE / kBucketSizes[Bucket];
      for (UINTN Index = Count; Index > 0; Index--) {
        List.push_back(reinterpret_cast<PoolHeader *>(Address + (Index - 1) * kBucketSizes[Bucket]));
      }
    }
    Header = List.back();
    List.pop_back();
    Header->Pages = 0;
  }
  Header->Signature = kPoolSignature;
  Header->Type = static_cast<UINT32>(Type);
  Header->Bucket = Bucket;
  *Buffer = Header + 1;
  return EFI_SUCCESS;
}

EFI_STATUS FreePoolWorker(VOID *Buffer) {
  if (Buffer == nullptr || (reinterpret_cast<uintptr_t>(Buffer) & 0xF) != 0 ||
      !InArena(reinterpret_cast<uintptr_t>(Buffer) - sizeof(PoolHeader), sizeof(PoolHeader))) {
    return EFI_INVALID_PARAMETER;
  }
  PoolHeader *Header = static_cast<PoolHeader *>(Buffer) - 1;
  if (Header->Signature != kPoolSignature) {
    return EFI_INVALID_PARAMETER;
  }
  Header->Signature = kFreeSignature;
  if (Header->Bucket == kLargeBucket) {
    return FreePagesWorker(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Header), Header->Pages);
  }
  if (Header->Bucket >= kBucketCount) {
    return EFI_INVALID_PARAMETER;
  }
  Pool().Free[Header->Type][Header->Bucket].push_back(Header);
  return EFI_SUCCESS;
}

void ResetPool() { Pool().Free.clear(); }

void InstallPoolServices(EFI_BOOT_SERVICES *Bs) {
  Bs->AllocatePool = CoreAllocatePool;
  Bs->FreePool = CoreFreePool;
}

}  // namespace testbed
