#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace test_support {

enum class OutputMode {
    capture,      // a pipe read into ProcessResult
    closed,       // the descriptor is closed in the child
    broken_pipe,  // a pipe whose read end is closed before the child starts
};

struct ProcessOptions {
    std::vector<std::string> args;  // without the program name
    std::vector<std::string> unset_env;
    std::map<std::string, std::string> set_env;  // applied after unset_env
    // Bytes fed through a pipe that is then closed; nullopt closes the
    // child's standard input instead.
    std::optional<std::string> input = std::string();
    OutputMode stdout_mode = OutputMode::capture;
    OutputMode stderr_mode = OutputMode::capture;
    // The child's ends of its pipes come non-blocking, as a host built on an
    // event loop may hand them over.
    bool nonblocking_pipes = false;
    // Nothing is written to the child's input before `input_delay` has passed
    // since the start, and nothing read from its outputs before `output_delay`:
    // an idle input, a late reader.
    std::chrono::milliseconds input_delay{0};
    std::chrono::milliseconds output_delay{0};
    std::filesystem::path working_dir;  // empty: the caller's
    // The child is killed with SIGKILL when it runs longer.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

struct ProcessResult {
    int exit_status = -1;  // -1 when a signal ended the process
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` with the caller's environment adjusted by `options`, feeding
// its input and collecting both outputs as exact bytes. Fails only when the
// program cannot be started.
tl::expected<ProcessResult, std::string> run_process(const std::filesystem::path& program,
                                                     const ProcessOptions& options = {});

}  // namespace test_support
