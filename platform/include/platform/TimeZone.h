#pragma once
// Local time without a file-system look-up per conversion.
//
// With TZ unset, the C library checks /etc/localtime again on every local-time conversion (a
// stat, often a re-read), which dominates reading thousands of dates from an answer. Programs
// that convert many dates call this once at start: it names the system's zone file in TZ when
// TZ is unset, which keeps the same zone and lets the library read the file once.

namespace tessan {

void pinLocalTimeZone();

}  // namespace tessan
