#include <chrono>

#include <gtest/gtest.h>

#include "owner_faults.hpp"
#include "support/fake_owner.hpp"

namespace {

using namespace std::chrono_literals;
using namespace fault_injection;
using test_support::FakeOwner;
using test_support::OwnerAction;
using test_support::OwnerStep;

TEST_F(OwnerFaults, AnOwnerThatNeverRepliesIsUnavailableOnceTheReadBoundPasses) {
	FakeOwner owner(dir_.path(), {OwnerStep(OwnerAction::stall)});
	const auto start = std::chrono::steady_clock::now();
	const Answer answer = ask(search_for("abc"), 70s);
	// The socket's timer may round the 60 s down by a tick.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 59s);
	EXPECT_EQ(describe(answer), describe(error_of(unavailable)));
	owner.stop();
	EXPECT_EQ(owner.connections(), 1u);
}

}  // namespace
