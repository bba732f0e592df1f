// MTFTPv4 protocol and its service binding (UEFI specification, "EFI MTFTPv4 Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/ServiceBinding.h>

// Transfers files to and from a TFTP server, with multicast and option negotiation. A child made
// through the service binding is configured with addresses and retry limits, then given a token
// naming the file and either a buffer or callbacks. During the transfer CheckPacket may inspect
// incoming packets, PacketNeeded may supply outgoing data, and TimeoutCallback is told of
// timeouts. The packet types overlay raw received bytes, so their layout has to match the wire
// exactly.
#define EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x2fe800be, 0x8f01, 0x4aa6, { 0x94, 0x6b, 0xd7, 0x13, 0x88, 0xe1, 0x83, 0x3f } }
#define EFI_MTFTP4_PROTOCOL_GUID \
  { 0x78247c57, 0x63db, 0x4708, { 0x99, 0xc2, 0xa8, 0xb4, 0xa9, 0xa6, 0x1f, 0x6b } }

typedef struct _EFI_MTFTP4_PROTOCOL EFI_MTFTP4_PROTOCOL;
typedef struct _EFI_MTFTP4_TOKEN EFI_MTFTP4_TOKEN;

#define EFI_MTFTP4_OPCODE_RRQ 1
#define EFI_MTFTP4_OPCODE_WRQ 2
#define EFI_MTFTP4_OPCODE_DATA 3
#define EFI_MTFTP4_OPCODE_ACK 4
#define EFI_MTFTP4_OPCODE_ERROR 5
#define EFI_MTFTP4_OPCODE_OACK 6
#define EFI_MTFTP4_OPCODE_DIR 7
// DATA8 and ACK8 carry a 64-bit block number in place of the 16-bit one of DATA and ACK, so they
// need their own packet types.
#define EFI_MTFTP4_OPCODE_DATA8 8
#define EFI_MTFTP4_OPCODE_ACK8 9

#define EFI_MTFTP4_ERRORCODE_NOT_DEFINED 0
#define EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND 1
#define EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION 2
#define EFI_MTFTP4_ERRORCODE_DISK_FULL 3
#define EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION 4
#define EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID 5
#define EFI_MTFTP4_ERRORCODE_FILE_ALREADY_EXISTS 6
#define EFI_MTFTP4_ERRORCODE_NO_SUCH_USER 7
#define EFI_MTFTP4_ERRORCODE_REQUEST_DENIED 8

// Packets as they are on the wire (multi-byte fields in network byte order).
#pragma pack(push, 1)

typedef struct {
  UINT16 OpCode;
  UINT8 Filename[1];
} EFI_MTFTP4_REQ_HEADER;

// Data holds the accepted options as consecutive zero-terminated name and value strings;
// ParseOptions turns them into an option array.
typedef struct {
  UINT16 OpCode;
  UINT8 Data[1];
} EFI_MTFTP4_OACK_HEADER;

// The one-element array stands for a payload of any length, so the payload size is the packet
// length minus 4, not something sizeof gives. A 516-byte packet carries 512 bytes.
typedef struct {
  UINT16 OpCode;
  UINT16 Block;
  UINT8 Data[1];
} EFI_MTFTP4_DATA_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT16 Block[1];
} EFI_MTFTP4_ACK_HEADER;

// Packing matters most here: Block sits at offset 2 and Data at 10. Natural alignment would move
// Block to offset 8 and misread every packet.
typedef struct {
  UINT16 OpCode;
  UINT64 Block;
  UINT8 Data[1];
} EFI_MTFTP4_DATA8_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT64 Block[1];
} EFI_MTFTP4_ACK8_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT16 ErrorCode;
  UINT8 ErrorMessage[1];
} EFI_MTFTP4_ERROR_HEADER;

// Every member starts with OpCode at offset 0, so read that first to choose the member. It needs a
// byte swap on a little-endian machine: a DATA packet starts with bytes 00 03, which load as
// 0x0300.
typedef union {
  UINT16 OpCode;
  EFI_MTFTP4_REQ_HEADER Rrq;
  EFI_MTFTP4_REQ_HEADER Wrq;
  EFI_MTFTP4_OACK_HEADER Oack;
  EFI_MTFTP4_DATA_HEADER Data;
  EFI_MTFTP4_ACK_HEADER Ack;
  EFI_MTFTP4_DATA8_HEADER Data8;
  EFI_MTFTP4_ACK8_HEADER Ack8;
  EFI_MTFTP4_ERROR_HEADER Error;
} EFI_MTFTP4_PACKET;

