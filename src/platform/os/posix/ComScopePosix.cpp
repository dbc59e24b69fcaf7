/*
 * Threads here have no COM to enter, so making and ending the scope does nothing.
 */
#include "platform/os/ComScope.h"

namespace ThreadLib {

CComScope::CComScope() = default;
CComScope::~CComScope() = default;

}  // namespace ThreadLib
