// Every allocation of a set-up path fails once, in turn. A first run counts
// the allocations; then the k-th one fails, for each k. Each run must end in
// the documented result and log line, leave no block of its own allocated
// once the success path's own clean-up has run, and destroy every module
// instance it created exactly once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "failing_alloc.h"
#include "hilog.h"
#include "probe.h"
#include "probe_chains.h"

namespace {

namespace fa = algtest::failing_alloc;

// Log lines, gathered without touching the books of a window.
struct line {
    LogLevel level;
    std::string tag;
    std::string step;
    std::string text;
};

// A '*' in want stands for any run of characters.
bool glob_matches(const char *have, const char *want)
{
    if (*want == '\0') {
        return *have == '\0';
    }
    if (*want == '*') {
        for (const char *h = have;; h++) {
            if (glob_matches(h, want + 1)) {
                return true;
            }
            if (*h == '\0') {
                return false;
            }
        }
    }
    return *have == *want && glob_matches(have + 1, want + 1);
}

bool text_matches(const std::string &have, const std::string &want)
{
    return glob_matches(have.c_str(), want.c_str());
}

class quiet_log {
public:
    quiet_log() { hilog_set_sink(&quiet_log::sink, this); }
    ~quiet_log() { hilog_set_sink(nullptr, nullptr); }
    quiet_log(const quiet_log &) = delete;
    quiet_log &operator=(const quiet_log &) = delete;

    void clear() { lines_.clear(); }
    const std::vector<line> &lines() const { return lines_; }
    bool has(LogLevel level, const std::string &tag, const std::string &step,
             const std::string &text) const
    {
        for (const auto &l : lines_) {
            if (l.level == level && l.tag == tag && (step.empty() || l.step == step) &&
                text_matches(l.text, text)) {
                return true;
            }
        }
        return false;
    }
    // The first ERROR line, or null.
    // The library's first ERROR line; the XML utility's own lines, which say
    // what it met underneath, come before the library's.
    const line *first_error() const { return error_after(nullptr); }
    // The library's next ERROR line after *previous (from the start for
    // null), or null.
    const line *error_after(const line *previous) const
    {
        size_t from = previous == nullptr ? 0 : static_cast<size_t>(previous - lines_.data()) + 1;
        for (size_t i = from; i < lines_.size(); i++) {
            if (lines_[i].level == LOG_ERROR && lines_[i].tag != "audio_xml_parser") {
                return &lines_[i];
            }
        }
        return nullptr;
    }
    std::string dump() const
    {
        std::string out;
        for (const auto &l : lines_) {
            out += "  " + l.tag + " [" + l.step + "] " + l.text + "\n";
        }
        return out;
    }

private:
    static void sink(void *context, const hilog_record *record)
    {
        fa::pause paused;
        auto *self = static_cast<quiet_log *>(context);
        line l{record->level, record->tag != nullptr ? record->tag : "", "",
               record->message != nullptr ? record->message : ""};
        size_t colon = l.text.find(':');
        size_t close = l.text.find("]: ");
        if (!l.text.empty() && l.text[0] == '[' && colon != std::string::npos &&
            close != std::string::npos && colon < close) {
            l.step = l.text.substr(1, colon - 1);
            l.text = l.text.substr(close + 3);
        }
        self->lines_.push_back(std::move(l));
    }

