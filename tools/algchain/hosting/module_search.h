// Where module libraries are found by name: the folders of --module-path in
// order, then those of ALGCHAIN_MODULE_PATH (':'-separated), then the
// installed module folder, then the tool's own ../lib (the build tree); in
// each, libalg_NAME.so, then NAME.so.
#ifndef ALGCHAIN_TOOL_MODULE_SEARCH_H
#define ALGCHAIN_TOOL_MODULE_SEARCH_H

#include <string>
#include <vector>

namespace algtool {

std::vector<std::string> module_search_path(const std::vector<std::string> &module_paths);

// The installed module folder, from the tool's own place; "" when unknown.
std::string installed_module_dir();

// The path of the module library NAME in the first folder of search that
// holds it; "" when none does.
std::string find_module_library(const std::string &name, const std::vector<std::string> &search);

// A path (anything with a '/') as it is; NAME through the module search.
// Throws tool_error naming the folders searched.
std::string resolve_module_library(const std::string &lib, const std::vector<std::string> &paths);

// One module library on the search path.
struct found_module {
    std::string name;  // NAME of libalg_NAME.so, as a store's lib names it
    std::string path;
};

// Every libalg_NAME.so on the search path, the first of each name, by name.
std::vector<found_module> list_module_libraries(const std::vector<std::string> &search);

}  // namespace algtool

#endif
