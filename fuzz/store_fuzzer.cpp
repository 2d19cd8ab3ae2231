// The input is a store file as it stands (it begins with '<'), or a control
// header of control_size bytes followed by a store file.
// Each run builds the chain the file names, with probe modules; a chain that
// builds processes one period each way, takes a parameter set and an
// answer, and is released. The header chooses (all zero, or no header:
// both routes, no fault, the default stream):
//   [0]     route: 0 both, 1 direct, 2 by index (modulo 3)
//   [1]     the probe module that misbehaves (0..7)
//   [2]     the step at which it does (fault_step; 0 none)
//   [3]     its answer there, as a signed byte (0 gives -5)
//   [4]     slots it leaves null (PROBE_NULL_* bits)
//   [5..7]  forward stream: sample rate (table index), channel mask (byte),
//           format (code; 0 = 16-bit)
//   [8..10] the same for the reverse stream
//   [11]    the answer of a parameter query (reply table index)
// After every run the probes' record must show the module contract kept:
// a refused lifecycle step fails the chain, nothing is called on an
// instance that was not made, and every instance made is destroyed once.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "fuzz_support.h"
#include "probe.h"

namespace {

constexpr size_t control_size = 12;

// Where the chosen probe misbehaves.
enum fault_step : uint8_t {
    fault_none,
    fault_create,
    fault_null_handle,  // create succeeds without making an instance
    fault_descriptor,
    fault_set_config,
    fault_set_rconfig,
    fault_init,
    fault_start,
    fault_stop,
    fault_process,
    fault_reverse_process,
    fault_set_parameters,
    fault_get_parameters,
    fault_count,
};

struct stream {
    uint32_t sample_rate;
    uint32_t channel_mask;
    uint32_t format;
};

struct harness {
    std::string path;
    void *probe = nullptr;
    char chain_name[256] = {};
    bool by_index = false;
    stream forward{48000, 0x3, AUDIO_FORMAT_PCM_16_BIT};
    stream reverse{16000, 0x1, AUDIO_FORMAT_PCM_16_BIT};
};
harness g;

constexpr uint32_t rates[] = {0,     8000,  11025, 12000,  16000,  22050,      24000,      32000,
                              44100, 48000, 64000, 88200,  96000,  176400,     192000,     384000,
                              1,     7,     1000,  999999, 100000, 0x7fffffff, 0xffffffffu};

// Index 0 of each field keeps the default; masks of both representations
// come from the byte's top bits.
stream pick_stream(const uint8_t *c, stream fallback)
{
    stream s = fallback;
    if (c[0] != 0) {
        s.sample_rate = rates[c[0] % (sizeof(rates) / sizeof(rates[0]))];
    }
    if (c[1] != 0) {
        uint32_t low = c[1] & 0x3f;
        s.channel_mask = (c[1] & 0x80)   ? (0x80000000u | low)
                         : (c[1] & 0x40) ? (0x40000000u | low)
                                         : low;
    }
    if (c[2] != 0) {
        s.format = c[2];
    }
    return s;
}

const char *const replies[] = {
    "gain=3", "",      "gain=3;mute=0;a_rather_long_value=0123456789012345678901234567890123456789",
    "=",      nullptr,
};

void set_behaviour(const uint8_t *c)
{
    probe_reset();
    probe_behaviour_of(1)->reply = "gain=3";
    probe_behaviour *b = probe_behaviour_of(c[1] % PROBE_COUNT);
    int32_t answer = c[3] != 0 ? static_cast<int8_t>(c[3]) : -5;
    switch (static_cast<fault_step>(c[2] % fault_count)) {
    case fault_none: break;
    case fault_create: b->create_result = answer; break;
    case fault_null_handle:
        b->null_slots |= PROBE_NULL_HANDLE;
        b->create_result = answer < 0 ? 0 : answer;
        break;
    case fault_descriptor: b->descriptor_result = answer; break;
    case fault_set_config: b->command_result[ALG_CMD_SET_CONFIG] = answer; break;
    case fault_set_rconfig: b->command_result[ALG_CMD_SET_RCONFIG] = answer; break;
    case fault_init: b->command_result[ALG_CMD_INIT] = answer; break;
    case fault_start: b->command_result[ALG_CMD_START] = answer; break;
    case fault_stop: b->command_result[ALG_CMD_STOP] = answer; break;
    case fault_process: b->process_result = answer; break;
    case fault_reverse_process: b->reverse_process_result = answer; break;
    case fault_set_parameters: b->command_result[ALG_CMD_SET_PARAMETERS] = answer; break;
    case fault_get_parameters: b->command_result[ALG_CMD_GET_PARAMETERS] = answer; break;
    case fault_count: break;
    }
    // Null slots, but never the handle bit: that one is a create fault.
    b->null_slots |= c[4] & ~PROBE_NULL_HANDLE;
    b->reply = replies[c[11] % (sizeof(replies) / sizeof(replies[0]))];
    if (c[1] % PROBE_COUNT == 1 && b->reply == nullptr) {
        b->reply = "gain=3";
    }
    g.forward = pick_stream(c + 5, harness{}.forward);
    g.reverse = pick_stream(c + 8, harness{}.reverse);
}

bool is_lifecycle(const probe_call &c)
{
    return c.kind == PROBE_CALL_COMMAND &&
           (c.cmd == ALG_CMD_INIT || c.cmd == ALG_CMD_START || c.cmd == ALG_CMD_SET_CONFIG ||
            c.cmd == ALG_CMD_SET_RCONFIG);
}

// The conversation the probes recorded during one alg_chain_init.
void check_construction(int32_t result)
{
    uint32_t n = probe_call_count();
    if (n > PROBE_MAX_CALLS) {
        n = PROBE_MAX_CALLS;
    }
    for (uint32_t i = 0; i < n; i++) {
        const probe_call &c = *probe_call_at(i);
        if (c.kind != PROBE_CALL_CREATE && c.instance == 0) {
            algfuzz::broken("a call on an instance that create did not make");
        }
        bool refused = (c.kind == PROBE_CALL_CREATE && c.result < 0) ||
                       (c.kind == PROBE_CALL_CREATE && c.instance == 0) ||
                       (c.kind == PROBE_CALL_GET_DESCRIPTOR && c.result != 0) ||
                       (is_lifecycle(c) && c.result != 0);
        if (refused && result == 0) {
            algfuzz::broken("a chain built although a module refused a step");
        }
    }
}

// The first element below the root names the chain, so that store files of
// any chain name reach the chain walk.
void pick_chain_name(const uint8_t *data, size_t size)
{
    std::memset(g.chain_name, 0, sizeof(g.chain_name));
    int depth = 0;
    for (size_t i = 0; i + 1 < size; i++) {
        if (data[i] != '<') {
            continue;
        }
        uint8_t c = data[i + 1];
        if (c == '?' || c == '!' || c == '/') {
            continue;
        }
        if (depth++ == 0) {
            continue;  // the root
        }
        size_t n = 0;
        for (size_t j = i + 1; j < size && n + 1 < sizeof(g.chain_name); j++, n++) {
            c = data[j];
            if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r' || c == 0) {
                break;
            }
            g.chain_name[n] = static_cast<char>(c);
        }
        return;
    }
}

