// The registry's locking and its allocation failure, seen from inside: the
// test links the library's objects, reaches pre_manage_mutex, and wraps
// calloc (the kit's WRAP_ALLOC) to fail the registry's allocation on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "algchain.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "pre_manage/alg_pre_manage_internal.h"
#include "returns_in_time.h"

namespace {

using algtest::log_capture;

// trylock results seen from inside the callbacks, in call order.
std::vector<std::string> seen;

void check_held(const char *slot)
{
    const bool was_free = pre_manage_mutex.try_lock();
    if (was_free) {
        pre_manage_mutex.unlock();
    }
    seen.push_back(std::string(slot) + (was_free ? ":free" : ":held"));
}

int32_t held_open()
{
    check_held("open");
    return 0;
}

int32_t held_close()
{
    check_held("close");
    return 0;
}

int32_t held_set(void *)
{
    check_held("set");
    return 0;
}

void *held_get(void *)
{
    check_held("get");
    return nullptr;
}

alg_pre_module first{held_open, held_close, held_set, held_get, nullptr, "first"};
alg_pre_module second{held_open, held_close, held_set, held_get, nullptr, "second"};

bool mutex_is_free()
{
    if (!pre_manage_mutex.try_lock()) {
        return false;
    }
    pre_manage_mutex.unlock();
    return true;
}

struct op_case {
    const char *name;
    std::function<void()> call;
    std::vector<std::string> seen;
};

const op_case op_cases[] = {
    {"open", [] { alg_pre_open(); }, {"open:held", "open:held"}},
    {"close", [] { alg_pre_close(); }, {"close:held", "close:held"}},
    {"set", [] { EXPECT_EQ(alg_pre_set("k=1"), 0); }, {"set:held", "set:held"}},
    {"get", [] { EXPECT_EQ(alg_pre_get("k"), nullptr); }, {"get:held", "get:held"}},
    {"set_unparsable", [] { EXPECT_EQ(alg_pre_set("=1"), -EINVAL); }, {}},
    {"get_unparsable", [] { EXPECT_EQ(alg_pre_get("=1"), nullptr); }, {}},
    {"register_duplicate", [] { register_pre_manage_module(&first); }, {}},
    {"unregister_unknown", [] { unregister_pre_manage_module("nobody"); }, {}},
};

void PrintTo(const op_case &c, std::ostream *os)
{
    *os << c.name;
}

class pre_manage_lock : public testing::TestWithParam<op_case> {
protected:
    void SetUp() override
    {
        seen.clear();
        register_pre_manage_module(&first);
        register_pre_manage_module(&second);
    }
    void TearDown() override
    {
        unregister_pre_manage_module("first");
        unregister_pre_manage_module("second");
    }
};

// Every callback runs under the registry mutex, and every operation,
// including its error paths, releases it before returning.
TEST_P(pre_manage_lock, callbacks_run_under_the_lock_and_it_is_released)
{
    const op_case &c = GetParam();
    c.call();
    EXPECT_EQ(seen, c.seen);
    EXPECT_TRUE(mutex_is_free());
}

INSTANTIATE_TEST_SUITE_P(pre_manage, pre_manage_lock, testing::ValuesIn(op_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Null arguments and unparsable strings are refused before the lock is
// taken: with the mutex held by this thread, another thread still gets its
// answers. The mutex is released whatever happens, so a fault shows as a
// failed expectation rather than a hung test.
TEST(pre_manage_lock_order, refusals_do_not_take_the_lock)
{
    std::atomic<bool> done{false};
    int32_t set_null = -1;
    int32_t set_bad = 0;
    void *get_bad = &done;
    pre_manage_mutex.lock();
    std::thread worker([&] {
        register_pre_manage_module(nullptr);
        alg_pre_module unnamed{held_open, nullptr, nullptr, nullptr, nullptr, nullptr};
        register_pre_manage_module(&unnamed);
        unregister_pre_manage_module(nullptr);
        set_null = alg_pre_set(nullptr);
        set_bad = alg_pre_set("=x");
        get_bad = alg_pre_get("=x");
        EXPECT_EQ(alg_pre_get(nullptr), nullptr);
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool finished_while_locked = done;
    pre_manage_mutex.unlock();
    worker.join();
    EXPECT_TRUE(finished_while_locked);
    EXPECT_EQ(set_null, 0);
    EXPECT_EQ(set_bad, -EINVAL);
    EXPECT_EQ(get_bad, nullptr);
}

TEST(pre_manage_alloc, failed_entry_allocation_registers_nothing)
{
    log_capture log;
    seen.clear();
    algtest::failing_alloc::fail_alloc(1);
    register_pre_manage_module(&first);
    EXPECT_FALSE(algtest::failing_alloc::alloc_failure_pending());
    EXPECT_TRUE(log.has(LOG_ERROR, "alg_pre_manage", "register_pre_manage_module",
                        "failed to register set parameters function"));
    alg_pre_open();
    EXPECT_TRUE(seen.empty());

    // The name is free: the next attempt succeeds and counts from one.
    register_pre_manage_module(&first);
    EXPECT_TRUE(log.has(LOG_INFO, "alg_pre_manage", "register_pre_manage_module",
                        "register success. pre manage module number 1"));
    alg_pre_open();
    EXPECT_EQ(seen, std::vector<std::string>{"open:held"});
    unregister_pre_manage_module("first");
}

// A callback runs under the pre-manage lock; one that calls back into the
// family is refused at once with an ERROR line and the failure result,
// instead of waiting for itself for ever.
constexpr const char *reentry_refused =
    "refused: this thread holds the pre-manage lock already (a call from a pre-manage callback)";

alg_pre_module third{nullptr, nullptr, nullptr, nullptr, nullptr, "third"};

struct reentry_case {
    const char *name;
    const char *step;
    std::function<void()> call;  // from inside the first record's open
};

void PrintTo(const reentry_case &c, std::ostream *os)
{
    *os << c.name;
}

const reentry_case reentry_cases[] = {
    {"register", "register_pre_manage_module", [] { register_pre_manage_module(&third); }},
    {"unregister", "unregister_pre_manage_module", [] { unregister_pre_manage_module("second"); }},
    {"open", "alg_pre_open", [] { alg_pre_open(); }},
    {"close", "alg_pre_close", [] { alg_pre_close(); }},
    {"set", "alg_pre_set", [] { EXPECT_EQ(alg_pre_set("k=1"), -EINVAL); }},
    {"get", "alg_pre_get", [] { EXPECT_EQ(alg_pre_get("k"), nullptr); }},
};

const reentry_case *g_reentry = nullptr;
int g_reentry_opens = 0;

int32_t open_calls_back_in()
{
    if (g_reentry_opens++ == 0) {
        g_reentry->call();
    }
    return 0;
}

class pre_manage_reentry : public testing::TestWithParam<reentry_case> {};

TEST_P(pre_manage_reentry, from_a_callback_is_refused)
{
    const reentry_case &c = GetParam();
    g_reentry = &c;
    g_reentry_opens = 0;
    seen.clear();
    alg_pre_module calling{open_calls_back_in, held_close, held_set, held_get, nullptr, "calling"};
    register_pre_manage_module(&calling);
    register_pre_manage_module(&second);
    log_capture log;
    algtest::expect_returns(c.name, [] { alg_pre_open(); });
    EXPECT_EQ(log.count(reentry_refused), 1U);
    EXPECT_TRUE(log.has(LOG_ERROR, "alg_pre_manage", c.step, reentry_refused));
    EXPECT_TRUE(mutex_is_free());
    // Nothing changed: the list holds the two records, and only the outer
    // open reached them.
    EXPECT_EQ(g_reentry_opens, 1);
    EXPECT_EQ(seen, std::vector<std::string>{"open:held"});
    seen.clear();
    alg_pre_close();
    EXPECT_EQ(seen, (std::vector<std::string>{"close:held", "close:held"}));
    unregister_pre_manage_module("calling");
    unregister_pre_manage_module("second");
    log.clear();
    unregister_pre_manage_module("third");
    EXPECT_TRUE(log.has(LOG_ERROR, "alg_pre_manage", "unregister_pre_manage_module",
                        "module third do not exist"));
}

INSTANTIATE_TEST_SUITE_P(pre_manage, pre_manage_reentry, testing::ValuesIn(reentry_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
