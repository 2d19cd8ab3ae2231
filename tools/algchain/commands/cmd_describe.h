// algchain describe: one module library's self-description.
#ifndef ALGCHAIN_TOOL_CMD_DESCRIBE_H
#define ALGCHAIN_TOOL_CMD_DESCRIBE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "options.h"

namespace algtool {

struct describe_request {
    std::string lib;        // a path, or NAME for libalg_NAME.so
    std::string interface;  // empty: every exported NAME_itf
    bool json = false;
    std::vector<std::string> module_paths;  // --module-path, in order
};

// Lists every module library of the search path (name, file, interface
// function, one line of what it does); 0. Throws tool_error when none.
int list_module_libraries(const describe_request &request, std::ostream &out);

// Prints the report; 0, or 1 when an interface gave no table or instance.
// Throws tool_error when the library cannot be found or loaded.
int describe_library(const describe_request &request, std::ostream &out);

}  // namespace algtool

#endif
