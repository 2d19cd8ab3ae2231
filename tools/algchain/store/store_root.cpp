/*
 * Copies a store file into a new private folder tree and points the library's store search there
 * for as long as the object lives. The constructor reads the source, makes the folders from the
 * outside in, writes the copy and only then sets the root; the destructor undoes this in reverse.
 * made_ and file_made_ record how far the work got, so one remove() serves both a failed
 * construction and normal destruction.
 */
#include "store_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

    // The library wants the store file's canonical path: the parent is
    // resolved first, so that the folder's own name is known before it exists.
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    char real[PATH_MAX];
    if (realpath(parent.c_str(), real) == nullptr) {
        throw tool_error("cannot make a temporary folder in " + parent + ": " + errno_text());
    }
    const std::string base = std::string(real) + "/algchain-XXXXXX";
    for (const char *sub : {"", "/odm", "/odm/etc", "/odm/etc/audio"}) {
        dirs_.push_back(base + sub);
    }
    store_ = dirs_.back() + "/audiohal_alg_store.xml";
    // mkdtemp needs the name to end in six X characters and overwrites them in place, so only the
    // first path is correct after this call.
    if (mkdtemp(dirs_.front().data()) == nullptr) {
        throw tool_error("cannot make a temporary folder in " + base + ": " + errno_text());
    }
    made_ = 1;
    // From here on the folder is this record's: the name mkdtemp chose goes
    // into every path in place.
    const size_t at = base.size() - 6;
    // Every path starts with base, so the six characters sit at the same offset: 14 for
    // "/tmp/algchain-XXXXXX". The replacement has equal length, so no string grows.
    for (std::string *p : {&dirs_[1], &dirs_[2], &dirs_[3], &store_}) {
        p->replace(at, 6, dirs_.front(), at, 6);
    }
    crash_guard::watch_dir(dirs_.front());
    // A constructor that throws gets no destructor call, so the partly made tree is removed here.
    try {
        make_tree(content.str());
    } catch (...) {
        remove();
        throw;
    }
    alg_store_set_root(dirs_.front().c_str());
}

void store_root::make_tree(const std::string &content)
{
    for (size_t i = 1; i < dirs_.size(); i++) {
        if (mkdir(dirs_[i].c_str(), 0700) != 0) {
            throw tool_error("cannot make " + dirs_[i] + ": " + errno_text());
        }
        // Counted right after each success, so a later failure removes exactly the folders made.
        made_ = i + 1;
        crash_guard::watch_dir(dirs_[i]);
    }
    crash_guard::watch_file(store_);
    // Set before writing, so that a half-written file is removed too; remove() accepts a file that
    // was never created.
    file_made_ = true;
    use(content);
}

void store_root::use(const std::string &content)
{
    std::ofstream out(store_, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checked after close(), since buffered data may fail to reach the disk only then.
    if (!out) {
        throw tool_error("cannot write " + store_);
    }
}

store_root::~store_root()
{
    // The library must stop looking in the folder before it goes.
    alg_store_set_root(nullptr);
    remove();
}

void store_root::remove() noexcept
{
    if (file_made_) {
        crash_guard::forget_file(store_);
        if (unlink(store_.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "algchain: could not remove %s: %s\n", store_.c_str(),
                         std::strerror(errno));
        }
        file_made_ = false;
    }
    // rmdir takes only empty folders, so the file goes first and then the deepest folder: with
    // made_ at 4 the indexes run 3, 2, 1, 0.
    for (size_t i = made_; i-- > 0;) {
        crash_guard::forget_dir(dirs_[i]);
        if (rmdir(dirs_[i].c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "algchain: could not remove the folder %s: %s\n", dirs_[i].c_str(),
                         std::strerror(errno));
        }
    }
    made_ = 0;
}

}  // namespace algtool
