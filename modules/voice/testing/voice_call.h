// Runs the voice-call chains of the example store on recordings, for the
// voice module's test and the comparison benchmark: a store root holding a
// copy of the store file, the module libraries opened, a matcher that asks
// for a chain by index with the recordings' formats, and a run over whole
// recordings, reverse then forward each 20 ms period.
#ifndef ALG_VOICE_CALL_H
#define ALG_VOICE_CALL_H

#include <dlfcn.h>
#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "read_file.h"
#include "store_tree.h"

namespace voicecall {

// 16-bit interleaved samples of a recording.
struct pcm {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

inline bool read_wav(const std::string &path, pcm *out)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return false;
    }
    out->rate = static_cast<uint32_t>(info.samplerate);
    out->channels = static_cast<uint32_t>(info.channels);
    out->samples.assign(static_cast<size_t>(info.frames) * out->channels, 0);
    sf_count_t n = sf_readf_short(f, out->samples.data(), info.frames);
    sf_close(f);
    return n == info.frames;
}

inline bool write_wav(const std::string &path, const pcm &p)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(p.rate);
    info.channels = static_cast<int>(p.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    sf_count_t n = sf_writef_short(f, p.samples.data(), static_cast<sf_count_t>(p.frames()));
    sf_close(f);
    return n == static_cast<sf_count_t>(p.frames());
}

inline uint32_t channel_mask(uint32_t channels)
{
    return channels == 2 ? 0x3 : 0x1;
}

// A temporary store root (the test kit's) with a copy of a store file in
// /odm/etc/audio.
class store_root {
public:
    explicit store_root(const std::string &store_file)
    {
        const std::string copy = algtest::read_file(store_file);
        if (copy.empty() || tree_.root().empty()) {
            return;
        }
        std::error_code ec;
        ok_ = std::filesystem::file_size(tree_.write("/odm", copy), ec) == copy.size() && !ec;
    }
    bool ok() const { return ok_; }

private:
    algtest::store_root tree_;
    bool ok_ = false;
};

struct module_lib {
    const char *name;  // as the store file's "lib" spells it
    std::string path;
};

// What one run gives: the processed microphone (16-bit, the chain's output
// format) and the CPU time of each period, reverse and forward together.
struct run_result {
    int32_t code = 0;  // 0, or the first failing library result
    pcm out;           // advanced by the voice module's latency, if any
    std::vector<double> cpu_us;
};

inline double thread_cpu_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The forward latency in frames that the chain's module of that name
// answers; 0 when it has none to tell.
inline uint32_t module_latency(const alg_chain *chain, const char *name)
{
    struct query {
        const char *name;
        uint32_t frames;
    } q{name, 0};
    alg_chain_visit(
        chain,
        [](void *context, const alg_chain_module_info *m) {
            auto *q = static_cast<query *>(context);
            if (m->name == nullptr || std::strcmp(m->name, q->name) != 0 ||
                m->handle->command == nullptr) {
                return;
            }
            void *keys = alg_parms_create("latency_frames");
            char reply[64] = {};
            uint32_t size = sizeof(reply) - 1;
            if (keys != nullptr &&
                m->handle->command(m->handle, ALG_CMD_GET_PARAMETERS, 0, keys, &size, reply) == 0 &&
                std::strncmp(reply, "latency_frames=", 15) == 0) {
                q->frames = static_cast<uint32_t>(std::atoi(reply + 15));
            }
            if (keys != nullptr) {
                alg_parms_destroy(keys);
            }
        },
        &q);
    return q.frames;
}

// Drops the first frames of a mono recording, so that it lines up with
// one that was not delayed (the end is padded with silence).
inline void advance(pcm *p, size_t frames)
{
    frames = std::min(frames, p->samples.size());
    p->samples.erase(p->samples.begin(), p->samples.begin() + static_cast<long>(frames));
    p->samples.insert(p->samples.end(), frames, 0);
}

