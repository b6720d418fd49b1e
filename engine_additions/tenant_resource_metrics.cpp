/*
 * Records a connection closing. It decrements active_connections and stores the current wall-clock
 * time, in whole milliseconds since the epoch, as the last activity.
 */
#include "duckdb/main/tenant_resource_metrics.hpp"

#include <chrono>

namespace duckdb {

void TenantResourceMetrics::OnConnectionClose() {
	active_connections.fetch_sub(1, std::memory_order_seq_cst);
	auto now = std::chrono::system_clock::now().time_since_epoch();
	int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
	last_activity_ms.store(now_us / 1000, std::memory_order_seq_cst);
}

} // namespace duckdb
