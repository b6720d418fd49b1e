#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "agent_memory_adapter/agent_memory_adapter.hpp"
#include "agent_memory_transport/agent_memory_transport.hpp"
#include "support/temp_dir.hpp"
#include "transport/open_fds.hpp"

// What the fault-injection suites share: a search request, its outcomes as text, and a data
// directory that must leave no descriptor open.
namespace fault_injection {

using Answer = tl::expected<strict_json::Value, strict_json::Value>;

inline constexpr std::string_view unavailable = "agent-memory app unavailable";
inline constexpr std::string_view invalid_response = "invalid agent-memory response";
inline constexpr std::string_view response_too_large = "agent-memory response too large";
inline constexpr std::string_view invalid_endpoint = "invalid agent-memory endpoint";
inline constexpr std::string_view invalid_permissions = "invalid agent-memory endpoint permissions";

inline AgentMemoryOperation search_for(std::string query) {
	AgentMemorySearchInput input;
	input.query = std::move(query);
	input.all_projects = true;
	return AgentMemoryOperation::Search{std::move(input)};
}

// The error document that the client itself builds from `message`.
inline Answer error_of(std::string_view message) {
	return tl::unexpected(agent_memory_adapter::error_output(message));
}

// "output {...}" or "error {...}", so that a mismatch shows the whole document.
inline std::string describe(const Answer& answer) {
	return answer ? "output " + answer->dump() : "error " + answer.error().dump();
}

// The error's message, or "success".
inline std::string outcome(const Answer& answer) {
	return answer ? "success" : answer.error().value("message", "no message");
}

class OwnerFaults : public testing::Test {
protected:
	void TearDown() override {
		EXPECT_EQ(transport_test::open_fd_count(), fds_before_) << "a descriptor was left open";
	}

	// One request; a fault must never hold it past the read bound.
	Answer ask(AgentMemoryOperation operation = search_for("abc"),
	           std::chrono::seconds bound = std::chrono::seconds(5)) {
		const auto start = std::chrono::steady_clock::now();
		Answer answer = agent_memory_transport::call_owner(dir_.path(), std::move(operation));
		EXPECT_LT(std::chrono::steady_clock::now() - start, bound) << describe(answer);
		return answer;
	}

	test_support::TempDir dir_;
	std::size_t fds_before_ = transport_test::open_fd_count();
};

}  // namespace fault_injection
