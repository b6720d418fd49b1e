// Runs a program with its address space limited, so that a test can make memory run out in a
// child without touching its own limits.
// Usage: run-under-address-limit <bytes> <program> [argument...]

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: run-under-address-limit <bytes> <program> [argument...]\n", stderr);
        return 125;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0') {
        std::fputs("run-under-address-limit: the limit must be a number of bytes\n", stderr);
        return 125;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) {
        std::perror("getrlimit");
        return 125;
    }
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::perror("setrlimit");
        return 125;
    }
    ::execv(argv[2], argv + 2);
    std::perror("execv");
    return 127;
}
