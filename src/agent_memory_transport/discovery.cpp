#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_memory_transport/agent_memory_transport.hpp"
#include "posix_io/posix_io.hpp"

tl::expected<AgentMemoryDiscovery, std::string> AgentMemoryDiscovery::from_json_bytes(std::string_view bytes) {
	return strict_json::decode_text<AgentMemoryDiscovery>(bytes);
}

namespace agent_memory_transport {

namespace {

using Discovered = tl::expected<AgentMemoryDiscovery, std::string>;

constexpr std::string_view unavailable = "agent-memory app unavailable";
constexpr std::string_view invalid_endpoint = "invalid agent-memory endpoint";

tl::unexpected<std::string> fail(std::string_view message) {
	return tl::unexpected(std::string(message));
}

// Asked on both the path and the opened file: the file may be swapped in between.
tl::expected<void, std::string> check_file_metadata(const struct stat& metadata) {
	if (!S_ISREG(metadata.st_mode)) {
		return fail(invalid_endpoint);
	}
	// The mask 077 covers the group and other permission bits, so mode 0600 passes and 0640 fails.
	if ((metadata.st_mode & 077) != 0 || metadata.st_uid != ::geteuid()) {
		return fail("invalid agent-memory endpoint permissions");
	}
	return {};
}

bool is_hex_digit(char c) {
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

tl::expected<std::string, std::string> read_endpoint_bytes(const std::filesystem::path& path) {
	struct stat metadata {};
	// lstat does not follow links, so a symbolic link fails the S_ISREG check.
	if (::lstat(path.c_str(), &metadata) != 0) {
		return fail(unavailable);
	}
	if (auto checked = check_file_metadata(metadata); !checked) {
		return tl::unexpected(checked.error());
	}
	// Non-blocking so that a pipe swapped in after the check cannot hold the open.
	posix_io::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
	if (file.get() < 0) {
		return fail(unavailable);
	}
	if (::fstat(file.get(), &metadata) != 0) {
		return fail(unavailable);
	}
	if (auto checked = check_file_metadata(metadata); !checked) {
		return tl::unexpected(checked.error());
	}
	// The size comes from fstat on the opened descriptor, so it is the size of the file that will
	// actually be read.
	if (metadata.st_size < 1 || metadata.st_size > static_cast<off_t>(max_discovery_bytes)) {
		return fail(invalid_endpoint);
	}
	// Asking for one byte past the limit means that a file which grew after fstat is caught by the
	// check below.
	auto bytes = posix_io::read_up_to(file.get(), max_discovery_bytes + 1, posix_io::WouldBlock::Fail,
	                                 static_cast<std::size_t>(metadata.st_size));
	if (!bytes) {
		return fail(unavailable);
	}
	if (bytes->size() > max_discovery_bytes) {
		return fail(invalid_endpoint);
	}
	return bytes;
}

}  // namespace

tl::expected<void, std::string> validate_discovery(const AgentMemoryDiscovery& discovery) {
	if (discovery.protocol_version != 1) {
		return fail("unsupported agent-memory transport version");
	}
	// The host is compared as text. Connecting always goes to the loopback address, whatever this
	// says.
	if (discovery.host != "127.0.0.1" || discovery.port == 0 || discovery.process_id == 0) {
		return fail(invalid_endpoint);
	}
	if (discovery.token.size() != 64 ||
	    !std::all_of(discovery.token.begin(), discovery.token.end(), is_hex_digit)) {
		return fail("invalid agent-memory endpoint credential");
	}
	return {};
}

tl::expected<AgentMemoryDiscovery, std::string> read_discovery(const std::filesystem::path& data_dir) {
	const auto path = data_dir / "agent-memory" / "agent-memory-endpoint-v1.json";
	return read_endpoint_bytes(path)
	    .and_then([](const std::string& bytes) -> Discovered {
		    auto decoded = AgentMemoryDiscovery::from_json_bytes(bytes);
		    if (!decoded) {
			    // The decoder's detail is dropped, and every malformed document gives the same
			    // endpoint message.
			    return fail(invalid_endpoint);
		    }
		    return decoded;
	    })
	    .and_then([](AgentMemoryDiscovery discovery) -> Discovered {
		    if (auto valid = validate_discovery(discovery); !valid) {
			    return tl::unexpected(valid.error());
		    }
		    return discovery;
	    });
}

}  // namespace agent_memory_transport
