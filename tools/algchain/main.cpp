#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "commands.h"
#include "crash_guard.h"
#include "options.h"

namespace {

int run_command(int argc, char **argv)
{
    // The library's lines are collected and shown by the tool where they
    // explain something; HILOG_LEVEL set by the user shows them all.
    setenv("HILOG_LEVEL", "NONE", 0);
    using namespace algtool;
    // A module that crashes the tool is named, and what the tool made is
    // removed.
    crash_guard::install();
    try {
        const options o = parse_options(argc, argv);
        if (o.version) {
            std::fputs(version_text().c_str(), stdout);
            return 0;
        }
        if (o.help) {
            std::fputs(help_text(o.cmd).c_str(), stdout);
            return 0;
        }
        return find_command(o.cmd)->run(o);
    } catch (const std::bad_alloc &) {
        // Said plainly, not as the library's "std::bad_alloc".
        std::fputs("algchain: out of memory\n", stderr);
        return 1;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "algchain: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "algchain: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int status = run_command(argc, argv);
    // A reader that went away (SIGPIPE is ignored) or a full disk: the
    // output is incomplete, which the status must say.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "algchain: cannot write the output: %s\n",
                     errno != 0 ? std::strerror(errno) : "write error");
        return status != 0 ? status : 1;
    }
    return status;
}
