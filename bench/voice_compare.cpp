// The two voice-call chains of the example store, voice_call and
// voice_call_webrtc, measured on calls made from known parts: the near
// talker, the echo and the room noise are each at hand as they reach the
// microphone, so every figure compares the chain's output with the part it
// is about, not with the microphone.
//
// Calls: the example call (examples/voice/call), five calls made from the
// example recordings with sox (a long tail, a 120 ms delay, double talk, a
// loudspeaker clock 0.1 % fast, a quiet near end) and five speech calls
// made from festival voices in made rooms (bench/make_speech_calls.sh:
// tails of 80, 250 and 300 ms, a 150 ms delay, a 0.1 % drift; pink noise at
// 10 to 20 dB SNR), all at 16 kHz.
//
// Per call and chain, over 20 ms blocks chosen from the parts' own levels:
//   ERLE       the echo's energy against the output's where only the far
//              end talks, from 1 s on; conv, the time from the far end's
//              first word until a 0.5 s window first reaches 20 dB; steady,
//              the same ERLE from 3 s on;
//   noise      the output against the room noise where nobody talks;
//   near talker in double talk (dt) and alone: gain, the energy of the
//              output's part that is coherent with the clean talker (from
//              the cross spectrum) against the talker's; corr, the
//              correlation of output and talker; SDR, the talker against
//              what else the output holds (scale-invariant); octave bands
//              125 Hz to 4 kHz, each the gain of that band from the cross
//              spectrum, so that residual echo and noise do not count;
//   delay      the lag at which the output follows the talker best (the
//              figures above are taken after it), beside the latency the
//              chain's modules answer;
//   cpu        ms per 10 ms frame (median period, reverse and forward).
//
// The goal, for voice_call on every call: ERLE >= 30 dB and conv <= 1 s;
// noise <= 0 dB; in double talk gain >= -3 dB, corr >= 0.85 and every
// octave band within 3 dB; alone SDR >= 8 dB; cpu <= 0.5 ms. Figures a
// call cannot give (no double talk) are not judged. voice_call_webrtc is
// measured beside it and not judged. Exits 1 when the goal breaks (with
// --smoke, as CI runs it on two calls, only when a chain fails to build or
// run), 77 when sox or festival is missing.
//
//   voice_compare [--smoke] [--calls NAME,...] [--aec PARAMETERS]
//                 [--voice PARAMETERS] [--keep DIR] [--windows]
// (--windows prints the ERLE of every 0.5 s window.)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testing/voice_call.h"