bool matcher(const void *, alg_chain_cfg *cfg)
{
    std::memcpy(cfg->name, g.chain_name, sizeof(cfg->name));
    // The probe under several names, a library without handle and an empty
    // entry, as a HAL's table may hold them.
    static const char *const names[] = {"probe", "one", "two", "gain", "three", nullptr};
    for (uint32_t i = 0; i < 6; i++) {
        cfg->libs[i].name = names[i];
        cfg->libs[i].handle = (i < 4) ? g.probe : nullptr;
    }
    cfg->lib_num = 6;
    cfg->config_by_index = g.by_index ? 1 : 0;
    cfg->sample_rate = g.forward.sample_rate;
    cfg->channel_mask = g.forward.channel_mask;
    cfg->format = g.forward.format;
    cfg->rsample_rate = g.reverse.sample_rate;
    cfg->rchannel_mask = g.reverse.channel_mask;
    cfg->rformat = g.reverse.format;
    return true;
}

struct sizes {
    uint32_t first_in[2] = {0, 0};
    uint32_t largest = 0;
};

void measure(void *context, const alg_chain_module_info *m)
{
    auto *s = static_cast<sizes *>(context);
    for (int d = 0; d < 2; d++) {
        uint32_t in = get_alg_buffer_size(&m->input[d].cfg);
        uint32_t out = get_alg_buffer_size(&m->output[d].cfg);
        if (s->first_in[d] == 0 && m->input[d].buffer != nullptr) {
            s->first_in[d] = in;
        }
        s->largest = in > s->largest ? in : s->largest;
        s->largest = out > s->largest ? out : s->largest;
    }
}

