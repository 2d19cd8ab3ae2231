#include "module_libs.h"

#include <dlfcn.h>

#include <cstring>

namespace algtool {

module_libs::module_libs(const std::vector<lib_arg> &libs) : args_(libs)
{
    if (libs.size() > max_libs) {
        throw tool_error("a chain configuration takes at most " + std::to_string(max_libs) +
                         " module libraries");
    }
    try {
        open_all();
        if (!libs.empty()) {
            make_table();  // else no table: every module of a chain is not found
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        for (void *open : handles_) {
            dlclose(open);
        }
        throw;
    }
}

void module_libs::open_all()
{
    handles_.reserve(args_.size());  // a push below cannot fail with a library open
    for (const auto &lib : args_) {
        dlerror();
        void *h = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            // dlerror's text lives in the loader's memory only until the next
            // call into it, such as the dlclose of the libraries opened so far.
            const char *why = dlerror();
            throw tool_error("cannot load library " + lib.name + " from " + lib.path + ": " +
                             (why != nullptr ? why : "unknown error"));
        }
        handles_.push_back(h);
    }
}

void module_libs::make_table()
{
    const size_t count = args_.size();
    // The library table points into this record, which lives as long as the
    // libraries stay open.
    info_.reset(new alg_lib_info{});
    std::strncpy(info_->main_name, args_[0].name.c_str(), sizeof(info_->main_name) - 1);
    info_->main_handle = handles_[0];
    info_->lib_count = static_cast<int32_t>(count - 1);
    entries_.resize(count - 1);
    for (size_t i = 1; i < count; i++) {
        alg_lib_entry &e = entries_[i - 1];
        std::memset(&e, 0, sizeof(e));
        std::strncpy(e.name, args_[i].name.c_str(), sizeof(e.name) - 1);
        e.handle = handles_[i];
    }
    info_->lib_array = entries_.empty() ? nullptr : entries_.data();
}

module_libs::~module_libs()
{
    for (void *h : handles_) {
        dlclose(h);
    }
}

void module_libs::fill(alg_chain_cfg &cfg) const
{
    if (info_) {
        alg_chain_set_lib_info(&cfg, info_.get());
    }
}

void *module_libs::handle(const std::string &name) const
{
    for (size_t i = 0; i < args_.size(); i++) {
        if (args_[i].name == name) {
            return handles_[i];
        }
    }
    return nullptr;
}

std::vector<std::string> module_libs::names() const
{
    std::vector<std::string> out;
    for (const auto &a : args_) {
        out.push_back(a.name);
    }
    return out;
}

}  // namespace algtool
