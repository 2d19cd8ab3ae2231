// Chain construction from the store file, against what libxml2 alone costs.
//
// - init_deinit_20_of_200: alg_chain_init plus alg_chain_deinit of a
//   20-module chain (the last one) from a store of 200 such chains, with
//   modules that do nothing; goal <= 1.3 x libxml2's xmlReadFile plus
//   xmlFreeDoc of the same file. What libxml2 costs moves between processes
//   (heap layout), so the two are timed in turns within one benchmark and
//   the ratio is the median of the ratios of neighbouring runs.
// - init_deinit_example/<chain>: each chain of the example store, with the
//   module pack, libxml2 already resident as in a HAL; goal <= 0.5 ms of
//   CPU time.
//
// Each benchmark builds once before it is timed, so that first loads stay
// out of the figures. At the end the ratios are printed with their goals;
// the run exits non-zero when a goal is broken. The stores live in temporary
// roots that the run removes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "bench_support.h"
#include "read_file.h"
#include "store_tree.h"

namespace {

constexpr int chains_in_store = 200;
constexpr int modules_per_chain = 20;
constexpr double store_goal = 1.3;       // x libxml2's read and free
constexpr double example_goal_ms = 0.5;  // per example chain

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

// A temporary root holding one store file under /odm (the test kit's
// store_root; each benchmark points the library at its root itself).
class store_root {
public:
    explicit store_root(const std::string &content)
    {
        if (!tree_.root().empty()) {
            file_ = tree_.write("/odm", content);
        }
    }

    bool ok() const { return !tree_.root().empty(); }
    const std::string &root() const { return tree_.root(); }
    const std::string &file() const { return file_; }

private:
    algtest::store_root tree_;
    std::string file_;
};

// What the matcher of the running benchmark fills in.
struct chain_choice {
    std::string name;
    std::vector<std::pair<std::string, void *>> libs;
    bool by_index = false;
    uint32_t rate = 0, mask = 0, format = 0;
    uint32_t rrate = 0, rmask = 0, rformat = 0;
};

const chain_choice *g_choice = nullptr;

bool pick_chosen(const void *, alg_chain_cfg *cfg)
{
    const chain_choice &c = *g_choice;
    std::snprintf(cfg->name, sizeof(cfg->name), "%s", c.name.c_str());
    cfg->lib_num = static_cast<uint32_t>(c.libs.size());
    for (size_t i = 0; i < c.libs.size(); i++) {
        cfg->libs[i].name = c.libs[i].first.c_str();
        cfg->libs[i].handle = c.libs[i].second;
    }
    cfg->config_by_index = c.by_index ? 1 : 0;
    cfg->sample_rate = c.rate;
    cfg->channel_mask = c.mask;
    cfg->format = c.format;
    cfg->rsample_rate = c.rrate;
    cfg->rchannel_mask = c.rmask;
    cfg->rformat = c.rformat;
    return true;
}

// The chosen chain's matcher and store root, for as long as one benchmark
// builds it.
class chosen_chain {
public:
    chosen_chain(const store_root &root, const chain_choice &choice)
    {
        alg_store_set_root(root.root().c_str());
        g_choice = &choice;
        alg_chain_register(pick_chosen, 0);
    }
    ~chosen_chain()
    {
        alg_chain_unregister(pick_chosen, 0);
        alg_store_set_root(nullptr);
    }
    chosen_chain(const chosen_chain &) = delete;
    chosen_chain &operator=(const chosen_chain &) = delete;

