/*
 * Tests run_process by running /bin/sh -c scripts. The cases cover large transfers on all three
 * streams, the test process's SIGPIPE disposition, reporting of exit status, signal and timeout,
 * environment changes, working directory, closed and broken streams, non-blocking pipes handed to
 * the child, and a program that cannot start.
 */
#include "support/run_process.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace test_support {
namespace {

using namespace std::chrono_literals;

ProcessResult run_shell(const std::string& script, ProcessOptions options = {}) {
    options.args = {"-c", script};
    auto result = run_process("/bin/sh", options);
    EXPECT_TRUE(result) << result.error();
    // A failed start is recorded and a default result is returned, with exit_status -1.
    return result.value_or(ProcessResult{});
}

TEST(RunProcess, MovesLargeInputAndBothOutputsWithoutDeadlock) {
    // The child fills its error pipe before it reads anything, then echoes its input.
    std::string input(3 << 20, '\0');
    // Multiplying by 131 and truncating to char covers every byte value, zero included, so the
    // transfer is checked byte for byte.
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<char>(i * 131);
    }
    ProcessOptions options;
    options.input = input;
    // The child writes 1 MB to error output before reading anything. The parent must drain that
    // error output while it is still feeding the input.
    const auto result = run_shell("head -c 1000000 /dev/zero >&2; cat", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err.size(), 1000000u);
    EXPECT_TRUE(result.out == input) << "output differs from input, " << result.out.size() << " bytes";
}

TEST(RunProcess, AChildThatLeavesItsInputUnreadLeavesTheTestProcessAndItsSignalsAlone) {
    ProcessOptions options;
    // The shell exits without reading, so the parent's writes fail with EPIPE instead of killing
    // the test process.
    options.input = std::string(4 << 20, 'x');
    EXPECT_EQ(run_shell("exit 0", options).exit_status, 0);
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(RunProcess, ReportsExitStatusSignalAndTimeout) {
    EXPECT_EQ(run_shell("exit 7").exit_status, 7);

    // The shell sends SIGTERM to itself.
    const auto killed = run_shell("kill -TERM $$");
    EXPECT_EQ(killed.exit_status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    ProcessOptions options;
    options.timeout = 200ms;
    const auto started = std::chrono::steady_clock::now();
    // exec makes sleep the spawned process itself, so the SIGKILL lands on it.
    const auto hung = run_shell("exec sleep 30", options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_EQ(hung.signal, SIGKILL);
}

TEST(RunProcess, AdjustsTheInheritedEnvironment) {
    ::setenv("QM_RUN_PROCESS_KEEP", "kept", 1);
    ::setenv("QM_RUN_PROCESS_DROP", "dropped", 1);
    ProcessOptions options;
    options.unset_env = {"QM_RUN_PROCESS_DROP"};
    // A space and the byte 0xff check that values pass through unchanged.
    options.set_env = {{"QM_RUN_PROCESS_NEW", "a b\xff"}};
    // ${VAR-unset} prints "unset" only when the variable is absent, which tells removal apart from
    // an empty value.
    const auto result = run_shell(
        "printf '%s|%s|%s' \"$QM_RUN_PROCESS_KEEP\" \"${QM_RUN_PROCESS_DROP-unset}\" \"$QM_RUN_PROCESS_NEW\"",
        options);
    EXPECT_EQ(result.out, "kept|unset|a b\xff");
}

TEST(RunProcess, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    ProcessOptions options;
    options.working_dir = dir.path();
    // pwd -P prints the physical path, so it is compared with the canonical form of the directory.
    EXPECT_EQ(run_shell("pwd -P", options).out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, ClosedAndBrokenStreamsReachTheChildAsSuch) {
    // This process ignores SIGPIPE; the child must still die of it.
    ProcessOptions broken;
    broken.stdout_mode = OutputMode::broken_pipe;
    // restore_signals resets SIGPIPE to its default in the child, so a write to the pipe with no
    // reader kills the shell.
    EXPECT_EQ(run_shell("echo lost", broken).signal, SIGPIPE);

    ProcessOptions closed_output;
    closed_output.stdout_mode = OutputMode::closed;
    // Writing to a closed standard output fails, and echo reports that with a non-zero status.
    EXPECT_NE(run_shell("echo lost", closed_output).exit_status, 0);

    ProcessOptions closed_input;
    // nullopt closes the child's standard input, so read fails instead of seeing an empty line.
    closed_input.input.reset();
    EXPECT_EQ(run_shell("if read -r line; then echo read; else echo failed; fi 2>/dev/null", closed_input).out,
              "failed\n");
}

// A plain child on non-blocking pipes fails on an idle input or a late reader; on blocking pipes it just waits.
TEST(RunProcess, HandsOverNonblockingPipesWithAnIdleInputOrALateReader) {
    struct Case {
        const char* name;
        bool nonblocking;
        std::chrono::milliseconds input_delay;
        std::chrono::milliseconds output_delay;
        // Whether cat exits 0 after echoing the whole input.
        bool completes;
    };
    const std::vector<Case> cases = {
        {"idle input, blocking", false, 300ms, 0ms, true},
        // Long enough for the child to have met the empty or full pipe, however loaded the machine.
        {"idle input, non-blocking", true, 1s, 0ms, false},
        {"late reader, blocking", false, 0ms, 300ms, true},
        {"late reader, non-blocking", true, 0ms, 1s, false},
    };
    const std::string input(1 << 20, 'x');
    for (const auto& c : cases) {
        ProcessOptions options;
        options.input = input;
        options.nonblocking_pipes = c.nonblocking;
        options.input_delay = c.input_delay;
        options.output_delay = c.output_delay;
        // cat's error messages are discarded; only its status and output are checked.
        const auto result = run_shell("cat 2>/dev/null", options);
        // Every case ends well before the 20 s timeout, whether or not it completes.
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.exit_status == 0 && result.out == input, c.completes) << c.name;
    }
}

TEST(RunProcess, FailsWhenTheProgramCannotStart) {
    // A path that does not exist makes posix_spawn fail, which run_process returns as an error
    // rather than a result.
    EXPECT_FALSE(run_process("/nonexistent/program"));
}

}  // namespace
}  // namespace test_support
