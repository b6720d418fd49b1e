// A stand-alone fake owner for end-to-end runs: publishes the discovery file,
// prints "ready <port>", and serves connections by script until killed or
// until --connections of them have been served.

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_owner.hpp"

namespace {

// Printed to standard error after every argument error, before the program exits with status 2.
constexpr std::string_view usage =
    "usage: fake-owner --data-dir DIR [--reply FILE]... [--step reply|close|stall|silent|reset|trickle|hold]...\n"
    "                  [--token HEX] [--record DIR] [--connections N]\n";

// Written only by the signal handler and read by the loop at the end of main, which checks it at
// least every 50 ms.
volatile std::sig_atomic_t stop_requested = 0;

// Installed for SIGTERM and SIGINT. It only sets the flag, so the owner is shut down by its
// destructor as main returns, not inside the handler.
void request_stop(int) { stop_requested = 1; }

struct Settings {
    std::filesystem::path data_dir;
    // The bytes of each --reply file, in the order the options appear.
    std::vector<std::string> replies;
    std::vector<test_support::OwnerAction> actions;
    // Replaced only by --token; the last --token given wins.
    std::string token{test_support::default_owner_token};
    // Empty means requests are not written to disk.
    std::filesystem::path record_dir;
    // Without --connections this is the largest size_t, so the program keeps serving until it gets
    // a signal.
    std::size_t connections = std::numeric_limits<std::size_t>::max();
};

// Opens in binary mode so the reply bytes are kept exactly, line endings included. An empty file
// gives an empty reply, not an error.
tl::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return tl::unexpected("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Matching is exact and case-sensitive, so "Reply" fails as an unknown step.
tl::expected<test_support::OwnerAction, std::string> parse_action(const std::string& word) {
    using test_support::OwnerAction;
    static const std::map<std::string, OwnerAction> actions{
        {"reply", OwnerAction::reply}, {"close", OwnerAction::close},     {"stall", OwnerAction::stall},
        {"silent", OwnerAction::silent}, {"reset", OwnerAction::reset}, {"trickle", OwnerAction::trickle},
        {"hold", OwnerAction::hold},
    };
    const auto found = actions.find(word);
    if (found == actions.end()) {
        return tl::unexpected("unknown step: " + word);
    }
    return found->second;
}

tl::expected<std::size_t, std::string> parse_count(const std::string& word) {
    std::size_t count = 0;
    std::istringstream stream(word);
    // Accepts only a whole positive number: "2x" fails the end-of-stream check, "" fails
    // extraction, and "0" is rejected outright.
    if (!(stream >> count) || !stream.eof() || count == 0) {
        return tl::unexpected("invalid connection count: " + word);
    }
    return count;
}

// Arguments are read in option/value pairs, and the first error stops parsing. Repeated --reply
// and --step options append, so "--step close --step hold" gives [close, hold]. The other options
// keep their last value.
tl::expected<Settings, std::string> parse_settings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 == argc) {
            return tl::unexpected(option + " needs a value");
        }
        const std::string value = argv[i + 1];
        // A default-constructed expected<void> holds success, so options that cannot fail leave it
        // untouched.
        tl::expected<void, std::string> applied;
        if (option == "--data-dir") {
            settings.data_dir = value;
        } else if (option == "--reply") {
            applied = read_file(value).map([&](std::string bytes) { settings.replies.push_back(std::move(bytes)); });
        } else if (option == "--step") {
            applied = parse_action(value).map([&](auto action) { settings.actions.push_back(action); });
        } else if (option == "--token") {
            settings.token = value;
        } else if (option == "--record") {
            settings.record_dir = value;
        } else if (option == "--connections") {
            applied = parse_count(value).map([&](std::size_t count) { settings.connections = count; });
        } else {
            return tl::unexpected("unknown option: " + option);
        }
        if (!applied) {
            return tl::unexpected(applied.error());
        }
    }
    // Checked after the loop, so --data-dir may appear anywhere among the options.
    if (settings.data_dir.empty()) {
        return tl::unexpected(std::string("--data-dir is required"));
    }
    return settings;
}

// Steps and replies pair up by connection; the shorter list repeats its last entry.
std::vector<test_support::OwnerStep> script_from(const Settings& settings) {
    // The script has the length of the longer list, and at least 1. For example, two steps and one
    // reply give [{step1, reply}, {step2, reply}]; no --step and no --reply give one default
    // OwnerStep.
    const std::size_t length = std::max<std::size_t>({settings.actions.size(), settings.replies.size(), 1});
    std::vector<test_support::OwnerStep> script(length);
    for (std::size_t i = 0; i < length; ++i) {
        // When a list is empty, every step keeps OwnerStep's default for that field.
        if (!settings.actions.empty()) {
            script[i].action = settings.actions[std::min(i, settings.actions.size() - 1)];
        }
        if (!settings.replies.empty()) {
            script[i].reply = settings.replies[std::min(i, settings.replies.size() - 1)];
        }
    }
    return script;
}

void record_request(const std::filesystem::path& dir, std::size_t connection, const std::string& request) {
    // Connection indexes start at 0, so the first connection writes request-1.bin. An existing
    // file of that name is overwritten.
    const auto path = dir / ("request-" + std::to_string(connection + 1) + ".bin");
    std::ofstream file(path, std::ios::binary);
    // A write failure is only reported; serving goes on.
    if (!file.write(request.data(), static_cast<std::streamsize>(request.size())).flush()) {
        std::cerr << "fake-owner: cannot write " << path.string() << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = parse_settings(argc, argv);
    if (!settings) {
        std::cerr << "fake-owner: " << settings.error() << '\n' << usage;
        // Status 2 marks bad arguments, and status 1 (below) marks an owner that could not start.
        return 2;
    }

    // No flags and an empty mask. The same handler serves both signals.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    test_support::RequestObserver record;
    if (!settings->record_dir.empty()) {
        // The lambda captures its own copy of the path, so it does not depend on settings.
        record = [dir = settings->record_dir](std::size_t connection, const std::string& request) {
            record_request(dir, connection, request);
        };
    }

    // Held in an optional so a throwing constructor can be caught while the owner still outlives
    // the try block.
    std::optional<test_support::FakeOwner> owner;
    try {
        owner.emplace(settings->data_dir, script_from(*settings), settings->token, std::move(record));
    } catch (const std::exception& error) {
        std::cerr << "fake-owner: " << error.what() << '\n';
        return 1;
    }
    // Flushed at once, because a parent reading this pipe waits for the line before it connects.
    std::cout << "ready " << owner->port() << '\n' << std::flush;

    // Waits in 50 ms slices, so a signal is noticed within about that time. The loop ends when the
    // flag is set or when wait_until_served reports the requested number of connections.
    while (stop_requested == 0 && !owner->wait_until_served(settings->connections, std::chrono::milliseconds(50))) {
    }
    return 0;
}
