// Faults a module, a user or the machine causes to the algchain command:
// a module that hangs or writes out of bounds, signals and limits, a
// mistyped library, a flood of unknown keys, and memory running out at
// each allocation in turn. Nothing hangs or crashes, and nothing the tool
// made is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "chain_build.h"
#include "commands.h"
#include "failing_alloc.h"
#include "hilog.h"
#include "lib_log.h"
#include "module_libs.h"
#include "options.h"
#include "pcm.h"
#include "store_file.h"
#include "store_root.h"
#include "store_tree.h"
#include "tool_run.h"

namespace {

namespace fa = algtest::failing_alloc;
using result = algtest::tool_result;

// The library's lines would flood the sweeps' output; the tool sets the same.
const int quiet = setenv("HILOG_LEVEL", "NONE", 0);

const std::string tool = ALGCHAIN_TOOL;
const std::string launcher = ALGCHAIN_TOOL_LAUNCHER;  // "emulator|arg|..." or empty
const std::string far_end = std::string(ALGCHAIN_EXAMPLES_DIR) + "/voice/far_end.wav";
const std::string fixture_lib = ALGCHAIN_FIXTURE_MODULES;
const std::string hung_lib = ALGCHAIN_HUNG_MODULE;
const std::string overrun_lib = ALGCHAIN_OVERRUN_MODULE;

// Chain "fixture": one module of lib "fixture", 16 kHz mono 16-bit on both
// sides (640 bytes a period), as far_end.wav is.
std::string fixture_store(const std::string &itf)
{
    algtest::module_desc m;
    m.lib = "fixture";
    m.itf = itf;
    m.in = m.out = {"AUDIO_SAMPLE_RATE_16K", 1};
    return algtest::store_xml(algtest::chain_xml("fixture", {m}));
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class tool_faults : public algtest::tool_fixture {
protected:
    tool_faults() : tool_fixture("algchain_tool_faults_") {}

    // The tool removes what it made: its outputs, their temporaries and
    // the temporary store folder (TMPDIR is this folder).
    void TearDown() override { expect_nothing_left(); }

    std::vector<std::string> launched(const std::vector<std::string> &args) const
    {
        return algtest::launched_command(launcher, tool, args);
    }

    std::vector<std::string> environment() const
    {
        return algtest::tool_environment({"TMPDIR=" + dir_});
    }

    result run(const std::vector<std::string> &args)
    {
        return algtest::run_captured(launched(args), environment(), dir_);
    }

    // run on chain "fixture" of a store with interface itf of library lib,
    // from far_end.wav into out.wav.
    std::vector<std::string> run_args(const std::string &lib, const std::string &itf,
                                      const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = {"run",
                                         "--store",
                                         write("s.xml", fixture_store(itf)),
                                         "--chain",
                                         "fixture",
                                         "--lib",
                                         "fixture=" + lib,
                                         "--no-progress"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(far_end);
        args.push_back(dir_ + "/out.wav");
        return args;
    }
};

// ---------------------------------------------------------------------------
// A module that never returns from its process call

struct spawned {
    pid_t pid = -1;
    std::string err_path;
};

spawned spawn_with_stderr(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          const std::string &err_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> a = argv, e = env;
    std::vector<char *> args, envp;
    for (auto &s : a) {
        args.push_back(s.data());
    }
    args.push_back(nullptr);
    for (auto &s : e) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    spawned s;
    s.err_path = err_path;
    if (posix_spawn(&s.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
        s.pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

// Waits up to `limit` for text on the child's stderr.
bool wait_for_text(const spawned &s, const std::string &text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (algtest::read_file(s.err_path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The status as run_captured gives it; SIGKILL and -1 when it did not end
// within `limit`.
int wait_for_end(const spawned &s, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(s.pid, &status, WNOHANG);
        if (r == s.pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, &status, 0);
    return -1;
}

struct stop_case {
    const char *name;
    int sig;
    int count;  // signals sent; one waits out the grace
};

void PrintTo(const stop_case &c, std::ostream *os)
{
    *os << c.name;
}

class tool_hung : public tool_faults, public testing::WithParamInterface<stop_case> {};

TEST_P(tool_hung, an_interrupt_stops_a_module_that_does_not_return)
{
    const stop_case &c = GetParam();
    const std::string err = dir_ + "/.stderr";
    const spawned s =
        spawn_with_stderr(launched(run_args(hung_lib, "hung_process_itf")), environment(), err);
    ASSERT_GT(s.pid, 0);
    const bool hung = wait_for_text(s, "hung in process", std::chrono::seconds(30));
    bool asked = false;
    if (hung) {
        kill(s.pid, c.sig);
        // Two signals sent before the first is handled would be one.
        asked = wait_for_text(s, "algchain: interrupted", std::chrono::seconds(30));
    }
    const auto sent = std::chrono::steady_clock::now();
    if (asked && c.count == 2) {
        kill(s.pid, c.sig);
    }
    const int status = wait_for_end(s, std::chrono::seconds(hung ? 20 : 0));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::string text = algtest::read_file(err);
    unlink(err.c_str());
    ASSERT_TRUE(hung) << text;
    ASSERT_TRUE(asked) << text;
    EXPECT_EQ(status, 128 + c.sig) << text;
    const auto lines = algtest::lines_of(text, "algchain: ");
    EXPECT_EQ(lines[0], "algchain: interrupted: stopping after this period (interrupt again to "
                        "stop at once)");
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_EQ(lines[lines.size() - 2],
              "algchain: stopped in period 0, module 0 (hung) in its process call")
        << text;
    EXPECT_EQ(lines.back(), "algchain: partial outputs and temporary files removed");
    EXPECT_FALSE(exists(dir_ + "/out.wav"));
    if (c.count == 1) {
        EXPECT_GE(took, 1.0) << "the grace is a second or two";
    } else {
        EXPECT_LT(took, 1.9) << "the second interrupt does not wait for the grace";
    }
}

const stop_case stop_cases[] = {
    {"sigint_twice", SIGINT, 2},
    {"sigterm_twice", SIGTERM, 2},
    {"sigint_once_then_the_grace", SIGINT, 1},
};

INSTANTIATE_TEST_SUITE_P(cases, tool_hung, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<stop_case> &i) { return i.param.name; });

// The other signals whose default ends the process: the tool's files go
// first, then the signal ends it.
TEST_F(tool_faults, other_fatal_signals_remove_the_temporaries)
{
    for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGHUP}) {
        const std::string err = dir_ + "/.stderr";
        const spawned s =
            spawn_with_stderr(launched(run_args(hung_lib, "hung_process_itf")), environment(), err);
        ASSERT_GT(s.pid, 0);
        const bool hung = wait_for_text(s, "hung in process", std::chrono::seconds(30));
        kill(s.pid, hung ? sig : SIGKILL);
        const int status = wait_for_end(s, std::chrono::seconds(20));
        const std::string text = algtest::read_file(err);
        unlink(err.c_str());
        ASSERT_TRUE(hung) << text;
        EXPECT_EQ(status, 128 + sig) << strsignal(sig) << "\n" << text;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().filename() != "s.xml") {
                ADD_FAILURE() << strsignal(sig) << ": the tool left " << e.path();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Limits and mistakes

TEST_F(tool_faults, a_file_size_limit_is_a_write_error)
{
    if (!launcher.empty()) {
        GTEST_SKIP() << "needs the host's shell";
    }
    std::string line = "ulimit -f 16 && exec";
    for (const std::string &a : launched(run_args(fixture_lib, "const_table_itf"))) {
        line += " '" + a + "'";
    }
    const result r = algtest::run_captured({"/bin/sh", "-c", line}, environment(), dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("algchain: cannot write " + dir_ + "/out.wav"), std::string::npos)
        << r.err;
}

// A failure after the audio is processed leaves no output at all: the audio,
// the JSON and the report are renamed into place together or not at all.
TEST_F(tool_faults, a_late_failure_leaves_none_of_the_outputs)
{
    const std::string nowhere = dir_ + "/missing/x";
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string message;
    } rows[] = {
        {"json", {"--json", nowhere + ".json"}, "algchain: cannot write " + nowhere + ".json: "},
        {"report",
         {"--json", dir_ + "/s.json", "--report", nowhere + ".html"},
         "algchain: cannot write " + nowhere + ".html: "},
    };
    for (const auto &row : rows) {
        const result r = run(run_args(fixture_lib, "const_table_itf", row.options));
        EXPECT_EQ(r.status, 1) << row.name << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(row.message, 0), 0u) << row.name << "\n" << r.err;
        EXPECT_FALSE(exists(dir_ + "/out.wav")) << row.name;
        EXPECT_FALSE(exists(dir_ + "/s.json")) << row.name;
    }
    if (launcher.empty()) {
        // A closed stdout: the summary cannot be written.
        std::string line = "exec";
        for (const std::string &a : launched(run_args(fixture_lib, "const_table_itf"))) {
            line += " '" + a + "'";
        }
        const result r =
            algtest::run_captured({"/bin/sh", "-c", line + " >&-"}, environment(), dir_);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind("algchain: cannot write the output: ", 0), 0u) << r.err;
        EXPECT_FALSE(exists(dir_ + "/out.wav"));
    }
}

TEST_F(tool_faults, a_mistyped_later_lib_gives_the_loaders_reason)
{
    const std::string missing = dir_ + "/libalg_gian.so";
    const result r = run({"check", "--store", write("s.xml", fixture_store("const_table_itf")),
                          "--lib", "fixture=" + fixture_lib, "--lib", "gain=" + missing});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "algchain: cannot load library gain from " + missing + ": " + missing +
                         ": cannot open shared object file: No such file or directory\n");
}

TEST_F(tool_faults, unknown_set_keys_are_named_alone_up_to_a_screenful)
{
    std::string set = "step=1";
    for (int i = 0; i < 2000; i++) {
        set += ";unknown_key_" + std::to_string(i) + "=1";
    }
    const result r = run(run_args(fixture_lib, "step_itf", {"--set", set, "--get", "step"}));
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("  get step: step=1\n"), std::string::npos);
    const auto warnings = algtest::lines_of(r.out, "  warning: ");
    ASSERT_EQ(warnings.size(), 21u) << r.out.substr(0, 4000);
    EXPECT_EQ(warnings[0], "  warning: no module recognised the parameter \"unknown_key_0\"");
    EXPECT_EQ(warnings[19], "  warning: no module recognised the parameter \"unknown_key_19\"");
    EXPECT_EQ(warnings[20],
              "  warning: 1980 more parameter(s) of one --set that no module recognised");
    EXPECT_LT(r.out.size(), 20000u);
    unlink((dir_ + "/out.wav").c_str());
}

// ---------------------------------------------------------------------------
// Guard mode

struct overrun_case {
    const char *name;
    const char *itf;
    const char *where;  // how the message says it
};

void PrintTo(const overrun_case &c, std::ostream *os)
{
    *os << c.name;
}

class tool_guard : public tool_faults, public testing::WithParamInterface<overrun_case> {};

TEST_P(tool_guard, names_the_module_direction_period_and_offset)
{
    const overrun_case &c = GetParam();
    const std::string text = std::string("module 0 (overrun) wrote 1 byte(s) ") + c.where;
    const result r = run(run_args(overrun_lib, c.itf, {"--guard"}));
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = r.err_lines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0], "algchain: guard: " + text +
                            " (the guard bytes show where it wrote; the process call is the "
                            "module's own); the run stopped there");
    EXPECT_FALSE(exists(dir_ + "/out.wav"));

    const result k =
        run({"check", "--store", dir_ + "/s.xml", "--lib", "fixture=" + overrun_lib, "--guard"});
    EXPECT_EQ(k.status, 1) << k.err;
    EXPECT_NE(k.out.find("  guard: " + text), std::string::npos) << k.out;
}

const overrun_case overrun_cases[] = {
    {"one_past_the_output", "overrun_after_itf",
     "past the end of its buffer (its input and output) of 640 bytes in forward period 0, at "
     "offset 640"},
    {"one_before_the_input", "overrun_before_itf",
     "before the start of its buffer (its input and output) of 640 bytes in forward period 0, at "
     "offset -1"},
};

INSTANTIATE_TEST_SUITE_P(cases, tool_guard, testing::ValuesIn(overrun_cases),
                         [](const testing::TestParamInfo<overrun_case> &i) {
                             return i.param.name;
                         });

TEST_F(tool_faults, a_module_that_keeps_in_bounds_runs_guarded_as_without)
{
    const result r = run(run_args(fixture_lib, "const_table_itf", {"--guard"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(algtest::read_file(dir_ + "/out.wav").substr(44),
              algtest::read_file(far_end).substr(44));
    unlink((dir_ + "/out.wav").c_str());
    const result k =
        run({"check", "--store", dir_ + "/s.xml", "--lib", "fixture=" + fixture_lib, "--guard"});
    EXPECT_EQ(k.status, 0) << k.err;
    EXPECT_NE(
        k.out.find("  guard: a period of silence in each direction wrote nothing out of bounds\n"),
        std::string::npos)
        << k.out;
}

// The library's side of the guard mode, on a chain built in this process.
TEST_F(tool_faults, a_guarded_chain_keeps_its_contract)
{
    setenv("TMPDIR", dir_.c_str(), 1);
    {
        const algtool::module_libs libs({{"fixture", fixture_lib}});
        algtool::store_root root(write("s.xml", fixture_store("const_table_itf")));
        algtool::matcher_registration matcher;
        algtool::build_request request;
        request.name = "fixture";
        request.stream.set = true;
        request.stream.rate = 16000;
        request.stream.mask = algtool::channel_mask_of(1);
        request.stream.format = AUDIO_FORMAT_PCM_16_BIT;
        algtool::build_result built = algtool::build_chain(libs, request);
        ASSERT_TRUE(built.chain) << built.code;
        alg_chain *chain = built.chain.get();
        std::vector<uint8_t> in(640), out(640);
        for (size_t i = 0; i < in.size(); i++) {
            in[i] = static_cast<uint8_t>(i * 7);
        }
        uint64_t ticks[1];
        alg_chain_overrun overrun = algtool::no_overrun();
        const auto clock = [](void *) noexcept -> uint64_t { return 0; };
        const auto guarded = [&](alg_chain *c, alg_chain_overrun *o) {
            return alg_chain_process_guarded(c, ALG_CHAIN_FORWARD, in.data(), 640, out.data(), 640,
                                             clock, nullptr, ticks, 1, o);
        };
        EXPECT_EQ(guarded(chain, &overrun), -EINVAL) << "not guarded yet";
        EXPECT_EQ(alg_chain_guard(nullptr), -EINVAL);
        ASSERT_EQ(alg_chain_guard(chain), 0);
        EXPECT_EQ(alg_chain_guard(chain), -EEXIST);
        EXPECT_EQ(guarded(chain, nullptr), -EINVAL);
        EXPECT_EQ(guarded(chain, &overrun), 640);
        EXPECT_FALSE(algtool::found_overrun(overrun));
        EXPECT_EQ(out, in);
        // The plain walk runs a guarded chain as before.
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(alg_chain_process(chain, in.data(), 640, out.data(), 640), 640);
        EXPECT_EQ(out, in);
        // The chain is released with its guard areas (the leak checkers see).
    }
    unsetenv("TMPDIR");
}

// ---------------------------------------------------------------------------
// Memory running out at each allocation in turn, in the tool's own process

// Runs call with the k-th allocation failing, for k = 1, 2, ... until a run
// fails none; check judges each run (what it threw, or nothing). Under an
// emulator, where each point costs tens of times more, every fifth.
template <class Call, class Check> uint64_t sweep(Call call, Check check)
{
    const uint64_t stride = launcher.empty() ? 1 : 5;
    for (uint64_t k = 1;; k += stride) {
        std::string thrown;
        bool threw = false;
        fa::arm(k);
        try {
            call();
        } catch (const std::bad_alloc &) {
            threw = true;
            thrown = "out of memory";
        } catch (const std::exception &e) {
            threw = true;
            fa::pause p;
            thrown = e.what();
        }
        const bool failed = fa::failed();
        fa::disarm();
        check(k, threw, thrown);
        if (!failed) {
            return k;
        }
    }
}

// Whether allocations fail when armed: not under the sanitizers, nor under
// valgrind, which replaces the binary's allocator with its own.
bool allocations_can_fail()
{
    if (!fa::available()) {
        return false;
    }
    fa::arm(1);
    void *volatile p = std::malloc(16);
    const bool failed = fa::failed();
    fa::disarm();
    std::free(p);
    return failed;
}

TEST(tool_alloc, the_log_sink_drops_and_counts_a_line_it_cannot_store)
{
    if (!allocations_can_fail()) {
        GTEST_SKIP() << "the allocator is the sanitizer's or valgrind's";
    }
    algtool::log_collector log;
    fa::arm(1);
    HiLogPrintDictNew(LOG_CORE, LOG_ERROR, 0, "alg_test", 0, 0, "[step:1]: %s", "a line");
    const bool failed = fa::failed();
    fa::disarm();
    ASSERT_TRUE(failed);
    EXPECT_EQ(log.dropped(), 1u);
    EXPECT_TRUE(log.lines().empty());
    // The logger's lock was left: the next line and sink change go through.
    HiLogPrintDictNew(LOG_CORE, LOG_ERROR, 0, "alg_test", 0, 0, "[step:1]: %s", "b line");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "[step:1]: b line");
}

class tool_alloc_sweep : public tool_faults {
protected:
    void SetUp() override
    {
        tool_faults::SetUp();
        if (!allocations_can_fail()) {
            GTEST_SKIP() << "the allocator is the sanitizer's or valgrind's";
        }
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        tool_faults::TearDown();
    }

    // Nothing but the test's own files in the folder.
    void expect_clean(uint64_t k)
    {
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name != "s.xml" && name != ".stdout") {
                ADD_FAILURE() << "allocation " << k << " failed: left " << name;
                std::filesystem::remove_all(e.path());
            }
        }
    }
};

// The store read, its findings and the temporary store folder: every
// failure is "out of memory" or a located message, never a crash, and
// the folder goes whatever failed.
TEST_F(tool_alloc_sweep, store_reads_and_the_temporary_store)
{
    const std::string store = write("s.xml", fixture_store("const_table_itf"));
    const uint64_t n = sweep(
        [&] {
            const algtool::store_file f = algtool::read_store_file(store);
            algtool::store_root root(store);
            root.use(f.single_chain(f.chains.at(0)));
        },
        [&](uint64_t k, bool threw, const std::string &what) {
            if (threw) {
                EXPECT_EQ(what.find("damaged"), std::string::npos) << k << ": " << what;
            }
            expect_clean(k);
        });
    EXPECT_GT(n, 10u);
}

// check end to end in this process: modules loaded, the chain built through
// the matcher, described and shown. No exception crosses the library or
// the logger (either would end the process), and nothing is left.
TEST_F(tool_alloc_sweep, check_of_a_chain)
{
    const std::string store = write("s.xml", fixture_store("const_table_itf"));
    std::vector<std::string> words = {"algchain", "check", "--store",
                                      store,      "--lib", "fixture=" + fixture_lib};
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    const algtool::options o = algtool::parse_options(static_cast<int>(argv.size()), argv.data());
    // Its report and messages go nowhere.
    std::fflush(stdout);
    const int saved = dup(1), saved_err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    int succeeded = 0;
    const uint64_t n = sweep([&] { succeeded += algtool::cmd_check(o) == 0 ? 1 : 0; },
                             [&](uint64_t k, bool, const std::string &) { expect_clean(k); });
    std::fflush(stdout);
    dup2(saved, 1);
    dup2(saved_err, 2);
    close(saved);
    close(saved_err);
    EXPECT_GT(n, 100u);
    EXPECT_GE(succeeded, 1);
}

}  // namespace
