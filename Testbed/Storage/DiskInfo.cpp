// Disk information (PI specification, volume 5, "Disk Info Protocol") of a volume's disk that
// names its drive: ATA identify data on the chipset's IDE or AHCI ports, SCSI inquiry data on
// the SCSI controller's targets, as those drives report them.
#include <algorithm>
#include <cstring>

#include "StorageInternal.h"
#include "TestbedStorage.h"

namespace testbed::storage {

namespace {

struct DISK_INFO_RECORD {
  UINT32 Signature;  // "tbdi"
  EFI_DISK_INFO_PROTOCOL DiskInfo;
  std::vector<UINT8> Identify;  // empty: the interface has none
  std::vector<UINT8> Inquiry;
  INT32 IdeChannel;             // -1: not on an IDE channel
  UINT32 IdeDevice;
};
constexpr UINT32 kDiskInfoSignature = Signature32('t', 'b', 'd', 'i');
constexpr UINT16 kQ35HostBridge = 0x29C0;
constexpr UINT32 kIdentifyBytes = 512;
constexpr UINT32 kInquiryBytes = 96;

DISK_INFO_RECORD *RecordOf(EFI_DISK_INFO_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  auto *Record =
      reinterpret_cast<DISK_INFO_RECORD *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(DISK_INFO_RECORD, DiskInfo));
  return Record->Signature == kDiskInfoSignature ? Record : nullptr;
}

EFI_STATUS Give(const std::vector<UINT8> &Data, VOID *Buffer, UINT32 *Size) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data.empty()) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Data.size()) {
    *Size = static_cast<UINT32>(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Data.data(), Data.size());
  *Size = static_cast<UINT32>(Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  DISK_INFO_RECORD *Record = RecordOf(This);
  return Record != nullptr ? Give(Record->Inquiry, Data, Size) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  DISK_INFO_RECORD *Record = RecordOf(This);
  return Record != nullptr ? Give(Record->Identify, Data, Size) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskSenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size, UINT8 *Number) {
  return RecordOf(This) != nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DiskWhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  DISK_INFO_RECORD *Record = RecordOf(This);
  if (Record == nullptr || Channel == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Record->IdeChannel < 0) {
    return EFI_UNSUPPORTED;
  }
  *Channel = static_cast<UINT32>(Record->IdeChannel);
  *Device = Record->IdeDevice;
  return EFI_SUCCESS;
}

// ATA strings hold two characters a word, the first in the high byte.
void PutAtaString(std::vector<UINT8> &Data, size_t Word, size_t Characters, std::string Text) {
  Text.resize(Characters, ' ');
  for (size_t Index = 0; Index < Characters; Index++) {
    Data[Word * 2 + (Index ^ 1)] = static_cast<UINT8>(Text[Index]);
  }
}

void PutField(std::vector<UINT8> &Data, size_t Offset, size_t Length, std::string Text) {
  Text.resize(Length, ' ');
  std::memcpy(Data.data() + Offset, Text.data(), Length);
}

}  // namespace

EFI_DISK_INFO_PROTOCOL *CreateDiskInfo(UINT16 HostBridgeDeviceId, UINT32 Position, const std::string &Model,
                                       const std::string &Serial) {
  if (Model.empty()) {
    return nullptr;
  }
  bool Q35 = HostBridgeDeviceId == kQ35HostBridge;
  UINT32 Ports = Q35 ? 6 : 4;
  auto *Record = new DISK_INFO_RECORD();
  Record->Signature = kDiskInfoSignature;
  Record->DiskInfo.Inquiry = DiskInquiry;
  Record->DiskInfo.Identify = DiskIdentify;
  Record->DiskInfo.SenseData = DiskSenseData;
  Record->DiskInfo.WhichIde = DiskWhichIde;
  Record->IdeChannel = -1;
  if (Position >= Ports) {
    // Standard inquiry data: a direct-access device, vendor at 8, product at 16, revision at 32.
    Record->DiskInfo.Interface = gEfiDiskInfoScsiInterfaceGuid;
    Record->Inquiry.assign(kInquiryBytes, 0);
    Record->Inquiry[2] = 5;                 // SPC-3
    Record->Inquiry[3] = 2;                 // response data format
    Record->Inquiry[4] = kInquiryBytes - 5;  // additional length
    PutField(Record->Inquiry, 8, 8, Model.substr(0, std::min<size_t>(Model.size(), 8)));
    PutField(Record->Inquiry, 16, 16, Model.size() > 8 ? Model.substr(8) : "");
    PutField(Record->Inquiry, 32, 4, "1.0");
  } else {
    // Identify data: serial number at word 10, firmware revision at 23, model at 27.
    Record->DiskInfo.Interface = Q35 ? gEfiDiskInfoAhciInterfaceGuid : gEfiDiskInfoIdeInterfaceGuid;
    Record->Identify.assign(kIdentifyBytes, 0);
    Record->Identify[0] = 0x40;  // a fixed, non-removable ATA device (word 0)
    PutAtaString(Record->Identify, 10, 20, Serial);
    PutAtaString(Record->Identify, 23, 8, "1.0");
    PutAtaString(Record->Identify, 27, 40, Model);
    if (!Q35) {
      Record->IdeChannel = static_cast<INT32>(Position / 2);
      Record->IdeDevice = Position % 2;
    }
  }
  return &Record->DiskInfo;
}

void DestroyDiskInfo(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  DISK_INFO_RECORD *Record = RecordOf(DiskInfo);
  if (Record != nullptr) {
    Record->Signature = 0;
    delete Record;
  }
}

}  // namespace testbed::storage