    std::vector<line> lines_;
};

// The loader keeps the message of a failed dlopen for the thread until it is
// asked for; asking twice releases it.
void release_loader_error()
{
    for (int i = 0; i < 3 && dlerror() != nullptr; i++) {
    }
    (void)dlerror();
}

// Runs call until a run leaves nothing of its own allocated (the first runs
// of a process may leave one-time state of the loader or libxml2 behind),
// counting the allocations of that run; then runs it once per allocation
// with that one failing. check(k, outcome) judges a run (k 0: nothing
// failed) and releases what the success path keeps.
template <typename Outcome>
void sweep(const std::string &what, const std::function<Outcome()> &call,
           const std::function<void(uint64_t, Outcome &)> &check)
{
    uint64_t n = 0;
    for (int run = 0;; run++) {
        fa::arm(0);
        Outcome o = call();
        n = fa::disarm();
        check(0, o);
        release_loader_error();
        if (testing::Test::HasFailure()) {
            return;
        }
        if (fa::live_blocks() == 0) {
            break;
        }
        ASSERT_LT(run, 4) << what << " success path: " << fa::describe_live();
    }
    ASSERT_GT(n, 0U) << what << ": no allocation seen";
    for (uint64_t k = 1; k <= n && !testing::Test::HasFailure(); k++) {
        SCOPED_TRACE(what + ": allocation " + std::to_string(k) + " of " + std::to_string(n));
        fa::arm(k);
        Outcome failing = call();
        fa::disarm();
        EXPECT_TRUE(fa::failed());
        check(k, failing);
        release_loader_error();
        EXPECT_FALSE(fa::books_overflowed());
        EXPECT_EQ(fa::live_blocks(), 0U) << fa::describe_live();
    }
}

// ---- chain construction ----------------------------------------------------

struct chain_case {
    const char *name;
    bool by_index;
};

void PrintTo(const chain_case &c, std::ostream *os)
{
    *os << c.name;
}

const chain_case chain_cases[] = {
    {"direct_route", false},
    {"index_route", true},
};

bool g_by_index = false;
const int stream_input = 0;

// Runs inside the window: writes only into the record.
bool fill_chain_cfg(const void *, alg_chain_cfg *cfg)
{
    algtest::select_probe_chain(cfg);
    cfg->config_by_index = g_by_index ? 1 : 0;
    cfg->sample_rate = 48000;
    cfg->channel_mask = 0x3;
    cfg->format = AUDIO_FORMAT_PCM_16_BIT;
    cfg->rsample_rate = 48000;
    cfg->rchannel_mask = 0x3;
    cfg->rformat = AUDIO_FORMAT_PCM_16_BIT;
    return true;
}

// Three modules, both directions: stereo to mono, mono to stereo, stereo to
// stereo, so each direction holds two buffers, one of them shared three ways.
std::string direct_store()
{
    using algtest::module_desc;
    using algtest::side;
    const side mono{"AUDIO_SAMPLE_RATE_48K", 1};
    const side stereo{};
    const side ins[] = {stereo, mono, stereo};
    const side outs[] = {mono, stereo, stereo};
    std::vector<module_desc> modules;
    for (int n = 0; n < 3; n++) {
        module_desc m = algtest::probe_module(n, true, true);
        m.in = ins[n];
        m.out = outs[n];
        m.rin = ins[n];
        m.rout = outs[n];
        modules.push_back(m);
    }
    return algtest::store_xml(algtest::chain_xml("c1", modules));
}

// The same chain in the index form: each module's output is chosen by where
// the previous output stands in its input lists.
std::string index_store()
{
    const char *side_fmt =
        "        <%s sample_rate=\"AUDIO_SAMPLE_RATE_16K,AUDIO_SAMPLE_RATE_48K\" "
        "channel_num=\"%s\" format=\"AUDIO_FORMAT_PCM_16_BIT,"
        "AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
        "interlace=\"NONE_INTERLACED\"/>\n";
    // Input lists name (1, 2) channels; outputs map them.
    const char *outs[] = {"2,1", "2,2", "1,2"};
    std::string x = "  <c1>\n";
    for (int n = 0; n < 3; n++) {
        char in[512];
        char out[512];
        std::snprintf(in, sizeof(in), side_fmt, "input", "1,2");
        std::snprintf(out, sizeof(out), side_fmt, "output", outs[n]);
        x += "    <module>\n      <handle lib=\"probe\" itf=\"probe_itf_" + std::to_string(n) +
             "\"/>\n";
        for (const char *dir : {"config", "rconfig"}) {
            x += std::string("      <") + dir + ">\n" + in + out + "      </" + dir + ">\n";
        }
        x += "    </module>\n";
    }
    return algtest::store_xml(x + "  </c1>\n");
}

// What a built chain looks like, to compare a run with the reference.
struct chain_shape {
    std::vector<std::string> names;
    std::vector<alg_chain_module_info> modules;
    uint32_t buffers[2] = {0, 0};