namespace {

using namespace voicecall;

constexpr double rate = 16000;
constexpr double block_s = double(block) / rate;

bool run_command(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- the calls ----

// One call: what the chain gets, and its parts at the microphone (16 kHz
// mono, as doubles of full scale).
struct call {
    std::string name;
    pcm mic, far;
    std::vector<double> near, echo, noise;
    int32_t code = 0;  // -2: could not be made or read
};

std::vector<double> samples_of(const pcm &p)
{
    std::vector<double> x(p.frames());
    for (size_t i = 0; i < x.size(); i++) {
        x[i] = p.samples[i * p.channels] / 32768.0;
    }
    return x;
}

bool read_part(const std::string &path, std::vector<double> *out)
{
    pcm p;
    if (!read_wav(path, &p) || p.rate != 16000) {
        return false;
    }
    *out = samples_of(p);
    return true;
}

// A call whose files are in dir: mic, far (or far_end), near, echo, noise.
call read_call(const std::string &name, const std::string &dir, const char *mic_file,
               const char *far_file)
{
    call c;
    c.name = name;
    const bool ok =
        read_wav(dir + "/" + mic_file, &c.mic) && read_wav(dir + "/" + far_file, &c.far) &&
        read_part(dir + "/near.wav", &c.near) && read_part(dir + "/echo.wav", &c.echo) &&
        read_part(dir + "/noise.wav", &c.noise);
    c.code = ok ? 0 : -2;
    return c;
}

// The calls made from the example recordings (examples/voice/far_end.wav).
struct sox_case {
    const char *name;
    const char *echo;  // sox effects from the far end to the echo
    const char *near;  // sox effects on the near end's track
    bool double_talk;
};

// The example recordings' room: 30 ms, -6 dB, a little reverb.
#define ROOM "gain -6 reverb 15 50 20 lowpass 5000"

const sox_case sox_cases[] = {
    {"long_tail", "pad 0.03 0 gain -6 reverb 70 30 100 lowpass 5000", "", false},
    {"delay_120ms", "pad 0.12 0 " ROOM, "", false},
    {"double_talk", "pad 0.03 0 " ROOM, "", true},
    {"drift_0.1%", "speed 1.001 pad 0.03 0 " ROOM, "", false},
    {"quiet_near", "pad 0.03 0 " ROOM, "gain -20", false},
};

// Repeatable: sox dithers and makes noise from a fixed seed.
const std::string sox = "sox -R ";

bool make_sox_base(const std::string &dir)
{
    const std::string src = std::string(ALG_EXAMPLES) + "/voice/far_end.wav";
    // The far end talks twice (0.1-2.05 s, 3.1-5.05 s); the near end is
    // the far end's speech reversed and raised in pitch, alone from 6.3 s.
    return run_command(sox + src + " " + src + " " + dir + "/far.wav pad 0 3") &&
           run_command(sox + src + " " + dir +
                       "/near1.wav reverse pitch 400 trim 0.9 2.1 norm -6") &&
           run_command(sox + "-n -r 16000 -b 16 -c 1 " + dir +
                       "/noise.wav synth 9 pinknoise vol 0.002");
}

call make_sox_call(const std::string &dir, const sox_case &c)
{
    const std::string d = dir + "/";
    std::string near = sox + d + "near1.wav " + d + "near.wav pad 6.3 0.6 " + c.near;
    if (c.double_talk) {
        near = sox + d + "near1.wav " + d + "near_a.wav pad 6.3 0.6 && " + sox + d + "near1.wav " +
               d + "near_b.wav pad 1.2 5.7 && " + sox + "-m -v 1 " + d + "near_a.wav -v 1 " + d +
               "near_b.wav " + d + "near.wav " + c.near;
    }
    const bool made = run_command(near) &&
                      run_command(sox + d + "far.wav " + d + "echo.wav " + c.echo + " trim 0 9") &&
                      run_command(sox + "-m -v 1 " + d + "near.wav -v 1 " + d + "echo.wav -v 1 " +
                                  d + "noise.wav -b 16 " + d + "mic.wav trim 0 9");
    if (!made) {
        call failed;
        failed.name = c.name;
        failed.code = -2;
        return failed;
    }
    return read_call(c.name, dir, "mic.wav", "far.wav");
}

// ---- signal arithmetic ----

using cplx = std::complex<double>;

// In-place radix-2 FFT; x.size() is a power of two.
void fft(std::vector<cplx> &x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double a = -2 * M_PI / double(len);
        const cplx w(std::cos(a), std::sin(a));
        for (size_t i = 0; i < n; i += len) {
            cplx wk(1, 0);
            for (size_t k = 0; k < len / 2; k++) {
                const cplx u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

std::vector<double> blocks_of(const std::vector<double> &x)
{
    std::vector<double> p(x.size() / block, 0.0);
    for (size_t b = 0; b < p.size(); b++) {
        double e = 0;
        for (size_t i = b * block; i < (b + 1) * block; i++) {
            e += x[i] * x[i];
        }
        p[b] = e / block;
    }
    return p;
}

double mean(const std::vector<double> &p)
{
    double s = 0;
    for (double v : p) {
        s += v;
    }
    return p.empty() ? 0 : s / double(p.size());
}

// Blocks where a part is present: above a floor, held for hold blocks.
std::vector<bool> present(const std::vector<double> &power, double floor, size_t hold)
{
    std::vector<bool> on(power.size(), false);
    size_t left = 0;
    for (size_t b = 0; b < power.size(); b++) {
        if (power[b] > floor) {
            left = hold + 1;
        }
        if (left > 0) {
            on[b] = true;
            left--;
        }
    }
    return on;
}

// The output shifted earlier by lag samples (the end filled with silence).
std::vector<double> advanced(const std::vector<double> &x, size_t lag, size_t n)
{
    std::vector<double> y(n, 0.0);
    for (size_t i = 0; i + lag < x.size() && i < n; i++) {
        y[i] = x[i + lag];
    }
    return y;
}

// The lag (0 to max_lag samples) at which y follows x best over the chosen
// blocks, from the cross spectrum of the whole signals.
size_t best_lag(const std::vector<double> &x, const std::vector<double> &y,
                const std::vector<bool> &chosen, size_t max_lag)
{
    size_t n = 1;
    while (n < x.size() + max_lag) {
        n <<= 1;
    }
    std::vector<cplx> a(n), b(n);
    for (size_t i = 0; i < x.size(); i++) {
        const size_t blk = i / block;
        a[i] = blk < chosen.size() && chosen[blk] ? x[i] : 0.0;
    }
    for (size_t i = 0; i < y.size() && i < n; i++) {
        b[i] = y[i];
    }
    fft(a);
    fft(b);
    for (size_t i = 0; i < n; i++) {
        // The inverse transform of conj(A) B through the forward one: the
        // real parts are the correlation at each lag, times n.
        b[i] = std::conj(b[i]) * a[i];
    }
    fft(b);
    size_t best = 0;
    double best_value = -1e300;
    for (size_t lag = 0; lag <= max_lag; lag++) {
        const double v = b[lag].real();
        if (v > best_value) {
            best_value = v;
            best = lag;
        }
    }
    return best;
}

// ---- what is left of the near talker ----

constexpr double band_centres[] = {125, 250, 500, 1000, 2000, 4000};
constexpr size_t bands = sizeof(band_centres) / sizeof(band_centres[0]);

struct talker {
    size_t blocks = 0;
    double gain_db = NAN;  // coherent part, 100 Hz to 7 kHz
    double corr = NAN;
    double sdr_db = NAN;
    double band_db[bands] = {NAN, NAN, NAN, NAN, NAN, NAN};
};

// The output o against the clean talker s over the chosen blocks. The
// cross spectrum is averaged over 64 ms Hann frames (half overlapping)
// that lie wholly in chosen blocks.
talker measure_talker(const std::vector<double> &o, const std::vector<double> &s,
                      const std::vector<bool> &chosen)
{
    talker t;
    double so = 0, ss = 0, oo = 0;
    for (size_t b = 0; b < chosen.size(); b++) {
        if (!chosen[b]) {
            continue;
        }
        t.blocks++;
        for (size_t i = b * block; i < (b + 1) * block; i++) {
            so += s[i] * o[i];
            ss += s[i] * s[i];
            oo += o[i] * o[i];
        }
    }
    if (t.blocks < 25 || ss <= 0 || oo <= 0) {  // under half a second: nothing to say
        return t;
    }
    t.corr = so / std::sqrt(ss * oo);
    const double alpha = so / ss;
    const double target = alpha * alpha * ss;
    const double rest = oo - 2 * alpha * so + alpha * alpha * ss;
    t.sdr_db = db(target / std::max(rest, 1e-30));

    constexpr size_t n = 1024;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; i++) {
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    }
    std::vector<double> s_power(n / 2 + 1, 0.0), cross(n / 2 + 1, 0.0);
    std::vector<cplx> xs(n), xo(n);
    std::vector<cplx> sum_cross(n / 2 + 1, 0.0);
    for (size_t start = 0; start + n <= s.size() && start + n <= o.size(); start += n / 2) {
        bool inside = true;
        for (size_t b = start / block; b <= (start + n - 1) / block; b++) {
            inside = inside && b < chosen.size() && chosen[b];
        }
        if (!inside) {
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            xs[i] = s[start + i] * window[i];
            xo[i] = o[start + i] * window[i];
        }
        fft(xs);
        fft(xo);
        for (size_t k = 0; k <= n / 2; k++) {
            s_power[k] += std::norm(xs[k]);
            sum_cross[k] += xo[k] * std::conj(xs[k]);
        }
    }
    for (size_t k = 0; k <= n / 2; k++) {
        cross[k] = std::abs(sum_cross[k]);
    }
    // Per bin the magnitude of the transfer from talker to output, weighted
    // by the talker's power; what does not follow the talker averages out.
    auto band_gain = [&](double lo_hz, double hi_hz) {
        double c = 0, p = 0;
        for (size_t k = 0; k <= n / 2; k++) {
            const double f = double(k) * rate / double(n);
            if (f >= lo_hz && f < hi_hz) {
                c += cross[k];
                p += s_power[k];
            }
        }
        return p > 0 ? 20 * std::log10(std::max(c, 1e-30) / p) : NAN;
    };
    t.gain_db = band_gain(100, 7000);
    for (size_t i = 0; i < bands; i++) {
        t.band_db[i] =
            band_gain(band_centres[i] / std::sqrt(2.0), band_centres[i] * std::sqrt(2.0));
    }
    return t;
}

// ---- one chain on one call ----

struct figures {
    int32_t code = 0;
    double erle_db = NAN;    // far end alone, from 1 s
    double conv_s = NAN;     // to 20 dB in a 0.5 s window, from the far end's first word
    double steady_db = NAN;  // far end alone, from 3 s
    double noise_db = NAN;   // output against room noise, nobody talking
    talker dt, alone;
    double delay_ms = NAN;    // measured
    double latency_ms = NAN;  // the modules' answers
    double cpu_ms = NAN;      // per 10 ms frame
};

double median(std::vector<double> v)
{
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<module_lib> libs()
{
    return {{"mix", ALG_MIX_LIB},
            {"resample", ALG_RESAMPLE_LIB},
            {"aec", ALG_AEC_LIB},
            {"voice", ALG_VOICE_LIB}};
}

// The sum of the forward latencies the chain's modules answer, in ms.
double chain_latency_ms(const alg_chain *chain)
{
    double ms = 0;
    alg_chain_visit(
        chain,
        [](void *context, const alg_chain_module_info *m) {
            void *keys = alg_parms_create("latency_frames");
            char reply[64] = {};
            uint32_t size = sizeof(reply) - 1;
            if (keys != nullptr && m->handle->command != nullptr &&
                m->handle->command(m->handle, ALG_CMD_GET_PARAMETERS, 0, keys, &size, reply) == 0 &&
                std::strncmp(reply, "latency_frames=", 15) == 0 &&
                m->output[ALG_CHAIN_FORWARD].cfg.sample_rate != 0) {
                *static_cast<double *>(context) +=
                    1000.0 * std::atof(reply + 15) / m->output[ALG_CHAIN_FORWARD].cfg.sample_rate;
            }
            if (keys != nullptr) {
                alg_parms_destroy(keys);
            }
        },
        &ms);
    return ms;
}

// --windows: ERLE of every 0.5 s window, for tuning.
bool windows = false;

figures measure(const char *chain_name, const std::string &parameters, const call &c,
                const std::string &keep)
{
    figures f;
    call_chain chain(chain_name, libs(), c.mic, c.far);
    if (chain.init_code() != 0) {
        f.code = chain.init_code();
        return f;
    }
    if (!parameters.empty() && alg_chain_set_parameters(chain.chain(), parameters.c_str()) != 0) {
        f.code = -22;
        return f;
    }
    f.latency_ms = chain_latency_ms(chain.chain());
    const run_result r = chain.run(c.mic, c.far, false);
    if (r.code != 0) {
        f.code = r.code;
        return f;
    }
    if (!keep.empty()) {
        write_wav(keep + "/" + c.name + "_" + chain_name + ".wav", r.out);
    }
    f.cpu_ms = median(r.cpu_us) / 1000.0 / 2;  // 20 ms periods

    const size_t n = std::min({r.out.frames(), c.near.size(), c.echo.size(), c.noise.size()});
    const std::vector<double> near(c.near.begin(), c.near.begin() + long(n));
    const std::vector<double> echo(c.echo.begin(), c.echo.begin() + long(n));
    const std::vector<double> noise(c.noise.begin(), c.noise.begin() + long(n));
    const std::vector<double> pn = blocks_of(noise), pe = blocks_of(echo), ps = blocks_of(near);
    const double room = mean(pn);
    // A part counts where it is above the room noise less 20 dB (held for
    // an echo's tail or a word's end), or 40 dB under its loudest block
    // when the room is quieter still.
    const double peak_e = *std::max_element(pe.begin(), pe.end());
    const double peak_s = *std::max_element(ps.begin(), ps.end());
    const std::vector<bool> far_on = present(pe, std::max(room * 0.01, peak_e * 1e-4), 5);
    const std::vector<bool> near_on = present(ps, std::max(room * 0.01, peak_s * 1e-4), 5);
    const std::vector<bool> near_words = present(ps, std::max(room, peak_s * 1e-3), 0);
    const size_t blocks = pn.size();
    std::vector<bool> far_only(blocks), quiet(blocks), dt(blocks), alone(blocks);
    for (size_t b = 0; b < blocks; b++) {
        far_only[b] = far_on[b] && !near_on[b];
        quiet[b] = !far_on[b] && !near_on[b] && double(b) * block_s >= 1.0;
        dt[b] = near_words[b] && far_on[b] && pe[b] > room;
        alone[b] = near_words[b] && !far_on[b];
    }

    // The output after the delay at which it follows the talker best.
    // Where the talker is alone if it ever is, else wherever it talks.
    const bool ever_alone = std::count(alone.begin(), alone.end(), true) > 0;
    const std::vector<bool> &talking = ever_alone ? alone : near_words;
    std::vector<double> out = samples_of(r.out);
    const size_t lag = best_lag(near, out, talking, size_t(0.2 * rate));
    f.delay_ms = 1000.0 * double(lag) / rate;
    out = advanced(out, lag, n);
    const std::vector<double> po = blocks_of(out);

    auto ratio = [&](const std::vector<double> &a, const std::vector<double> &b, double from_s,
                     double to_s, const std::vector<bool> &chosen, size_t *count) {
        double ea = 0, eb = 0;
        size_t k = 0;
        for (size_t i = 0; i < blocks; i++) {
            const double t = double(i) * block_s;
            if (chosen[i] && t >= from_s && t < to_s) {
                ea += a[i];
                eb += b[i];
                k++;
            }
        }
        if (count != nullptr) {
            *count = k;
        }
        return k == 0 ? NAN : db(ea / std::max(eb, 1e-30));
    };
    f.erle_db = ratio(pe, po, 1.0, 1e9, far_only, nullptr);
    f.steady_db = ratio(pe, po, 3.0, 1e9, far_only, nullptr);
    f.noise_db = ratio(po, pn, 0, 1e9, quiet, nullptr);
    size_t first_far = 0;
    while (first_far < blocks && !far_on[first_far]) {
        first_far++;
    }
    const double far_start = double(first_far) * block_s;
    for (double w = far_start; w < double(blocks) * block_s; w += 0.5) {
        size_t k = 0;
        const double e = ratio(pe, po, w, w + 0.5, far_only, &k);
        if (k > 0 && windows) {
            std::printf("  %s %s %5.1f s: ERLE %5.1f dB over %zu blocks\n", c.name.c_str(),
                        chain_name, w, e, k);
        }
        if (k >= 10 && e >= 20.0 && std::isnan(f.conv_s)) {
            f.conv_s = w + 0.5 - far_start;
        }
    }
    f.dt = measure_talker(out, near, dt);
    f.alone = measure_talker(out, near, alone);
    return f;
}

// ---- the goal and the table ----

struct verdict {
    bool holds = true;
    std::string missed;
};

void judge(bool ok, const char *what, verdict *v)
{
    if (!ok) {
        v->holds = false;
        v->missed += (v->missed.empty() ? "" : ",") + std::string(what);
    }
}

// NaN (not measured on this call) passes; a missing figure that must exist fails.
verdict judge(const figures &f)
{
    verdict v;
    judge(f.code == 0, "ran", &v);
    judge(f.erle_db >= 30.0, "erle", &v);
    judge(f.conv_s <= 1.0, "conv", &v);
    judge(!(f.noise_db > 0.0), "noise", &v);
    judge(!(f.dt.gain_db < -3.0), "dt_gain", &v);
    judge(!(f.dt.corr < 0.85), "dt_corr", &v);
    bool bands_ok = true;
    for (double b : f.dt.band_db) {
        bands_ok = bands_ok && !(std::fabs(b) > 3.0);
    }
    judge(bands_ok, "dt_bands", &v);
    judge(!(f.alone.sdr_db < 8.0), "alone_sdr", &v);
    judge(f.cpu_ms <= 0.5, "cpu", &v);
    return v;
}

void cell(double v, int width, int decimals)
{
    if (std::isnan(v)) {
        std::printf(" %*s", width, "-");
    } else {
        std::printf(" %*.*f", width, decimals, v);
    }
}

void print_header()
{
    std::printf("%-12s %-17s %6s %5s %6s %6s %6s %5s %6s %6s %6s %9s %6s  %s\n", "call", "chain",
                "ERLE", "conv", "steady", "noise", "dt", "dt", "dt", "dt", "alone", "delay", "cpu",
                "goal");
    std::printf("%-12s %-17s %6s %5s %6s %6s %6s %5s %6s %6s %6s %9s %6s\n", "", "", "dB", "s",
                "dB", "dB", "gain", "corr", "SDR", "bands", "SDR", "ms meas/q", "ms");
}

// The worst octave band's deviation, with its sign.
double worst_band(const talker &t)
{
    double worst = NAN;
    for (double b : t.band_db) {
        if (!std::isnan(b) && (std::isnan(worst) || std::fabs(b) > std::fabs(worst))) {
            worst = b;
        }
    }
    return worst;
}

void print_row(const std::string &call_name, const char *chain, const figures &f, const char *goal)
{
    std::printf("%-12s %-17s", call_name.c_str(), chain);
    if (f.code != 0) {
        std::printf("  FAILED (%d)\n", f.code);
        return;
    }
    cell(f.erle_db, 6, 1);
    cell(f.conv_s, 5, 1);
    cell(f.steady_db, 6, 1);
    cell(f.noise_db, 6, 1);
    cell(f.dt.gain_db, 6, 1);
    cell(f.dt.corr, 5, 2);
    cell(f.dt.sdr_db, 6, 1);
    cell(worst_band(f.dt), 6, 1);
    cell(f.alone.sdr_db, 6, 1);
    std::printf(" %4.0f/%4.1f", f.delay_ms, f.latency_ms);
    cell(f.cpu_ms, 6, 3);
    std::printf("  %s\n", goal);
}

const char usage[] = "usage: voice_compare [--smoke] [--calls NAME,...] [--aec PARAMETERS] "
                     "[--voice PARAMETERS] [--keep DIR] [--windows]\n";

struct options {
    bool smoke = false;
    std::string calls, aec, voice, keep;
};

bool wanted(const options &o, const std::string &name)
{
    if (o.calls.empty()) {
        return !o.smoke || name == "double_talk" || name == "room250";
    }
    const std::string list = "," + o.calls + ",";
    return list.find("," + name + ",") != std::string::npos;
}

}  // namespace

// The command line into o; false (with the usage printed) when it is not one.
bool parse_args(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            o.smoke = true;
            continue;
        }
        if (a == "--windows") {
            windows = true;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s", usage);
            return false;
        }
        std::string *value = a == "--calls"   ? &o.calls
                             : a == "--aec"   ? &o.aec
                             : a == "--voice" ? &o.voice
                             : a == "--keep"  ? &o.keep
                                              : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "%s", usage);
            return false;
        }
        *value = argv[++i];
    }
    return true;
}

