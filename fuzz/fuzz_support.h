// Shared by the harnesses: a temporary folder for the process, removed at
// exit, and the invariant check that ends a run on a broken promise.
#ifndef ALGCHAIN_FUZZ_SUPPORT_H
#define ALGCHAIN_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace algfuzz {

// The input broke a promise of the library; libFuzzer keeps it as a crash.
[[noreturn]] inline void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline const std::string &temp_root()
{
    static const std::string root = [] {
        char tmpl[] = "/tmp/algchain-fuzz-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir == nullptr) {
            broken("mkdtemp");
        }
        std::string r = dir;
        static std::string for_exit;
        for_exit = r;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(for_exit, ec);
        });
        return r;
    }();
    return root;
}

// Replaces the file with the bytes given.
inline void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        broken("open for writing");
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            broken("write");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace algfuzz

#endif
