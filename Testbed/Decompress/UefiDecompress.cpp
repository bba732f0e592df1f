// The decompress protocol over the UEFI compressed format: an 8-byte header (compressed size,
// uncompressed size, little-endian), then the bit stream, which liblhasa's "-lh5-" decoder reads
// (8 KiB window, the same three alphabets). The decoder only ever sees the bytes inside the
// compressed size and writes only inside the announced size, which must fit the destination.
#include <cstring>

extern "C" {
#include <lha_decoder.h>
}

#include "TestbedDecompress.h"

namespace testbed {

namespace {

struct Header {
  UINT32 CompressedSize;
  UINT32 OriginalSize;
};

UINT32 ReadLe32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

// The header of Source, when it is one: SourceSize at least 8 and the compressed size plus the
// header at most SourceSize.
bool ReadHeader(const VOID *Source, UINT32 SourceSize, Header &Out) {
  if (Source == nullptr || SourceSize < 8) {
    return false;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Source);
  Out.CompressedSize = ReadLe32(Bytes);
  Out.OriginalSize = ReadLe32(Bytes + 4);
  return static_cast<UINT64>(Out.CompressedSize) + 8 <= SourceSize;
}

struct StreamReader {
  const UINT8 *Bytes;
  size_t Size;
  size_t Used;
};

size_t ReadStream(void *Buffer, size_t Length, void *Context) {
  StreamReader &Reader = *static_cast<StreamReader *>(Context);
  size_t Count = Reader.Size - Reader.Used;
  if (Count > Length) {
    Count = Length;
  }
  if (Count != 0) {
    std::memcpy(Buffer, Reader.Bytes + Reader.Used, Count);
    Reader.Used += Count;
  }
  return Count;
}

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                          UINT32 *ScratchSize) {
  Header Info;
  if (DestinationSize == nullptr || ScratchSize == nullptr || !ReadHeader(Source, SourceSize, Info)) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = Info.OriginalSize;
  *ScratchSize = kDecompressScratchSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, VOID *Destination,
                             UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  Header Info;
  if (!ReadHeader(Source, SourceSize, Info) || Scratch == nullptr || ScratchSize < kDecompressScratchSize ||
      Info.OriginalSize > DestinationSize || (Destination == nullptr && Info.OriginalSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Info.OriginalSize == 0) {
    return EFI_SUCCESS;
  }
  StreamReader Reader = {static_cast<const UINT8 *>(Source) + 8, Info.CompressedSize, 0};
  LHADecoder *Decoder = lha_decoder_new(lha_decoder_for_name(const_cast<char *>("-lh5-")), ReadStream, &Reader,
                                        Info.OriginalSize);
  if (Decoder == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Out = static_cast<UINT8 *>(Destination);
  size_t Produced = 0;
  while (Produced < Info.OriginalSize) {
    size_t Count = lha_decoder_read(Decoder, Out + Produced, Info.OriginalSize - Produced);
    if (Count == 0) {
      break;  // the stream ran out
    }
    Produced += Count;
  }
  lha_decoder_free(Decoder);
  return Produced == Info.OriginalSize ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_DECOMPRESS_PROTOCOL gDecompress = {GetInfo, Decompress};

}  // namespace testbed
