/*
 * Tests call_owner, which reads the discovery file from a data directory, connects to the owner on
 * loopback, writes one request line and returns either the reply's output or an error document.
 * Each exchange starts a FakeOwner that follows a script of steps and records the bytes of every
 * connection. The owner is stopped before those records are read. describe renders an Answer as
 * text so mismatches print readably, and client-side failures are agent-memory-error-v1 documents
 * built by client_error. The cases cover the request encoding and size limit, reply checks, reply
 * size and nesting limits, connection endings, timeouts, and that a bad discovery file makes no
 * connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent_memory_transport/agent_memory_transport.hpp"
#include "open_fds.hpp"
#include "support/fake_owner.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
using agent_memory_transport::call_owner;
using strict_json::Value;
using test_support::FakeOwner;
using test_support::OwnerAction;
using test_support::OwnerStep;
using Answer = tl::expected<Value, Value>;

constexpr std::string_view token = test_support::default_owner_token;
constexpr std::string_view search_output = R"({"schema_version":"agent-memory-search-v1","mode":"hybrid"})";
constexpr std::string_view context_output = R"({"schema_version":"agent-memory-context-v1","items":[]})";
// The encoding of search_for("abc"): every member appears in a fixed order, with unset optional
// members as null and empty lists as [].
constexpr std::string_view minimal_search_input =
    R"({"query":"abc","project_key":null,"all_projects":true,"agent_sources":[],"user_keys":[],"team_keys":[],)"
    R"("org_keys":[],"start_timestamp_us":null,"end_timestamp_us":null,"limit":null,"cursor":null})";

// all_projects is set here; a default-constructed input is written with all_projects false.
AgentMemorySearchInput search_for(std::string query) {
	AgentMemorySearchInput input;
	input.query = std::move(query);
	input.all_projects = true;
	return input;
}

AgentMemoryOperation any_search() {
	return AgentMemoryOperation::Search{search_for("abc")};
}

// Any context input; its reply must carry the context schema rather than the search one.
AgentMemoryOperation any_context() {
	AgentMemoryContextInput input;
	input.generation = "g42";
	input.document_id = "doc-7";
	input.content_hash = "sha256:9f2c";
	input.all_projects = true;
	return AgentMemoryOperation::Context{std::move(input)};
}

// The bytes a client must put on the wire: the envelope, then one line feed.
std::string wire_request(std::string_view operation, std::string_view input_json, std::string_view with_token = token) {
	return R"({"protocol_version":1,"token":")" + std::string(with_token) + R"(","operation":")" +
	       std::string(operation) + R"(","input":)" + std::string(input_json) + "}\n";
}

// Builds replies the way the owner sends them; tests add white space, other member orders or the
// array form by hand.
std::string ok_reply(std::string_view output) {
	return R"({"protocol_version":1,"ok":true,"output":)" + std::string(output) + "}";
}

std::string error_reply(std::string_view error) {
	return R"({"protocol_version":1,"ok":false,"error":)" + std::string(error) + "}";
}

Value client_error(std::string_view code, std::string_view message) {
	return Value{{"code", code}, {"message", message}, {"schema_version", "agent-memory-error-v1"}};
}

// The answer for any failure to reach the owner, from a missing discovery file to a refused or
// timed-out connection.
Value unavailable() {
	return client_error("service_unavailable", "agent-memory app unavailable");
}

Value invalid_response() {
	return client_error("service_unavailable", "invalid agent-memory response");
}

Value response_too_large() {
	return client_error("service_unavailable", "agent-memory response too large");
}

Answer success(std::string_view output) {
	// Parses the expected output so it goes through the same Value serialization as the reply's
	// output.
	return Value::parse(output);
}

Answer failure(Value document) {
	return tl::unexpected(std::move(document));
}

// Comparing text rather than Answers shows both documents in full when a case fails.
std::string describe(const Answer& answer) {
	return answer ? "output " + answer->dump() : "error " + answer.error().dump();
}

sockaddr_in loopback(std::uint16_t port) {
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	return address;
}

// Binds `fd` to an ephemeral loopback port and returns it, or 0.
std::uint16_t bind_loopback(int fd) {
	// Port 0 lets the kernel choose a free port, which getsockname then reports.
	sockaddr_in address = loopback(0);
	socklen_t length = sizeof address;
	if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
	    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
		return 0;
	}
	return ntohs(address.sin_port);
}

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
	// The socket is bound but never listens and is closed on return, so nothing accepts
	// connections on the returned port.
	test_support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
	return bind_loopback(fd.get());
}

bool connects_within(int fd, std::uint16_t port, std::chrono::milliseconds timeout) {
	const sockaddr_in address = loopback(port);
	// For a non-blocking socket, connect usually returns EINPROGRESS. Writability within the
	// timeout plus a zero SO_ERROR means the connection completed. errno is tested first in the
	// chain, before poll can change it.
	if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
		return true;
	}
	pollfd pending{fd, POLLOUT, 0};
	int error = 0;
	socklen_t length = sizeof error;
	return errno == EINPROGRESS && ::poll(&pending, 1, static_cast<int>(timeout.count())) == 1 &&
	       ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

struct Exchange {
	Answer answer;
	std::vector<std::string> requests;  // one per connection the owner saw
};

class OwnerExchange : public testing::Test {
protected:
	void TearDown() override {
		EXPECT_EQ(transport_test::open_fd_count(), fds_before_) << "a descriptor was left open";
	}

	// call_owner is given only dir_, so it reaches the owner through the discovery file there.
	// stop is called before requests() is read, so the list covers every connection the owner
	// handled.
	Exchange exchange(std::vector<OwnerStep> script, AgentMemoryOperation operation,
	                  std::string_view with_token = token) {
		FakeOwner owner(dir_.path(), std::move(script), with_token);
		Answer answer = call_owner(dir_.path(), std::move(operation));
		owner.stop();
		return {std::move(answer), owner.requests()};
	}

	// A one-step exchange: the owner answers the request with reply, and only the answer is kept.
	Answer ask(std::string reply, AgentMemoryOperation operation = any_search()) {
		return exchange({OwnerStep(OwnerAction::reply, std::move(reply))}, std::move(operation)).answer;
	}

	test_support::TempDir dir_;
	std::size_t fds_before_ = transport_test::open_fd_count();
};

TEST_F(OwnerExchange, WritesOneCompactRequestLine) {
	// An upper-case token is sent exactly as given.
	constexpr std::string_view upper_token = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

	AgentMemorySearchInput full;
	full.query = "\t\"q\"\\/\b\f\n\r\x01\x1f\x7f \u00e9\u6f22\u202e ";
	full.project_key = "/home/u/proj";
	// Duplicate entries and empty or padded strings are kept as they are.
	full.agent_sources = {"claude_code", "\u00fcn\u00efcode", "claude_code"};
	full.user_keys = {"u1"};
	full.org_keys = {"", " o2 "};
	// Extreme integers must be written in full; all_projects is left false here.
	full.start_timestamp_us = INT64_MIN;
	full.end_timestamp_us = INT64_MAX;
	full.limit = UINT64_MAX;
	full.cursor = "c1.g42.3";

	AgentMemoryContextInput context;
	context.generation = " g42 ";
	context.document_id = "doc-7";
	context.content_hash = "sha256:9f2c";
	context.project_key = "";
	context.team_keys = {"t\u00e9am"};
	context.start_timestamp_us = -1;
	context.before = 0;

	struct Case {
		const char* name;
		AgentMemoryOperation operation;
		std::string expected;
	};
	// Each expected line is compact JSON with no added white space and ends in a line feed.
	const std::vector<Case> cases = {
	    {"absent members as null", any_search(), wire_request("search", minimal_search_input, upper_token)},
	    {"every search member, escapes only where required", AgentMemoryOperation::Search{full},
	     wire_request("search",
	                  "{\"query\":\"\\t\\\"q\\\"\\\\/\\b\\f\\n\\r\\u0001\\u001f\x7f \u00e9\u6f22\u202e \","
	                  "\"project_key\":\"/home/u/proj\",\"all_projects\":false,"
	                  "\"agent_sources\":[\"claude_code\",\"\u00fcn\u00efcode\",\"claude_code\"],"
	                  "\"user_keys\":[\"u1\"],\"team_keys\":[],\"org_keys\":[\"\",\" o2 \"],"
	                  "\"start_timestamp_us\":-9223372036854775808,\"end_timestamp_us\":9223372036854775807,"
	                  "\"limit\":18446744073709551615,\"cursor\":\"c1.g42.3\"}",
	                  upper_token)},
	    {"every context member", AgentMemoryOperation::Context{context},
	     wire_request("context",
	                  R"({"generation":" g42 ","document_id":"doc-7","content_hash":"sha256:9f2c","project_key":"",)"
	                  R"("all_projects":false,"agent_sources":[],"user_keys":[],"team_keys":["t)"
	                  "\u00e9"
	                  R"(am"],"org_keys":[],"start_timestamp_us":-1,"end_timestamp_us":null,"before":0,"after":null})",
	                  upper_token)},
	};
	for (const auto& c : cases) {
		// The owner closes at once, so only the request bytes matter.
		auto result = exchange({OwnerStep(OwnerAction::close)}, c.operation, upper_token);
		ASSERT_EQ(result.requests.size(), 1u) << c.name;
		EXPECT_EQ(result.requests[0], c.expected) << c.name;
	}
}

TEST_F(OwnerExchange, SendsARequestOfExactly32768BytesAndRefusesOneMore) {
	// The envelope size is the minimal request minus its line feed and the three bytes of "abc".
	// With envelope E, a query of 32768 - E bytes makes the request 32768 bytes plus the line
	// feed, 32769 in all.
	const std::size_t envelope = wire_request("search", minimal_search_input).size() - 1 - 3;  // without "abc"
	const std::string at_limit(32768 - envelope, 'q');

	auto sent = exchange({OwnerStep(OwnerAction::reply, ok_reply(search_output))},
	                     AgentMemoryOperation::Search{search_for(at_limit)});
	EXPECT_EQ(describe(sent.answer), describe(success(search_output)));
	ASSERT_EQ(sent.requests.size(), 1u);
	EXPECT_EQ(sent.requests[0].size(), 32769u);
	EXPECT_EQ(sent.requests[0].back(), '\n');

	// Escapes count as written: one tab is two bytes on the wire.
	const std::string escaped_over = std::string(at_limit.size() - 1, 'q') + "\t";
	// Both queries push the encoded request to 32769 bytes before the line feed: one by an extra
	// q, the other by a tab that encodes as two bytes.
	for (const auto& query : {at_limit + "q", escaped_over}) {
		auto refused = exchange({OwnerStep(OwnerAction::reply, ok_reply(search_output))},
		                        AgentMemoryOperation::Search{search_for(query)});
		// The size check rejects the request after the connection opens, so the owner records an
		// empty request. With nothing listening, an oversized query reports unavailable instead.
		EXPECT_EQ(describe(refused.answer),
		          describe(failure(client_error("size_limit", "agent-memory request too large"))));
		// The owner saw the connection open and close with no data.
		EXPECT_EQ(refused.requests, std::vector<std::string>{""});
	}
}

TEST_F(OwnerExchange, ChecksTheReplyAgainstTheOperation) {
	// An owner error passes through unchanged, including an unknown code, an extra retry_ms member
	// and an escaped control character in the message.
	const std::string owner_error =
	    R"({"schema_version":"agent-memory-error-v1","code":"queue_full","message":"try\u001b later","retry_ms":250})";
	struct Case {
		const char* name;
		std::string reply;
		Answer expected;
		bool search = true;
	};
	// A reply is an object with protocol_version 1, a boolean ok and exactly one of output or
	// error non-null, or the four-element array [version, ok, output, error]. Anything else,
	// including a repeated or undeclared envelope member, is an invalid response.
	const std::vector<Case> cases = {
	    {"output", ok_reply(search_output), success(search_output)},
	    {"context output", ok_reply(context_output), success(context_output), false},
	    {"trailing line feed", ok_reply(search_output) + "\n", success(search_output)},
	    {"white space around", " \t\r\n" + ok_reply(search_output) + "\r\n\t ", success(search_output)},
	    {"members in another order",
	     R"({"output":)" + std::string(search_output) + R"(,"ok":true,"error":null,"protocol_version":1})",
	     success(search_output)},
	    {"array form", "[1,true," + std::string(search_output) + ",null]", success(search_output)},
	    {"array of three", "[1,true," + std::string(search_output) + "]", failure(invalid_response())},
	    {"array of five", "[1,true," + std::string(search_output) + ",null,null]", failure(invalid_response())},
	    {"output members sorted, a repeated one keeps its last value",
	     ok_reply(R"({"z":1,"schema_version":"agent-memory-search-v1","a":{"y":1,"b":2},"z":2})"),
	     success(R"({"a":{"b":2,"y":1},"schema_version":"agent-memory-search-v1","z":2})")},
	    {"owner error with extra members, unknown code and control characters", error_reply(owner_error),
	     failure(Value::parse(owner_error))},
	    {"owner error with an empty code and message",
	     error_reply(R"({"schema_version":"agent-memory-error-v1","code":"","message":""})"),
	     failure(Value{{"code", ""}, {"message", ""}, {"schema_version", "agent-memory-error-v1"}})},
	    {"owner error in array form", "[1,false,null," + owner_error + "]", failure(Value::parse(owner_error))},
	    {"not JSON", "hello", failure(invalid_response())},
	    {"cut short", ok_reply(search_output).substr(0, 30), failure(invalid_response())},
	    {"two documents", ok_reply(search_output) + ok_reply(search_output), failure(invalid_response())},
	    {"trailing garbage", ok_reply(search_output) + "x", failure(invalid_response())},
	    {"byte-order mark", "\xEF\xBB\xBF" + ok_reply(search_output), failure(invalid_response())},
	    {"NUL after the document", ok_reply(search_output) + std::string(1, '\0'), failure(invalid_response())},
	    {"invalid UTF-8 in the output", ok_reply(R"({"schema_version":"agent-memory-search-v1","m":")"
	                                             "\xff\"}"),
	     failure(invalid_response())},
	    {"null", "null", failure(invalid_response())},
	    {"protocol version 2",
	     R"({"protocol_version":2,"ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"protocol version 1.0",
	     R"({"protocol_version":1.0,"ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"protocol version as text",
	     R"({"protocol_version":"1","ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"protocol version 2^32+1",
	     R"({"protocol_version":4294967297,"ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"no protocol version", R"({"ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"no ok", R"({"protocol_version":1,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"ok as 1", R"({"protocol_version":1,"ok":1,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"ok repeated", R"({"protocol_version":1,"ok":false,"ok":true,"output":)" + std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"undeclared member", R"({"protocol_version":1,"ok":true,"extra":null,"output":)" +
	                              std::string(search_output) + "}",
	     failure(invalid_response())},
	    {"context answered with a search output", ok_reply(search_output), failure(invalid_response()), false},
	    {"search answered with a context output", ok_reply(context_output), failure(invalid_response())},
	    {"search answered with an error schema as output",
	     ok_reply(R"({"schema_version":"agent-memory-error-v1","code":"x","message":"y"})"),
	     failure(invalid_response())},
	    {"output without a schema", ok_reply(R"({"mode":"hybrid"})"), failure(invalid_response())},
	    {"schema version with a trailing space", ok_reply(R"({"schema_version":"agent-memory-search-v1 "})"),
	     failure(invalid_response())},
	    {"output that is the schema text", ok_reply(R"("agent-memory-search-v1")"), failure(invalid_response())},
	    {"output array", ok_reply(R"([{"schema_version":"agent-memory-search-v1"}])"), failure(invalid_response())},
	    {"ok without output", R"({"protocol_version":1,"ok":true})", failure(invalid_response())},
	    {"ok with a null output", R"({"protocol_version":1,"ok":true,"output":null})", failure(invalid_response())},
	    {"ok with output and an error", R"({"protocol_version":1,"ok":true,"output":)" + std::string(search_output) +
	                                        R"(,"error":)" + owner_error + "}",
	     failure(invalid_response())},
	    {"ok with output and a non-null error", R"({"protocol_version":1,"ok":true,"output":)" +
	                                                std::string(search_output) + R"(,"error":false})",
	     failure(invalid_response())},
	    {"failure with output and an error", R"({"protocol_version":1,"ok":false,"output":)" +
	                                             std::string(search_output) + R"(,"error":)" + owner_error + "}",
	     failure(invalid_response())},
	    {"failure without an error", R"({"protocol_version":1,"ok":false})", failure(invalid_response())},
	    {"failure with a null error", R"({"protocol_version":1,"ok":false,"error":null})", failure(invalid_response())},
	    {"failure whose error lacks a message",
	     error_reply(R"({"schema_version":"agent-memory-error-v1","code":"database"})"), failure(invalid_response())},
	    {"failure whose message is a number",
	     error_reply(R"({"schema_version":"agent-memory-error-v1","code":"database","message":5})"),
	     failure(invalid_response())},
	    {"failure whose code is null",
	     error_reply(R"({"schema_version":"agent-memory-error-v1","code":null,"message":"m"})"),
	     failure(invalid_response())},
	    {"failure whose error has another schema",
	     error_reply(R"({"schema_version":"agent-memory-error-v2","code":"database","message":"m"})"),
	     failure(invalid_response())},
	    {"failure whose error is text", error_reply(R"("search database error")"), failure(invalid_response())},
	};
	// Output must be an object whose schema_version is exactly the one the operation expects. Its
	// members come back sorted, and a repeated output member keeps its last value. Error documents
	// need schema agent-memory-error-v1 with a string code and message.
	for (const auto& c : cases) {
		Answer answer = ask(c.reply, c.search ? any_search() : any_context());
		EXPECT_EQ(describe(answer), describe(c.expected)) << c.name;
	}
}

TEST_F(OwnerExchange, LimitsTheReplyTo524288Bytes) {
	const std::string reply = ok_reply(search_output);
	// An output whose reply is exactly `size` bytes.
	const auto output_for_reply_of = [](std::size_t size) {
		// rest counts every byte of the reply besides the padding: the empty reply, head, and the
		// closing quote and brace. The padding is size - rest, so the reply totals exactly size.
		const std::string head = R"({"schema_version":"agent-memory-search-v1","pad":")";
		const std::size_t rest = ok_reply("").size() + head.size() + 2;
		return head + std::string(size - rest, 'x') + "\"}";
	};
	const std::string output_at_limit = output_for_reply_of(524288);
	struct Case {
		const char* name;
		std::string reply;
		Answer expected;
	};
	// The limit counts all bytes read, trailing white space included: 524288 bytes pass, and
	// 524289 fail whether the extra byte is space or content.
	const std::vector<Case> cases = {
	    {"white space up to the limit", reply + std::string(524288 - reply.size(), ' '), success(search_output)},
	    {"content up to the limit", ok_reply(output_at_limit), success(output_at_limit)},
	    {"one byte over", reply + std::string(524289 - reply.size(), ' '), failure(response_too_large())},
	    {"content one byte over", ok_reply(output_for_reply_of(524289)), failure(response_too_large())},
	    {"four megabytes", ok_reply(output_for_reply_of(4 << 20)), failure(response_too_large())},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(describe(ask(c.reply)), describe(c.expected)) << c.name;
	}
}

TEST_F(OwnerExchange, NestsAtMost127LevelsCountingTheReply) {
	// The reply is level 1 and the output level 2; each array adds one.
	const auto nested = [](std::size_t arrays) {
		// With arrays = 125 the deepest array sits at level 127, the most allowed. 126 reaches 128
		// and fails, as must a depth far beyond any limit.
		return ok_reply(R"({"schema_version":"agent-memory-search-v1","deep":)" + std::string(arrays, '[') +
		                std::string(arrays, ']') + "}");
	};
	EXPECT_TRUE(ask(nested(125)).has_value());
	EXPECT_EQ(describe(ask(nested(126))), describe(failure(invalid_response())));
	EXPECT_EQ(describe(ask(nested(100000))), describe(failure(invalid_response())));
}

TEST_F(OwnerExchange, HandlesTheOwnerEndingTheConnection) {
	struct Case {
		const char* name;
		OwnerStep step;
		Answer expected;
	};
	// Closing without a reply yields response_too_large, a reset yields unavailable, and a reply
	// sent byte by byte is gathered in full.
	const std::vector<Case> cases = {
	    {"closed without a reply", OwnerStep(OwnerAction::close), failure(response_too_large())},
	    {"reset after the request", OwnerStep(OwnerAction::reset), failure(unavailable())},
	    {"reply one byte at a time", OwnerStep(OwnerAction::trickle, ok_reply(search_output)), success(search_output)},
	};
	for (const auto& c : cases) {
		const auto start = std::chrono::steady_clock::now();
		auto result = exchange({c.step}, any_search());
		EXPECT_EQ(describe(result.answer), describe(c.expected)) << c.name;
		// Each case still sends the full request first, and none may take five seconds or more.
		EXPECT_EQ(result.requests, std::vector<std::string>{wire_request("search", minimal_search_input)}) << c.name;
		EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
	}
}

TEST_F(OwnerExchange, NothingListeningIsUnavailableAtOnce) {
	const std::uint16_t port = closed_port();
	ASSERT_NE(port, 0);
	ASSERT_TRUE(test_support::write_discovery_file(dir_.path(), test_support::discovery_document(port)));
	const std::string oversized(40000, 'q');
	// The oversized query also gets unavailable, not size_limit, because the connection attempt
	// comes before the size check. A refused connection must fail within a second.
	for (auto operation : {any_search(), AgentMemoryOperation{AgentMemoryOperation::Search{search_for(oversized)}}}) {
		const auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(describe(call_owner(dir_.path(), operation)), describe(failure(unavailable())));
		EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
	}
}

// A listener whose queue is full drops further connection attempts, as a hung owner would.
TEST_F(OwnerExchange, GivesUpConnectingAfterTwoSeconds) {
	test_support::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
	const std::uint16_t port = bind_loopback(listener.get());
	ASSERT_NE(port, 0);
	// With backlog 0 the filler's connection fills the queue. The probe then checks that a further
	// attempt stays pending, and the test is skipped on systems where it does not.
	ASSERT_EQ(::listen(listener.get(), 0), 0);
	test_support::UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
	ASSERT_TRUE(connects_within(filler.get(), port, 1s));
	{
		test_support::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
		if (connects_within(probe.get(), port, 300ms)) {
			GTEST_SKIP() << "this system completes connections beyond a full listen queue";
		}
	}
	ASSERT_TRUE(test_support::write_discovery_file(dir_.path(), test_support::discovery_document(port)));
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(describe(call_owner(dir_.path(), any_search())), describe(failure(unavailable())));
	const auto waited = std::chrono::steady_clock::now() - start;
	// call_owner must give up after about two seconds: at least 1900 ms, under 3 s.
	EXPECT_GE(waited, 1900ms);
	EXPECT_LT(waited, 3s);
}

TEST_F(OwnerExchange, ADiscoveryFailureMakesNoConnection) {
	const std::string bad_token(64, 'g');
	struct Case {
		const char* name;
		std::string bytes;
		mode_t mode;
		Value expected;
	};
	// The owner is alive and listening throughout, so every failure below comes from the discovery
	// file alone.
	FakeOwner owner(dir_.path(), {OwnerStep(OwnerAction::reply, ok_reply(search_output))});
	const std::string good = test_support::discovery_document(owner.port());
	const std::vector<Case> cases = {
	    {"shared file", good, 0644, client_error("service_unavailable", "invalid agent-memory endpoint permissions")},
	    {"bad token", test_support::discovery_document(owner.port(), bad_token), 0600,
	     client_error("service_unavailable", "invalid agent-memory endpoint credential")},
	    {"version 2", R"([2,"127.0.0.1",)" + std::to_string(owner.port()) + R"(,1,")" + bad_token + R"("])", 0600,
	     client_error("service_unavailable", "unsupported agent-memory transport version")},
	    {"not JSON", "port=" + std::to_string(owner.port()), 0600,
	     client_error("service_unavailable", "invalid agent-memory endpoint")},
	};
	for (const auto& c : cases) {
		ASSERT_TRUE(test_support::write_discovery_file(dir_.path(), c.bytes, c.mode));
		EXPECT_EQ(describe(call_owner(dir_.path(), any_search())), describe(failure(c.expected))) << c.name;
	}
	std::filesystem::remove(test_support::discovery_path(dir_.path()));
	EXPECT_EQ(describe(call_owner(dir_.path(), any_search())), describe(failure(unavailable())));
	owner.stop();
	// None of the five calls may have connected.
	EXPECT_EQ(owner.connections(), 0u);
}

TEST_F(OwnerExchange, ReadsTheDiscoveryFileAfreshForEveryCall) {
	// While the first owner is still running, the second replaces it as the one the discovery file
	// names. One connection each shows the endpoint is not cached between calls.
	FakeOwner first(dir_.path(), {OwnerStep(OwnerAction::reply, ok_reply(search_output))});
	EXPECT_TRUE(call_owner(dir_.path(), any_search()).has_value());
	FakeOwner second(dir_.path(), {OwnerStep(OwnerAction::reply, ok_reply(search_output))});
	EXPECT_TRUE(call_owner(dir_.path(), any_search()).has_value());
	first.stop();
	second.stop();
	EXPECT_EQ(first.connections(), 1u);
	EXPECT_EQ(second.connections(), 1u);
}

}  // namespace
