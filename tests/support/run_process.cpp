/*
 * Spawns a program with posix_spawn and wires its standard input, output and error to pipes, or
 * closes them, as ProcessOptions asks. The steps run in a fixed order: plan the three streams,
 * build argv and envp, record the file actions and signal attributes, spawn, then close the
 * parent's copies of the child's pipe ends. After that, SIGPIPE is blocked on this thread and one
 * poll loop feeds the input and drains both outputs. Finally the child is reaped. A single
 * deadline is shared: pump gives up at it, and reap kills the child with SIGKILL if it is still
 * running then.
 */
#include "support/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "support/unique_fd.hpp"

// The POSIX global array of the current environment, read by child_environment.
extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the error number explicitly, so callers can pass either errno or posix_spawn's return
// value.
std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

tl::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps stray pipe ends out of the child. Only the copy that dup2 places on 0, 1 or
    // 2 survives exec, since dup2 clears the flag on the new descriptor.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return tl::unexpected(system_error("pipe", errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(const UniqueFd& fd) {
    // An empty descriptor is skipped. The other status flags are kept, and fcntl errors are
    // ignored.
    if (fd) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    }
}

// Copies the inherited environment, leaving out any entry whose name is in unset_env or set_env,
// then appends set_env in map order. For example, inherited A=1 and B=2 with unset {B} and set {A:
// 3} gives just A=3 plus the rest.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    // The transparent comparator lets the names be looked up by string_view without building a
    // string.
    const std::set<std::string, std::less<>> replaced = [&] {
        std::set<std::string, std::less<>> names(options.unset_env.begin(), options.unset_env.end());
        for (const auto& [name, value] : options.set_env) {
            names.insert(name);
        }
        return names;
    }();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' gets npos from find, so the whole text is taken as its name.
        if (!replaced.contains(text.substr(0, text.find('=')))) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.set_env) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// The pointers point into texts, so they stay valid only while texts is alive and unchanged. The
// final null is the terminator that exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child's end of one standard stream, set up before the spawn. For a
// captured output, `parent` is the end this process reads.
struct StreamPlan {
    // Duplicated onto the standard descriptor in the child; an empty value closes that descriptor
    // there.
    UniqueFd child;
    // Empty for a closed or broken_pipe output, so pump never polls it.
    UniqueFd parent;
};

tl::expected<StreamPlan, std::string> plan_output(OutputMode mode) {
    if (mode == OutputMode::closed) {
        // Both ends are empty, so attach records a close for the target.
        return StreamPlan{};
    }
    auto pipe = make_pipe();
    if (!pipe) {
        return tl::unexpected(pipe.error());
    }
    if (mode == OutputMode::broken_pipe) {
        // Closed before the child runs, so its very first write fails.
        pipe->read.reset();
    }
    // For an output, the child writes and the parent reads.
    return StreamPlan{std::move(pipe->write), std::move(pipe->read)};
}

tl::expected<StreamPlan, std::string> plan_input(const std::optional<std::string>& input) {
    if (!input) {
        // With no input, the child's standard input is closed rather than left at end of stream.
        return StreamPlan{};
    }
    auto pipe = make_pipe();
    if (!pipe) {
        return tl::unexpected(pipe.error());
    }
    // Non-blocking, so a full pipe makes the parent's write return early instead of stalling the
    // loop that also drains the outputs.
    set_nonblocking(pipe->write);
    return StreamPlan{std::move(pipe->read), std::move(pipe->write)};
}

