/*
 * Tests the process-wide registry of chain matchers, the copying of library handles into a chain
 * config, and what happens when code that runs under the registry lock calls back in. The registry
 * tests change the shared lists through the public calls and read them back with a helper that
 * takes the same lock, so a list can be inspected only while the calling thread does not hold it.
 * Their fixture demands empty lists before a test and empties them afterwards, which keeps tests
 * independent of their order. Refusals are checked by log line as well as by state, because
 * registration itself returns nothing the tests could look at.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "log_capture.h"
#include "returns_in_time.h"
#include "store/alg_store_internal.h"
#include "store_tree.h"

namespace {

using algtest::log_capture;

constexpr const char *tag = "alg_store";

// Distinct matchers: each body differs, so none can be folded into another.
template <size_t N> bool numbered(const void *input, alg_chain_cfg *)
{
    // The offset keeps numbered<0> from accepting a null input: it accepts address 1, and
    // numbered<63> accepts address 64.
    return input == reinterpret_cast<const void *>(N + 1);
}

// Expands the index sequence into one function pointer per index, so matchers[i] is &numbered<i>
// and the array length follows from the sequence.
template <size_t... I>
constexpr std::array<alg_chain_matcher, sizeof...(I)> make_matchers(std::index_sequence<I...>)
{
    return {&numbered<I>...};
}

constexpr auto matchers = make_matchers(std::make_index_sequence<64>());

// Copies the list under the lock, in list order. The caller gets a snapshot that stays valid while
// the registry changes, and must not hold g_alg_chain_mutex itself, since the guard here takes it.
std::vector<alg_chain_matcher> list_of(alg_chain_type type)
{
    std::vector<alg_chain_matcher> out;
    alg::mutex_guard lock(g_alg_chain_mutex);
    for (alg_chain_node *n = chain_node_list::first(registered_chains(type)); n != nullptr;
         n = chain_node_list::next(n)) {
        out.push_back(n->matcher);
    }
    return out;
}

// The lists outlive a single test, so a matcher left behind would shift the node counts and orders
// that the next test expects.
class registry : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so leftovers are reported as such
        // and not as odd failures further on.
        ASSERT_TRUE(list_of(0).empty());
        ASSERT_TRUE(list_of(1).empty());
    }
    void TearDown() override
    {
        for (alg_chain_type type : {0U, 1U}) {
            // The loop walks the copy from list_of, whose lock is already released. Walking the
            // live list would not do, as alg_chain_unregister takes the lock and removes nodes.
            for (alg_chain_matcher m : list_of(type)) {
                alg_chain_unregister(m, type);
            }
        }
    }
};

TEST_F(registry, keeps_registration_order_and_refuses_duplicates)
{
    log_capture logs;
    alg_chain_register(matchers[1], 0);
    alg_chain_register(matchers[2], 0);
    alg_chain_register(matchers[3], 0);
    // The duplicate must neither move the first entry nor add a second one: the order stays 1, 2,
    // 3.
    alg_chain_register(matchers[2], 0);
    EXPECT_EQ(list_of(0), (std::vector<alg_chain_matcher>{matchers[1], matchers[2], matchers[3]}));
    EXPECT_TRUE(list_of(1).empty());

    alg_chain_unregister(matchers[2], 0);
    EXPECT_EQ(list_of(0), (std::vector<alg_chain_matcher>{matchers[1], matchers[3]}));
    alg_chain_unregister(matchers[9], 0);  // never registered
    EXPECT_EQ(list_of(0), (std::vector<alg_chain_matcher>{matchers[1], matchers[3]}));

    // One line per call above, with the node count after that call. Removing the matcher that was
    // never registered still logs success, and the number stays at 2.
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LOG_DEBUG, "register success. type 0 nodes number 1"},
        {LOG_DEBUG, "register success. type 0 nodes number 2"},
        {LOG_DEBUG, "register success. type 0 nodes number 3"},
        {LOG_ERROR, "alg chain has already existed in alg list"},
        {LOG_DEBUG, "unregister success. type 0 nodes number 2"},
        {LOG_DEBUG, "unregister success. type 0 nodes number 2"},
    };
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].tag, tag);
        EXPECT_EQ(lines[i].level, expected[i].first) << lines[i].text;
        EXPECT_EQ(lines[i].text, expected[i].second);
        // The first four calls were registrations, the last two removals.
        EXPECT_EQ(lines[i].step, i < 4 ? "alg_chain_register" : "alg_chain_unregister");
    }
}

TEST_F(registry, types_have_separate_lists)
{
    alg_chain_register(matchers[5], 0);
    alg_chain_register(matchers[5], 1);
    EXPECT_EQ(list_of(0), std::vector<alg_chain_matcher>{matchers[5]});
    EXPECT_EQ(list_of(1), std::vector<alg_chain_matcher>{matchers[5]});
    alg_chain_unregister(matchers[5], 1);
    EXPECT_EQ(list_of(0), std::vector<alg_chain_matcher>{matchers[5]});
    EXPECT_TRUE(list_of(1).empty());
}

// One refused call: the function to use, its arguments and the exact text of its error line.
struct invalid_case {
    const char *name;
    bool unregister;
    alg_chain_matcher matcher;
    alg_chain_type type;
    const char *text;
};

// The message prints the unsigned type as a signed number, so 0xFFFFFFFF reads as -1 and
// 0x80000000 as -2147483648.
const invalid_case invalid_cases[] = {
    {"register_null", false, nullptr, 0, "input invalid. chain type 0"},
    {"register_type_2", false, matchers[0], 2, "input invalid. chain type 2"},
    {"register_type_negative", false, matchers[0], 0xFFFFFFFFU, "input invalid. chain type -1"},
    {"unregister_null", true, nullptr, 1, "input invalid. chain type 1"},
    {"unregister_type_2", true, matchers[0], 2, "input invalid. chain type 2"},
    {"unregister_type_negative", true, matchers[0], 0x80000000U,
     "input invalid. chain type -2147483648"},
};

void PrintTo(const invalid_case &c, std::ostream *os)
{
    *os << c.name;
}

class registry_invalid : public registry, public testing::WithParamInterface<invalid_case> {};

TEST_P(registry_invalid, is_refused_and_changes_nothing)
{
    const invalid_case &c = GetParam();
    // Both lists start with one entry, so a refused removal has something it could wrongly take
    // away. This comes before the log capture, which must see the refused call alone.
    alg_chain_register(matchers[0], 0);
    alg_chain_register(matchers[0], 1);
    log_capture logs;
    if (c.unregister) {
        alg_chain_unregister(c.matcher, c.type);
    } else {
        alg_chain_register(c.matcher, c.type);
    }
    ASSERT_EQ(logs.lines().size(), 1U);
    EXPECT_TRUE(logs.has(LOG_ERROR, tag,
                         c.unregister ? "alg_chain_unregister" : "alg_chain_register", c.text));
    EXPECT_EQ(list_of(0), std::vector<alg_chain_matcher>{matchers[0]});
    EXPECT_EQ(list_of(1), std::vector<alg_chain_matcher>{matchers[0]});
}

INSTANTIATE_TEST_SUITE_P(registry, registry_invalid, testing::ValuesIn(invalid_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(registry, concurrent_registration_keeps_every_matcher_once)
{
    constexpr size_t threads = 8;
    // 64 matchers over 8 threads give 8 each. The division has to come out even, or the matchers
    // left over would never be registered and the size check would fail.
    constexpr size_t per_thread = matchers.size() / threads;
    log_capture logs;
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            for (size_t i = 0; i < per_thread; i++) {
                alg_chain_register(matchers[t * per_thread + i], 0);
                alg_chain_register(matchers[0], 1);  // the same one from every thread
            }
        });
    }
    for (auto &w : workers) {
        w.join();
    }
    auto registered = list_of(0);
    ASSERT_EQ(registered.size(), matchers.size());
    for (alg_chain_matcher m : matchers) {
        EXPECT_EQ(std::count(registered.begin(), registered.end(), m), 1);
    }
    EXPECT_EQ(list_of(1), std::vector<alg_chain_matcher>{matchers[0]});
    // The shared matcher is offered 8 * 8 = 64 times to list 1; one call gets in and the other 63
    // log the duplicate.
    EXPECT_EQ(logs.count("alg chain has already existed in alg list"), threads * per_thread - 1);

    // The joined thread objects have to go before the vector is used again, because joining them a
    // second time would throw.
    workers.clear();
    for (size_t t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            for (size_t i = 0; i < per_thread; i++) {
                alg_chain_unregister(matchers[t * per_thread + i], 0);
            }
        });
    }
    for (auto &w : workers) {
        w.join();
    }
    EXPECT_TRUE(list_of(0).empty());
}

// alg_chain_set_lib_info

struct lib_case {
    const char *name;
    // Counts the libraries besides the main one. Ten is the most that fits; the main library then
    // makes it eleven filled entries.
    int32_t lib_count;
    bool filled;
};

const lib_case lib_cases[] = {
    {"none", 0, true},     {"one", 1, true},        {"ten", 10, true},
    {"eleven", 11, false}, {"negative", -1, false}, {"most_negative", INT32_MIN, false},
};

void PrintTo(const lib_case &c, std::ostream *os)
{
    *os << c.name;
}

class lib_info : public testing::TestWithParam<lib_case> {};

TEST_P(lib_info, fills_the_table_from_entry_zero)
{
    const lib_case &c = GetParam();
    // Eleven entries, one more than is accepted, so the refused count of eleven still describes a
    // real array. Being static, the records survive from one parameter to the next and are filled
    // afresh here.
    static alg_lib_entry array[11];
    static alg_lib_info info;
    std::memset(&info, 0, sizeof(info));
    std::strcpy(info.main_name, "libmain.z.so");
    info.main_handle = reinterpret_cast<void *>(0x100);
    for (int i = 0; i < 11; i++) {
        std::snprintf(array[i].name, sizeof(array[i].name), "lib%d.z.so", i);
        array[i].handle = reinterpret_cast<void *>(0x200 + i);
    }
    info.lib_count = c.lib_count;
    info.lib_array = array;

    alg_chain_cfg cfg;
    // A non-zero pattern makes any stray write visible, which a zeroed config would hide if the
    // write were a zero.
    std::memset(&cfg, 0x5A, sizeof(cfg));
    const alg_chain_cfg before = cfg;
    log_capture logs;
    alg_chain_set_lib_info(&cfg, &info);

    if (!c.filled) {
        EXPECT_EQ(std::memcmp(&cfg, &before, sizeof(cfg)), 0);
        EXPECT_TRUE(logs.has(LOG_ERROR, tag, "alg_chain_set_lib_info",
                             "array size 10 is not enough for " + std::to_string(c.lib_count)));
        EXPECT_EQ(logs.lines().size(), 1U);
        return;
    }
    // Entry 0 holds the main library, so a count of 0 gives lib_num 1 and a count of 10 gives 11.
    const uint32_t lib_num = static_cast<uint32_t>(c.lib_count) + 1;
    EXPECT_EQ(cfg.lib_num, lib_num);
    // Compares addresses, not text: the config borrows the name, so the record has to outlive its
    // use.
    EXPECT_EQ(cfg.libs[0].name, info.main_name);  // pointers into the caller's record
    EXPECT_EQ(cfg.libs[0].handle, info.main_handle);
    for (uint32_t i = 1; i < lib_num; i++) {
        EXPECT_EQ(cfg.libs[i].name, array[i - 1].name);
        EXPECT_EQ(cfg.libs[i].handle, array[i - 1].handle);
    }
    // Entries past lib_num are not cleared but keep their old bytes, so a reader of the config has
    // to stop at lib_num.
    for (uint32_t i = lib_num; i < ALG_CHAIN_MAX_LIBS; i++) {
        EXPECT_EQ(std::memcmp(&cfg.libs[i], &before.libs[i], sizeof(alg_lib_ref)), 0);
    }
    EXPECT_EQ(std::memcmp(cfg.name, before.name, sizeof(cfg.name)), 0);
    EXPECT_EQ(std::memcmp(cfg.reserved0, before.reserved0, sizeof(cfg.reserved0)), 0);
    // Compares 504 - 468 = 36 bytes in one go, starting at sample_rate, and so depends on the
    // layout of alg_chain_cfg.
    EXPECT_EQ(std::memcmp(&cfg.sample_rate, &before.sample_rate, 504 - 468), 0);
    EXPECT_TRUE(logs.has(LOG_DEBUG, tag, "alg_chain_set_lib_info",
                         "chain cfg lib_num " + std::to_string(lib_num)));
}

INSTANTIATE_TEST_SUITE_P(registry, lib_info, testing::ValuesIn(lib_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(lib_info_nulls, are_refused)
{
    alg_chain_cfg cfg{};
    alg_lib_info info{};
    log_capture logs;
    alg_chain_set_lib_info(nullptr, &info);
    alg_chain_set_lib_info(&cfg, nullptr);
    EXPECT_EQ(logs.count("input parm invalid"), 2U);
    EXPECT_TRUE(logs.has(LOG_ERROR, tag, "alg_chain_set_lib_info", "input parm invalid"));
    EXPECT_EQ(cfg.lib_num, 0U);
}

// Re-entry: callbacks that run under the registry lock calling back in.

bool registry_is_free()
{
    // Takes the lock without waiting and gives it back at once. A selection that returned with the
    // lock still held makes this false instead of hanging the test.
    if (!g_alg_chain_mutex.try_lock()) {
        return false;
    }
    g_alg_chain_mutex.unlock();
    return true;
}

constexpr const char *reentry_refused = "refused: this thread holds the registry lock already (a "
                                        "call from a chain matcher or a module's interface "
                                        "function)";

// One call made from inside a matcher. The function pointers take lambdas without captures, so
// results travel through the globals below.
struct reentry_case {
    const char *name;
    const char *step;  // of the refusal line
    void (*call)();    // what the matcher calls
    void (*check)();   // what must hold afterwards
};

void PrintTo(const reentry_case &c, std::ostream *os)
{
    *os << c.name;
}

// A matcher has no context argument, so the current case reaches calls_back_in through this
// pointer. It must be set before a selection runs that matcher.
const reentry_case *g_reentry = nullptr;
int g_reentry_calls = 0;

// Returns false so that the outer selection carries on past it and ends without a match.
bool calls_back_in(const void *, alg_chain_cfg *)
{
    g_reentry_calls++;
    g_reentry->call();
    return false;
}

// Starting values that a refused alg_chain_init does not leave behind: it must write both -EFAULT
// and a null chain, so a call that wrote nothing is noticed.
int32_t g_inner_result = 1;
alg_chain *g_inner_chain = reinterpret_cast<alg_chain *>(1);

const reentry_case reentry_cases[] = {
    {"register", "alg_chain_register", [] { alg_chain_register(matchers[7], 1); },
     [] { EXPECT_TRUE(list_of(1).empty()); }},
    {"unregister", "alg_chain_unregister", [] { alg_chain_unregister(calls_back_in, 0); },
     [] { EXPECT_EQ(list_of(0), std::vector<alg_chain_matcher>{calls_back_in}); }},
    {"init", "select_alg_chain",
     [] {
         static const int inner = 0;
         g_inner_result = alg_chain_init(&inner, 1, &g_inner_chain);
     },
     [] {
         EXPECT_EQ(g_inner_result, -EFAULT);
         EXPECT_EQ(g_inner_chain, nullptr);
     }},
    {"set_root", "alg_store_set_root", [] { alg_store_set_root("/tmp"); }, [] {}},
    {"lint", "alg_chain_lint",
     [] {
         alg_chain_cfg cfg{};
         alg_lint_summary summary{};
         g_inner_result = alg_chain_lint("/nonexistent", &cfg, nullptr, nullptr, &summary);
     },
     [] { EXPECT_EQ(g_inner_result, -EFAULT); }},
};

class registry_reentry : public registry, public testing::WithParamInterface<reentry_case> {};

// The refused call returns at once with its ERROR line and changes nothing;
// the outer selection goes on (no matcher accepts here) and lets go of the lock.
TEST_P(registry_reentry, from_a_matcher_is_refused)
{
    const reentry_case &c = GetParam();
    g_reentry = &c;
    g_reentry_calls = 0;
    g_inner_result = 1;
    g_inner_chain = reinterpret_cast<alg_chain *>(1);
    alg_chain_register(calls_back_in, 0);
    log_capture logs;
    static const int stream = 0;
    alg_chain *chain = reinterpret_cast<alg_chain *>(1);
    int32_t result = 1;
    // A nested call that waited for the lock its own thread holds would never come back, so the
    // outer call runs through expect_returns.
    algtest::expect_returns(c.name, [&] { result = alg_chain_init(&stream, 0, &chain); });
    EXPECT_EQ(g_reentry_calls, 1);
    EXPECT_EQ(result, -EFAULT);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(logs.count(reentry_refused), 1U);
    EXPECT_TRUE(logs.has(LOG_ERROR, tag, c.step, reentry_refused));
    EXPECT_TRUE(
        logs.has(LOG_INFO, tag, "select_from_register_list", "No xml matched input chain config"));
    EXPECT_TRUE(registry_is_free());
    // Comes after the selection has released the lock, because some checks call list_of, which
    // takes it.
    c.check();
}

INSTANTIATE_TEST_SUITE_P(registry, registry_reentry, testing::ValuesIn(reentry_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The lock is refused only to the thread that holds it: another one waits
// for it as before.
TEST_F(registry, another_thread_waits_for_the_lock)
{
    std::atomic<bool> registered{false};
    // Declared outside the block so that the join happens after the guard is gone; joining inside
    // would wait for a thread that is itself waiting for the lock.
    std::thread other;
    {
        alg::mutex_guard lock(g_alg_chain_mutex);
        other = std::thread([&] {
            alg_chain_register(matchers[3], 0);
            registered = true;
        });
        // Gives the other thread time to reach the lock. If it starts later than this, the check
        // below still holds and merely shows less.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(registered);
    }
    other.join();
    EXPECT_TRUE(registered);
    EXPECT_EQ(list_of(0), std::vector<alg_chain_matcher>{matchers[3]});
}

// Accepts any input and names the chain and library that the test writes to its store; "c1" and
// "reentrant" have to match there.
bool select_reentrant_module(const void *, alg_chain_cfg *cfg)
{
    std::strcpy(cfg->name, "c1");
    cfg->libs[0].name = "reentrant";
    // RTLD_NOLOAD yields a handle only if the module is loaded already, and it adds a reference,
    // which the dlclose below drops again.
    cfg->libs[0].handle = dlopen(ALGCHAIN_REENTRANT_MODULE, RTLD_NOW | RTLD_NOLOAD);
    cfg->lib_num = 1;
    if (cfg->libs[0].handle != nullptr) {
        dlclose(cfg->libs[0].handle);  // the test keeps it open
    }
    return true;
}

// A module's interface function runs inside chain selection; one that calls
// alg_chain_init gets the failure result at once, and the outer chain builds.
TEST_F(registry, interface_function_that_calls_chain_init_is_refused)
{
    void *lib = dlopen(ALGCHAIN_REENTRANT_MODULE, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    // These variables live inside the module, which records there what its nested call returned.
    // The pointers are good only until the final dlclose.
    auto *inner_result = static_cast<int32_t *>(dlsym(lib, "inner_init_result"));
    auto *inner_chain = static_cast<alg_chain **>(dlsym(lib, "inner_chain"));
    auto *inner_calls = static_cast<int *>(dlsym(lib, "inner_init_calls"));
    ASSERT_TRUE(inner_result != nullptr && inner_chain != nullptr && inner_calls != nullptr);
    algtest::store_root store;
    algtest::module_desc m;
    m.lib = "reentrant";
    m.itf = "reentrant_itf";
    store.write("/odm", algtest::store_xml(algtest::chain_xml("c1", {m})));
    alg_chain_register(select_reentrant_module, 0);
    log_capture logs;
    static const int stream = 0;
    alg_chain *chain = nullptr;
    int32_t result = 1;
    algtest::expect_returns("alg_chain_init from an interface function",
                            [&] { result = alg_chain_init(&stream, 0, &chain); });
    EXPECT_EQ(*inner_calls, 1);
    EXPECT_EQ(*inner_result, -EFAULT);
    EXPECT_EQ(*inner_chain, nullptr);
    EXPECT_TRUE(logs.has(LOG_ERROR, tag, "select_alg_chain", reentry_refused));
    EXPECT_EQ(result, 0) << testing::PrintToString(logs.texts());
    EXPECT_NE(chain, nullptr);
    EXPECT_TRUE(registry_is_free());
    // The chain goes first, since it was built from the module's interface and dlclose may unmap
    // that code.
    alg_chain_deinit(chain);
    dlclose(lib);
}

}  // namespace
