// Everything a DXE driver needs: the UEFI tables and the PI types of the DXE phase.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiMultiPhase.h>
