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
// Per call and chain, the figures of tools/algchain/audio/call_score.h
// (ERLE, convergence, steady state, noise floor, the near talker in double
// talk and alone: gain, correlation, SDR, octave bands; the delay at which
// the output follows the talker, beside the latency the chain's modules
// answer), which algchain run shows too, and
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "call_score.h"
#include "testing/voice_call.h"

namespace {

using namespace voicecall;
using algtool::call_band_hz;
using algtool::call_score;
using algtool::erle_window;
using algtool::score_call;

constexpr double rate = 16000;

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

// ---- one chain on one call ----

struct figures {
    int32_t code = 0;
    call_score score;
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

    f.score = score_call({samples_of(r.out), c.near, c.echo, c.noise, rate});
    if (windows) {
        for (const erle_window &w : f.score.windows) {
            std::printf("  %s %s %5.1f s: ERLE %5.1f dB over %zu blocks\n", c.name.c_str(),
                        chain_name, w.start_s, w.erle_db, w.blocks);
        }
    }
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
    judge(f.score.erle_db >= 30.0, "erle", &v);
    judge(f.score.conv_s <= 1.0, "conv", &v);
    judge(!(f.score.noise_db > 0.0), "noise", &v);
    judge(!(f.score.dt.gain_db < -3.0), "dt_gain", &v);
    judge(!(f.score.dt.corr < 0.85), "dt_corr", &v);
    bool bands_ok = true;
    for (double b : f.score.dt.band_db) {
        bands_ok = bands_ok && !(std::fabs(b) > 3.0);
    }
    judge(bands_ok, "dt_bands", &v);
    judge(!(f.score.alone.sdr_db < 8.0), "alone_sdr", &v);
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

void print_row(const std::string &call_name, const char *chain, const figures &f, const char *goal)
{
    std::printf("%-12s %-17s", call_name.c_str(), chain);
    if (f.code != 0) {
        std::printf("  FAILED (%d)\n", f.code);
        return;
    }
    cell(f.score.erle_db, 6, 1);
    cell(f.score.conv_s, 5, 1);
    cell(f.score.steady_db, 6, 1);
    cell(f.score.noise_db, 6, 1);
    cell(f.score.dt.gain_db, 6, 1);
    cell(f.score.dt.corr, 5, 2);
    cell(f.score.dt.sdr_db, 6, 1);
    cell(f.score.dt.worst_band_db(), 6, 1);
    cell(f.score.alone.sdr_db, 6, 1);
    std::printf(" %4.0f/%4.1f", f.score.delay_ms, f.latency_ms);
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
    for (double b : call_band_hz) {
        std::printf(" %6.0f", b);
    }
    std::printf("\n");
    for (const auto &row : rows) {
        if (std::isnan(row.second.score.dt.gain_db)) {
            continue;
        }
        std::printf("%-30s", row.first.c_str());
        for (double b : row.second.score.dt.band_db) {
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
