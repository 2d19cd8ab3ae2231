// The modules' process functions must not touch the heap. This binary
// carries the tests' own allocator, which the module libraries and
// libspeexdsp bind to.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algchain.h"
#include "failing_alloc.h"
#include "testing/alloc_sweep.h"
#include "testing/module_test.h"

namespace {

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

TEST(pack_alloc, no_heap_calls_in_process_of_any_module)
{
#ifdef ALGCHAIN_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    const alg_cfg st48 = make_cfg(48000, 2, s16);
    const alg_cfg fl48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_FLOAT);
    const alg_cfg mono48 = make_cfg(48000, 1, s16);
    const alg_cfg st44 = make_cfg(44100, 2, AUDIO_FORMAT_PCM_32_BIT, 10000);
    const alg_cfg st48_32 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_32_BIT, 10000);
    const alg_cfg mono16 = make_cfg(16000, 1, s16);

    module_driver gain(gain_module_itf()), convert(convert_module_itf()), mix(mix_module_itf()),
        resample(resample_module_itf()), soxr(resample_module_itf()), aec(aec_module_itf());
    ASSERT_EQ(gain.start_with(st48, st48), 0);
    ASSERT_EQ(convert.start_with(st48, fl48), 0);
    ASSERT_EQ(mix.start_with(st48, mono48), 0);
    ASSERT_EQ(resample.start_with(st44, st48_32), 0);
    ASSERT_EQ(soxr.set("engine=soxr"), 0);  // libsoxr's buffers are sized at init
    ASSERT_EQ(soxr.start_with(st44, st48_32), 0);
    ASSERT_EQ(aec.start_duplex(mono16), 0);

    test_buffer a(st48), b(fl48), c(mono48), d(st44), e(st48_32), mic(mono16), ref(mono16);
    for (size_t i = 0; i < a.count<int16_t>(); i++) {
        a.as<int16_t>()[i] = static_cast<int16_t>(i * 13);
    }
    for (size_t i = 0; i < ref.count<int16_t>(); i++) {
        ref.as<int16_t>()[i] = static_cast<int16_t>(i * 97);
        mic.as<int16_t>()[i] = static_cast<int16_t>(i * 41);
    }

    // The counter sees the modules' own allocations, so a zero below means something.
    namespace heap = algtest::failing_alloc;
    heap::arm(0);
    ASSERT_EQ(gain.set("gain_db=-3"), 0);
    ASSERT_GT(heap::disarm(), 0u);

    int failures = 0;
    heap::arm(0);
    for (int i = 0; i < 2000; i++) {
        failures += gain.process(a, a) != 0;
        failures += convert.process(a, b) != 0;
        failures += mix.process(a, c) != 0;
        failures += resample.process(d, e) != 0;
        failures += soxr.process(d, e) != 0;
        failures += aec.reverse_process(ref, ref) != 0;
        failures += aec.process(mic, mic) != 0;
    }
    const uint64_t allocations = heap::disarm();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(heap::frees(), 0u);
#endif
}

}  // namespace

// ---- allocation failures: every allocation of a construction and of a
// parameter change failed in turn, each in a child process, since speexdsp
// cannot survive some of them ----

namespace {

namespace heap = algtest::failing_alloc;

struct alloc_case {
    const char *name;
    const alg_module_itf *(*itf)(void);
    alg_cfg in;
    alg_cfg out;
    bool reverse;        // the same pair in the reverse direction too
    const char *change;  // a parameter change, or null
};

// What one run with one failed allocation came to (the child's exit code).
enum outcome : int {
    refused_cleanly = 0,    // a negative result, nothing of the window left allocated
    leaked = 1,             // a negative result with blocks left behind
    accepted = 2,           // success although an allocation failed
    crashed_in_speex = 3,   // a fault inside libspeexdsp
    crashed_elsewhere = 4,  // any other fault
    past_the_end = 5,       // the run made fewer allocations than fail_at
    state_lost = 6,         // a refused change altered what the module answers
};

bool in_speexdsp(void *pc)
{
    Dl_info info{};
    return dladdr(pc, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "speexdsp") != nullptr;
}

void on_fault(int, siginfo_t *, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    void *pc = reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    void *pc = reinterpret_cast<void *>(uc->uc_mcontext.pc);
#else
    void *pc = nullptr;
#endif
    // A fault in a libc routine that speexdsp called counts as speexdsp's.
    void *frames[8];
    const int n = backtrace(frames, 8);
    bool speex = in_speexdsp(pc);
    for (int i = 0; i < n && !speex; i++) {
        speex = in_speexdsp(frames[i]);
    }
    _exit(speex ? crashed_in_speex : crashed_elsewhere);
}

// The instance of a case, made and started as the engine does.
alg_handle *construct(const alloc_case &c, int32_t *result)
{
    const alg_module_cfg pair{c.in, c.out};
    alg_handle *h = nullptr;
    *result = packtest::construct(c.itf(), pair, c.reverse ? &pair : nullptr, &h);
    return *result == 0 ? h : nullptr;
}

void teardown(const alloc_case &c, alg_handle *h)
{
    packtest::teardown(c.itf(), h);
}

// The module's answer to a query of every key the change names.
std::string answer(alg_handle *h, void *keys)
{
    char reply[256] = {};
    uint32_t size = sizeof(reply);
    if (h->command(h, ALG_CMD_GET_PARAMETERS, 0, keys, &size, reply) < 0) {
        return "";
    }
    return reply;
}

// In the child: one construction (or one change) with allocation fail_at failed.
outcome run(const alloc_case &c, bool change, uint64_t fail_at)
{
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);

