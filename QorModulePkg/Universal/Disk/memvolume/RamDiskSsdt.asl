/*
 * The RAM disk driver's SSDT: the NVDIMM root device under \_SB, whose presence tells the
 * operating system to read the NFIT the driver publishes with it.
 */
DefinitionBlock ("RamDiskSsdt.aml", "SSDT", 2, "ORVAN", "RamDisk ", 0x00001000)
{
  Scope (\_SB)
  {
    Device (NVDR)
    {
      Name (_HID, "ACPI0012")
      Method (_STA, 0, NotSerialized)
      {
        Return (0x0F)
      }
    }
  }
}
