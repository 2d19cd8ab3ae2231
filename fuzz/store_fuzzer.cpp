// The input is a store file. Each run builds the chain it names, with probe
// modules, once through the direct and once through the index route; a
// chain that builds processes one period each way, takes a parameter set
// and an answer, and is released.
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

struct harness {
    std::string path;
    void *probe = nullptr;
    char chain_name[256] = {};
    bool by_index = false;
};
harness g;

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
    cfg->sample_rate = 48000;
    cfg->channel_mask = 0x3;
    cfg->format = AUDIO_FORMAT_PCM_16_BIT;
    cfg->rsample_rate = 16000;
    cfg->rchannel_mask = 0x1;
    cfg->rformat = AUDIO_FORMAT_PCM_16_BIT;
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
    probe_reset();
    probe_behaviour_of(1)->reply = "gain=3";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    algfuzz::write_file(g.path, data, size);
    pick_chain_name(data, size);
    for (int route = 0; route < 2; route++) {
        g.by_index = route == 1;
        probe_clear_calls();
        alg_chain *chain = reinterpret_cast<alg_chain *>(0x1);
        int32_t r = alg_chain_init(&g, 0, &chain);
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
