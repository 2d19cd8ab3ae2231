// alg_chain_init plus alg_chain_deinit of a 20-module chain, read from a
// store file of 200 such chains (the one built is the last in the file),
// with modules that do nothing. The store lives in a temporary root that
// the run removes.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "algchain.h"
#include "algchain_host.h"
#include "bench_support.h"

namespace {

constexpr int chains_in_store = 200;
constexpr int modules_per_chain = 20;

std::string chain_name(int i)
{
    char name[32];
    std::snprintf(name, sizeof(name), "bench_chain_%03d", i);
    return name;
}

std::string store_file()
{
    const std::string side = "sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
                             "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
                             "interlace=\"NONE_INTERLACED\"";
    std::string module = "    <module description=\"null\">\n"
                         "      <handle lib=\"bench\" itf=\"bench_null_itf\"/>\n"
                         "      <config>\n        <input " +
                         side + "/>\n        <output " + side +
                         "/>\n      </config>\n    </module>\n";
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<audio_alg_store>\n";
    for (int c = 0; c < chains_in_store; c++) {
        x += "  <" + chain_name(c) + ">\n";
        for (int m = 0; m < modules_per_chain; m++) {
            x += module;
        }
        x += "  </" + chain_name(c) + ">\n";
    }
    return x + "</audio_alg_store>\n";
}

void *module_lib = nullptr;

bool pick_last_chain(const void *, alg_chain_cfg *cfg)
{
    std::snprintf(cfg->name, sizeof(cfg->name), "%s", chain_name(chains_in_store - 1).c_str());
    cfg->lib_num = 1;
    cfg->libs[0].name = "bench";
    cfg->libs[0].handle = module_lib;
    return true;
}

class store_root {
public:
    store_root()
    {
        char tmpl[] = "/tmp/algchain-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/odm/etc/audio");
        std::ofstream(root_ + "/odm/etc/audio/audiohal_alg_store.xml") << store_file();
        alg_store_set_root(root_.c_str());
    }
    ~store_root()
    {
        alg_store_set_root(nullptr);
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    store_root(const store_root &) = delete;
    store_root &operator=(const store_root &) = delete;

    bool ok() const { return !root_.empty(); }

private:
    std::string root_;
};

void init_deinit_20_of_200(benchmark::State &state)
{
    store_root store;
    module_lib = dlopen(BENCH_MODULE_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!store.ok() || module_lib == nullptr) {
        state.SkipWithError("cannot set up the store or the module library");
        return;
    }
    alg_chain_register(pick_last_chain, 0);
    const int stream = 0;  // the matcher does not look at the description
    for (auto _ : state) {
        alg_chain *chain = nullptr;
        if (alg_chain_init(&stream, 0, &chain) != 0) {
            state.SkipWithError("alg_chain_init failed");
            break;
        }
        alg_chain_deinit(chain);
    }
    alg_chain_unregister(pick_last_chain, 0);
    dlclose(module_lib);
    module_lib = nullptr;
}

BENCHMARK(init_deinit_20_of_200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    algbench::checked_reporter reporter;
    return algbench::run_benchmarks(argc, argv, reporter);
}
