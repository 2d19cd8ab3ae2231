/*
 * Turns a chain configuration into a live library chain, reads back how its modules are wired, and
 * runs guarded periods through it. The matcher copies the record prepared by build_chain into the
 * library's own, so a matcher_registration has to be alive around each build. describe_chain then
 * produces the chain_desc from which guard_period takes its start module and buffer sizes, and
 * overrun_text its module names. The library calls that build, process and destroy are bracketed
 * by crash_guard steps or periods, so a fatal signal can say where it struck.
 */
#include "chain_build.h"

#include "c_callback.h"
#include "crash_guard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace algtool {

namespace {

// The stream description that build_chain passes to alg_chain_init is the
// finished chain configuration record itself.
bool tool_matcher(const void *input, alg_chain_cfg *cfg) noexcept
{
    // input arrives untyped and is read as a whole alg_chain_cfg, so anything else passed to
    // alg_chain_init under this matcher would be misread.
    std::memcpy(cfg, input, sizeof(*cfg));
    return true;
}

}  // namespace

matcher_registration::matcher_registration()
{
    alg_chain_register(tool_matcher, 0);
}

matcher_registration::~matcher_registration()
{
    alg_chain_unregister(tool_matcher, 0);
}

build_result build_chain(const module_libs &libs, const build_request &request)
{
    alg_chain_cfg cfg{};
    // Copying one byte less than the field holds keeps the last zero from cfg{}, so a long name is
    // cut but still terminated.
    std::strncpy(cfg.name, request.name.c_str(), sizeof(cfg.name) - 1);
    libs.fill(cfg);
    cfg.sample_rate = request.stream.rate;
    cfg.channel_mask = request.stream.mask;
    cfg.format = request.stream.format;
    cfg.rsample_rate = request.rstream.rate;
    cfg.rchannel_mask = request.rstream.mask;
    cfg.rformat = request.rstream.format;
    cfg.config_by_index = request.by_index ? 1 : 0;

    build_result result;
    log_collector log;
    alg_chain *chain = nullptr;
    crash_guard::set_step("building chain " + request.name +
                          " (alg_chain_init: creating, configuring and starting its modules)");
    result.code = alg_chain_init(&cfg, 0, &chain);
    crash_guard::set_step("");
    // Only code 0 hands over ownership; after a failure the pointer is null and unique_ptr does
    // not call chain_deleter.
    result.chain.reset(result.code == 0 ? chain : nullptr);
    result.log = log.take();
    return result;
}

// Runs only for a non-null chain, as unique_ptr guarantees. The step is set first so that a crash
// in a module's teardown is reported as one.
void chain_deleter::operator()(alg_chain *chain) const
{
    crash_guard::set_step("stopping and destroying the modules of a chain (alg_chain_deinit)");
    alg_chain_deinit(chain);
    crash_guard::set_step("");
}

// ---------------------------------------------------------------------------
// Description of a built chain

namespace {

// What the visit collects into, and what collecting threw.
struct visit_context {
    chain_desc *desc;
    held_fault fault;
};

void add_module(chain_desc *desc, const alg_chain_module_info *info)
{
    module_desc m;
    m.index = info->index;
    // A null name becomes empty, because building a std::string from a null pointer is undefined.
    m.name = info->name != nullptr ? info->name : "";
    m.handle = info->handle;
    for (int d = 0; d < 2; d++) {
        m.input[d].cfg = info->input[d].cfg;
        m.input[d].buffer = info->input[d].buffer;
        m.output[d].cfg = info->output[d].cfg;
        m.output[d].buffer = info->output[d].buffer;
    }
    desc->modules.push_back(m);
}

// push_back and the string copy can throw; the exception waits in visit->fault until
// describe_chain is back out of the library's walk.
void collect_module(void *context, const alg_chain_module_info *info) noexcept
{
    auto *visit = static_cast<visit_context *>(context);
    visit->fault.run([&] { add_module(visit->desc, info); });
}

}  // namespace

chain_desc describe_chain(const alg_chain *chain, const std::string &name, bool by_index)
{
    chain_desc desc;
    desc.name = name;
    desc.by_index = by_index;
    visit_context visit{&desc, {}};
    alg_chain_visit(chain, collect_module, &visit);
    // Comes before any use of desc.modules, since a held exception means that the list is
    // incomplete.
    visit.fault.rethrow();
    desc.buffer_count[ALG_CHAIN_FORWARD] = alg_chain_buffer_count(chain, ALG_CHAIN_FORWARD);
    desc.buffer_count[ALG_CHAIN_REVERSE] = alg_chain_buffer_count(chain, ALG_CHAIN_REVERSE);
    desc.out_size[ALG_CHAIN_FORWARD] = alg_chain_get_out_size(chain);
    desc.out_size[ALG_CHAIN_REVERSE] = alg_chain_get_reverse_out_size(chain);
    for (int d = 0; d < 2; d++) {
        // The map starts afresh for each direction, so ids compare only within one. If module 0
        // goes from buffer A to B and module 1 from B to C, the sides get 0, 1, 1, 2 and
        // buffers_seen is 3.
        std::map<const alg_buffer *, int> ids;
        for (auto &m : desc.modules) {
            for (side_desc *s : {&m.input[d], &m.output[d]}) {
                if (s->buffer == nullptr) {
                    continue;
                }
                auto it = ids.find(s->buffer);
                if (it == ids.end()) {
                    it = ids.emplace(s->buffer, static_cast<int>(ids.size())).first;
                }
                s->buffer_id = it->second;
            }
            if (desc.first[d] < 0 && has_alg_config(&m.input[d].cfg) &&
                has_alg_config(&m.output[d].cfg)) {
                desc.first[d] = static_cast<int>(m.index);
            }
        }
        desc.buffers_seen[d] = static_cast<int>(ids.size());
        // A non-negative first proves that modules is not empty, which back() requires.
        if (desc.first[d] >= 0 && has_alg_config(&desc.modules.back().output[d].cfg)) {
            desc.last[d] = static_cast<int>(desc.modules.back().index);
        }
    }
    return desc;
}

