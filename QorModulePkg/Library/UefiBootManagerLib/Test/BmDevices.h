// Device doubles for the boot manager's tests: USB I/O with descriptors and strings, disk
// information with arbitrary identify and inquiry data (the testbed's drives give well-formed
// data of their own), NVMe pass-through answering identify-controller, block I/O
// with a media record, a file system that opens nothing and a load-file device. Host code.
#pragma once

#include <Library/BaseLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <TestSupport/PoolText.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include <algorithm>
#include <cstddef>

#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <string>

#include "BmBytes.h"

namespace bmmachine {

// The handlers are static because the protocol calls them through plain function pointers, and
// they find the test's data through This. A test sets the descriptors, strings and flags directly
// on the object, and later calls see the change, since nothing is cached.
struct FakeUsb {
  EFI_USB_IO_PROTOCOL Io = {};
  // Length 18 and descriptor type 1, as USB defines for a device descriptor; the remaining fields
  // start at zero.
  EFI_USB_DEVICE_DESCRIPTOR Device = {18, 1};
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {9, 4};
  bool DeviceReadable = true, InterfaceReadable = true;
  std::vector<std::u16string> Strings;  // string i + 1
  std::vector<UINT16> Languages = {0x0409};

  // The cast holds only while Io is the first member, so that a pointer to Io is also a pointer to
  // the whole object.
  static FakeUsb *Of(EFI_USB_IO_PROTOCOL *This) { return reinterpret_cast<FakeUsb *>(This); }
  static EFI_STATUS EFIAPI GetDevice(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
    if (!Of(This)->DeviceReadable) return EFI_DEVICE_ERROR;
    *Out = Of(This)->Device;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInterface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) {
    if (!Of(This)->InterfaceReadable) return EFI_DEVICE_ERROR;
    *Out = Of(This)->Interface;
    return EFI_SUCCESS;
  }
  // Id counts from 1, so Id 1 reads Strings[0]; 0 is USB's mark for no string and fails like an Id
  // past the end or a language not in Languages.
  static EFI_STATUS EFIAPI GetString(EFI_USB_IO_PROTOCOL *This, UINT16 Lang, UINT8 Id, CHAR16 **String) {
    FakeUsb *Self = Of(This);
    bool Known = false;
    for (UINT16 L : Self->Languages) Known |= L == Lang;
    if (!Known || Id == 0 || Id > Self->Strings.size()) return EFI_NOT_FOUND;
    const std::u16string &S = Self->Strings[Id - 1];
    *String = static_cast<CHAR16 *>(AllocateCopyPool((S.size() + 1) * 2, S.c_str()));
    return EFI_SUCCESS;
  }
  // Unlike the strings, the table is lent from the vector, so the caller must not free it. Size is
  // in bytes: the one default language gives 2.
  static EFI_STATUS EFIAPI GetLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
    *Table = Of(This)->Languages.data();
    *Size = UINT16(Of(This)->Languages.size() * 2);
    return EFI_SUCCESS;
  }
  FakeUsb() {
    Io.UsbGetDeviceDescriptor = GetDevice;
    Io.UsbGetInterfaceDescriptor = GetInterface;
    Io.UsbGetStringDescriptor = GetString;
    Io.UsbGetSupportedLanguages = GetLanguages;
  }
};
// Keeps the cast in Of valid: a member placed before Io breaks the build instead of the handlers.
static_assert(offsetof(FakeUsb, Io) == 0);

struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL Info = {};
  Bytes Identify, Inquiry;
  static FakeDiskInfo *Of(EFI_DISK_INFO_PROTOCOL *This) { return reinterpret_cast<FakeDiskInfo *>(This); }
  // A short buffer is no error: with 512 bytes of data and *Size at 100, 100 bytes are copied and
  // *Size stays 100. Empty data stands for a device without it and leaves Out and *Size untouched.
  static EFI_STATUS Give(const Bytes &Data, VOID *Out, UINT32 *Size) {
    if (Data.empty()) return EFI_NOT_FOUND;
    UINT32 N = std::min<UINT32>(*Size, UINT32(Data.size()));
    std::memcpy(Out, Data.data(), N);
    *Size = N;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DoIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Out, UINT32 *Size) {
    return Give(Of(This)->Identify, Out, Size);
  }
  static EFI_STATUS EFIAPI DoInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Out, UINT32 *Size) {
    return Give(Of(This)->Inquiry, Out, Size);
  }
  explicit FakeDiskInfo(const EFI_GUID &Interface) {
    Info.Interface = Interface;
    Info.Identify = DoIdentify;
    Info.Inquiry = DoInquiry;
  }
};
static_assert(offsetof(FakeDiskInfo, Info) == 0);

