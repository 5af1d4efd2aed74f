#pragma once
#include "dock/shim/zolpipe.hpp"

namespace dock::shim {

// The process's one zolpipe, loaded at its first use over the bus the process's dock setting
// names (dock/bus: --dock, else ZOLARIA_DOCK, else "usb"); a bus that cannot be had leaves it
// without USB, so opens fail and say so in the log.
Zolpipe& ProcessZolpipe();

}  // namespace dock::shim