#pragma pack(pop)

static_assert(OFFSET_OF(EFI_MTFTP4_DATA_HEADER, Data) == 4, "TFTP data packet layout");
static_assert(OFFSET_OF(EFI_MTFTP4_ERROR_HEADER, ErrorMessage) == 4, "TFTP error packet layout");

// With UseDefaultSetting TRUE the station address and mask come from the interface's default
// configuration and the two fields here are ignored. A LocalPort of 0 lets the driver pick a port,
// and an InitialServerPort of 0 means the standard port 69. TimeoutValue is in seconds.
typedef struct {
  BOOLEAN UseDefaultSetting;
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 InitialServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
} EFI_MTFTP4_CONFIG_DATA;

typedef struct {
  EFI_MTFTP4_CONFIG_DATA ConfigData;
  UINT8 SupportedOptionCount;
  UINT8 **SupportedOptoins;
  UINT8 UnsupportedOptionCount;
  UINT8 **UnsupportedOptoins;
} EFI_MTFTP4_MODE_DATA;

// Replaces the configured server, gateway and retry values for a single request; a NULL pointer to
// it keeps the configuration.
typedef struct {
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 ServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
} EFI_MTFTP4_OVERRIDE_DATA;

typedef struct {
  UINT8 *OptionStr;
  UINT8 *ValueStr;
} EFI_MTFTP4_OPTION;

// Any status other than EFI_SUCCESS aborts the transfer. The same holds for the timeout callback.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CHECK_PACKET)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                    UINT16 PacketLen, EFI_MTFTP4_PACKET *Paket);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_TIMEOUT_CALLBACK)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PACKET_NEEDED)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                     UINT16 *Length, VOID **Buffer);

struct _EFI_MTFTP4_TOKEN {
  EFI_STATUS Status;
  // NULL makes the transfer synchronous; otherwise the call returns early and the token must stay
  // valid until this is signalled.
  EFI_EVENT Event;
  EFI_MTFTP4_OVERRIDE_DATA *OverrideData;
  UINT8 *Filename;
  UINT8 *ModeStr;
  UINT32 OptionCount;
  EFI_MTFTP4_OPTION *OptionList;
  // For a read, the capacity on entry and the number of bytes received on return. If the file does
  // not fit, the transfer ends with EFI_BUFFER_TOO_SMALL.
  UINT64 BufferSize;
  // May be NULL when callbacks carry the data: CheckPacket consumes it on a read, PacketNeeded
  // produces it on a write.
  VOID *Buffer;
  VOID *Context;
  EFI_MTFTP4_CHECK_PACKET CheckPacket;
  EFI_MTFTP4_TIMEOUT_CALLBACK TimeoutCallback;
  EFI_MTFTP4_PACKET_NEEDED PacketNeeded;
};
static_assert(sizeof(EFI_MTFTP4_TOKEN) == 13 * 8, "TFTP token layout");

typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_MODE_DATA)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CONFIGURE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_CONFIG_DATA *MtftpConfigData);
// Asks the server about a file without downloading it, for example its size through the "tsize"
// option. The reply comes back in an allocated Packet that the caller frees. OptionCount is 8 bits
// wide here but 32 bits in the token.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_INFO)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                                UINT8 *Filename, UINT8 *ModeStr, UINT8 OptionCount,
                                                EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                                EFI_MTFTP4_PACKET **Packet);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PARSE_OPTIONS)(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen,
                                                     EFI_MTFTP4_PACKET *Packet, UINT32 *OptionCount,
                                                     EFI_MTFTP4_OPTION **OptionList);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_WRITE_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_DIRECTORY)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_POLL)(EFI_MTFTP4_PROTOCOL *This);

struct _EFI_MTFTP4_PROTOCOL {
  EFI_MTFTP4_GET_MODE_DATA GetModeData;
  EFI_MTFTP4_CONFIGURE Configure;
  EFI_MTFTP4_GET_INFO GetInfo;
  EFI_MTFTP4_PARSE_OPTIONS ParseOptions;
  EFI_MTFTP4_READ_FILE ReadFile;
  EFI_MTFTP4_WRITE_FILE WriteFile;
  EFI_MTFTP4_READ_DIRECTORY ReadDirectory;
  EFI_MTFTP4_POLL Poll;
};
static_assert(sizeof(EFI_MTFTP4_PROTOCOL) == 64, "MTFTPv4 protocol layout");

inline EFI_GUID gEfiMtftp4ServiceBindingProtocolGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiMtftp4ProtocolGuid = EFI_MTFTP4_PROTOCOL_GUID;