// ---------------------------------------------------------------------------
// Guard mode

void guard_chain(alg_chain *chain, const std::string &name)
{
    const int32_t r = alg_chain_guard(chain);
    // Running out of memory keeps its own exception type, apart from a refusal by the library.
    if (r == -ENOMEM) {
        throw std::bad_alloc();
    }
    if (r != 0) {
        throw tool_error("chain " + name + ": guard bytes refused (" + std::to_string(r) + ")");
    }
}

alg_chain_overrun no_overrun()
{
    // Zeroing alone would leave direction 0, which found_overrun accepts as a real overrun.
    alg_chain_overrun o{};
    o.direction = UINT32_MAX;
    return o;
}

bool found_overrun(const alg_chain_overrun &o)
{
    return o.direction <= ALG_CHAIN_REVERSE;
}

// Call only with an overrun that found_overrun accepts, because direction indexes two-element
// arrays here. A position that matches no module is still reported by its number.
std::string overrun_text(const chain_desc &desc, const alg_chain_overrun &o, uint64_t period)
{
    const uint32_t d = o.direction;
    std::string module = "module " + std::to_string(o.position);
    const module_desc *m = nullptr;
    for (const auto &each : desc.modules) {
        m = each.index == o.position ? &each : m;
    }
    if (m != nullptr && !m->name.empty()) {
        module += " (" + m->name + ")";
    }
    // A buffer the module reads and writes is named as both.
    const bool shared = m != nullptr && m->input[d].buffer == m->output[d].buffer;
    const char *side =
        shared ? "buffer (its input and output)" : (o.side == 0 ? "input buffer" : "output buffer");
    // offset counts from the start of the buffer. With 640 bytes, offset 640 is 640 - 640 + 1 = 1
    // byte past the end, and offset -4 is 4 bytes before the start.
    const bool before = o.offset < 0;
    const uint64_t distance =
        before ? static_cast<uint64_t>(-o.offset) : static_cast<uint64_t>(o.offset) - o.size + 1;
    return module + " wrote " + std::to_string(distance) + " byte(s) " +
           (before ? "before the start" : "past the end") + " of its " + side + " of " +
           std::to_string(o.size) + " bytes in " + direction_name[d] + " period " +
           std::to_string(period) + ", at offset " + std::to_string(o.offset) +
           " (the guard bytes show where it wrote; the process call is the module's own)";
}

namespace {

// Counts the readings only, for the crash handler.
uint64_t count_clock(void *) noexcept
{
    // begin_period zeroes this count, and the crash handler reads an odd value as being inside a
    // module: 3 gives 3 / 2 = 1, the module one after the first position.
    crash_guard::clock_calls = crash_guard::clock_calls + 1;
    return 0;
}

}  // namespace

// Needs desc.first[d] to be non-negative: it is used unchecked as a position in modules.
alg_chain_overrun guard_period(alg_chain *chain, const chain_desc &desc, uint32_t d,
                               int32_t &result)
{
    alg_chain_overrun found = no_overrun();
    const alg_cfg &in_cfg = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
    // At least one byte each, so that data() points at real storage even when a size is 0.
    std::vector<uint8_t> in(std::max<uint32_t>(1, get_alg_buffer_size(&in_cfg)), 0);
    std::vector<uint8_t> out(std::max<uint32_t>(1, desc.out_size[d]), 0);
    std::vector<uint64_t> ticks(std::max<size_t>(1, desc.modules.size()), 0);
    crash_guard::begin_period(d, 0);
    result =
        alg_chain_process_guarded(chain, d, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                  static_cast<uint32_t>(out.size()), count_clock, nullptr,
                                  ticks.data(), static_cast<uint32_t>(ticks.size()), &found);
    crash_guard::end_period();
    return found;
}

int64_t module_count(alg_handle *h, const char *key)
{
    if (h == nullptr || h->command == nullptr) {
        return -1;
    }
    void *parms = alg_parms_create(key);
    if (parms == nullptr) {
        return -1;
    }
    char reply[256] = {};
    uint32_t size = sizeof(reply);
    const int32_t r = h->command(h, ALG_CMD_GET_PARAMETERS, 0, parms, &size, reply);
    alg_parms_destroy(parms);
    if (r < 0) {
        return -1;
    }
    // Terminates the text whatever the module wrote, before it is read as a C string.
    reply[sizeof(reply) - 1] = '\0';
    const std::string text = reply;
    const std::string want = std::string(key) + "=";
    const size_t at = text.find(want);
    // The key must open the reply or follow a ';', so "x_latency_frames=5" does not answer for
    // "latency_frames".
    if (at == std::string::npos || (at > 0 && text[at - 1] != ';')) {
        return -1;
    }
    const long long v = std::atoll(text.c_str() + at + want.size());
    // A negative value becomes -1, the same as no answer, while text that is not a number reads as
    // 0.
    return v >= 0 ? v : -1;
}

}  // namespace algtool
