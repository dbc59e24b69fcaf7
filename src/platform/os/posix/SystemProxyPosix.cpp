/*
 * Returns the default value, whose known is false.
 */
#include "platform/os/SystemProxy.h"

namespace Sys {

SystemProxy UserProxy() { return SystemProxy(); }

}  // namespace Sys
