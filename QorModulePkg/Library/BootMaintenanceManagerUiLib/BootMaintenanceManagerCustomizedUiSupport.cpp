// The boot maintenance manager's main page: the gotos to the option and console pages, "Boot From
// File", the form sets of the boot-maintenance class, "Boot Next Value" and the time-out.
#include "BootMaintenanceManager.h"
