// Fills the host registry and returns from main: every step of the exit-time teardown that releases something
// prints a line, so the output is the order of destruction.
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/tenant_resource_metrics.hpp"
#include "duckdb/planner/extension_callback.hpp"
#include "host_registry.hpp"

#include <unistd.h>

namespace duckdb {
namespace {

// Trivially destructible, so it is still there when the last engine goes.
TenantResourceMetrics tenant_metrics;

void Print(const string &line) {
	auto text = line + "\n";
	// plain write(2): the streams may be gone this late in the exit
	if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
		_exit(3);
	}
}

string TenantState() {
	auto last_activity = tenant_metrics.last_activity_ms.load() > 0 ? "recorded" : "none";
	return std::to_string(tenant_metrics.active_connections.load()) + " tenant connections, last activity " +
	       last_activity;
}

class RecordedObject : public HostSessionObject {
public:
	explicit RecordedObject(string name_p) : name(std::move(name_p)) {
	}
	~RecordedObject() override {
		Print(name + " destroyed");
	}

private:
	string name;
};

//! Lives in an engine's configuration, so it goes with that engine
class EngineRecorder : public ExtensionCallback {
public:
	explicit EngineRecorder(string name_p) : name(std::move(name_p)) {
	}
	~EngineRecorder() override {
		Print(name + " destroyed: " + TenantState());
	}
	void OnConnectionClosed(ClientContext &) override {
		Print("connection closed on " + name + ": " + TenantState());
	}

private:
	string name;
};

unique_ptr<DuckDB> RecordedEngine(const string &name) {
	auto engine = make_uniq<DuckDB>(nullptr);
	DBConfig::GetConfig(*engine->instance).extension_callbacks.push_back(make_uniq<EngineRecorder>(name));
	return engine;
}

unique_ptr<HostSession> TenantSession(DuckDB &engine) {
	auto session = make_uniq<HostSession>();
	session->connection = make_uniq<Connection>(engine);
	auto &client = ClientData::Get(*session->connection->context);
	client.tenant.tenant_id = "42";
	client.resource_metrics = &tenant_metrics;
	tenant_metrics.active_connections++;
	session->owned_object_1 = make_uniq<RecordedObject>("session object 1");
	session->owned_object_2 = make_uniq<RecordedObject>("session object 2");
	session->first_text = "first";
	session->second_text = "second";
	return session;
}

} // namespace
} // namespace duckdb

int main() {
	using namespace duckdb;
	(*engine_instances)[7] = RecordedEngine("engine instance 7");
	*engine_handle_1 = RecordedEngine("engine handle 1");
	*engine_handle_3 = RecordedEngine("engine handle 3");

	auto host = make_uniq<SessionHost>();
	host->sessions[1] = TenantSession(**engine_handle_1);
	host->sessions[2] = make_uniq<HostSession>();
	host->entries[HostEntryKey {}] = HostEntry {"entry", {1, 2, 3}};
	// finished, but still joinable when the process exits
	host->worker = std::thread([] {});
	*session_host = std::move(host);

	Print("main returns");
	return 0;
}