// The calls o asks for, made in dir where they are made: 0, or the exit
// status of a run that cannot go on (2, or 77 when a tool is missing).
int collect_calls(const options &o, const std::string &dir, std::vector<call> &calls)
{
    if (wanted(o, "example")) {
        calls.push_back(read_call("example", std::string(ALG_EXAMPLES) + "/voice/call", "mic.wav",
                                  "far_end.wav"));
    }
    std::vector<const sox_case *> made;
    for (const sox_case &c : sox_cases) {
        if (wanted(o, c.name)) {
            made.push_back(&c);
        }
    }
    if (!made.empty() && !make_sox_base(dir)) {
        std::fprintf(stderr, "voice_compare: sox could not make the calls\n");
        return 2;
    }
    for (const sox_case *c : made) {
        calls.push_back(make_sox_call(dir, *c));
    }
    std::string speech;
    for (const char *name : {"room80", "room250", "room300", "delay150", "drift"}) {
        if (wanted(o, name)) {
            speech += std::string(" ") + name;
        }
    }
    if (!speech.empty()) {
        // The script beside this file, the source tree's bench/.
        const int r = std::system(("bash " ALG_EXAMPLES "/../bench/make_speech_calls.sh " + dir +
                                   "/speech" + speech + " >/dev/null")
                                      .c_str());
        if (WIFEXITED(r) && WEXITSTATUS(r) == 77) {
            std::printf("voice_compare: festival or its voices not found, skipped\n");
            return 77;
        }
        size_t from = 1;
        while (from < speech.size()) {
            const size_t to = std::min(speech.find(' ', from), speech.size());
            const std::string name = speech.substr(from, to - from);
            calls.push_back(read_call(name, dir + "/speech/" + name, "mic.wav", "far.wav"));
            from = to + 1;
        }
    }

    return 0;
}

