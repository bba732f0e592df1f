// pci's class-code names: base class, sub-class and programming interface, after the PCI
// class-code assignments. Every table ends with an entry whose text is NULL; a sub-class whose
// only interface is 00 names it with the empty text.
#include "Pci.h"

namespace {

// One entry of a three-level tree. mPciClasses holds the base classes, whose entries lead to
// tables of sub-classes, whose entries lead to tables of interfaces. The tables are written from
// the bottom up, because each must be declared before another can point to it.
struct PCI_CLASS_NODE {
  // Compared with one byte of the class code. Codes may have gaps and need no order, because the
  // lookup goes through the table entry by entry.
  UINT8 Code;
  // An empty text is a real entry: the code is known but adds no name. NULL is kept for the
  // terminator, and a code that reaches it is shown as "UNDEFINED".
  CONST CHAR16 *Text;
  // The table for the next lower byte of the class code, or NULL in an interface entry, where the
  // descent ends.
  CONST PCI_CLASS_NODE *Lower;
};

// Code 0x00 is also a valid class code, so the NULL text alone marks the end. PciFindNode gets no
// table length, and a table without this last entry would be read past its end.
#define PCI_END {0x00, NULL, NULL}

// Shared by the sub-classes that have no interface table of their own. Interface 00 finds the
// empty text, while 01, for example, runs into the terminator and leaves the third name
// "UNDEFINED".
constexpr PCI_CLASS_NODE mPciOnlyZero[] = {{0x00, u"", NULL}, PCI_END};

// ---- 00 ----
constexpr PCI_CLASS_NODE mPciClass00[] = {
    {0x00, u"All devices other than VGA", mPciOnlyZero}, {0x01, u"VGA-compatible devices", mPciOnlyZero}, PCI_END};

// ---- 01: IDE interfaces 00-0F and 80-8F, named by their bits ----
struct PCI_IDE_TEXT {
  // The longest text, "Master, OM/PI-primary, OM/PI-secondary", takes 38 characters and a
  // terminator. PciAppend does not check the size, so longer or additional parts need this array
  // checked again.
  CHAR16 Text[48];
};

// Adds Part at position Length and moves Length on, with a comma and a blank first unless the text
// is still empty. The terminator is written after each part but not counted, so the next part
// overwrites it.
constexpr VOID PciAppend(PCI_IDE_TEXT &Out, UINTN &Length, CONST CHAR16 *Part) {
  if (Length != 0) {
    Out.Text[Length++] = L',';
    Out.Text[Length++] = L' ';
  }
  for (; *Part != 0; Part++) {
    Out.Text[Length++] = *Part;
  }
  Out.Text[Length] = 0;
}

// Bit 7 gives "Master", bits 0-1 select the primary channel's text and bits 2-3 the secondary's; a
// value of 0 in either pair adds nothing. Interface 0x8A has bit 7 set and 2 in both pairs, which
// makes "Master, PI-primary, PI-secondary".
constexpr PCI_IDE_TEXT PciIdeText(UINT8 Interface) {
  CONST CHAR16 *Primary[] = {NULL, u"OM-primary", u"PI-primary", u"OM/PI-primary"};
  CONST CHAR16 *Secondary[] = {NULL, u"OM-secondary", u"PI-secondary", u"OM/PI-secondary"};
  // Zeroed so that interface 00, for which no part is appended, still gives a terminated empty
  // string.
  PCI_IDE_TEXT Out = {};
  UINTN Length = 0;
  if ((Interface & 0x80) != 0) PciAppend(Out, Length, u"Master");
  if (Primary[Interface & 3] != NULL) PciAppend(Out, Length, Primary[Interface & 3]);
  if (Secondary[(Interface >> 2) & 3] != NULL) PciAppend(Out, Length, Secondary[(Interface >> 2) & 3]);
  return Out;
}

// The array sits in a struct because a function cannot return a bare array; PCI_IDE_TABLE does the
// same for the nodes.
struct PCI_IDE_TEXTS {
  PCI_IDE_TEXT Texts[32];
};

constexpr PCI_IDE_TEXTS PciIdeTexts() {
  PCI_IDE_TEXTS Out = {};
  for (UINT8 Index = 0; Index < 32; Index++) {
    // Spreads 32 indexes over the two ranges of interface codes by moving bit 4 of the index to
    // bit 7. Index 15 gives 0x0F, 16 gives 0x80, and 26 (0x1A) gives 0x8A.
    Out.Texts[Index] = PciIdeText((UINT8)((Index & 0x10) << 3 | (Index & 0xF)));
  }
  return Out;
}

// The nodes built below keep pointers into these texts, so the texts need an object that lasts as
// long as the program and must be defined before the table.
constexpr PCI_IDE_TEXTS mPciIdeTexts = PciIdeTexts();

struct PCI_IDE_TABLE {
  // One node for each of the 32 texts and one for the terminator.
  PCI_CLASS_NODE Nodes[33];
};

constexpr PCI_IDE_TABLE PciIdeTable() {
  PCI_IDE_TABLE Out = {};
  for (UINT8 Index = 0; Index < 32; Index++) {
    // The code must be formed from the index just as in PciIdeTexts, or a code would be paired
    // with another code's text. The text for 00 is empty but its pointer is not NULL, so the first
    // node does not end the table.
    Out.Nodes[Index] = {(UINT8)((Index & 0x10) << 3 | (Index & 0xF)), mPciIdeTexts.Texts[Index].Text, NULL};
  }
  Out.Nodes[32] = PCI_END;
  return Out;
}

// Built at compile time, so it is constant data like the tables written out by hand. Interfaces
// 10-7F and 90-FF have no node and come out as "UNDEFINED".
constexpr PCI_IDE_TABLE mPciIde = PciIdeTable();

// The codes jump from 00 to 11 and from 13 to 21; a value in a gap, such as 10, is reported as
// "UNDEFINED".
constexpr PCI_CLASS_NODE mPciScsi[] = {{0x00, u"SCSI controller", NULL},
                                       {0x11, u"SCSI storage device SOP using PQI", NULL},
                                       {0x12, u"SCSI controller SOP using PQI", NULL},
                                       {0x13, u"SCSI storage device and controller SOP using PQI", NULL},
                                       {0x21, u"SCSI storage device SOP using NVMe", NULL},
                                       PCI_END};
// There is no entry for 00 here, so an ADMA controller with interface 00 gets "UNDEFINED" and not
// an empty name.
constexpr PCI_CLASS_NODE mPciAta[] = {{0x20, u"Single stepping", NULL}, {0x30, u"Continuous operation", NULL}, PCI_END};
// Class code 01 06 01 ends in this table and reads "Mass Storage Controller - Serial ATA
// controller - AHCI". With interface 00 the third name is empty.
constexpr PCI_CLASS_NODE mPciSata[] = {
    {0x00, u"", NULL}, {0x01, u"AHCI", NULL}, {0x02, u"Serial Storage Bus", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciSas[] = {{0x00, u"", NULL}, {0x01, u"Obsolete", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciNvm[] = {{0x00, u"", NULL}, {0x01, u"NVMHCI", NULL}, {0x02, u"NVM Express", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciUfs[] = {{0x00, u"", NULL}, {0x01, u"UFSHCI", NULL}, PCI_END};

// The third member decides how the interface byte is read: a table of its own where values are
// told apart, mPciOnlyZero where just 00 is known. IDE points to the generated nodes, which are
// searched in the same way as the others.
constexpr PCI_CLASS_NODE mPciClass01[] = {{0x00, u"SCSI", mPciScsi},
                                          {0x01, u"IDE controller", mPciIde.Nodes},
                                          {0x02, u"Floppy disk controller", mPciOnlyZero},
                                          {0x03, u"IPI controller", mPciOnlyZero},
                                          {0x04, u"RAID controller", mPciOnlyZero},
                                          {0x05, u"ATA controller with ADMA interface", mPciAta},
                                          {0x06, u"Serial ATA controller", mPciSata},
                                          {0x07, u"Serial Attached SCSI (SAS) controller ", mPciSas},
                                          {0x08, u"Non-volatile memory subsystem", mPciNvm},
                                          {0x09, u"Universal Flash Storage (UFS) controller ", mPciUfs},
                                          {0x80, u"Other mass storage controller", mPciOnlyZero},
                                          PCI_END};

// Code 80 is an ordinary entry and not a fallback: a sub-class between 08 and 7F does not match it
// and stays "UNDEFINED". The same holds for the 80 entries of the other classes.
constexpr PCI_CLASS_NODE mPciClass02[] = {{0x00, u"Ethernet controller", mPciOnlyZero},
                                          {0x01, u"Token ring controller", mPciOnlyZero},
                                          {0x02, u"FDDI controller", mPciOnlyZero},
                                          {0x03, u"ATM controller", mPciOnlyZero},
                                          {0x04, u"ISDN controller", mPciOnlyZero},
                                          {0x05, u"WorldFip controller", mPciOnlyZero},
                                          {0x06, u"PICMG 2.14 Multi Computing", mPciOnlyZero},
                                          {0x07, u"InfiniBand controller", mPciOnlyZero},
                                          {0x80, u"Other network controller", mPciOnlyZero},
                                          PCI_END};

// Separates two kinds of adapter under one sub-class: 03 00 00 is named "VGA compatible" and 03 00
// 01 "8514 compatible".
constexpr PCI_CLASS_NODE mPciVga[] = {{0x00, u"VGA compatible", NULL}, {0x01, u"8514 compatible", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciClass03[] = {{0x00, u"VGA/8514 controller", mPciVga},
                                          {0x01, u"XGA controller", mPciOnlyZero},
                                          {0x02, u"3D controller", mPciOnlyZero},
                                          {0x80, u"Other display controller", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciClass04[] = {{0x00, u"Video device", mPciOnlyZero},
                                          {0x01, u"Audio device", mPciOnlyZero},
                                          {0x02, u"Computer Telephony device", mPciOnlyZero},
                                          {0x03, u"Mixed mode device", mPciOnlyZero},
                                          {0x80, u"Other multimedia device", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciClass05[] = {{0x00, u"RAM memory controller", mPciOnlyZero},
                                          {0x01, u"Flash memory controller", mPciOnlyZero},
                                          {0x80, u"Other memory controller", mPciOnlyZero},
                                          PCI_END};

// A bridge with interface 00 has an empty third name; 01 adds "Subtractive decode".
constexpr PCI_CLASS_NODE mPciP2p[] = {{0x00, u"", NULL}, {0x01, u"Subtractive decode", NULL}, PCI_END};
// The only codes are 40 and 80, which tell which side of the bridge faces the host; 00 is not
// listed and gives "UNDEFINED".
constexpr PCI_CLASS_NODE mPciSemiTransparent[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", NULL},
    {0x80, u"Secondary PCI bus side facing the system host processor", NULL},
    PCI_END};
constexpr PCI_CLASS_NODE mPciAdvancedSwitching[] = {
    {0x00, u"Custom", NULL}, {0x01, u"ASI-SIG Defined Portal", NULL}, PCI_END};
// Three of these sub-classes, 04, 09 and 0B, have an interface table of their own. For a new one,
// define its table above this one and put it in place of mPciOnlyZero.
constexpr PCI_CLASS_NODE mPciClass06[] = {{0x00, u"Host/PCI bridge", mPciOnlyZero},
                                          {0x01, u"PCI/ISA bridge", mPciOnlyZero},
                                          {0x02, u"PCI/EISA bridge", mPciOnlyZero},
                                          {0x03, u"PCI/Micro Channel bridge", mPciOnlyZero},
                                          {0x04, u"PCI/PCI bridge", mPciP2p},
                                          {0x05, u"PCI/PCMCIA bridge", mPciOnlyZero},
                                          {0x06, u"NuBus bridge", mPciOnlyZero},
                                          {0x07, u"CardBus bridge", mPciOnlyZero},
                                          {0x08, u"RACEway bridge", mPciOnlyZero},
                                          {0x09, u"Semi-transparent PCI-to-PCI bridge", mPciSemiTransparent},
                                          {0x0A, u"InfiniBand-to-PCI host bridge", mPciOnlyZero},
                                          {0x0B, u"Advanced Switching to PCI host bridge", mPciAdvancedSwitching},
                                          {0x80, u"Other bridge type", mPciOnlyZero},
                                          PCI_END};

// Class code 07 00 02 ends here and reads "Simple Communications Controllers - Serial controller -
// 16550-compatible".
constexpr PCI_CLASS_NODE mPciSerial[] = {{0x00, u"Generic XT-compatible", NULL}, {0x01, u"16450-compatible", NULL},
                                         {0x02, u"16550-compatible", NULL},      {0x03, u"16650-compatible", NULL},
                                         {0x04, u"16750-compatible", NULL},      {0x05, u"16850-compatible", NULL},
                                         {0x06, u"16950-compatible", NULL},      PCI_END};
// FE lies far from the other codes, which is no problem because a code is compared and not used as
// an index.
constexpr PCI_CLASS_NODE mPciParallel[] = {{0x00, u"", NULL},
                                           {0x01, u"Bi-directional", NULL},
                                           {0x02, u"ECP 1.X-compliant", NULL},
                                           {0x03, u"IEEE 1284", NULL},
                                           {0xFE, u"IEEE 1284 target (not a controller)", NULL},
                                           PCI_END};
constexpr PCI_CLASS_NODE mPciModem[] = {{0x00, u"Generic", NULL},
                                        {0x01, u"Hayes-compatible 16450", NULL},
                                        {0x02, u"Hayes-compatible 16550", NULL},
                                        {0x03, u"Hayes-compatible 16650", NULL},
                                        {0x04, u"Hayes-compatible 16750", NULL},
                                        PCI_END};
constexpr PCI_CLASS_NODE mPciClass07[] = {{0x00, u"Serial controller", mPciSerial},
                                          {0x01, u"Parallel port", mPciParallel},
                                          {0x02, u"Multiport serial controller", mPciOnlyZero},
                                          {0x03, u"Modem", mPciModem},
                                          {0x04, u"GPIB (IEEE 488.1/2) controller", mPciOnlyZero},
                                          {0x05, u"Smart Card", mPciOnlyZero},
                                          {0x80, u"Other communication device", mPciOnlyZero},
                                          PCI_END};

// Codes 00-02 are followed by 10 and 20, so 08 00 20 is named "IO(x) APIC interrupt controller"
// while 08 00 03 has no interface name.
constexpr PCI_CLASS_NODE mPciPic[] = {{0x00, u"Generic 8259", NULL},
                                      {0x01, u"ISA", NULL},
                                      {0x02, u"EISA", NULL},
                                      {0x10, u"IO APIC", NULL},
                                      {0x20, u"IO(x) APIC interrupt controller", NULL},
                                      PCI_END};
constexpr PCI_CLASS_NODE mPciDma[] = {
    {0x00, u"Generic 8237", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciTimer[] = {
    {0x00, u"Generic 8254", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciRtc[] = {{0x00, u"Generic", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, PCI_END};
// The first four sub-classes use separate interface tables although 01 and 02 mean ISA and EISA in
// each but the RTC's sibling tables too, because the text for 00 differs.
constexpr PCI_CLASS_NODE mPciClass08[] = {{0x00, u"PIC", mPciPic},
                                          {0x01, u"DMA controller", mPciDma},
                                          {0x02, u"System timer", mPciTimer},
                                          {0x03, u"RTC controller", mPciRtc},
                                          {0x04, u"Generic PCI Hot-Plug controller", mPciOnlyZero},
                                          {0x05, u"SD Host controller", mPciOnlyZero},
                                          {0x06, u"IOMMU", mPciOnlyZero},
                                          {0x07, u"Root Complex Event Collector", mPciOnlyZero},
                                          {0x80, u"Other system peripheral", mPciOnlyZero},
                                          PCI_END};

// Interface 10 is listed with an empty text, so it prints as blank and not as "UNDEFINED", which
// is left to values such as 01.
constexpr PCI_CLASS_NODE mPciGameport[] = {{0x00, u"Generic", NULL}, {0x10, u"", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciClass09[] = {{0x00, u"Keyboard controller", mPciOnlyZero},
                                          {0x01, u"Digitizer (pen)", mPciOnlyZero},
                                          {0x02, u"Mouse controller", mPciOnlyZero},
                                          {0x03, u"Scanner controller", mPciOnlyZero},
                                          {0x04, u"Gameport controller", mPciGameport},
                                          {0x80, u"Other input controller", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciClass0A[] = {{0x00, u"Generic docking station", mPciOnlyZero},
                                          {0x80, u"Other type of docking station", mPciOnlyZero},
                                          PCI_END};

// The sub-class names the processor family, and the codes leave wide gaps: 03 or 11, for instance,
// is "UNDEFINED" under the base name "Processors".
constexpr PCI_CLASS_NODE mPciClass0B[] = {
    {0x00, u"386", mPciOnlyZero},     {0x01, u"486", mPciOnlyZero},          {0x02, u"Pentium", mPciOnlyZero},
    {0x10, u"Alpha", mPciOnlyZero},   {0x20, u"PowerPC", mPciOnlyZero},      {0x30, u"MIPS", mPciOnlyZero},
    {0x40, u"Co-processor", mPciOnlyZero}, {0x80, u"Other processor", mPciOnlyZero}, PCI_END};

constexpr PCI_CLASS_NODE mPci1394[] = {{0x00, u"", NULL}, {0x10, u"Using 1394 OpenHCI spec", NULL}, PCI_END};
// Class code 0C 03 30 finds "Serial Bus Controllers", then "USB", then "xHCI" here. Both 80 and FE
// are exact codes like the rest, so 40 matches neither.
constexpr PCI_CLASS_NODE mPciUsb[] = {{0x00, u"UHCI", NULL},
                                      {0x10, u"OHCI", NULL},
                                      {0x20, u"EHCI", NULL},
                                      {0x30, u"xHCI", NULL},
                                      {0x80, u"No specific programming interface", NULL},
                                      {0xFE, u"(Not Host Controller)", NULL},
                                      PCI_END};
constexpr PCI_CLASS_NODE mPciIpmi[] = {
    {0x00, u"SMIC", NULL}, {0x01, u"Keyboard Controller Style", NULL}, {0x02, u"Block Transfer", NULL}, PCI_END};
// USB, IEEE 1394 and IPMI continue into their own tables; the other sub-classes accept interface
// 00 only.
constexpr PCI_CLASS_NODE mPciClass0C[] = {{0x00, u"IEEE 1394", mPci1394},
                                          {0x01, u"ACCESS.bus", mPciOnlyZero},
                                          {0x02, u"SSA", mPciOnlyZero},
                                          {0x03, u"USB", mPciUsb},
                                          {0x04, u"Fibre Channel", mPciOnlyZero},
                                          {0x05, u"System Management Bus", mPciOnlyZero},
                                          {0x06, u"InfiniBand", mPciOnlyZero},
                                          {0x07, u"IPMI", mPciIpmi},
                                          {0x08, u"SERCOS Interface Standard (IEC 61491)", mPciOnlyZero},
                                          {0x09, u"CANbus", mPciOnlyZero},
                                          {0x80, u"Other bus type", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciIr[] = {
    {0x00, u"Consumer IR controller", NULL}, {0x10, u"UWB Radio controller", NULL}, PCI_END};
// Sub-class 01 has an empty name and leaves the description to mPciIr: 0D 01 10 gives an empty
// second name and "UWB Radio controller" as the third.
constexpr PCI_CLASS_NODE mPciClass0D[] = {{0x00, u"iRDA compatible controller", mPciOnlyZero},
                                          {0x01, u"", mPciIr},
                                          {0x10, u"RF controller", mPciOnlyZero},
                                          {0x11, u"Bluetooth", mPciOnlyZero},
                                          {0x12, u"Broadband", mPciOnlyZero},
                                          {0x20, u"Ethernet (802.11a - 5 GHz)", mPciOnlyZero},
                                          {0x21, u"Ethernet (802.11b - 2.4 GHz)", mPciOnlyZero},
                                          {0x80, u"Other type of wireless controller", mPciOnlyZero},
                                          PCI_END};

// Interface 01 is known but has no text, so it differs from 02 and above, which are "UNDEFINED".
constexpr PCI_CLASS_NODE mPciI2o[] = {{0x00, u"Message FIFO at offset 40h", NULL}, {0x01, u"", NULL}, PCI_END};
constexpr PCI_CLASS_NODE mPciClass0E[] = {{0x00, u"I2O Architecture", mPciI2o}, PCI_END};

// The sub-classes start at 01; with 00 the search falls through to the terminator and both lower
// names stay "UNDEFINED".
constexpr PCI_CLASS_NODE mPciClass0F[] = {{0x01, u"TV", mPciOnlyZero},
                                          {0x02, u"Audio", mPciOnlyZero},
                                          {0x03, u"Voice", mPciOnlyZero},
                                          {0x04, u"Data", mPciOnlyZero},
                                          {0x80, u"Other satellite communication controller", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciClass10[] = {{0x00, u"Network & computing Encrypt/Decrypt", mPciOnlyZero},
                                          {0x01, u"Entertainment Encrypt/Decrypt", mPciOnlyZero},
                                          {0x80, u"Other Encrypt/Decrypt", mPciOnlyZero},
                                          PCI_END};

constexpr PCI_CLASS_NODE mPciClass11[] = {
    {0x00, u"DPIO modules", mPciOnlyZero},
    {0x01, u"Performance Counters", mPciOnlyZero},
    {0x10, u"Communications synchronization plus time and frequency test/measurement ", mPciOnlyZero},
    {0x20, u"Management card", mPciOnlyZero},
    {0x80, u"Other DAQ & SP controllers", mPciOnlyZero},
    PCI_END};

constexpr PCI_CLASS_NODE mPciClass12[] = {{0x00, u"Processing Accelerator", mPciOnlyZero}, PCI_END};
constexpr PCI_CLASS_NODE mPciClass13[] = {{0x00, u"Non-Essential Instrumentation Function", mPciOnlyZero}, PCI_END};
// Base class FF is described by its own name. Sub-class 00 with interface 00 adds two empty names;
// other sub-classes are "UNDEFINED".
constexpr PCI_CLASS_NODE mPciClassFF[] = {{0x00, u"", mPciOnlyZero}, PCI_END};

// The root of the tree, where each search starts with the top byte of the class code. Base classes
// 14-FE have no entry, so all three names stay "UNDEFINED" for them. A new base class needs its
// sub-class table defined above and its entry placed before PCI_END.
constexpr PCI_CLASS_NODE mPciClasses[] = {{0x00, u"Pre 2.0 device", mPciClass00},
                                          {0x01, u"Mass Storage Controller", mPciClass01},
                                          {0x02, u"Network Controller", mPciClass02},
                                          {0x03, u"Display Controller", mPciClass03},
                                          {0x04, u"Multimedia Device", mPciClass04},
                                          {0x05, u"Memory Controller", mPciClass05},
                                          {0x06, u"Bridge Device", mPciClass06},
                                          {0x07, u"Simple Communications Controllers", mPciClass07},
                                          {0x08, u"Base System Peripherals", mPciClass08},
                                          {0x09, u"Input Devices", mPciClass09},
                                          {0x0A, u"Docking Stations", mPciClass0A},
                                          {0x0B, u"Processors", mPciClass0B},
                                          {0x0C, u"Serial Bus Controllers", mPciClass0C},
                                          {0x0D, u"Wireless Controllers", mPciClass0D},
                                          {0x0E, u"Intelligent IO Controllers", mPciClass0E},
                                          {0x0F, u"Satellite Communications Controllers", mPciClass0F},
                                          {0x10, u"Encryption/Decryption Controllers", mPciClass10},
                                          {0x11, u"Data Acquisition & Signal Processing Controllers", mPciClass11},
                                          {0x12, u"Processing Accelerators", mPciClass12},
                                          {0x13, u"Non-Essential Instrumentation", mPciClass13},
                                          {0xFF, u"Device does not fit in any defined classes", mPciClassFF},
                                          PCI_END};

// The entry of Code in Table; the scan stops after the terminating entry (whose name stays the
// default).
CONST PCI_CLASS_NODE *PciFindNode(CONST PCI_CLASS_NODE *Table, UINT8 Code) {
  for (;; Table++) {
    // The text is tested along with the code because the terminator carries code 0x00: without
    // that test, looking for 00 in a table that lacks it, such as mPciClass0F, would return the
    // terminator as a match. If a code were entered twice, the first entry would win.
    if (Table->Text != NULL && Table->Code == Code) {
      return Table;
    }
    if (Table->Text == NULL) {
      return NULL;
    }
  }
}

}  // namespace

// Takes one byte per level, from the top down, and stops at the first level that is not found.
// 0x0C0330 gives "Serial Bus Controllers", "USB" and "xHCI"; 0x0C7F30 gives the first name and
// twice "UNDEFINED", since an interface has a meaning only within its sub-class. The names point
// to constant texts, which the caller must not free.
VOID PciClassNames(UINT32 ClassCode, CONST CHAR16 *Names[3]) {
  // The defaults are set before any search, so each early return leaves all three names usable for
  // printing.
  Names[0] = Names[1] = Names[2] = u"UNDEFINED";
  CONST PCI_CLASS_NODE *Base = PciFindNode(mPciClasses, (UINT8)(ClassCode >> 16));
  if (Base == NULL) {
    return;
  }
  Names[0] = Base->Text;
  // The cast keeps the low byte of the shifted value: 0x0C0330 >> 8 is 0x0C03, of which 03 is
  // looked up. A base entry without a lower table counts as not found.
  CONST PCI_CLASS_NODE *Sub = Base->Lower != NULL ? PciFindNode(Base->Lower, (UINT8)(ClassCode >> 8)) : NULL;
  if (Sub == NULL) {
    return;
  }
  Names[1] = Sub->Text;
  CONST PCI_CLASS_NODE *Interface = Sub->Lower != NULL ? PciFindNode(Sub->Lower, (UINT8)ClassCode) : NULL;
  // When the interface is not found, the two names above it are kept and only the third stays
  // "UNDEFINED".
  if (Interface != NULL) {
    Names[2] = Interface->Text;
  }
}

VOID PciPrintClass(CONST UINT8 *ClassCodeBytes, BOOLEAN WithInterface) {
  CONST CHAR16 *Names[3];
  // Configuration space holds the lowest byte first, so the bytes 30 03 0C are put together in
  // reverse as 0x0C0330. All three bytes must be readable even without WithInterface, because all
  // three names are looked up and the third is then just not printed.
  PciClassNames((UINT32)ClassCodeBytes[2] << 16 | (UINT32)ClassCodeBytes[1] << 8 | ClassCodeBytes[0], Names);
  if (WithInterface) {
    ShellPrintFmt(-1, -1, u"%s - %s - %s", Names[0], Names[1], Names[2]);
  } else {
    ShellPrintFmt(-1, -1, u"%s - %s", Names[0], Names[1]);
  }
}