// One chain of the store, by index, for the formats of a microphone and a
// far-end recording.
class call_chain {
public:
    call_chain(const char *name, const std::vector<module_lib> &libs, const pcm &mic,
               const pcm &far)
    {
        alg_chain_cfg cfg{};
        std::snprintf(cfg.name, sizeof(cfg.name), "%s", name);
        for (const module_lib &l : libs) {
            void *h = dlopen(l.path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (h == nullptr) {
                init_code_ = -2;
                return;
            }
            handles_.push_back(h);
            cfg.libs[cfg.lib_num++] = alg_lib_ref{l.name, h};
        }
        cfg.sample_rate = mic.rate;
        cfg.channel_mask = channel_mask(mic.channels);
        cfg.format = AUDIO_FORMAT_PCM_16_BIT;
        cfg.rsample_rate = far.rate;
        cfg.rchannel_mask = channel_mask(far.channels);
        cfg.rformat = AUDIO_FORMAT_PCM_16_BIT;
        cfg.config_by_index = 1;
        alg_chain_register(match, 0);
        init_code_ = alg_chain_init(&cfg, 0, &chain_);
        alg_chain_unregister(match, 0);
    }
    ~call_chain()
    {
        if (chain_ != nullptr) {
            alg_chain_deinit(chain_);
        }
        for (void *h : handles_) {
            dlclose(h);
        }
    }
    call_chain(const call_chain &) = delete;
    call_chain &operator=(const call_chain &) = delete;

    int32_t init_code() const { return init_code_; }
    alg_chain *chain() const { return chain_; }

    // Whole 20 ms periods of both recordings, reverse then forward; the
    // output advanced by the voice module's latency unless align is false.
    run_result run(const pcm &mic, const pcm &far, bool align = true) const
    {
        run_result r;
        if (chain_ == nullptr) {
            r.code = init_code_ != 0 ? init_code_ : -22;
            return r;
        }
        const size_t mic_frames = mic.rate / 50;
        const size_t far_frames = far.rate / 50;
        const uint32_t out_bytes = alg_chain_get_out_size(chain_);
        const uint32_t rout_bytes = alg_chain_get_reverse_out_size(chain_);
        const size_t periods = std::min(mic.frames() / mic_frames, far.frames() / far_frames);
        r.out.rate = 16000;  // both voice chains end at 16 kHz mono
        r.out.channels = 1;
        r.out.samples.assign(periods * out_bytes / 2, 0);
        std::vector<int16_t> rout(rout_bytes / 2 + 1);
        for (size_t p = 0; p < periods; p++) {
            const int16_t *m = mic.samples.data() + p * mic_frames * mic.channels;
            const int16_t *f = far.samples.data() + p * far_frames * far.channels;
            const double t0 = thread_cpu_us();
            int32_t a = alg_chain_reverse_process(
                chain_, f, static_cast<uint32_t>(far_frames * far.channels * 2), rout.data(),
                rout_bytes);
            int32_t b =
                alg_chain_process(chain_, m, static_cast<uint32_t>(mic_frames * mic.channels * 2),
                                  r.out.samples.data() + p * out_bytes / 2, out_bytes);
            r.cpu_us.push_back(thread_cpu_us() - t0);
            if (a < 0 || b < 0) {
                r.code = a < 0 ? a : b;
                return r;
            }
        }
        if (align) {
            advance(&r.out, module_latency(chain_, "voice"));
        }
        return r;
    }

private:
    static bool match(const void *input, alg_chain_cfg *cfg)
    {
        std::memcpy(cfg, input, sizeof(*cfg));
        return true;
    }
    std::vector<void *> handles_;
    alg_chain *chain_ = nullptr;
    int32_t init_code_ = -22;
};

// ---- measures over 20 ms blocks of 16 kHz mono ----

constexpr size_t block = 320;

inline std::vector<double> block_power(const pcm &p)
{
    std::vector<double> out;
    const size_t frames = p.frames();
    for (size_t b = 0; b + block <= frames; b += block) {
        double e = 0;
        for (size_t i = b; i < b + block; i++) {
            double x = p.samples[i * p.channels] / 32768.0;
            e += x * x;
        }
        out.push_back(e / block);
    }
    return out;
}

inline double db(double power_ratio)
{
    return 10 * std::log10(power_ratio + 1e-30);
}

// Blocks where a talker is active: within range_db of the loudest block,
// held for hold blocks afterwards (an echo tail, a word's end).
inline std::vector<bool> activity(const std::vector<double> &power, double range_db, size_t hold)
{
    double peak = 0;
    for (double e : power) {
        peak = std::max(peak, e);
    }
    std::vector<bool> on(power.size(), false);
    size_t left = 0;
    for (size_t i = 0; i < power.size(); i++) {
        if (db(power[i] / peak) > -range_db) {
            left = hold + 1;
        }
        if (left > 0) {
            on[i] = true;
            left--;
        }
    }
    return on;
}

// Power ratio in dB of a over b over the chosen blocks; NaN when none is chosen.
inline double ratio_db(const std::vector<double> &a, const std::vector<double> &b,
                       const std::vector<bool> &chosen)
{
    double ea = 0, eb = 0;
    size_t n = 0;
    for (size_t i = 0; i < chosen.size() && i < a.size() && i < b.size(); i++) {
        if (chosen[i]) {
            ea += a[i];
            eb += b[i];
            n++;
        }
    }
    return n == 0 ? NAN : db(ea / (eb + 1e-30));
}

}  // namespace voicecall

#endif
