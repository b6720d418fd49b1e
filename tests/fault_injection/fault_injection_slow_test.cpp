#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "owner_faults.hpp"
#include "support/fake_owner.hpp"

namespace {

using namespace std::chrono_literals;
using namespace fault_injection;
using test_support::FakeOwner;
using test_support::OwnerAction;
using test_support::OwnerStep;

constexpr std::string_view complete_reply =
    R"({"protocol_version":1,"ok":true,"output":{"schema_version":"agent-memory-search-v1"}})";

TEST_F(OwnerFaults, AnOwnerThatGoesQuietIsUnavailableOnceTheReadBoundPasses) {
	struct Case {
		const char* name;
		OwnerStep step;
	};
	const std::vector<Case> cases = {
	    {"accepts and never replies", OwnerStep(OwnerAction::stall)},
	    // The reply ends with the stream, not with the document.
	    {"replies in full but never closes", OwnerStep(OwnerAction::hold, std::string(complete_reply))},
	};
	using Waited = std::pair<Answer, std::chrono::steady_clock::duration>;
	// Each case waits on a thread of its own, so the test takes the bound once.
	std::vector<std::future<Waited>> waits;
	for (const auto& c : cases) {
		waits.push_back(std::async(std::launch::async, [&c] {
			test_support::TempDir dir;
			FakeOwner owner(dir.path(), {c.step});
			const auto start = std::chrono::steady_clock::now();
			Answer answer = agent_memory_transport::call_owner(dir.path(), search_for("abc"));
			return Waited(std::move(answer), std::chrono::steady_clock::now() - start);
		}));
	}
	for (std::size_t i = 0; i < cases.size(); ++i) {
		const auto [answer, waited] = waits[i].get();
		EXPECT_EQ(describe(answer), describe(error_of(unavailable))) << cases[i].name;
		// The socket's timer may round the 60 s down by a tick.
		EXPECT_GE(waited, 59s) << cases[i].name;
		EXPECT_LT(waited, 70s) << cases[i].name;
	}
}

}  // namespace