// ATA identify data with its strings stored byte-swapped, as drives report them.
inline Bytes AtaIdentify(const std::string &Model, const std::string &Serial) {
  Bytes Data(512, 0);
  // Word is a 16-bit word index, so word 27 starts at byte 54. The text is cut or padded with
  // spaces to Chars, with no terminator.
  auto Put = [&](size_t Word, size_t Chars, std::string Text) {
    Text.resize(Chars, ' ');
    // I ^ 1 swaps each pair: for the model "AB", 'A' lands in byte 55 and 'B' in byte 54. Chars
    // must be even, or the last character would fall outside its field.
    for (size_t I = 0; I < Chars; I++) Data[Word * 2 + (I ^ 1)] = UINT8(Text[I]);
  };
  Put(27, 40, Model);
  Put(10, 20, Serial);
  return Data;
}
struct FakeNvme {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL PassThru = {};
  Bytes Controller = Bytes(4096, 0);
  EFI_NVM_EXPRESS_COMMAND Last = {};
  UINT64 Timeout = 0;
  static EFI_STATUS EFIAPI Run(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 Nsid,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event) {
    auto *Self = reinterpret_cast<FakeNvme *>(This);
    // Recorded before the command is checked, so a test can also inspect one that was refused.
    Self->Last = *Packet->NvmeCmd;
    Self->Timeout = Packet->CommandTimeout;
    // Only opcode 6 with Cdw10 equal to 1 is answered, and the length check keeps the 4096-byte
    // copy below within the caller's buffer.
    if (Packet->NvmeCmd->Cdw0.OpCode != 6 || Packet->NvmeCmd->Cdw10 != 1 || Packet->TransferLength < 4096)
      return EFI_UNSUPPORTED;
    std::memcpy(Packet->TransferBuffer, Self->Controller.data(), 4096);
    return EFI_SUCCESS;
  }
  FakeNvme(const std::string &Model, const std::string &Serial) {
    PassThru.PassThru = Run;
    std::string M = Model, S = Serial;
    M.resize(40, ' ');
    S.resize(20, ' ');
    // The model takes bytes 24 to 63 and the serial number bytes 4 to 23, both in plain order, not
    // swapped as in ATA data.
    std::memcpy(Controller.data() + 24, M.data(), 40);
    std::memcpy(Controller.data() + 4, S.data(), 20);
  }
};
static_assert(offsetof(FakeNvme, PassThru) == 0);

struct FakeBlockIo {
  EFI_BLOCK_IO_PROTOCOL Io = {};
  EFI_BLOCK_IO_MEDIA Media = {};
  Bytes Block0 = Bytes(512, 0);
  int Reads = 0;
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    auto *Self = reinterpret_cast<FakeBlockIo *>(This);
    // Counts calls, not blocks, including those refused for a stale MediaId.
    Self->Reads++;
    if (MediaId != Self->Media.MediaId) return EFI_MEDIA_CHANGED;
    std::memset(Buffer, 0, Size);
    // Only block 0 has content. A 1024-byte read at LBA 0 gives Block0 and then 512 zeros; a read
    // starting at any other LBA gives zeros alone. Block0 must keep at least 512 bytes.
    if (Lba == 0) std::memcpy(Buffer, Self->Block0.data(), std::min<size_t>(Size, 512));
    return EFI_SUCCESS;
  }
  explicit FakeBlockIo(bool Removable, bool Partition = false) {
    Media.RemovableMedia = Removable;
    Media.MediaPresent = TRUE;
    Media.LogicalPartition = Partition;
    Media.BlockSize = 512;
    Media.LastBlock = 1023;
    // Points into this object, so a copy would still refer to the first object's Media.
    Io.Media = &Media;
    Io.ReadBlocks = Read;
  }
};
static_assert(offsetof(FakeBlockIo, Io) == 0);

// Lets a handle carry the file system protocol while every attempt to open the volume fails; Root
// is left unwritten.
struct FakeFileSystem {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs = {};
  static EFI_STATUS EFIAPI Open(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    return EFI_UNSUPPORTED;
  }
  FakeFileSystem() { Fs.OpenVolume = Open; }
};

// A load-file device: an image of Image's bytes (EFI_BUFFER_TOO_SMALL when asked for the size),
// or a disk image (EFI_WARN_FILE_SYSTEM) when DiskImage is set.
struct FakeLoadFile {
  EFI_LOAD_FILE_PROTOCOL LoadFile = {};
  Bytes Image;
  bool DiskImage = false;
  std::vector<Bytes> Asked;  // the paths it was given
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                UINTN *BufferSize, VOID *Buffer) {
    auto *Self = reinterpret_cast<FakeLoadFile *>(This);
    // Logged before any outcome is decided, so a caller that asks for the size and then loads
    // leaves two entries. A null path is logged as empty bytes.
    Self->Asked.push_back(BytesOf(FilePath));
    if (Self->Image.empty()) return EFI_NOT_FOUND;
    // A null Buffer counts as too small whatever *BufferSize says, and the needed size is handed
    // back for the next call. DiskImage changes only this answer; a large enough buffer gets the
    // bytes and EFI_SUCCESS either way.
    if (Buffer == nullptr || *BufferSize < Self->Image.size()) {
      *BufferSize = Self->Image.size();
      return Self->DiskImage ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Self->Image.data(), Self->Image.size());
    *BufferSize = Self->Image.size();
    return EFI_SUCCESS;
  }
  FakeLoadFile() { LoadFile.LoadFile = Load; }
};
static_assert(offsetof(FakeLoadFile, LoadFile) == 0);

}  // namespace bmmachine
