/*
 * Tests the module registry through its public calls, using probe callbacks that append what they
 * receive to one shared list. Two tables drive most of the work: one lists registration steps, the
 * other one broadcast over a prepared set of modules, and both compare the call list and the
 * captured log lines with exact expectations. The registry belongs to the whole process, so the
 * fixture resets the probe state before a test and empties the registry after it. The last test
 * replaces the probes with callbacks of its own and runs registration and broadcasts from several
 * threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algchain.h"
#include "log_capture.h"

namespace {

using algtest::log_capture;

constexpr const char *tag = "alg_pre_manage";

// Probe records: callbacks take no context, so each probe has its own set
// of functions, instantiated per index. Every call is recorded as
// "<slot>:<index>", with ":v=<n>" when the parameter set holds an integer v.
constexpr int probe_count = 4;

// What a probe returns, looked up by index when the callback runs. The zeroed state accepts a set
// (result 0) and gives no answer to a get.
struct probe_state {
    int32_t set_result;
    void *get_answer;
};

// A plain vector without a lock of its own; the threaded test uses count_open and accept_set
// instead of the probes.
std::vector<std::string> calls;
probe_state probes[probe_count];

void record(const char *slot, int index, void *parms)
{
    std::string call = std::string(slot) + ":" + std::to_string(index);
    int32_t v = 0;
    // Open and close pass null here and skip the parse. A set of "v=7" at index 0 is recorded as
    // "set:0:v=7", while an empty string holds no v and gives just "set:0".
    if (parms != nullptr && parse_int_parameter(parms, "v", &v) >= 0) {
        call += ":v=" + std::to_string(v);
    }
    calls.push_back(call);
}

template <int I> int32_t probe_open()
{
    record("open", I, nullptr);
    return -1;  // ignored by the registry
}

template <int I> int32_t probe_close()
{
    record("close", I, nullptr);
    // A failing result on purpose: close_all_in_order still expects the modules after this one to
    // be called.
    return -1;
}

template <int I> int32_t probe_set(void *parms)
{
    record("set", I, parms);
    return probes[I].set_result;
}

template <int I> void *probe_get(void *parms)
{
    record("get", I, parms);
    return probes[I].get_answer;
}

// One bit per callback, so slots combine and subtract: all & ~with_open is 14, a record with
// everything but open.
enum slot_mask : unsigned { with_open = 1, with_close = 2, with_set = 4, with_get = 8, all = 15 };

template <int I> alg_pre_module make_probe(const char *name, unsigned slots)
{
    // Value-initialised, so a field that is not assigned below is zero rather than garbage.
    alg_pre_module m{};
    m.open = (slots & with_open) ? &probe_open<I> : nullptr;
    m.close = (slots & with_close) ? &probe_close<I> : nullptr;
    m.set = (slots & with_set) ? &probe_set<I> : nullptr;
    m.get = (slots & with_get) ? &probe_get<I> : nullptr;
    m.name = name;
    return m;
}

// Turns a run-time index into the template argument that selects the functions. An index without a
// case of its own gets probe 3's functions, so raising probe_count means adding cases here.
alg_pre_module make_probe(int index, const char *name, unsigned slots)
{
    switch (index) {
    case 0: return make_probe<0>(name, slots);
    case 1: return make_probe<1>(name, slots);
    case 2: return make_probe<2>(name, slots);
    default: return make_probe<3>(name, slots);
    }
}

using line = std::tuple<LogLevel, std::string, std::string>;  // level, step, text

// Keeps the registry's own lines in their order and drops other tags, so that exact comparison
// does not depend on what else logs.
std::vector<line> pre_manage_lines(const log_capture &log)
{
    std::vector<line> out;
    for (const auto &l : log.lines()) {
        if (l.tag == tag) {
            out.emplace_back(l.level, l.step, l.text);
        }
    }
    return out;
}

// Owns the probe records and unregisters whatever a test left registered,
// so the process-wide registry starts empty for the next test.
class pre_manage : public testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        for (auto &p : probes) {
            p = {};
        }
    }

    void TearDown() override
    {
        // Names that the test already unregistered are tried again here; that costs at most a log
        // line, since no expectation on the log follows.
        for (const std::string &name : names_) {
            unregister_pre_manage_module(name.c_str());
        }
        // Cleared first, so that whatever the open walk records comes from a module still
        // registered now.
        calls.clear();
        alg_pre_open();
        EXPECT_TRUE(calls.empty()) << "registry not empty after the test";
    }

    // Registers probe index under name (which must outlive the test).
    void add(int index, const char *name, unsigned slots = all)
    {
        records_[index] = make_probe(index, name, slots);
        register_pre_manage_module(&records_[index]);
        // A null name still goes to the registry, which is the case under test, but building a
        // std::string from null is undefined.
        if (name != nullptr) {
            names_.insert(name);
        }
    }

    // Members rather than locals of a test body, so the records are still alive when TearDown
    // unregisters them.
    alg_pre_module records_[probe_count] = {};
    std::set<std::string> names_;
    log_capture log_;
};

// --- Registration, removal and the order of the walks ---------------------

struct reg_step {
    enum { reg, unreg, reg_null } op;
    int probe;         // reg: the probe index
    const char *name;  // reg: the record's name; unreg: the argument
};

struct reg_case {
    const char *name;
    std::vector<reg_step> steps;
    std::vector<line> logs;
    std::vector<std::string> open_calls;  // alg_pre_open afterwards
};

// n is the number of modules after the operation, so the first registration reports 1 and removing
// the last module reports 0.
std::string registered(unsigned n)
{
    return "register success. pre manage module number " + std::to_string(n);
}

std::string unregistered(unsigned n)
{
    return "unregister success. pre manage module number " + std::to_string(n);
}

line reg_info(unsigned n)
{
    return {LOG_INFO, "register_pre_manage_module", registered(n)};
}

line unreg_info(unsigned n)
{
    return {LOG_INFO, "unregister_pre_manage_module", unregistered(n)};
}

// A second registration under a used name takes a different probe index, so the open calls show
// which record is in place. In reregister_after_unregister_goes_last, a and b give counts 1 and 2,
// removing a gives 1, and a again with probe 2 gives 2; the walk then reads open:1, open:2, so the
// new entry went to the end.
const reg_case reg_cases[] = {
    {"three_in_registration_order",
     {{reg_step::reg, 0, "a"}, {reg_step::reg, 1, "b"}, {reg_step::reg, 2, "c"}},
     {reg_info(1), reg_info(2), reg_info(3)},
     {"open:0", "open:1", "open:2"}},
    {"duplicate_name_keeps_first",
     {{reg_step::reg, 0, "a"}, {reg_step::reg, 1, "a"}},
     {reg_info(1), {LOG_ERROR, "register_pre_manage_module", "module a exist"}},
     {"open:0"}},
    {"unregister_middle_keeps_order",
     {{reg_step::reg, 0, "a"},
      {reg_step::reg, 1, "b"},
      {reg_step::reg, 2, "c"},
      {reg_step::unreg, 0, "b"}},
     {reg_info(1), reg_info(2), reg_info(3), unreg_info(2)},
     {"open:0", "open:2"}},
    {"unregister_unknown_changes_nothing",
     {{reg_step::reg, 0, "a"}, {reg_step::unreg, 0, "zz"}},
     {reg_info(1), {LOG_ERROR, "unregister_pre_manage_module", "module zz do not exist"}},
     {"open:0"}},
    {"unregister_last_leaves_zero",
     {{reg_step::reg, 0, "a"}, {reg_step::unreg, 0, "a"}},
     {reg_info(1), unreg_info(0)},
     {}},
    {"reregister_after_unregister_goes_last",
     {{reg_step::reg, 0, "a"},
      {reg_step::reg, 1, "b"},
      {reg_step::unreg, 0, "a"},
      {reg_step::reg, 2, "a"}},
     {reg_info(1), reg_info(2), unreg_info(1), reg_info(2)},
     {"open:1", "open:2"}},
    {"names_are_case_sensitive",
     {{reg_step::reg, 0, "mic"}, {reg_step::reg, 1, "MIC"}, {reg_step::unreg, 0, "MIC"}},
     {reg_info(1), reg_info(2), unreg_info(1)},
     {"open:0"}},
    {"null_arguments_ignored_silently",
     {{reg_step::reg_null, 0, nullptr}, {reg_step::reg, 0, nullptr}, {reg_step::unreg, 0, nullptr}},
     {},
     {}},
};

void PrintTo(const reg_case &c, std::ostream *os)
{
    *os << c.name;
}

// The base already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class pre_manage_registry : public pre_manage, public testing::WithParamInterface<reg_case> {};

TEST_P(pre_manage_registry, log_lines_and_open_order)
{
    const reg_case &c = GetParam();
    for (const reg_step &s : c.steps) {
        // reg_null passes no record at all, while reg with a null name passes a real record whose
        // name field is null. Both are expected to leave no trace in the log.
        switch (s.op) {
        case reg_step::reg: add(s.probe, s.name); break;
        case reg_step::reg_null: register_pre_manage_module(nullptr); break;
        case reg_step::unreg: unregister_pre_manage_module(s.name); break;
        }
    }
    // Compared before the open walk, so the expected lines cover the steps alone.
    EXPECT_EQ(pre_manage_lines(log_), c.logs);
    alg_pre_open();
    EXPECT_EQ(calls, c.open_calls);
}

// The case name becomes the test's suffix, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(pre_manage, pre_manage_registry, testing::ValuesIn(reg_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Broadcasts: open, close, set, get -------------------------------------

int answer_a = 1;
// The get cases compare addresses, so two distinct objects are enough to tell which module
// answered.
int answer_b = 2;

struct probe_spec {
    unsigned slots;
    int32_t set_result = 0;
    void *get_answer = nullptr;
};

enum class op { open, close, set, get };

// set_result is checked only for a set and get_answer only for a get; in other cases they are
// fillers. A null string is passed on as null, which differs from "": the first calls no module
// and returns 0, the second reaches the set callbacks.
struct broadcast_case {
    const char *name;
    std::vector<probe_spec> modules;  // registered as "m0", "m1", ...
    op operation;
    const char *string;  // set and get
    int32_t set_result;  // expected result of alg_pre_set
    void *get_answer;    // expected result of alg_pre_get
    std::vector<std::string> calls;
    std::vector<line> logs;  // after registration
};

const line create_failed_set{LOG_ERROR, "alg_pre_set", "can't create string"};
const line create_failed_get{LOG_ERROR, "alg_pre_get", "can't create string"};

// A set calls every module that has the callback and gives 0 if at least one result is not
// negative: -1, 0, -5 gives 0 with three calls, and a lone 3 also gives 0. With no acceptance the
// result is -ENOENT, not the callbacks' own -1 or -5. A get stops at the first non-null answer, so
// with null, answer_a, answer_b the third probe is not called.
const broadcast_case broadcast_cases[] = {
    {"open_all_in_order",
     {{all}, {all}, {all}},
     op::open,
     nullptr,
     0,
     nullptr,
     {"open:0", "open:1", "open:2"},
     {}},
    {"close_all_in_order",
     {{all}, {all}, {all}},
     op::close,
     nullptr,
     0,
     nullptr,
     {"close:0", "close:1", "close:2"},
     {}},
    {"open_skips_null_slot",
     {{all & ~with_open}, {all}},
     op::open,
     nullptr,
     0,
     nullptr,
     {"open:1"},
     {}},
    {"close_skips_null_slot",
     {{all}, {all & ~with_close}},
     op::close,
     nullptr,
     0,
     nullptr,
     {"close:0"},
     {}},
    {"open_empty_registry", {}, op::open, nullptr, 0, nullptr, {}, {}},
    {"set_one_accepts_all_called",
     {{all, -1}, {all, 0}, {all, -5}},
     op::set,
     "v=7",
     0,
     nullptr,
     {"set:0:v=7", "set:1:v=7", "set:2:v=7"},
     {}},
    {"set_positive_accepts", {{all, 3}}, op::set, "v=1", 0, nullptr, {"set:0:v=1"}, {}},
    {"set_none_accepts",
     {{all, -1}, {all, -5}},
     op::set,
     "v=7",
     -ENOENT,
     nullptr,
     {"set:0:v=7", "set:1:v=7"},
     {}},
    {"set_empty_registry", {}, op::set, "v=7", -ENOENT, nullptr, {}, {}},
    {"set_no_set_slots", {{all & ~with_set}}, op::set, "v=7", -ENOENT, nullptr, {}, {}},
    {"set_skips_null_slot",
     {{all & ~with_set}, {all, 0}},
     op::set,
     "v=2",
     0,
     nullptr,
     {"set:1:v=2"},
     {}},
    {"set_empty_string_is_a_set", {{all, 0}}, op::set, "", 0, nullptr, {"set:0"}, {}},
    {"set_null_string", {{all, 0}}, op::set, nullptr, 0, nullptr, {}, {}},
    {"set_unparsable", {{all, 0}}, op::set, "=5", -EINVAL, nullptr, {}, {create_failed_set}},
    {"get_first_answer_ends_walk",
     {{all, 0, nullptr}, {all, 0, &answer_a}, {all, 0, &answer_b}},
     op::get,
     "v=3",
     0,
     &answer_a,
     {"get:0:v=3", "get:1:v=3"},
     {}},
    {"get_no_answer", {{all}, {all}}, op::get, "v=3", 0, nullptr, {"get:0:v=3", "get:1:v=3"}, {}},
    {"get_skips_null_slot",
     {{all & ~with_get, 0, &answer_b}, {all, 0, &answer_a}},
     op::get,
     "v=4",
     0,
     &answer_a,
     {"get:1:v=4"},
     {}},
    {"get_empty_registry", {}, op::get, "v=3", 0, nullptr, {}, {}},
    {"get_null_string", {{all, 0, &answer_a}}, op::get, nullptr, 0, nullptr, {}, {}},
    {"get_unparsable",
     {{all, 0, &answer_a}},
     op::get,
     "a=1;=2",
     0,
     nullptr,
     {},
     {create_failed_get}},
};

void PrintTo(const broadcast_case &c, std::ostream *os)
{
    *os << c.name;
}

class pre_manage_broadcast : public pre_manage,
                             public testing::WithParamInterface<broadcast_case> {};

const char *const module_names[probe_count] = {"m0", "m1", "m2", "m3"};

TEST_P(pre_manage_broadcast, calls_result_and_log_lines)
{
    const broadcast_case &c = GetParam();
    // Fatal, because a longer list would write past probes, records_ and module_names in the loop
    // below.
    ASSERT_LE(c.modules.size(), size_t{probe_count});
    for (size_t i = 0; i < c.modules.size(); i++) {
        probes[i] = {c.modules[i].set_result, c.modules[i].get_answer};
        add(static_cast<int>(i), module_names[i], c.modules[i].slots);
    }
    // Drops the registration lines, so the logs of a case hold only what the broadcast itself
    // wrote.
    log_.clear();
    switch (c.operation) {
    case op::open: alg_pre_open(); break;
    case op::close: alg_pre_close(); break;
    case op::set: EXPECT_EQ(alg_pre_set(c.string), c.set_result); break;
    case op::get: EXPECT_EQ(alg_pre_get(c.string), c.get_answer); break;
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(pre_manage_lines(log_), c.logs);
}

INSTANTIATE_TEST_SUITE_P(pre_manage, pre_manage_broadcast, testing::ValuesIn(broadcast_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A module with only a set callback still takes part in set, and is passed
// over by the other walks.
TEST_F(pre_manage, partial_record_keeps_its_other_callbacks)
{
    probes[0].set_result = 0;
    add(0, "only_set", with_set);
    add(1, "full");
    alg_pre_open();
    alg_pre_close();
    EXPECT_EQ(alg_pre_set("v=9"), 0);
    EXPECT_EQ(alg_pre_get("v=9"), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"open:1", "close:1", "set:0:v=9", "set:1:v=9",
                                               "get:1:v=9"}));
}

// --- Concurrency -----------------------------------------------------------

std::atomic<int> shared_opens{0};

// Broadcaster threads reach this, and the test body resets and reads the counter, hence the
// atomic.
int32_t count_open()
{
    shared_opens++;
    return 0;
}

int32_t accept_set(void *)
{
    return 0;
}

// Writers register and unregister their own names while broadcasters walk
// the registry; no entry may be lost or duplicated.
TEST_F(pre_manage, concurrent_registration_and_broadcasts_lose_nothing)
{
    constexpr int writers = 4;
    constexpr int names_per_writer = 16;
    constexpr int rounds = 20;
    constexpr int broadcasters = 2;

    std::vector<std::string> names;
    for (int w = 0; w < writers; w++) {
        for (int n = 0; n < names_per_writer; n++) {
            names.push_back("w" + std::to_string(w) + "_" + std::to_string(n));
        }
    }
    std::vector<alg_pre_module> records(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        records[i].open = &count_open;
        records[i].set = &accept_set;
        // Taken only once names is complete: a later push_back could move the strings and leave
        // these pointers dangling.
        records[i].name = names[i].c_str();
    }

    std::atomic<bool> stop{false};
    std::atomic<int> refused_sets{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < broadcasters; b++) {
        threads.emplace_back([&] {
            while (!stop) {
                alg_pre_open();
                int32_t r = alg_pre_set("v=1");
                // -ENOENT is legitimate, as a walk can meet the registry while it is empty.
                // Anything else is counted here and checked after the threads have ended.
                if (r != 0 && r != -ENOENT) {
                    refused_sets++;
                }
            }
        });
    }
    std::vector<std::thread> writer_threads;
    for (int w = 0; w < writers; w++) {
        // w is captured by value, because the loop changes it while the thread runs.
        writer_threads.emplace_back([&, w] {
            // Writer w owns records w * 16 to w * 16 + 15. No name is shared between writers, so a
            // duplicate or unknown name can only come from a lost or repeated entry.
            alg_pre_module *mine = &records[static_cast<size_t>(w) * names_per_writer];
            for (int r = 0; r < rounds; r++) {
                for (int n = 0; n < names_per_writer; n++) {
                    register_pre_manage_module(&mine[n]);
                }
                // The last round leaves the odd names registered.
                for (int n = 0; n < names_per_writer; n++) {
                    // Rounds 0 to 18 remove all 16 names, so the next round registers them afresh.
                    // Round 19 removes the 8 even ones and leaves 8 per writer.
                    if (r + 1 < rounds || n % 2 == 0) {
                        unregister_pre_manage_module(mine[n].name);
                    }
                }
            }
        });
    }
    for (auto &t : writer_threads) {
        t.join();
    }
    // Set only after the writers have been joined, so the broadcasters keep walking for as long as
    // the registry changes.
    stop = true;
    for (auto &t : threads) {
        t.join();
    }

    EXPECT_EQ(refused_sets, 0);
    for (const auto &l : log_.lines()) {
        EXPECT_NE(l.level, LOG_ERROR) << l.step << ": " << l.text;
    }
    // The broadcasters have raised the counter by an arbitrary amount. They are joined by now, so
    // after the reset one walk counts each entry left: 4 * 16 / 2 = 32.
    shared_opens = 0;
    alg_pre_open();
    EXPECT_EQ(shared_opens, writers * names_per_writer / 2);

    log_.clear();
    // These names did not go through add, so TearDown does not remove them. Each writer has an
    // even number of names, so an odd index in names is also an odd name within its writer, and
    // these are the 32 left over.
    for (size_t i = 1; i < names.size(); i += 2) {
        unregister_pre_manage_module(names[i].c_str());
    }
    EXPECT_EQ(log_.count("unregister success. pre manage module number *"), names.size() / 2);
    // A final count of 0 shows that nothing besides those 32 entries was still registered.
    EXPECT_TRUE(log_.has(LOG_INFO, tag, "unregister_pre_manage_module", unregistered(0)));
}

}  // namespace
