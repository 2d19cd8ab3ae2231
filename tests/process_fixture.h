// Hand-built chains for the processing, parameter and size tests: module
// nodes over test-owned handles, and buffers shared by configuration the way
// a built chain shares them.
#ifndef ALGCHAIN_TEST_PROCESS_FIXTURE_H
#define ALGCHAIN_TEST_PROCESS_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "alg_cfg_builder.h"
#include "algchain.h"
#include "chain/alg_chain_internal.h"
#include "config/alg_config_internal.h"

namespace proctest {

// Small streams so that whole buffers can be compared: X is 16 bytes, Y 8.
inline const alg_cfg cfg_x = algtest::cfg()
                                 .rate(8000)
                                 .channels(2)
                                 .format(AUDIO_FORMAT_PCM_16_BIT)
                                 .frames(4)
                                 .period_from_frames();
inline const alg_cfg cfg_y = algtest::cfg()
                                 .rate(8000)
                                 .channels(1)
                                 .format(AUDIO_FORMAT_PCM_16_BIT)
                                 .frames(4)
                                 .period_from_frames();
inline const alg_cfg cfg_none{};

// Streams of a device's size: 960 frames of 48 kHz 16-bit, 3840 bytes in
// stereo and 1920 in mono.
inline const alg_cfg cfg_stereo_48k = algtest::cfg()
                                          .rate(48000)
                                          .channels(2)
                                          .format(AUDIO_FORMAT_PCM_16_BIT)
                                          .frames(960)
                                          .period_from_frames();
inline const alg_cfg cfg_mono_48k = algtest::cfg()
                                        .rate(48000)
                                        .channels(1)
                                        .format(AUDIO_FORMAT_PCM_16_BIT)
                                        .frames(960)
                                        .period_from_frames();

inline alg_module_cfg pair(const alg_cfg &in, const alg_cfg &out)
{
    return alg_module_cfg{in, out};
}
inline const alg_module_cfg pair_none{};

// One call that a module received.
struct call {
    int module;
    std::string op;  // "process", "reverse_process" or "command"
    uint32_t cmd;
    alg_buffer *input;
    alg_buffer *output;
    std::vector<uint8_t> seen;  // input bytes as the module saw them (process calls)
};

struct recorder {
    std::vector<call> calls;
    std::vector<int> modules(const std::string &op) const
    {
        std::vector<int> ids;
        for (const call &c : calls) {
            if (c.op == op) {
                ids.push_back(c.module);
            }
        }
        return ids;
    }
};

// A module instance. process and reverse_process write
// out[i] = in[i % in.size] * 3 + id, which tells the modules' order from the
// output; command answers with command_result and, for a get, writes
// "id=<id>" into the reply.
struct test_module {
    alg_handle handle;  // first: the engine sees only this
    int id;
    recorder *rec;  // null: count only (no allocation on the call path)
    int32_t process_result;
    int32_t command_result;
    uint32_t process_calls;
    uint32_t reverse_calls;
    uint32_t command_calls;
    void *last_parms;
    int32_t last_gain;  // "gain" of the last parameter set received, or -1
};

inline void transform(const test_module &m, const alg_buffer *in, alg_buffer *out)
{
    auto *src = static_cast<const uint8_t *>(in->data);
    auto *dst = static_cast<uint8_t *>(out->data);
    for (uint32_t i = 0; i < out->size; i++) {
        dst[i] = static_cast<uint8_t>(src[i % in->size] * 3 + m.id);
    }
}

inline test_module &self(alg_handle *h)
{
    return *reinterpret_cast<test_module *>(h);
}

inline void record(test_module &m, const char *op, uint32_t cmd, alg_buffer *in, alg_buffer *out)
{
    if (m.rec == nullptr) {
        return;
    }
    call c{m.id, op, cmd, in, out, {}};
    if (in != nullptr) {
        auto *p = static_cast<const uint8_t *>(in->data);
        c.seen.assign(p, p + in->size);
    }
    m.rec->calls.push_back(std::move(c));
}

inline int32_t module_process_fn(alg_handle *h, alg_buffer *in, alg_buffer *out)
{
    test_module &m = self(h);
    m.process_calls++;
    record(m, "process", 0, in, out);
    transform(m, in, out);
    return m.process_result;
}

inline int32_t module_reverse_fn(alg_handle *h, alg_buffer *in, alg_buffer *out)
{
    test_module &m = self(h);
    m.reverse_calls++;
    record(m, "reverse_process", 0, in, out);
    transform(m, in, out);
    return m.process_result;
}

inline int32_t module_command_fn(alg_handle *h, uint32_t cmd, uint32_t in_size, void *in_data,
                                 uint32_t *reply_size, void *reply_data)
{
    test_module &m = self(h);
    m.command_calls++;
    record(m, "command", cmd, nullptr, nullptr);
    m.last_parms = in_data;
    m.last_gain = -1;
    int32_t gain = 0;
    if (in_size == 0 && parse_int_parameter(in_data, "gain", &gain) >= 0) {
        m.last_gain = gain;
    }
    if (cmd == ALG_CMD_GET_PARAMETERS && m.command_result >= 0 && reply_data != nullptr &&
        reply_size != nullptr) {
        std::string reply = "id=" + std::to_string(m.id);
        if (reply.size() < *reply_size) {
            std::copy(reply.c_str(), reply.c_str() + reply.size() + 1,
                      static_cast<char *>(reply_data));
            *reply_size = static_cast<uint32_t>(reply.size());
        }
    }
    return m.command_result;
}

inline test_module make_module(int id, recorder *rec)
{
    test_module m{};
    m.handle.command = module_command_fn;
    m.handle.process = module_process_fn;
    m.handle.reverse_process = module_reverse_fn;
    m.id = id;
    m.rec = rec;
    return m;
}

// One module node: its handle (null for a node without one) and its two
// configuration pairs.
struct module_desc {
    test_module *module;
    alg_module_cfg config;
    alg_module_cfg rconfig;
};

// Owns a chain built from descs, and releases it (nodes and buffers) itself.
// Like construction, it derives the chain's process plans last.
class chain_fixture {
public:
    explicit chain_fixture(const std::vector<module_desc> &descs)
        : chain_(static_cast<alg_chain *>(std::calloc(1, sizeof(alg_chain))))
    {
        for (const module_desc &s : descs) {
            auto *node = static_cast<alg_module_node *>(std::calloc(1, sizeof(alg_module_node)));
            node->handle = s.module != nullptr ? &s.module->handle : nullptr;
            node->config.input.cfg = s.config.input;
            node->config.output.cfg = s.config.output;
            node->rconfig.input.cfg = s.rconfig.input;
            node->rconfig.output.cfg = s.rconfig.output;
            module_list::add(node, &chain_->module_list);
        }
        for (alg_module_node *n = module_list::first(&chain_->module_list); n != nullptr;
             n = module_list::next(n)) {
            add_io(&chain_->buffer_list, &n->config);
            add_io(&chain_->rbuffer_list, &n->rconfig);
        }
        make_process_plans(chain_);
    }

