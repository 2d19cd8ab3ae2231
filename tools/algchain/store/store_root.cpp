#include "store_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "algchain_host.h"
#include "crash_guard.h"
#include "options.h"

namespace algtool {

namespace {

std::string errno_text()
{
    return std::strerror(errno);
}

}  // namespace

store_root::store_root(const std::string &store_file)
{
    std::ifstream in(store_file, std::ios::binary);
    if (!in) {
        throw tool_error("cannot read store file " + store_file + ": " + errno_text());
    }
    std::ostringstream content;
    content << in.rdbuf();

    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/algchain-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw tool_error("cannot make a temporary folder in " + pattern + ": " + errno_text());
    }
    // The library wants the store file's canonical path.
    char real[PATH_MAX];
    if (realpath(buf.data(), real) == nullptr) {
        rmdir(buf.data());
        throw tool_error(std::string("cannot resolve ") + buf.data() + ": " + errno_text());
    }
    dir_ = real;
    crash_guard::watch_dir(dir_);
    for (const char *sub : {"/odm", "/odm/etc", "/odm/etc/audio"}) {
        if (mkdir((dir_ + sub).c_str(), 0700) != 0) {
            const std::string why = errno_text();
            remove();
            throw tool_error("cannot make " + dir_ + sub + ": " + why);
        }
    }
    for (const char *sub : {"/odm", "/odm/etc", "/odm/etc/audio"}) {
        crash_guard::watch_dir(dir_ + sub);
    }
    store_ = dir_ + "/odm/etc/audio/audiohal_alg_store.xml";
    crash_guard::watch_file(store_);
    std::ofstream out(store_, std::ios::binary);
    out << content.str();
    out.close();
    if (!out) {
        remove();
        throw tool_error("cannot write " + store_);
    }
    alg_store_set_root(dir_.c_str());
}

void store_root::use(const std::string &content)
{
    std::ofstream out(store_, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw tool_error("cannot write " + store_);
    }
}

store_root::~store_root()
{
    alg_store_set_root(nullptr);
    remove();
}

void store_root::remove()
{
    crash_guard::forget_file(store_);
    for (const char *sub : {"/odm/etc/audio", "/odm/etc", "/odm", ""}) {
        crash_guard::forget_dir(dir_ + sub);
    }
    if (!store_.empty()) {
        unlink(store_.c_str());
    }
    for (const char *sub : {"/odm/etc/audio", "/odm/etc", "/odm", ""}) {
        rmdir((dir_ + sub).c_str());
    }
}

}  // namespace algtool
