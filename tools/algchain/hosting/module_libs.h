// The module libraries of --lib, opened with dlopen and closed at the end.
#ifndef ALGCHAIN_TOOL_MODULE_LIBS_H
#define ALGCHAIN_TOOL_MODULE_LIBS_H

#include <memory>
#include <string>
#include <vector>

#include "algchain.h"
#include "options.h"

namespace algtool {

class module_libs {
public:
    explicit module_libs(const std::vector<lib_arg> &libs);  // throws tool_error
    ~module_libs();
    module_libs(const module_libs &) = delete;
    module_libs &operator=(const module_libs &) = delete;

    // Fills the library table of cfg with alg_chain_set_lib_info.
    void fill(alg_chain_cfg &cfg) const;
    // The handle opened under name, or null.
    void *handle(const std::string &name) const;
    std::vector<std::string> names() const;

private:
    void open_all();    // dlopen of each --lib, in order
    void make_table();  // the library table over the opened handles
    std::vector<lib_arg> args_;
    std::vector<void *> handles_;
    std::unique_ptr<alg_lib_info> info_;
    std::vector<alg_lib_entry> entries_;
};

}  // namespace algtool

#endif