    bool operator==(const chain_shape &o) const
    {
        if (names != o.names || modules.size() != o.modules.size() || buffers[0] != o.buffers[0] ||
            buffers[1] != o.buffers[1]) {
            return false;
        }
        for (size_t i = 0; i < modules.size(); i++) {
            for (int d = 0; d < 2; d++) {
                if (std::memcmp(&modules[i].input[d].cfg, &o.modules[i].input[d].cfg,
                                sizeof(alg_cfg)) != 0 ||
                    std::memcmp(&modules[i].output[d].cfg, &o.modules[i].output[d].cfg,
                                sizeof(alg_cfg)) != 0) {
                    return false;
                }
            }
        }
        return true;
    }
};

void collect(void *context, const alg_chain_module_info *m)
{
    auto *shape = static_cast<chain_shape *>(context);
    shape->names.push_back(m->name != nullptr ? m->name : "");
    shape->modules.push_back(*m);
}

chain_shape shape_of(const alg_chain *chain)
{
    chain_shape s;
    alg_chain_visit(chain, collect, &s);
    s.buffers[0] = alg_chain_buffer_count(chain, ALG_CHAIN_FORWARD);
    s.buffers[1] = alg_chain_buffer_count(chain, ALG_CHAIN_REVERSE);
    return s;
}

// Every instance the probe created was destroyed exactly once.
void expect_instances_destroyed_once()
{
    std::map<uint32_t, int> destroyed;
    std::vector<uint32_t> created;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *c = probe_call_at(i);
        ASSERT_NE(c, nullptr) << "probe record overflowed";
        if (c->kind == PROBE_CALL_CREATE && c->instance != 0) {
            created.push_back(c->instance);
        } else if (c->kind == PROBE_CALL_DESTROY) {
            destroyed[c->instance]++;
        }
    }
    for (uint32_t serial : created) {
        EXPECT_EQ(destroyed[serial], 1) << "instance " << serial;
        destroyed.erase(serial);
    }
    EXPECT_TRUE(destroyed.empty()) << "destroy of an instance never created";
    EXPECT_EQ(probe_live_instances(), 0U);
}

// The first ERROR line of a failed construction names the failed step.
const std::pair<const char *, const char *> construction_causes[] = {
    {"alg_chain", "allocation for new alg node failed"},
    {"alg_chain", "allocating memory for new buffer node failed"},
    {"alg_chain", "create alg error with -12 returned"},
    {"alg_buffer", "allocate alg buffer failed"},
    {"alg_buffer", "allocate for process buffer failed"},
    {"alg_xml_parse", "allocate for modules failed"},
};
// A failed allocation inside a read of the store (the loader's, libxml2's, a
// property's copy) says so first, so that the read's own line, which would
// read as a damaged or incomplete store, is not taken for the cause.
constexpr const char *out_of_memory = "out of memory reading *";
const char *const read_failures[] = {
    "utils_lib init fail, ret -2",
    "open xml file * fail",
    "get lib path or interface name failed",
    "property * undefined",
};

class alloc_fail_chain : public testing::TestWithParam<chain_case> {
protected:
    void SetUp() override
    {
        if (!fa::available()) {
            GTEST_SKIP() << "the sanitizer owns the allocator";
        }
        g_by_index = GetParam().by_index;
        ASSERT_TRUE(chains_.open());
        chains_.store().write("/odm", GetParam().by_index ? index_store() : direct_store());
    }
    void TearDown() override { chains_.close(); }

    algtest::probe_chains chains_{fill_chain_cfg};
};

struct init_outcome {
    int32_t result;
    alg_chain *chain;
};

