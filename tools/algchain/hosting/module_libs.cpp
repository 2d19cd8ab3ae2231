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
    for (const auto &lib : libs) {
        dlerror();
        void *h = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char *why = dlerror();
            for (void *open : handles_) {
                dlclose(open);
            }
            handles_.clear();
            throw tool_error("cannot load library " + lib.name + " from " + lib.path + ": " +
                             (why != nullptr ? why : "unknown error"));
        }
        handles_.push_back(h);
    }
    if (libs.empty()) {
        return;  // no table: every module of a chain is then not found
    }
    // The library table points into this record, which lives as long as the
    // libraries stay open.
    info_.reset(new alg_lib_info{});
    std::strncpy(info_->main_name, args_[0].name.c_str(), sizeof(info_->main_name) - 1);
    info_->main_handle = handles_[0];
    info_->lib_count = static_cast<int32_t>(libs.size() - 1);
    entries_.resize(libs.size() - 1);
    for (size_t i = 1; i < libs.size(); i++) {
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