    // One alg_chain_init and alg_chain_deinit; false when the build failed.
    static bool build_and_release()
    {
        const int stream = 0;  // the matcher does not look at the description
        alg_chain *chain = nullptr;
        if (alg_chain_init(&stream, 0, &chain) != 0) {
            return false;
        }
        alg_chain_deinit(chain);
        return true;
    }
};

// Builds and releases the chosen chain from root, as often as state asks.
void run_init_deinit(benchmark::State &state, const store_root &root, const chain_choice &choice)
{
    if (!root.ok()) {
        state.SkipWithError("cannot write the store");
        return;
    }
    chosen_chain chosen(root, choice);
    if (!chosen_chain::build_and_release()) {
        state.SkipWithError(("alg_chain_init of " + choice.name + " failed").c_str());
        return;
    }
    for (auto _ : state) {
        if (!chosen_chain::build_and_release()) {
            state.SkipWithError("alg_chain_init failed");
            break;
        }
    }
}

store_root *g_big_store = nullptr;
void *g_bench_lib = nullptr;

bool libxml2_read_free()
{
    xmlDocPtr doc = xmlReadFile(g_big_store->file().c_str(), nullptr, 0);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Milliseconds of this thread's CPU time in one call of f; negative when it
// failed. CPU time, not wall time: a run of a millisecond or two is often
// cut by the scheduler on a busy machine, and the longer side of the ratio
// would be cut more often.
template <typename F> double time_ms(F f)
{
    const double start = thread_cpu_ms();
    const bool ok = f();
    const double took = thread_cpu_ms() - start;
    return ok ? took : -1;
}

// The 20-module chain of the 200-chain store and libxml2's read and free of
// the same file, in turns (each first every other iteration); the counters
// are the medians of each side and of the ratios within an iteration.
void init_deinit_20_of_200_vs_libxml2(benchmark::State &state)
{
    chain_choice c;
    c.name = chain_name(chains_in_store - 1);
    c.libs = {{"bench", g_bench_lib}};
    chosen_chain chosen(*g_big_store, c);
    if (!chosen_chain::build_and_release() || !libxml2_read_free()) {
        state.SkipWithError("the chain or libxml2's read of the store failed");
        return;
    }
    std::vector<double> chain_ms, libxml2_ms, ratios;
    bool chain_first = true;
    for (auto _ : state) {
        double t_chain = 0;
        double t_xml = 0;
        if (chain_first) {
            t_chain = time_ms(chosen_chain::build_and_release);
            t_xml = time_ms(libxml2_read_free);
        } else {
            t_xml = time_ms(libxml2_read_free);
            t_chain = time_ms(chosen_chain::build_and_release);
        }
        chain_first = !chain_first;
        if (t_chain < 0 || t_xml < 0) {
            state.SkipWithError("the chain or libxml2's read of the store failed");
            return;
        }
        chain_ms.push_back(t_chain);
        libxml2_ms.push_back(t_xml);
        ratios.push_back(t_chain / t_xml);
    }
    state.counters["chain_ms"] = algbench::median_of(chain_ms);
    state.counters["libxml2_ms"] = algbench::median_of(libxml2_ms);
    state.counters["ratio"] = algbench::median_of(ratios);
}

// --- The example store ------------------------------------------------------

const std::map<std::string, uint32_t> rate_names = {
    {"AUDIO_SAMPLE_RATE_8K", 8000},      {"AUDIO_SAMPLE_RATE_11_025K", 11025},
    {"AUDIO_SAMPLE_RATE_12K", 12000},    {"AUDIO_SAMPLE_RATE_16K", 16000},
    {"AUDIO_SAMPLE_RATE_22_05K", 22050}, {"AUDIO_SAMPLE_RATE_24K", 24000},
    {"AUDIO_SAMPLE_RATE_32K", 32000},    {"AUDIO_SAMPLE_RATE_44_1K", 44100},
    {"AUDIO_SAMPLE_RATE_48K", 48000},    {"AUDIO_SAMPLE_RATE_88_2K", 88200},
    {"AUDIO_SAMPLE_RATE_96K", 96000},    {"AUDIO_SAMPLE_RATE_176_4K", 176400},
    {"AUDIO_SAMPLE_RATE_192K", 192000},  {"AUDIO_SAMPLE_RATE_384K", 384000},
};
const std::map<std::string, uint32_t> format_names = {
    {"AUDIO_FORMAT_PCM_16_BIT", 1}, {"AUDIO_FORMAT_PCM_8_BIT", 2},
    {"AUDIO_FORMAT_PCM_32_BIT", 3}, {"AUDIO_FORMAT_PCM_8_24_BIT", 4},
    {"AUDIO_FORMAT_PCM_FLOAT", 5},  {"AUDIO_FORMAT_PCM_24_BIT_PACKED", 6},
};

std::string attribute(xmlNodePtr node, const char *name)
{
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string s = v != nullptr ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

xmlNodePtr child(xmlNodePtr node, const char *tag)
{
    for (xmlNodePtr n = node != nullptr ? node->children : nullptr; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char *>(n->name), tag) == 0) {
            return n;
        }
    }
    return nullptr;
}

std::string first_token(const std::string &list)
{
    return list.substr(0, list.find(','));
}

// The stream of one direction: the first value of each list of the first
// module's input, as a HAL's matcher would report a stream the chain takes.
void stream_of(xmlNodePtr direction, uint32_t *rate, uint32_t *mask, uint32_t *format)
{
    xmlNodePtr input = child(direction, "input");
    if (input == nullptr) {
        return;
    }
    auto r = rate_names.find(first_token(attribute(input, "sample_rate")));
    auto f = format_names.find(first_token(attribute(input, "format")));
    int channels = std::atoi(first_token(attribute(input, "channel_num")).c_str());
    *rate = r != rate_names.end() ? r->second : 0;
    *format = f != format_names.end() ? f->second : 0;
    *mask = channels > 0 && channels < 24 ? (1U << channels) - 1 : 0;
}

bool has_list(xmlNodePtr module)
{
    for (const char *dir : {"config", "rconfig"}) {
        for (const char *side : {"input", "output"}) {
            xmlNodePtr n = child(child(module, dir), side);
            for (const char *p : {"sample_rate", "channel_num", "format"}) {
                if (n != nullptr && attribute(n, p).find(',') != std::string::npos) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A pack library by the store's name for it, from the build tree.
void *open_module_lib(const std::string &lib)
{
    for (const std::string &file : {"libalg_" + lib + ".so", "lib" + lib + ".so"}) {
        void *h = dlopen((std::string(BENCH_LIB_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) {
            return h;
        }
    }
    return nullptr;
}

std::vector<chain_choice> g_examples;
std::vector<void *> g_example_libs;
store_root *g_example_store = nullptr;

// Reads the example store's chains; those whose libraries are missing from
// the build are left out with a note.
void load_examples()
{
    g_example_store = new store_root(algtest::read_file(BENCH_EXAMPLE_STORE));
    xmlDocPtr doc = xmlReadFile(BENCH_EXAMPLE_STORE, nullptr, 0);
    if (doc == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", BENCH_EXAMPLE_STORE);
        return;
    }
    std::map<std::string, void *> opened;
    for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) {
            continue;
        }
        chain_choice choice;
        choice.name = reinterpret_cast<const char *>(c->name);
        bool complete = true;
        for (xmlNodePtr m = c->children; m != nullptr; m = m->next) {
            if (m->type != XML_ELEMENT_NODE) {
                continue;
            }
            choice.by_index = choice.by_index || has_list(m);
            std::string lib = attribute(child(m, "handle"), "lib");
            if (opened.count(lib) == 0) {
                opened[lib] = open_module_lib(lib);
                if (opened[lib] != nullptr) {
                    g_example_libs.push_back(opened[lib]);
                }
            }
            if (opened[lib] == nullptr) {
                std::printf("example chain %s left out: no library for \"%s\"\n",
                            choice.name.c_str(), lib.c_str());
                complete = false;
                break;
            }
            bool listed = false;
            for (const auto &l : choice.libs) {
                listed = listed || l.first == lib;
            }
            if (!listed && choice.libs.size() < ALG_CHAIN_MAX_LIBS) {
                choice.libs.emplace_back(lib, opened[lib]);
            }
        }
        xmlNodePtr first = child(c, "module");
        stream_of(child(first, "config"), &choice.rate, &choice.mask, &choice.format);
        stream_of(child(first, "rconfig"), &choice.rrate, &choice.rmask, &choice.rformat);
        if (complete) {
            g_examples.push_back(choice);
        }
    }
    xmlFreeDoc(doc);
}

// --- Goals ------------------------------------------------------------------

// Prints the console report, then each goal and whether it holds.
class goal_reporter : public algbench::checked_reporter {
private:
    void report_goals() override
    {
        const std::string pair = "init_deinit_20_of_200_vs_libxml2";
        std::printf("init+deinit 20 of 200: %.3f ms, libxml2 read+free %.3f ms\n",
                    counter_of(pair, "chain_ms"), counter_of(pair, "libxml2_ms"));
        judge("init+deinit 20 of 200 / libxml2 read+free", counter_of(pair, "ratio"), store_goal);
        for (const chain_choice &c : g_examples) {
            double ms = typical("init_deinit_example/" + c.name);
            if (ms > 0) {
                judge("init+deinit of example " + c.name, ms, example_goal_ms,
                      algbench::goal_kind::absolute, " ms");
            }
        }
    }
    // The CPU time per build, the median over repetitions when there are
    // some, else the mean, in ms.
    double typical(const std::string &name) const
    {
        const algbench::figures *f = figures_of(name);
        return f == nullptr ? 0 : f->cpu;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // The workstation logger writes its lines to the terminal, which a
    // device's logger does not: lines below ERROR stay out of the timing
    // unless HILOG_LEVEL asks for them.
    setenv("HILOG_LEVEL", "E", 0);
    xmlInitParser();
    store_root big(store_file());
    g_big_store = &big;
    g_bench_lib = dlopen(BENCH_MODULE_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!big.ok() || g_bench_lib == nullptr) {
        std::fprintf(stderr, "cannot set up the store or the module library\n");
        return 1;
    }
    load_examples();

    benchmark::RegisterBenchmark("init_deinit_20_of_200_vs_libxml2",
                                 init_deinit_20_of_200_vs_libxml2)
        ->Unit(benchmark::kMillisecond);
    for (const chain_choice &c : g_examples) {
        benchmark::RegisterBenchmark(
            ("init_deinit_example/" + c.name).c_str(),
            [&c](benchmark::State &state) { run_init_deinit(state, *g_example_store, c); })
            ->Unit(benchmark::kMillisecond);
    }

    goal_reporter reporter;
    int ret = algbench::run_benchmarks(argc, argv, reporter);
    delete g_example_store;
    for (void *lib : g_example_libs) {
        dlclose(lib);
    }
    dlclose(g_bench_lib);
    return ret;
}