// Owns one file-actions object and one attributes object for a single spawn. It cannot be copied,
// so each is destroyed exactly once.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Return codes of the action calls are ignored; a failure shows up only as different child
    // behaviour.
    void attach(const StreamPlan& plan, int target) {
        if (plan.child) {
            ::posix_spawn_file_actions_adddup2(&actions_, plan.child.get(), target);
        } else {
            ::posix_spawn_file_actions_addclose(&actions_, target);
        }
    }
    // A non-standard extension. Actions run in the order they were added, so the change of
    // directory comes after the three stream setups.
    void change_directory(const std::filesystem::path& directory) {
        ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
    }
    // The default action for SIGPIPE (an ignored signal stays ignored across
    // exec) and an empty mask, whatever the calling test set up.
    void restore_signals() {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t mask;
        sigemptyset(&mask);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setsigmask(&attributes_, &mask);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    // Returns an error number, 0 on success, instead of setting errno. The program is used as a
    // path, without a PATH search.
    int spawn(pid_t& pid, const std::filesystem::path& program, char* const* argv, char* const* envp) {
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, envp);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Rounds up, so 1.2 ms left gives 2 and poll does not spin with a zero timeout just before the
// deadline. A deadline that has passed gives 0.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Appends what is readable; closes `fd` at the end of the stream or on error.
void drain_into(UniqueFd& fd, std::string& bytes) {
    char buffer[65536];
    // One read per call; the poll loop comes back while more data is readable.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

// Writes what fits; closes `fd` once everything is written or the child stopped reading.
void feed_from(UniqueFd& fd, std::string_view input, std::size_t& offset) {
    // One write per call. Because the parent's end is non-blocking, the write may be partial, and
    // offset carries the progress across calls. EPIPE from a child that closed its input closes
    // the descriptor.
    const ssize_t put = ::write(fd.get(), input.data() + offset, input.size() - offset);
    if (put > 0) {
        offset += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        fd.reset();
        return;
    }
    if (offset == input.size()) {
        fd.reset();
    }
}

// A child that exits without reading its input must fail our write, not kill
// us. Blocked on this thread for the exchange only, and any SIGPIPE it raised
// consumed: ignoring it process-wide would hide a client under test that dies of it.
class SigpipeBlocked {
public:
    // Saves the previous mask so the destructor can restore it exactly.
    SigpipeBlocked() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &saved_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        int consumed = 0;
        // A SIGPIPE raised while blocked stays pending. It is taken with sigwait first, so
        // restoring the mask does not deliver it to this thread.
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            ::sigwait(&sigpipe_, &consumed);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t sigpipe_;
    sigset_t saved_;
};

// When the parent starts to feed the input and to read the outputs.
struct PumpStart {
    Clock::time_point input;
    Clock::time_point output;
};

// Moves bytes until both outputs end and the input is written, or the deadline passes.
bool pump(UniqueFd& input_fd, std::string_view input, UniqueFd& out_fd, UniqueFd& err_fd, ProcessResult& result,
          PumpStart start, Clock::time_point deadline) {
    std::size_t offset = 0;
    // An empty input is closed at once, so the child sees end of stream immediately.
    if (input_fd && input.empty()) {
        input_fd.reset();
    }
    // Descriptors that are already empty count as finished, so closed and broken_pipe outputs
    // never hold the loop.
    while (input_fd || out_fd || err_fd) {
        const Clock::time_point now = Clock::now();
        const bool feeding = now >= start.input;
        const bool reading = now >= start.output;
        // poll wakes at the earlier of the deadline and any start time still ahead. For example, a
        // 300 ms output delay and a 20 s timeout give a first wait of about 300 ms.
        Clock::time_point wake = deadline;
        if (!feeding && input_fd) {
            wake = std::min(wake, start.input);
        }
        if (!reading && (out_fd || err_fd)) {
            wake = std::min(wake, start.output);
        }
        // A negative descriptor is left out of the poll.
        pollfd fds[3] = {{feeding ? input_fd.get() : -1, POLLOUT, 0},
                         {reading ? out_fd.get() : -1, POLLIN, 0},
                         {reading ? err_fd.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 3, remaining_ms(wake));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A zero result before the deadline only means a start time has arrived, and the loop
        // recomputes. false comes only from a poll error or a deadline that has passed.
        if (ready < 0 || (ready == 0 && Clock::now() >= deadline)) {
            return false;
        }
        // Any event counts, POLLHUP and POLLERR included. The read or write that follows then sees
        // end of stream or an error and closes the descriptor, which stops a closed stream from
        // waking poll forever.
        if (fds[0].revents != 0) {
            feed_from(input_fd, input, offset);
        }
        if (fds[1].revents != 0) {
            drain_into(out_fd, result.out);
        }
        if (fds[2].revents != 0) {
            drain_into(err_fd, result.err);
        }
    }
    // All streams have ended, but the child may still be running.
    return true;
}

// Reaps the child, killing it once the deadline has passed.
void reap(pid_t pid, Clock::time_point deadline, ProcessResult& result) {
    int status = 0;
    for (;;) {
        // Polls every millisecond without blocking, so the deadline check in this loop stays live.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            // Waits without a time limit, since SIGKILL cannot be caught.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A status that is neither leaves the defaults, exit status -1 and signal 0.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

tl::expected<ProcessResult, std::string> run_process(const std::filesystem::path& program,
                                                     const ProcessOptions& options) {
    auto input = plan_input(options.input);
    auto out = plan_output(options.stdout_mode);
    auto err = plan_output(options.stderr_mode);
    // Any planning failure returns before the spawn. Descriptors already made are closed by their
    // owners on return.
    for (const auto* plan : {&input, &out, &err}) {
        if (!*plan) {
            return tl::unexpected(plan->error());
        }
        if (options.nonblocking_pipes) {
            set_nonblocking((*plan)->child);
        }
    }

    // argv[0] is the program path as given.
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<std::string> environment = child_environment(options);
    const std::vector<char*> argv = pointers_to(arguments);
    // arguments and environment must outlive the spawn, because argv and envp point into them.
    const std::vector<char*> envp = pointers_to(environment);

    SpawnSetup setup;
    setup.attach(*input, STDIN_FILENO);
    setup.attach(*out, STDOUT_FILENO);
    setup.attach(*err, STDERR_FILENO);
    if (!options.working_dir.empty()) {
        setup.change_directory(options.working_dir);
    }
    setup.restore_signals();

    pid_t pid = 0;
    if (const int error = setup.spawn(pid, program, argv.data(), envp.data()); error != 0) {
        return tl::unexpected(system_error("spawn " + program.string(), error));
    }
    // Closes the parent's copies of the child's ends. If the parent kept an output pipe's write
    // end, pump would never see end of stream on it.
    for (auto* plan : {&*input, &*out, &*err}) {
        plan->child.reset();
    }

    // The timeout counts from just after the spawn.
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + options.timeout;
    ProcessResult result;
    // Stays blocked until run_process returns, covering both pump and reap.
    const SigpipeBlocked sigpipe_blocked;
    const bool finished = pump(input->parent, options.input.value_or(""), out->parent, err->parent, result,
                               {started + options.input_delay, started + options.output_delay}, deadline);
    // If pump ran out of time, reap's deadline is now, so a child still running is killed at once.
    // If pump finished, the child has until the original deadline to exit.
    reap(pid, finished ? deadline : Clock::now(), result);
    return result;
}

}  // namespace test_support
