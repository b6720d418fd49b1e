#pragma once

#include "duckdb/common/atomic.hpp"
#include "duckdb/common/common.hpp"

namespace duckdb {

//! Counters shared by all connections of one tenant. Whoever opens a tenant's connection increments
//! active_connections; the engine's connection removal undoes it.
struct TenantResourceMetrics {
	//! Wall-clock time of the tenant's latest connection close, in milliseconds since the Unix epoch
	atomic<int64_t> last_activity_ms {0};
	//! Number of the tenant's open connections
	atomic<int32_t> active_connections {0};

	//! Counts one connection of the tenant as closed now
	void OnConnectionClose();
};

} // namespace duckdb
