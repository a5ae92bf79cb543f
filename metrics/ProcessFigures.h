// The standard process figures every Prometheus client exports, from /proc:
// process_cpu_seconds_total, process_resident_memory_bytes, process_open_fds
// and process_start_time_seconds.
#pragma once

#include "metrics/Exposition.h"

namespace plenx::metrics {

// Appends the figures of the calling process; one that cannot be read is left out.
void addProcessFigures(Exposition& out);

} // namespace plenx::metrics
