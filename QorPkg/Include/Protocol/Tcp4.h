// TCPv4 protocol and its service binding (UEFI specification, "EFI TCPv4 Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Lets a driver open, use and close TCP connections over IPv4. The service binding GUID finds the
// factory that creates a child per connection, and the other GUID finds the TCP interface on that
// child. A child is configured first, then connects or accepts, transfers data and closes. These
// transfers and connection changes are asynchronous: the call returns at once, and the token's
// event and status report the outcome. Tokens and the buffers they point to must therefore outlive
// the call.
#define EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x00720665, 0x67eb, 0x4a99, { 0xba, 0xf7, 0xd3, 0xc3, 0x3a, 0x1c, 0x7c, 0xc9 } }
#define EFI_TCP4_PROTOCOL_GUID \
  { 0x65530bc7, 0xa359, 0x410f, { 0xb0, 0x10, 0x5a, 0xad, 0xc7, 0xec, 0x2b, 0x62 } }

typedef struct _EFI_TCP4_PROTOCOL EFI_TCP4_PROTOCOL;

typedef struct {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // TRUE makes Connect open the connection to the remote address; FALSE makes the instance listen
  // for Accept.
  BOOLEAN ActiveFlag;
} EFI_TCP4_ACCESS_POINT;
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20, "TCP access point layout");
// Shows that the address type is not 4-byte aligned: if it were, the flag and two addresses would
// push the port to 12 rather than 10.
static_assert(OFFSET_OF(EFI_TCP4_ACCESS_POINT, StationPort) == 10, "TCP access point layout");

typedef struct {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
} EFI_TCP4_OPTION;
static_assert(sizeof(EFI_TCP4_OPTION) == 48, "TCP option layout");

typedef struct {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  // NULL leaves the options at the driver's defaults. The 2 + 20 bytes before it are padded to 24
  // to align the pointer.
  EFI_TCP4_OPTION *ControlOption;
} EFI_TCP4_CONFIG_DATA;
static_assert(sizeof(EFI_TCP4_CONFIG_DATA) == 32, "TCP configuration layout");

typedef enum {
  Tcp4StateClosed = 0,
  Tcp4StateListen = 1,
  Tcp4StateSynSent = 2,
  Tcp4StateSynReceived = 3,
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1 = 5,
  Tcp4StateFinWait2 = 6,
  Tcp4StateClosing = 7,
  Tcp4StateTimeWait = 8,
  Tcp4StateCloseWait = 9,
  Tcp4StateLastAck = 10
} EFI_TCP4_CONNECTION_STATE;

typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
} EFI_TCP4_COMPLETION_TOKEN;

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
} EFI_TCP4_CONNECTION_TOKEN;

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Filled in when a connection is accepted: the handle of a new child for that connection, which
  // the caller must later destroy through the service binding. The listening instance goes on
  // listening.
  EFI_HANDLE NewChildHandle;
} EFI_TCP4_LISTEN_TOKEN;

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_TCP4_FRAGMENT_DATA;

typedef struct {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // The first of FragmentCount entries, so the caller allocates room for the rest. The table
  // starts at 16 and an entry takes 16 bytes: three fragments need 16 + 3 * 16 = 64 bytes.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_RECEIVE_DATA;

typedef struct {
  BOOLEAN Push;
  BOOLEAN Urgent;
  // Must equal the sum of the FragmentLength values in the table.
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_TRANSMIT_DATA;

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  union {
    // Used with Receive, while TxData is used with Transmit; both share the same 8 bytes, so only
    // the call tells which one applies.
    EFI_TCP4_RECEIVE_DATA *RxData;
    EFI_TCP4_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_TCP4_IO_TOKEN;
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == 24, "TCP I/O token layout");

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // TRUE drops the connection with a reset instead of the orderly FIN exchange.
  BOOLEAN AbortOnClose;
} EFI_TCP4_CLOSE_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_TCP4_GET_MODE_DATA)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *Tcp4State,
                                                   EFI_TCP4_CONFIG_DATA *Tcp4ConfigData,
                                                   EFI_IP4_MODE_DATA *Ip4ModeData,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                   EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A NULL TcpConfigData resets the instance, which also aborts its pending operations.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CONFIGURE)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *TcpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_ROUTES)(EFI_TCP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                            EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                            EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CONNECT)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_ACCEPT)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *ListenToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_TRANSMIT)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_RECEIVE)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CLOSE)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *CloseToken);
// A NULL Token cancels all pending requests of the instance rather than one.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CANCEL)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_POLL)(EFI_TCP4_PROTOCOL *This);

struct _EFI_TCP4_PROTOCOL {
  EFI_TCP4_GET_MODE_DATA GetModeData;
  EFI_TCP4_CONFIGURE Configure;
  EFI_TCP4_ROUTES Routes;
  EFI_TCP4_CONNECT Connect;
  EFI_TCP4_ACCEPT Accept;
  EFI_TCP4_TRANSMIT Transmit;
  EFI_TCP4_RECEIVE Receive;
  EFI_TCP4_CLOSE Close;
  EFI_TCP4_CANCEL Cancel;
  EFI_TCP4_POLL Poll;
};
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80, "TCPv4 protocol layout");

inline EFI_GUID gEfiTcp4ServiceBindingProtocolGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiTcp4ProtocolGuid = EFI_TCP4_PROTOCOL_GUID;
