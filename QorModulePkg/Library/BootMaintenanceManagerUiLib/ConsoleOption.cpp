// The console and terminal menus of the boot maintenance manager and the COM attributes of the
// serial terminals.
#include "BootMaintenanceManager.h"
