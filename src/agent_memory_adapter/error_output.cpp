/*
 * Builds the typed error document for a message. The code comes from an exact-match table of known
 * messages first, then from a substring rule, then from a catch-all. The message itself is stored
 * unchanged.
 */
#include <array>
#include <utility>

#include "agent_memory_adapter/agent_memory_adapter.hpp"

namespace agent_memory_adapter {

namespace {

// Matching is on the whole string and is case-sensitive, so a known message with extra words falls
// through to the rules below. Several different messages share service_unavailable.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> code_of_message{{
    {"search database error", "database"},
    {"agent-memory app busy", "service_unavailable"},
    {"invalid search request", "invalid_request"},
    {"search index unavailable", "index_unavailable"},
    {"search request superseded", "cancelled"},
    {"invalid search index data", "invalid_index_data"},
    {"agent-memory app starting", "service_starting"},
    {"invalid agent-memory endpoint", "service_unavailable"},
    {"invalid agent-memory response", "service_unavailable"},
    {"agent-memory request too large", "size_limit"},
    {"search index generation changed", "generation_changed"},
    {"agent-memory response too large", "service_unavailable"},
    {"agent-memory request unauthorized", "unauthorized"},
    {"selected evidence changed; search again", "evidence_changed"},
    {"invalid agent-memory endpoint credential", "service_unavailable"},
    {"invalid agent-memory endpoint permissions", "service_unavailable"},
    {"unsupported agent-memory transport version", "service_unavailable"},
}};

std::string_view code_for(std::string_view message) {
	for (const auto& [known, code] : code_of_message) {
		if (message == known) {
			return code;
		}
	}
	// Example: "index unavailable now" is not in the table but contains "unavailable", so it gets
	// service_unavailable. "search index unavailable" was already matched above and gets
	// index_unavailable instead.
	if (message.find("unavailable") != std::string_view::npos) {
		return "service_unavailable";
	}
	// Every other message lands here, including the "invalid <field>" ones from request
	// validation.
	return "invalid_request";
}

}  // namespace

strict_json::Value error_output(std::string_view message) {
	strict_json::Value document = strict_json::Value::object();
	document["code"] = code_for(message);
	document["message"] = message;
	document["schema_version"] = "agent-memory-error-v1";
	return document;
}

}  // namespace agent_memory_adapter