    int32_t r = 0;
    alg_handle *h = nullptr;
    if (!change) {
        heap::arm(fail_at);
        h = construct(c, &r);
        if (h != nullptr) {
            teardown(c, h);
        }
        heap::disarm();
        if (!heap::failed()) {
            return past_the_end;
        }
        return h != nullptr ? accepted : heap::live_blocks() == 0 ? refused_cleanly : leaked;
    }
    h = construct(c, &r);
    if (h == nullptr) {
        return crashed_elsewhere;  // cannot happen without a failure
    }
    void *set = alg_parms_create(c.change);
    const std::string before = answer(h, set);
    heap::arm(fail_at);
    r = packtest::send(h, ALG_CMD_SET_PARAMETERS, 0, set);
    heap::disarm();
    if (!heap::failed()) {
        teardown(c, h);
        alg_parms_destroy(set);
        return past_the_end;
    }
    if (r >= 0) {
        teardown(c, h);
        alg_parms_destroy(set);
        return accepted;
    }
    const bool kept = answer(h, set) == before;
    teardown(c, h);
    alg_parms_destroy(set);
    if (!kept) {
        return state_lost;
    }
    return heap::live_blocks() == 0 ? refused_cleanly : leaked;
}

struct tally {
    uint64_t sites = 0;
    uint64_t counts[7] = {};
    uint64_t clean_prefix = 0;  // sites from the first on that were refused cleanly
};

tally run_all(const alloc_case &c, bool change)
{
    tally t;
    for (uint64_t k = 1; k < 5000; k++) {
        int code = packtest::in_child([&] { return static_cast<int>(run(c, change, k)); });
        if (code < 0) {
            code = crashed_elsewhere;  // killed, or not run at all
        }
        if (code == past_the_end) {
            break;
        }
        t.sites++;
        t.counts[code >= 0 && code < 7 ? code : crashed_elsewhere]++;
        if (code == refused_cleanly && t.clean_prefix + 1 == t.sites) {
            t.clean_prefix++;
        }
    }
    return t;
}

const alg_cfg st48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg st16 = make_cfg(16000, 2, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg fl48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_FLOAT);
const alg_cfg mono48 = make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT);
const alg_cfg mono16 = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT);

const alloc_case alloc_cases[] = {
    {"gain", gain_module_itf, st48, st48, false, "gain_db=-3"},
    {"convert", convert_module_itf, st48, fl48, true, nullptr},
    {"mix", mix_module_itf, st48, mono48, true, nullptr},
    {"resample", resample_module_itf, st48, st16, true, "quality=9"},
    {"aec", aec_module_itf, mono16, mono16, true, "filter_ms=300"},
};

// Every failure ends in a negative result with nothing leaked (and, for a
// change, the old parameters kept). The aec alone builds speexdsp states,
// which do not check their own allocations: there, after the module's own
// sites (all refused cleanly), a failure may crash inside speexdsp or go
// unseen (a null left in speexdsp's state); it never crashes elsewhere,
// leaks or loses the old parameters.
TEST(pack_alloc, every_allocation_failing_in_turn_in_every_module)
{
    if (!packtest::allocator_counts()) {
        GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
    }
    for (const alloc_case &c : alloc_cases) {
        const bool speexdsp_states = std::strcmp(c.name, "aec") == 0;
        for (bool change : {false, true}) {
            if (change && c.change == nullptr) {
                continue;
            }
            const tally t = run_all(c, change);
            const char *phase = change ? "parameter change" : "construction";
            std::printf("%s, %s: %llu allocation sites, %llu refused cleanly, %llu crash inside "
                        "speexdsp, %llu unseen by speexdsp\n",
                        c.name, phase, static_cast<unsigned long long>(t.sites),
                        static_cast<unsigned long long>(t.counts[refused_cleanly]),
                        static_cast<unsigned long long>(t.counts[crashed_in_speex]),
                        speexdsp_states ? static_cast<unsigned long long>(t.counts[accepted])
                                        : 0ull);
            EXPECT_EQ(t.counts[leaked], 0u) << c.name << ", " << phase;
            EXPECT_EQ(t.counts[crashed_elsewhere], 0u) << c.name << ", " << phase;
            EXPECT_EQ(t.counts[state_lost], 0u) << c.name << ", " << phase;
            if (!speexdsp_states) {
                EXPECT_EQ(t.clean_prefix, t.sites) << c.name << ", " << phase;
            } else {
                // speexdsp runs only after the module's own allocations.
                EXPECT_EQ(t.counts[refused_cleanly], t.clean_prefix) << c.name << ", " << phase;
            }
            if (!change) {
                EXPECT_GT(t.clean_prefix, 0u) << c.name << ": the module's own allocations";
            }
        }
    }
}

}  // namespace
