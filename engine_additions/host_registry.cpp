#include "host_registry.hpp"

#include <cstdlib>
#include <new>

namespace duckdb {

constinit HostGlobal<EngineInstanceMap> engine_instances {HostGlobalConstruction::AT_REGISTRY_STARTUP};
constinit HostGlobal<mutex> engine_handle_lock_1;
constinit HostGlobal<unique_ptr<DuckDB>> engine_handle_1;
constinit HostGlobal<mutex> engine_handle_lock_2;
constinit HostGlobal<unique_ptr<DuckDB>> engine_handle_2;
constinit HostGlobal<mutex> engine_handle_lock_3;
constinit HostGlobal<unique_ptr<DuckDB>> engine_handle_3;
constinit HostGlobal<mutex> session_host_lock;
constinit HostGlobal<unique_ptr<SessionHost>> session_host;

SessionHost::~SessionHost() {
	if (worker.joinable()) {
		worker.join();
	}
}

//! Each node's engine, then the node, in iteration order; the bucket array last
static void DestroyEngineInstances() {
	engine_instances->~EngineInstanceMap();
}

//! Empties the handle before the engine it held is destroyed
static void ResetEngineHandle(unique_ptr<DuckDB> &handle) {
	handle.reset();
}

//! Empties the handle, then destroys the host: its entries, its worker, and its sessions with their connections
static void ResetSessionHost() {
	session_host->reset();
}

static void DestroyLock(mutex &lock) {
	lock.~mutex();
}

//! Runs before every other static initialiser of the program (priorities up to 100 belong to the toolchain)
__attribute__((constructor(101))) static void InitializeHostRegistry() {
	new (&engine_instances.value) EngineInstanceMap();
	engine_instances->max_load_factor(1.0);
	// atexit runs its functions in reverse, so the sessions and their connections go before any engine
	std::atexit(DestroyEngineInstances);
	std::atexit([] { DestroyLock(*engine_handle_lock_1); });
	std::atexit([] { ResetEngineHandle(*engine_handle_1); });
	std::atexit([] { DestroyLock(*engine_handle_lock_2); });
	std::atexit([] { ResetEngineHandle(*engine_handle_2); });
	std::atexit([] { DestroyLock(*engine_handle_lock_3); });
	std::atexit([] { ResetEngineHandle(*engine_handle_3); });
	std::atexit([] { DestroyLock(*session_host_lock); });
	std::atexit(ResetSessionHost);
}

} // namespace duckdb
