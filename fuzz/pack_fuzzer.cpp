// The module pack through its interface tables, as the chain engine drives
// a module: the input chooses the module, its forward and reverse set-config
// records, the samples, a parameter string and a query. Layout:
//   [0]      module (gain, mix, convert, resample, aec and, where it is
//            built, voice; modulo their number)
//   [1..32]  four sides (forward input, forward output, reverse input,
//            reverse output), 8 bytes each: sample rate (table index),
//            channels, format, interlace, period (table index), period_size
//            (16 bits, little-endian), reserved1; all zero = no configuration
//   [33]     capacity of the reply area of the query
//   [34..]   "set string\nquery string\nsamples..."
// A module that accepts its configuration is initialised, started, runs a
// period each way, takes the parameters, answers the query (the answer must
// stay inside the reply area, terminated, with *reply_size its length),
// runs another period, and is stopped and destroyed.
//
// Built with PACK_FUZZ_PARAMETERS (pack_parms_fuzzer), the configuration is
// one that each module accepts and the input is only
//   [0] module, [1] reply capacity, then "set string\nquery string\nsamples...",
// so that every run reaches the parameter code of a running module.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algchain.h"
#include "fuzz_support.h"

namespace {

constexpr size_t header_size = 34;
// Buffers of a wild configuration may be huge; only modest ones are run.
constexpr uint32_t process_limit = 1u << 20;

struct module_lib {
    const char *file;
    const char *itf;
    const alg_module_itf *table = nullptr;
};
module_lib g_modules[] = {
    {"libalg_gain.so", "gain_module_itf"},       {"libalg_mix.so", "mix_module_itf"},
    {"libalg_convert.so", "convert_module_itf"}, {"libalg_resample.so", "resample_module_itf"},
    {"libalg_aec.so", "aec_module_itf"},
#ifdef PACK_FUZZ_VOICE
    {"libalg_voice.so", "voice_module_itf"},
#endif
};
constexpr size_t module_count = sizeof(g_modules) / sizeof(g_modules[0]);

constexpr uint32_t rates[] = {0,      8000,   11025, 12000, 16000, 22050,  24000,      32000,
                              44100,  48000,  64000, 88200, 96000, 192000, 384000,     1,
                              999999, 100000, 7,     1000,  44099, 48001,  0x7fffffff, 0xffffffffu};
constexpr uint32_t periods[] = {0,    5000,  10000,   20000,      40000,       2500,  1, 1125,
                                9000, 60000, 1000000, 0x7fffffff, 0xffffffffu, 30000, 3, 21333};

template <size_t N> uint32_t pick(const uint32_t (&table)[N], uint8_t index)
{
    return table[index % N];
}

alg_cfg side_of(const uint8_t *b)
{
    alg_cfg c{};
    c.sample_rate = pick(rates, b[0]);
    c.channel_num = b[1];
    c.format = b[2];
    c.interlace = b[3];
    c.period = pick(periods, b[4]);
    c.period_size = static_cast<uint32_t>(b[5] | (b[6] << 8));
    c.reserved1 = b[7];
    return c;
}

// The chain's view of one direction of the instance: a buffer per side,
// one shared when the two sides describe the same stream.
struct direction {
    alg_buffer_slot in{};
    alg_buffer_slot out{};
    bool usable = false;

    ~direction()
    {
        if (out.buffer == in.buffer) {
            out.buffer = nullptr;
        }
        destroy_alg_buffer(&in.buffer);
        destroy_alg_buffer(&out.buffer);
    }

    void make(const alg_module_cfg &cfg, const std::string &samples)
    {
        if (!has_alg_config(&cfg.input)) {
            return;
        }
        copy_alg_cfg(&in.cfg, &cfg.input);
        copy_alg_cfg(&out.cfg, has_alg_config(&cfg.output) ? &cfg.output : &cfg.input);
        uint64_t in_size = get_alg_buffer_size(&in.cfg);
        uint64_t out_size = get_alg_buffer_size(&out.cfg);
        if (in_size == 0 || out_size == 0 || in_size > process_limit || out_size > process_limit) {
            return;
        }
        if (create_alg_buffer(&in) != 0) {
            return;
        }
        if (std::memcmp(&in.cfg, &out.cfg, sizeof(alg_cfg)) == 0) {
            out.buffer = in.buffer;
        } else if (create_alg_buffer(&out) != 0) {
            return;
        }
        // Samples as the input gives them (float NaNs and extremes included).
        auto *data = static_cast<uint8_t *>(in.buffer->data);
        for (uint32_t i = 0; i < in.buffer->size && !samples.empty(); i++) {
            data[i] = static_cast<uint8_t>(samples[i % samples.size()]);
        }
        usable = true;
    }

