// The tenant's connection counter and last-activity time, kept up to date by the engine's connection removal.
#include "duckdb/main/tenant_resource_metrics.hpp"
#include "engine_fixture.hpp"

#include <chrono>

namespace duckdb {
namespace {

int64_t NowMs() {
	auto now = std::chrono::system_clock::now().time_since_epoch();
	return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

using ConnectionClose = EngineFixture;

TEST_F(ConnectionClose, CountsDownTheTenantOfEachClosedConnection) {
	// The counter starts at 2, one for each connection that is given these metrics below. The
	// third connection has no metrics, so closing it must leave both the counter and the last
	// activity untouched.
	TenantResourceMetrics metrics;
	metrics.active_connections = 2;
	auto first = TenantConnection("42");
	auto second = TenantConnection("42");
	auto untracked = TenantConnection("42");
	ClientData::Get(*first->context).resource_metrics = &metrics;
	ClientData::Get(*second->context).resource_metrics = &metrics;

	untracked.reset();
	EXPECT_EQ(metrics.active_connections.load(), 2);
	EXPECT_EQ(metrics.last_activity_ms.load(), 0);

	// The recorded time must fall between wall-clock readings taken just before and just after the
	// close.
	auto before = NowMs();
	first.reset();
	auto after = NowMs();
	EXPECT_EQ(metrics.active_connections.load(), 1);
	EXPECT_GE(metrics.last_activity_ms.load(), before);
	EXPECT_LE(metrics.last_activity_ms.load(), after);

	second.reset();
	EXPECT_EQ(metrics.active_connections.load(), 0);
}

} // namespace
} // namespace duckdb
