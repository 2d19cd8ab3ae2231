/*
 * Builds one chain of a store file without running audio through it and writes its structure as a
 * graph. The ending of the output name decides the form: dot source is written directly, while SVG
 * and PNG go through a temporary file and a Graphviz child process. The chain is released once the
 * dot text exists, so rendering works from the text alone. Failures are thrown as tool_error or
 * usage_error, and a normal return means 0.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "crash_guard.h"
#include "host.h"
#include "report.h"

extern char **environ;

namespace algtool {

namespace {

// The size is compared first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Renders dot source with Graphviz (-Tsvg, -Tpng); the paths go to dot as
// arguments, never through a shell.
void render(const std::string &source, const std::string &path, const std::string &type)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/algchain-graph-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) {
        throw tool_error("cannot make a temporary file: " + std::string(std::strerror(errno)));
    }
    // mkstemp has already created the file, which reserves the name; the content is written by
    // name below.
    close(fd);
    const std::string dot_file = buf.data();
    // Removed on every return, and by the signal handlers if the tool is
    // ended while dot runs.
    crash_guard::watch_file(dot_file);
    // Set up before write_file, so a failed write also removes the file. It refers to dot_file,
    // which is declared earlier and therefore outlives it.
    struct unlink_guard {
        const std::string &p;
        ~unlink_guard()
        {
            crash_guard::forget_file(p);
            unlink(p.c_str());
        }
    } guard{dot_file};
    write_file(dot_file, source);

    // Option and path form one argument, so spaces in the path do not split it.
    std::string out_arg = "-o" + path;
    std::string type_arg = "-T" + type;
    char *argv[] = {const_cast<char *>("dot"), type_arg.data(), out_arg.data(),
                    const_cast<char *>(dot_file.c_str()), nullptr};
    // The tool ignores SIGPIPE; dot gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    // The signal set has no effect without this flag, and an ignored signal would stay ignored
    // across exec.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    // Returns the error number itself and does not report through errno, hence the tests on r.
    const int r = posix_spawnp(&pid, "dot", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (r != 0) {
        throw tool_error(r == ENOENT ? "dot (Graphviz) is not installed: write a .dot file "
                                       "instead, or install graphviz"
                                     : "cannot run dot: " + std::string(std::strerror(r)));
    }
    int status = 0;
    // A signal handler may interrupt the wait; the child still has to be collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw tool_error("dot could not render " + path);
    }
}

}  // namespace

int cmd_graph(const options &o)
{
    // Stays empty for .dot and .gv. For "out.svg" it becomes "svg", later passed as -Tsvg. The
    // name is checked before the store is read or a module loaded.
    std::string type;
    for (const char *t : {"svg", "png"}) {
        if (ends_with(o.output, std::string(".") + t)) {
            type = t;
        }
    }
    if (type.empty() && !ends_with(o.output, ".dot") && !ends_with(o.output, ".gv")) {
        throw usage_error("-o wants a .dot, .gv, .svg or .png file, not " + o.output);
    }
    const store_file file = read_store_file(o.store);
    const store_chain &chain = named_chain(file, o.chain);
    module_libs libs(chain_libraries(o, {&chain}));
    store_root root(o.store);
    matcher_registration matcher;
    const build_request request = request_for(o, chain);
    // The store's own faults first, located as lint shows them.
    const bool refused = print_located(o, request);
    // Has to come before build_chain, because the library reads the chain from this root.
    root.use(file.single_chain(chain));
    build_result built = build_chain(libs, request);
    if (!built.chain) {
        // When the store's own faults were already printed, the message does not add a second
        // reason.
        throw tool_error("chain " + chain.name + " failed to build" +
                         (!refused ? ": " + failure_text(chain, libs, built.log) : ""));
    }
    chain_desc desc = describe_chain(built.chain.get(), chain.name, request.by_index);
    desc.description = file.description;
    const std::string source = format_dot(desc);
    built.chain.reset();
    if (!type.empty()) {
        render(source, o.output, type);
    } else {
        write_file(o.output, source);
    }
    return 0;
}

}  // namespace algtool
