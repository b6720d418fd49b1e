/*
 * Tests the two waiting modes of the POSIX read and write helpers on a pipe with both ends
 * nonblocking. With WouldBlock::Fail a call fails as soon as the descriptor would block. With
 * WouldBlock::Wait it waits for readiness, but must still fail when the other end closes. The
 * other thread sleeps briefly first, so the waiting side really has to wait.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "posix_io/posix_io.hpp"

namespace {

using posix_io::UniqueFd;
using posix_io::WouldBlock;

struct NonblockingPipe {
	UniqueFd read;
	UniqueFd write;
};

// Both ends are made nonblocking so any waiting comes from the helpers rather than from the kernel
// blocking the call; a failed pipe() throws.
NonblockingPipe nonblocking_pipe() {
	int fds[2];
	if (::pipe(fds) != 0) {
		throw std::runtime_error("pipe");
	}
	for (int fd : fds) {
		::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
	}
	return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// More than any pipe holds, so the writer must wait for its reader.
const std::string more_than_a_pipe_holds(4 << 20, 'x');

TEST(PosixIo, WouldBlockFailsAtOnceWhereADescriptorBoundsItsOwnWait) {
	auto pipe = nonblocking_pipe();
	char byte = 0;
	// The pipe is empty, so a one-byte read would block and fails at once.
	EXPECT_FALSE(posix_io::read_some(pipe.read.get(), &byte, 1, WouldBlock::Fail));
	EXPECT_FALSE(posix_io::write_all(pipe.write.get(), more_than_a_pipe_holds, WouldBlock::Fail));
}

TEST(PosixIo, WaitsUntilEachSideIsReady) {
	auto pipe = nonblocking_pipe();
	std::string received;
	std::thread reader([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		// Asking for up to SIZE_MAX bytes makes the reader keep reading until end of file, which
		// comes only once the write end is closed.
		received = posix_io::read_up_to(pipe.read.get(), SIZE_MAX, WouldBlock::Wait).value_or("read failed");
	});
	EXPECT_TRUE(posix_io::write_all(pipe.write.get(), more_than_a_pipe_holds, WouldBlock::Wait));
	// Resetting the write end closes it, giving the reader end of file so that it can finish
	// before the join.
	pipe.write = UniqueFd();
	reader.join();
	// Uses EXPECT_TRUE so that a mismatch prints the byte count instead of four mebibytes of text.
	EXPECT_TRUE(received == more_than_a_pipe_holds) << received.size() << " bytes received";
}

// A reader that goes away while the writer waits is a failure, not a wait without end.
TEST(PosixIo, FailsWhenTheReaderLeavesDuringTheWait) {
	// Ignoring SIGPIPE makes writing into a pipe with no reader return an error instead of ending
	// the test process.
	std::signal(SIGPIPE, SIG_IGN);
	auto pipe = nonblocking_pipe();
	std::thread leaving([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		pipe.read = UniqueFd();
	});
	EXPECT_FALSE(posix_io::write_all(pipe.write.get(), more_than_a_pipe_holds, WouldBlock::Wait));
	leaving.join();
}

}  // namespace