    ~chain_fixture()
    {
        alg_module_node *n = module_list::first(&chain_->module_list);
        while (n != nullptr) {
            alg_module_node *next = module_list::unlink(n);
            std::free(n);
            n = next;
        }
        release(&chain_->buffer_list);
        release(&chain_->rbuffer_list);
        std::free(chain_);
    }

    chain_fixture(const chain_fixture &) = delete;
    chain_fixture &operator=(const chain_fixture &) = delete;

    alg_chain *get() const { return chain_; }

    alg_module_node *node(size_t index) const
    {
        alg_module_node *n = module_list::first(&chain_->module_list);
        for (size_t i = 0; i < index && n != nullptr; i++) {
            n = module_list::next(n);
        }
        return n;
    }

    // A buffer that no module slot uses, to make a direction non-empty
    // whatever its modules are.
    void add_loose_buffer(alg_buffer_node *head, const alg_cfg &cfg)
    {
        alg_buffer_slot slot{};
        slot.cfg = cfg;
        new_buffer(head, slot);
        make_process_plans(chain_);
    }

private:
    static alg_buffer_node *new_buffer(alg_buffer_node *head, const alg_buffer_slot &slot)
    {
        auto *b = static_cast<alg_buffer_node *>(std::calloc(1, sizeof(alg_buffer_node)));
        b->slot = slot;
        b->slot.buffer = nullptr;
        create_alg_buffer(&b->slot);
        buffer_list::add(b, head);
        return b;
    }

    static void share_or_create(alg_buffer_node *head, alg_buffer_slot *slot)
    {
        for (alg_buffer_node *b = buffer_list::first(head); b != nullptr;
             b = buffer_list::next(b)) {
            if (is_alg_config_equal(&b->slot.cfg, &slot->cfg)) {
                slot->buffer = b->slot.buffer;
                return;
            }
        }
        slot->buffer = new_buffer(head, *slot)->slot.buffer;
    }

    static void add_io(alg_buffer_node *head, alg_io_buffer *io)
    {
        if (has_alg_config(&io->input.cfg) && has_alg_config(&io->output.cfg)) {
            share_or_create(head, &io->input);
            share_or_create(head, &io->output);
        }
    }

    static void release(alg_buffer_node *head)
    {
        alg_buffer_node *b = buffer_list::first(head);
        while (b != nullptr) {
            alg_buffer_node *next = buffer_list::unlink(b);
            destroy_alg_buffer(&b->slot.buffer);
            std::free(b);
            b = next;
        }
    }

    alg_chain *chain_;
};

// A chain of three modules in both directions, stereo to mono in the
// middle, whose modules count their calls and touch nothing else (no
// recorder), so that its periods need nothing but the chain itself.
struct counting_chain {
    test_module m1 = make_module(1, nullptr);
    test_module m2 = make_module(2, nullptr);
    test_module m3 = make_module(3, nullptr);
    chain_fixture chain{
        {{&m1, pair(cfg_stereo_48k, cfg_stereo_48k), pair(cfg_stereo_48k, cfg_stereo_48k)},
         {&m2, pair(cfg_stereo_48k, cfg_mono_48k), pair(cfg_stereo_48k, cfg_mono_48k)},
         {&m3, pair(cfg_mono_48k, cfg_mono_48k), pair(cfg_mono_48k, cfg_mono_48k)}}};
    std::vector<uint8_t> in = std::vector<uint8_t>(3840, 1);
    std::vector<uint8_t> out = std::vector<uint8_t>(3840);

    // Periods in both directions; the number that did not give 1920 bytes.
    int run_periods(int count)
    {
        int failures = 0;
        for (int i = 0; i < count; i++) {
            failures += alg_chain_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
            failures +=
                alg_chain_reverse_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
        }
        return failures;
    }
};

inline std::vector<uint8_t> bytes_of(const alg_buffer *b)
{
    auto *p = static_cast<const uint8_t *>(b->data);
    return std::vector<uint8_t>(p, p + b->size);
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

// What a module with id `id` makes of `in` for an output of out_size bytes.
inline std::vector<uint8_t> expect_transform(const std::vector<uint8_t> &in, size_t out_size,
                                             int id)
{
    std::vector<uint8_t> out(out_size);
    for (size_t i = 0; i < out_size; i++) {
        out[i] = static_cast<uint8_t>(in[i % in.size()] * 3 + id);
    }
    return out;
}

}  // namespace proctest

#endif