TEST_P(alloc_fail_chain, every_failed_allocation_ends_in_the_documented_result)
{
    quiet_log log;
    chain_shape reference;
    std::map<std::string, int> causes;  // first ERROR line of each failed run
    std::function<init_outcome()> call = [&] {
        probe_reset();
        log.clear();
        init_outcome o{1, reinterpret_cast<alg_chain *>(0x1)};
        o.result = alg_chain_init(&stream_input, 0, &o.chain);
        return o;
    };
    std::function<void(uint64_t, init_outcome &)> check = [&](uint64_t k, init_outcome &o) {
        if (k == 0) {
            ASSERT_EQ(o.result, 0) << log.dump();
            reference = shape_of(o.chain);
            EXPECT_EQ(reference.modules.size(), 3U);
            EXPECT_EQ(reference.buffers[0], 2U);
            EXPECT_EQ(reference.buffers[1], 2U);
        }
        if (o.result == 0) {
            // An allocation that the library may do without (none is known)
            // must not change what was built.
            EXPECT_TRUE(shape_of(o.chain) == reference);
            alg_chain_deinit(o.chain);
        } else if (o.result == -12) {
            EXPECT_TRUE(
                log.has(LOG_ERROR, "alg_chain", "alg_chain_init", "create alg handle failed"))
                << log.dump();
            EXPECT_EQ(o.chain, reinterpret_cast<alg_chain *>(0x1));
            causes["create alg handle failed"]++;
        } else {
            EXPECT_EQ(o.result, -14) << log.dump();
            EXPECT_EQ(o.chain, nullptr);
            const line *cause = log.first_error();
            ASSERT_NE(cause, nullptr) << "a failure without a log line";
            bool known = false;
            if (cause->tag == "alg_xml_parse" && text_matches(cause->text, out_of_memory)) {
                // Both reads of a handle element may run out.
                const line *read = log.error_after(cause);
                while (read != nullptr && text_matches(read->text, out_of_memory)) {
                    read = log.error_after(read);
                }
                ASSERT_NE(read, nullptr) << log.dump();
                for (const char *r : read_failures) {
                    if (read->tag == "alg_xml_parse" && read->step == cause->step &&
                        text_matches(read->text, r)) {
                        known = true;
                        causes[r]++;
                    }
                }
            }
            for (const auto &c : construction_causes) {
                if (cause->tag == c.first && text_matches(cause->text, c.second)) {
                    known = true;
                    causes[c.second]++;
                }
            }
            EXPECT_TRUE(known) << "first ERROR line: " << cause->tag << " " << cause->text << "\n"
                               << log.dump();
            // A module that failed to be built undoes the whole chain.
            if (cause->tag != "alg_xml_parse") {
                EXPECT_TRUE(
                    log.has(LOG_ERROR, "alg_chain", "alg_chain_init", "init alg chain error"))
                    << log.dump();
            }
        }
        expect_instances_destroyed_once();
    };
    sweep<init_outcome>(GetParam().name, call, check);
    // The sweep reached the loader, libxml2, the parse, the modules and the
    // engine: the allocator sees every library of the process.
    for (const char *seen :
         {"create alg handle failed", "utils_lib init fail, ret -2", "open xml file * fail",
          "property * undefined", "get lib path or interface name failed",
          "allocate for modules failed", "create alg error with -12 returned",
          "allocation for new alg node failed", "allocating memory for new buffer node failed",
          "allocate alg buffer failed", "allocate for process buffer failed"}) {
        EXPECT_GT(causes[seen], 0) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(alloc_fail, alloc_fail_chain, testing::ValuesIn(chain_cases),
                         [](const testing::TestParamInfo<chain_case> &i) { return i.param.name; });

// ---- registries --------------------------------------------------------------

bool never_matches(const void *, alg_chain_cfg *)
{
    return false;
}

int g_opens;
int32_t count_open()
{
    g_opens++;
    return 0;
}

TEST(alloc_fail, chain_registry_registers_nothing_when_its_node_cannot_be_made)
{
    if (!fa::available()) {
        GTEST_SKIP() << "the sanitizer owns the allocator";
    }
    quiet_log log;
    std::function<bool()> call = [&] {
        log.clear();
        alg_chain_register(never_matches, 1);
        return true;
    };
    std::function<void(uint64_t, bool &)> check = [&](uint64_t k, bool &) {
        bool registered = log.has(LOG_DEBUG, "alg_store", "alg_chain_register",
                                  "register success. type 1 nodes number 1");
        EXPECT_EQ(registered, k == 0) << log.dump();
        if (k != 0) {
            EXPECT_TRUE(log.has(LOG_ERROR, "alg_store", "alg_chain_register",
                                "failed to register alg chain"));
        }
        alg_chain_unregister(never_matches, 1);
        EXPECT_TRUE(log.has(LOG_DEBUG, "alg_store", "alg_chain_unregister",
                            "unregister success. type 1 nodes number 0"))
            << log.dump();
    };
    sweep<bool>("alg_chain_register", call, check);
}

TEST(alloc_fail, pre_manage_registry_registers_nothing_when_its_entry_cannot_be_made)
{
    if (!fa::available()) {
        GTEST_SKIP() << "the sanitizer owns the allocator";
    }
    quiet_log log;
    alg_pre_module module{};
    module.open = count_open;
    module.name = "alloc_fail";
    std::function<bool()> call = [&] {
        log.clear();
        register_pre_manage_module(&module);
        return true;
    };
    std::function<void(uint64_t, bool &)> check = [&](uint64_t k, bool &) {
        bool registered = log.has(LOG_INFO, "alg_pre_manage", "register_pre_manage_module",
                                  "register success. pre manage module number 1");
        EXPECT_EQ(registered, k == 0) << log.dump();
        g_opens = 0;
        alg_pre_open();
        EXPECT_EQ(g_opens, k == 0 ? 1 : 0);
        if (k != 0) {
            EXPECT_TRUE(log.has(LOG_ERROR, "alg_pre_manage", "register_pre_manage_module",
                                "failed to register set parameters function"));
            unregister_pre_manage_module(module.name);
            EXPECT_TRUE(log.has(LOG_ERROR, "alg_pre_manage", "unregister_pre_manage_module",
                                "module alloc_fail do not exist"));
        } else {
            unregister_pre_manage_module(module.name);
        }
    };
    sweep<bool>("register_pre_manage_module", call, check);
}

// ---- parameter strings -------------------------------------------------------

// A module of each kind that records whether it was offered anything.
struct offers {
    int chain_sets = 0;
    int pre_sets = 0;
    int pre_gets = 0;
};
offers g_offers;

int32_t pre_set(void *parms)
{
    g_offers.pre_sets++;
    int32_t v = 0;
    return parse_int_parameter(parms, "gain", &v) >= 0 && v == 3 ? 0 : -1;
}

char g_answer[] = "answer";
void *pre_get(void *parms)
{
    g_offers.pre_gets++;
    return has_str_parameter(parms, "gain") ? g_answer : nullptr;
}

struct parms_case {
    const char *name;
    // Runs the path once; gives its result (for the get paths 0 when the
    // expected answer came back).
    int32_t (*run)(alg_chain *chain);
    int32_t failed_result;
    const char *tag;
    const char *step;  // of "can't create string"; null: logs nothing
};

void PrintTo(const parms_case &c, std::ostream *os)
{
    *os << c.name;
}

int32_t run_parms_create(alg_chain *)
{
    void *parms = alg_parms_create("gain=3;mute=0;mode=voice");
    if (parms == nullptr) {
        return -1;
    }
    int32_t gain = 0;
    bool mute = true;
    char mode[16] = {};
    bool ok = parse_int_parameter(parms, "gain", &gain) >= 0 && gain == 3 &&
              parse_bool_parameter(parms, "mute", &mute) >= 0 && !mute &&
              check_str_parameter(parms, "mode", "voice") &&
              parse_str_parameter(parms, "mode", mode, sizeof(mode)) > 0 &&
              has_str_parameter(parms, "gain");
    alg_parms_destroy(parms);
    return ok ? 0 : -2;
}

int32_t run_chain_set(alg_chain *chain)
{
    return alg_chain_set_parameters(chain, "gain=3;mute=0");
}

int32_t run_chain_get(alg_chain *chain)
{
    char reply[32] = {};
    uint32_t size = sizeof(reply);
    int32_t r = alg_chain_get_parameters(chain, "gain", reply, &size);
    return r == 0 && std::strcmp(reply, "gain=3") == 0 ? 0 : (r != 0 ? r : -1);
}

int32_t run_pre_set(alg_chain *)
{
    return alg_pre_set("gain=3");
}

int32_t run_pre_get(alg_chain *)
{
    return alg_pre_get("gain") == g_answer ? 0 : -1;
}

const parms_case parms_cases[] = {
    {"alg_parms_create", run_parms_create, -1, nullptr, nullptr},
    {"alg_chain_set_parameters", run_chain_set, -22, "alg_chain", "alg_chain_set_parameters"},
    {"alg_chain_get_parameters", run_chain_get, -22, "alg_chain", "alg_chain_get_parameters"},
    {"alg_pre_set", run_pre_set, -22, "alg_pre_manage", "alg_pre_set"},
    {"alg_pre_get", run_pre_get, -1, "alg_pre_manage", "alg_pre_get"},
};

class alloc_fail_parms : public testing::TestWithParam<parms_case> {
protected:
    void SetUp() override
    {
        if (!fa::available()) {
            GTEST_SKIP() << "the sanitizer owns the allocator";
        }
        ASSERT_TRUE(chains_.open());
        probe_behaviour_of(0)->command_result[ALG_CMD_GET_PARAMETERS] = -1;
        probe_behaviour_of(1)->reply = "gain=3";
        chains_.store().write("/odm", direct_store());
        ASSERT_EQ(alg_chain_init(&stream_input, 0, &chain_), 0);
        module_.set = pre_set;
        module_.get = pre_get;
        module_.name = "parms";
        register_pre_manage_module(&module_);
    }
    void TearDown() override
    {
        if (algtest::probe_library != nullptr) {
            unregister_pre_manage_module(module_.name);
            alg_chain_deinit(chain_);
            EXPECT_EQ(probe_live_instances(), 0U);
            chains_.close();
        }
    }

    algtest::probe_chains chains_;
    alg_chain *chain_ = nullptr;
    alg_pre_module module_{};
};

uint32_t parameter_commands()
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *c = probe_call_at(i);
        n += c->kind == PROBE_CALL_COMMAND &&
             (c->cmd == ALG_CMD_SET_PARAMETERS || c->cmd == ALG_CMD_GET_PARAMETERS);
    }
    return n;
}

TEST_P(alloc_fail_parms, a_set_that_cannot_be_made_reaches_no_module)
{
    const parms_case &p = GetParam();
    quiet_log log;
    std::function<int32_t()> call = [&] {
        log.clear();
        probe_clear_calls();
        g_offers = {};
        return p.run(chain_);
    };
    std::function<void(uint64_t, int32_t &)> check = [&](uint64_t k, int32_t &r) {
        if (k == 0) {
            EXPECT_EQ(r, 0) << log.dump();
            return;
        }
        EXPECT_EQ(r, p.failed_result) << log.dump();
        EXPECT_EQ(parameter_commands(), 0U);
        EXPECT_EQ(g_offers.pre_sets + g_offers.pre_gets, 0);
        if (p.step != nullptr) {
            EXPECT_TRUE(log.has(LOG_ERROR, p.tag, p.step, "can't create string")) << log.dump();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
    };
    sweep<int32_t>(p.name, call, check);
}

INSTANTIATE_TEST_SUITE_P(alloc_fail, alloc_fail_parms, testing::ValuesIn(parms_cases),
                         [](const testing::TestParamInfo<parms_case> &i) { return i.param.name; });

}  // namespace
