#pragma once

#include "duckdb.hpp"

#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace duckdb {

//! An object a session owns and destroys through its virtual destructor
class HostSessionObject {
public:
	virtual ~HostSessionObject() = default;
};

//! One session of the host: its engine connection and what it owns. Members go in reverse order, so the
//! connection closes after both objects.
struct HostSession {
	uint64_t session_word = 0;
	unique_ptr<Connection> connection;
	unique_ptr<HostSessionObject> owned_object_1;
	unique_ptr<HostSessionObject> owned_object_2;
	std::array<uint64_t, 2> spare_words_1 {};
	string first_text;
	std::array<uint64_t, 4> spare_words_2 {};
	string second_text;
};

struct HostEntry {
	string entry_text;
	vector<uint64_t> entry_items;
};

using HostEntryKey = std::array<uint8_t, 16>;

//! The host's sessions, its one worker thread and its entries
struct SessionHost {
	std::array<uint64_t, 2> leading_words {};
	std::map<uint64_t, unique_ptr<HostSession>> sessions;
	std::thread worker;
	uint64_t worker_word = 0;
	std::map<HostEntryKey, HostEntry> entries;
	mutex lock;

	//! Waits for a worker still running, while the record is whole: a joinable thread handle would end the process
	~SessionHost();
};

using EngineInstanceMap = std::unordered_map<uint64_t, unique_ptr<DuckDB>>;

//! Construct the value only when the registry starts up, not at the global's own initialisation
enum class HostGlobalConstruction : uint8_t { AT_REGISTRY_STARTUP = 0 };

//! Storage of one registry global. The compiler neither constructs it at run time nor destroys it: the registry
//! starts each global and registers its teardown itself, which fixes the exit order of the whole registry.
template <class T>
union HostGlobal {
	//! Constant-initialised, so usable before any code runs
	constexpr HostGlobal() : value() {
	}
	constexpr explicit HostGlobal(HostGlobalConstruction) : unconstructed() {
	}
	~HostGlobal() {
	}

	T &operator*() {
		return value;
	}
	T *operator->() {
		return &value;
	}

	//! Active until the registry constructs value in place
	char unconstructed;
	T value;
};

// The process-wide registry, in the order it is started (and torn down in reverse at exit).
extern HostGlobal<EngineInstanceMap> engine_instances;
extern HostGlobal<mutex> engine_handle_lock_1;
extern HostGlobal<unique_ptr<DuckDB>> engine_handle_1;
extern HostGlobal<mutex> engine_handle_lock_2;
extern HostGlobal<unique_ptr<DuckDB>> engine_handle_2;
extern HostGlobal<mutex> engine_handle_lock_3;
extern HostGlobal<unique_ptr<DuckDB>> engine_handle_3;
extern HostGlobal<mutex> session_host_lock;
extern HostGlobal<unique_ptr<SessionHost>> session_host;

} // namespace duckdb