    void run(alg_handle *h, bool reverse)
    {
        auto op = reverse ? h->reverse_process : h->process;
        if (usable && op != nullptr) {
            (void)op(h, in.buffer, out.buffer);
        }
    }
};

int32_t send(alg_handle *h, uint32_t cmd, uint32_t size, void *data, uint32_t *reply_size = nullptr,
             void *reply = nullptr)
{
    return h->command != nullptr ? h->command(h, cmd, size, data, reply_size, reply) : 0;
}

void query(alg_handle *h, const std::string &text, uint32_t capacity)
{
    void *parms = alg_parms_create(text.c_str());
    if (parms == nullptr) {
        return;
    }
    // Exactly the capacity, so that a write past it is caught.
    std::vector<char> reply(capacity);
    uint32_t reply_size = capacity;
    int32_t r = send(h, ALG_CMD_GET_PARAMETERS, 0, parms, &reply_size,
                     capacity == 0 ? nullptr : reply.data());
    alg_parms_destroy(parms);
    if (r >= 0 && capacity > 0) {
        if (reply_size >= capacity) {
            algfuzz::broken("an answer that fills its reply area leaves no terminator");
        }
        if (reply[reply_size] != '\0' || std::strlen(reply.data()) != reply_size) {
            algfuzz::broken("*reply_size is not the answer's length");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (module_lib &m : g_modules) {
        void *lib = dlopen(m.file, RTLD_NOW);
        auto get =
            lib != nullptr ? reinterpret_cast<alg_module_itf_func>(dlsym(lib, m.itf)) : nullptr;
        m.table = get != nullptr ? get() : nullptr;
        if (m.table == nullptr || m.table->create == nullptr || m.table->destroy == nullptr) {
            algfuzz::broken("a module of the pack is not loadable; set LD_LIBRARY_PATH");
        }
    }
    return 0;
}

#ifdef PACK_FUZZ_PARAMETERS
// Per module, in the header's layout: forward input and output, reverse
// input and output (rates 4 = 16 kHz, 9 = 48 kHz; interlace 1 = channel
// planes, 2 = interleaved; period 3 = 20 ms).
constexpr uint8_t accepted_configs[module_count][32] = {
    {9, 2, 1, 1, 3, 0, 0, 0, 9, 2, 1, 1, 3, 0, 0, 0},  // gain
    {9, 2, 1, 2, 3, 0, 0, 0, 9, 1, 1, 1, 3, 0, 0, 0},  // mix: interleaved stereo in
    {4, 1, 1, 1, 3, 0, 0, 0, 4, 1, 5, 1, 3, 0, 0, 0},  // convert
    {9, 1, 1, 1, 3, 0, 0, 0, 4, 1, 1, 1, 3, 0, 0, 0,   // resample
     4, 1, 1, 1, 3, 0, 0, 0, 9, 1, 1, 1, 3, 0, 0, 0},
    {4, 1, 1, 1, 3, 0, 0, 0, 4, 1, 1, 1, 3, 0, 0, 0,  // aec
     4, 1, 1, 1, 3, 0, 0, 0, 4, 1, 1, 1, 3, 0, 0, 0},
#ifdef PACK_FUZZ_VOICE
    {4, 1, 1, 1, 3, 0, 0, 0, 4, 1, 1, 1, 3, 0, 0, 0,  // voice
     4, 1, 1, 1, 3, 0, 0, 0, 4, 1, 1, 1, 3, 0, 0, 0},
#endif
};
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t header[header_size] = {};
#ifdef PACK_FUZZ_PARAMETERS
    size_t head = size < 2 ? size : 2;
    header[0] = head > 0 ? data[0] : 0;
    header[33] = head > 1 ? data[1] : 0;
    std::memcpy(header + 1, accepted_configs[header[0] % module_count], 32);
#else
    size_t head = size < header_size ? size : header_size;
    std::memcpy(header, data, head);
#endif
    std::string text(reinterpret_cast<const char *>(data) + head, size - head);
    size_t eol = text.find('\n');
    std::string set = text.substr(0, eol);
    std::string rest = eol == std::string::npos ? "" : text.substr(eol + 1);
    eol = rest.find('\n');
    std::string ask = rest.substr(0, eol);
    std::string samples = eol == std::string::npos ? "" : rest.substr(eol + 1);

    const alg_module_itf *itf = g_modules[header[0] % module_count].table;
    alg_module_cfg config{side_of(header + 1), side_of(header + 9)};
    alg_module_cfg rconfig{side_of(header + 17), side_of(header + 25)};

    alg_handle *h = nullptr;
    if (itf->create(&h) < 0 || h == nullptr) {
        return 0;
    }
    // The engine's order; a refused step ends the instance at once.
    bool accepted = true;
    if (has_alg_config(&config.input) || has_alg_config(&config.output)) {
        accepted = send(h, ALG_CMD_SET_CONFIG, sizeof(config), &config) == 0;
    }
    if (accepted && (has_alg_config(&rconfig.input) || has_alg_config(&rconfig.output))) {
        accepted = send(h, ALG_CMD_SET_RCONFIG, sizeof(rconfig), &rconfig) == 0;
    }
#ifdef PACK_FUZZ_PARAMETERS
    if (!accepted) {
        algfuzz::broken("a module refused a configuration it serves");
    }
#endif
    if (accepted) {
        alg_chain_cfg chain{};
        chain.sample_rate = config.input.sample_rate;
        chain.format = config.input.format;
        chain.rsample_rate = rconfig.input.sample_rate;
        chain.rformat = rconfig.input.format;
        accepted = send(h, ALG_CMD_INIT, sizeof(chain), &chain) == 0 &&
                   send(h, ALG_CMD_START, 0, nullptr) == 0;
    }
    if (accepted) {
        direction forward, reverse;
        forward.make(config, samples);
        reverse.make(rconfig, samples);
        reverse.run(h, true);
        forward.run(h, false);
        void *parms = alg_parms_create(set.c_str());
        if (parms != nullptr) {
            (void)send(h, ALG_CMD_SET_PARAMETERS, 0, parms);
            alg_parms_destroy(parms);
        }
        query(h, ask, header[33]);
        query(h, ALG_DESCRIBE_KEY, 4096);
        reverse.run(h, true);
        forward.run(h, false);
        (void)send(h, ALG_CMD_STOP, 0, nullptr);
    }
    itf->destroy(h);
    return 0;
}
