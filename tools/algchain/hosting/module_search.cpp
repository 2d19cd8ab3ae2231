/*
 * Turns a module name into the path of a readable library file and lists the libraries that can be
 * found by name. module_search_path builds the ordered folder list; find_module_library and
 * list_module_libraries each walk such a list, and in both the earlier folder wins.
 * resolve_module_library joins the first two and turns a miss into a tool_error. Nothing is
 * cached: the environment and the file system are read again on each call.
 */
#include "module_search.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "options.h"
#include "text.h"

namespace algtool {

namespace {

std::string canonical(const std::string &path)
{
    // realpath resolves symbolic links and ".." and fails for a path that does not exist, so a
    // non-empty result also tells that the path was there.
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readable_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// The folder the tool itself stands in; "" when unknown.
std::string tool_dir()
{
    char exe[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length n and
    // not from the buffer alone.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return "";
    }
    std::string dir(exe, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/'));
}

}  // namespace

std::string installed_module_dir()
{
#ifdef ALGCHAIN_TOOL_MODULE_RELDIR
    const std::string dir = tool_dir();
    if (dir.empty()) {
        return "";
    }
    const std::string rel = ALGCHAIN_TOOL_MODULE_RELDIR;
    return canonical(rel.front() == '/' ? rel : dir + "/" + rel);
#else
    return "";
#endif
}

std::vector<std::string> module_search_path(const std::vector<std::string> &module_paths)
{
    std::vector<std::string> out = module_paths;
    if (const char *env = std::getenv("ALGCHAIN_MODULE_PATH")) {
        for (const std::string &dir : split(env, ':')) {
            // An empty item, as between the colons of "/a::/b", is dropped; kept, it would make
            // the search look in "/".
            if (!dir.empty()) {
                out.push_back(dir);
            }
        }
    }
    const std::string installed = installed_module_dir();
    if (!installed.empty()) {
        out.push_back(installed);
    }
    // A tool run from the build tree finds the pack beside it, in ../lib.
    const std::string dir = tool_dir();
    const std::string beside = dir.empty() ? "" : canonical(dir + "/../lib");
    // Both paths have been through realpath, so comparing the text is enough to keep one folder
    // from being listed twice under two spellings.
    if (!beside.empty() && beside != installed && is_dir(beside)) {
        out.push_back(beside);
    }
    return out;
}

std::string find_module_library(const std::string &name, const std::vector<std::string> &search)
{
    // A name with a '/' or nothing in it is no file name in a folder.
    if (name.empty() || name.find('/') != std::string::npos) {
        return "";
    }
    for (const std::string &dir : search) {
        if (!is_dir(dir)) {
            continue;
        }
        // The prefixed name is tried first within a folder, but a plain NAME.so in an earlier
        // folder still wins over libalg_NAME.so in a later one.
        for (const std::string &file : {"libalg_" + name + ".so", name + ".so"}) {
            if (readable_file(dir + "/" + file)) {
                return dir + "/" + file;
            }
        }
    }
    return "";
}

std::string resolve_module_library(const std::string &lib, const std::vector<std::string> &paths)
{
    // A path is not tested here; whoever opens it finds out whether it exists.
    if (lib.find('/') != std::string::npos) {
        return lib;
    }
    const std::vector<std::string> search = module_search_path(paths);
    std::string found = find_module_library(lib, search);
    if (!found.empty()) {
        return found;
    }
    std::string where;
    for (const auto &d : search) {
        where += (where.empty() ? "" : ", ") + d;
    }
    throw tool_error("no libalg_" + lib + ".so or " + lib + ".so in the module search path (" +
                     (where.empty() ? std::string("empty: give --module-path DIR") : where) + ")");
}

std::vector<found_module> list_module_libraries(const std::vector<std::string> &search)
{
    std::vector<found_module> out;
    for (const std::string &dir : search) {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) {
            continue;
        }
        std::vector<found_module> here;
        for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
            const std::string file = e->d_name;
            // "libalg_" has 7 characters and ".so" 3, so a name of at least one character needs
            // more than 10. For "libalg_gain.so", 14 long, substr(7, 4) below gives "gain".
            if (file.rfind("libalg_", 0) != 0 || file.size() <= 10 ||
                file.compare(file.size() - 3, 3, ".so") != 0) {
                continue;
            }
            const std::string name = file.substr(7, file.size() - 10);
            // Only earlier folders are compared: file names within one folder are unique, so
            // `here` cannot hold the same name twice.
            const bool known = std::any_of(out.begin(), out.end(),
                                           [&](const found_module &m) { return m.name == name; });
            if (!known && readable_file(dir + "/" + file)) {
                here.push_back({name, dir + "/" + file});
            }
        }
        closedir(d);
        out.insert(out.end(), here.begin(), here.end());
    }
    // readdir gives entries in no particular order; sorting makes the listing the same from run to
    // run.
    std::sort(out.begin(), out.end(),
              [](const found_module &a, const found_module &b) { return a.name < b.name; });
    return out;
}

}  // namespace algtool
