// Chains of probe modules built from a store file: the probe library opened
// as the chain's one library, a matcher that selects chain "c1" with it for
// any stream, the store file's entries for the probe's interfaces, and a
// store root that holds the file.
#ifndef ALGCHAIN_TEST_PROBE_CHAINS_H
#define ALGCHAIN_TEST_PROBE_CHAINS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "probe.h"
#include "store_tree.h"

namespace algtest {

// The probe library while a probe_chains has it open, else null.
inline void *probe_library = nullptr;

// Names chain "c1" with the probe library as its one library. Writes only
// into cfg, so that it may run inside a failing allocator's window.
inline void select_probe_chain(alg_chain_cfg *cfg)
{
    std::strcpy(cfg->name, "c1");
    cfg->libs[0].name = "probe";
    cfg->libs[0].handle = probe_library;
    cfg->lib_num = 1;
}

inline bool match_probe_chain(const void *, alg_chain_cfg *cfg)
{
    select_probe_chain(cfg);
    return true;
}

// Probe n's module in the directions given, each side as side{} has it.
inline module_desc probe_module(int n, bool forward = true, bool reverse = false)
{
    module_desc m;
    m.itf = "probe_itf_" + std::to_string(n);
    m.has_config = forward;
    m.has_rconfig = reverse;
    return m;
}

// For a fixture: open() in SetUp resets the probe, opens its library and
// registers the matcher; close() in TearDown (or the destructor) undoes
// that. The store root lives as long as the object.
class probe_chains {
public:
    explicit probe_chains(alg_chain_matcher matcher = match_probe_chain) : matcher_(matcher) {}
    ~probe_chains() { close(); }
    probe_chains(const probe_chains &) = delete;
    probe_chains &operator=(const probe_chains &) = delete;

    testing::AssertionResult open()
    {
        probe_reset();
        probe_library = dlopen(PROBE_LIB_NAME, RTLD_NOW);
        if (probe_library == nullptr) {
            const char *why = dlerror();
            return testing::AssertionFailure() << (why != nullptr ? why : PROBE_LIB_NAME);
        }
        alg_chain_register(matcher_, 0);
        return testing::AssertionSuccess();
    }

    void close()
    {
        if (probe_library != nullptr) {
            alg_chain_unregister(matcher_, 0);
            dlclose(probe_library);
            probe_library = nullptr;
        }
    }

    // Writes chain "c1" of these modules as the store file of a partition;
    // gives its path.
    std::string write(const std::vector<module_desc> &modules,
                      const std::string &partition = "/odm") const
    {
        return store_.write(partition, store_xml(chain_xml("c1", modules)));
    }

    const store_root &store() const { return store_; }

private:
    alg_chain_matcher matcher_;
    store_root store_;
};

}  // namespace algtest

#endif
