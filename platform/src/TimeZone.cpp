/*
 * Pins TZ to :/etc/localtime when unset, then applies it with tzset.
 */
#include "platform/TimeZone.h"

#include <cstdlib>
#include <ctime>

namespace tessan {

void pinLocalTimeZone()
{
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
}

}  // namespace tessan
