/*
 * Answers no at every point, so no step is made to fail.
 */
#include "platform/win32/seam.h"

namespace platform {

bool SeamFails(const char*) { return false; }

}  // namespace platform