// The near talker's octave bands in double talk, a row per call and chain.
void print_bands(const std::vector<std::pair<std::string, figures>> &rows)
{
    std::printf("\noctave bands of the near talker in double talk, dB (cross spectrum)\n");
    std::printf("%-30s", "call and chain");
    for (double b : band_centres) {
        std::printf(" %6.0f", b);
    }
    std::printf("\n");
    for (const auto &row : rows) {
        if (std::isnan(row.second.dt.gain_db)) {
            continue;
        }
        std::printf("%-30s", row.first.c_str());
        for (double b : row.second.dt.band_db) {
            cell(b, 6, 1);
        }
        std::printf("\n");
    }
}

int main(int argc, char **argv)
{
    options o;
    if (!parse_args(argc, argv, o)) {
        return 2;
    }
    setenv("HILOG_LEVEL", "E", 0);  // the library's progress lines are not the table
    if (!run_command("sox --version")) {
        std::printf("voice_compare: sox not found, skipped\n");
        return 77;
    }
    if (!run_command("command -v text2wave")) {
        std::printf("voice_compare: festival not found, skipped\n");
        return 77;
    }
    store_root root(ALG_EXAMPLE_STORE);
    char tmpl[] = "/tmp/alg_voice_calls_XXXXXX";
    if (!root.ok() || mkdtemp(tmpl) == nullptr) {
        std::fprintf(stderr, "voice_compare: no temporary store\n");
        return 2;
    }
    const std::string dir = tmpl;
    if (!o.keep.empty()) {
        std::error_code ignored;  // a write that fails says so
        std::filesystem::create_directories(o.keep, ignored);
    }

    std::vector<call> calls;
    const int made_status = collect_calls(o, dir, calls);
    if (made_status != 0) {
        run_command("rm -rf " + dir);
        return made_status;
    }

    print_header();
    bool all = true, ran = true;
    std::vector<std::pair<std::string, figures>> bands_rows;
    for (const call &c : calls) {
        for (const char *chain : {"voice_call", "voice_call_webrtc"}) {
            const bool judged = std::strcmp(chain, "voice_call") == 0;
            figures f;
            if (c.code != 0) {
                f.code = c.code;
            } else {
                f = measure(chain, judged ? o.aec : o.voice, c, o.keep);
            }
            ran = ran && f.code == 0;
            const verdict v = judge(f);
            std::string goal;
            if (o.smoke) {
                goal = "not judged in smoke";
            } else if (!judged) {
                goal = v.holds ? "(would hold)" : "(misses " + v.missed + ")";
            } else {
                goal = v.holds ? "holds" : "BROKEN: " + v.missed;
                all = all && v.holds;
            }
            print_row(c.name, chain, f, goal.c_str());
            bands_rows.emplace_back(c.name + " " + chain, f);
        }
    }
    print_bands(bands_rows);
    run_command("rm -rf " + dir);

    const char *goal_text = "goal (voice_call: ERLE >= 30 dB from 1 s, 20 dB within 1 s, noise <= "
                            "room, double talk gain >= -3 dB, corr >= 0.85, octave bands within "
                            "3 dB, alone SDR >= 8 dB, cpu <= 0.5 ms per 10 ms)";
    if (o.smoke) {
        // A smoke run is short and on busy cores: it shows that both chains
        // build and run; the goal is judged by a full run.
        std::printf("%s: not judged in smoke; every chain %s\n", goal_text,
                    ran ? "ran" : "did NOT run");
        return ran ? 0 : 1;
    }
    std::printf("%s: %s\n", goal_text, all ? "holds on every call" : "BROKEN");
    return all && ran ? 0 : 1;
}