// Buffers of a damaged file may be huge; only modest ones are walked.
constexpr uint32_t process_limit = 1u << 20;

void exercise(alg_chain *chain)
{
    sizes s;
    if (alg_chain_visit(chain, measure, &s) < 0) {
        algfuzz::broken("visit of a built chain");
    }
    if (s.largest <= process_limit) {
        uint32_t out_size[2] = {alg_chain_get_out_size(chain),
                                alg_chain_get_reverse_out_size(chain)};
        for (int d = 0; d < 2; d++) {
            uint32_t in = s.first_in[d] != 0 ? s.first_in[d] : 64;
            uint32_t out = out_size[d] != 0 ? out_size[d] : in;
            std::vector<uint8_t> src(in, 0x11), dst(out, 0);
            if (d == 0) {
                (void)alg_chain_process(chain, src.data(), in, dst.data(), out);
            } else {
                (void)alg_chain_reverse_process(chain, src.data(), in, dst.data(), out);
            }
        }
    }
    (void)alg_chain_set_parameters(chain, "gain=3;mute=0");
    char reply[64] = {};
    uint32_t reply_size = sizeof(reply);
    (void)alg_chain_get_parameters(chain, "gain", reply, &reply_size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &root = algfuzz::temp_root();
    std::filesystem::create_directories(root + "/odm/etc/audio");
    g.path = root + "/odm/etc/audio/audiohal_alg_store.xml";
    alg_store_set_root(root.c_str());
    g.probe = dlopen(PROBE_LIB_NAME, RTLD_NOW);
    // Held for the whole run: the library loads and unloads the utility per
    // parse, and libFuzzer cannot follow an instrumented library that goes.
    void *utility = dlopen("libaudio_xml_parser.so", RTLD_NOW);
    if (g.probe == nullptr || utility == nullptr) {
        algfuzz::broken("probe or XML utility not loadable; set LD_LIBRARY_PATH");
    }
    alg_chain_register(matcher, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t control[control_size] = {};
    size_t head = size < control_size ? size : control_size;
    if (size > 0 && data[0] == '<') {
        head = 0;
    }
    std::memcpy(control, data, head);
    data += head;
    size -= head;
    set_behaviour(control);

    algfuzz::write_file(g.path, data, size);
    pick_chain_name(data, size);
    int first = control[0] % 3 == 2 ? 1 : 0;
    int last = control[0] % 3 == 1 ? 0 : 1;
    for (int route = first; route <= last; route++) {
        g.by_index = route == 1;
        probe_clear_calls();
        alg_chain *chain = reinterpret_cast<alg_chain *>(0x1);
        int32_t r = alg_chain_init(&g, 0, &chain);
        check_construction(r);
        if (r == 0) {
            if (chain == nullptr) {
                algfuzz::broken("success without a chain");
            }
            exercise(chain);
            alg_chain_deinit(chain);
        } else if ((r != -14 && r != -12) || (r == -14 && chain != nullptr)) {
            algfuzz::broken("alg_chain_init result outside 0, -12, -14");
        }
        if (probe_live_instances() != 0) {
            algfuzz::broken("a module instance outlived its chain");
        }
    }
    return 0;
}
