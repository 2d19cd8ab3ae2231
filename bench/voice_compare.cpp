// The two voice-call chains of the example store side by side: voice_call
// (the speexdsp echo canceller) and voice_call_webrtc (the voice module), on
// the example recordings and on harder calls made from them with sox: a
// longer echo tail, a 120 ms echo delay, double talk, a loudspeaker clock
// 0.1 % fast, and a quiet near end.
//
// For each call: ERLE, the microphone's power over the output's, on the
// blocks where only the far end talks, after the first second; the change
// of the near end's level on the blocks where only the near end talks; CPU
// time per 20 ms period of each chain (reverse and forward, median). The
// microphone's power is taken where the echo canceller sees it: through the
// voice chain with all its processing switched off.
//
// Goal per call: the voice chain's ERLE at least 6 dB above the speexdsp
// chain's, and the voice chain's near end at most 1 dB quieter. Exits 1
// when a goal breaks (with --smoke, as CI runs it, only when a chain fails
// to build or run), 77 when sox is missing. --voice sets parameters of the
// voice chain for tuning; --keep writes every output to DIR; --noise sets
// the amplitude of the made calls' pink background noise (0.002, about
// -67 dBFS), to tell what a chain adds from what it leaves of the room.
//
//   voice_compare [--smoke] [--voice "key=value;..."] [--keep DIR] [--noise AMPLITUDE]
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

#include "testing/voice_call.h"

namespace {

using namespace voicecall;

struct call_case {
    const char *name;
    const char *echo;  // sox effects from the far end to the echo
    const char *near;  // sox effects on the near end's track
    bool double_talk;
    size_t tail_blocks;  // echo tail to wait out after the far end
};

// The example recordings' room: 30 ms, -6 dB, a little reverb.
#define ROOM "gain -6 reverb 15 50 20 lowpass 5000"

const call_case cases[] = {
    {"long_tail", "pad 0.03 0 gain -6 reverb 70 30 100 lowpass 5000", "", false, 50},
    {"delay_120ms", "pad 0.12 0 " ROOM, "", false, 20},
    {"double_talk", "pad 0.03 0 " ROOM, "", true, 15},
    {"drift_0.1%", "speed 1.001 pad 0.03 0 " ROOM, "", false, 15},
    {"quiet_near", "pad 0.03 0 " ROOM, "gain -20", false, 15},
};

bool run_command(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// The tracks of one made call, at 16 kHz mono.
struct made_call {
    pcm mic, far, near;
};

// Repeatable: sox dithers and makes noise from a fixed seed, so every run
// measures the same calls.
const std::string sox = "sox -R ";

bool make_base(const std::string &dir, const std::string &noise)
{
    const std::string src = std::string(ALG_EXAMPLES) + "/voice/far_end.wav";
    // The far end talks twice (0.1-2.05 s, 3.1-5.05 s); the near end is
    // the far end's speech reversed and raised in pitch, alone from 6.3 s.
    return run_command(sox + src + " " + src + " " + dir + "/far.wav pad 0 3") &&
           run_command(sox + src + " " + dir +
                       "/near1.wav reverse pitch 400 trim 0.9 2.1 norm -6") &&
           run_command(sox + "-n -r 16000 -b 16 -c 1 " + dir + "/noise.wav synth 9 pinknoise vol " +
                       noise);
}

bool make_call(const std::string &dir, const call_case &c, made_call *out)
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
                                  d + "noise.wav -b 16 " + d + "mic_" + c.name + ".wav trim 0 9");
    return made && read_wav(d + "mic_" + c.name + ".wav", &out->mic) &&
           read_wav(d + "far.wav", &out->far) && read_wav(d + "near.wav", &out->near);
}

void keep_wav(const std::string &path, const pcm &p)
{
    if (!write_wav(path, p)) {
        std::fprintf(stderr, "voice_compare: could not write %s\n", path.c_str());
    }
}

struct measure {
    double erle_db = NAN;
    double near_db = NAN;  // output level over input level
    double cpu_us = NAN;   // median per period
    int32_t code = 0;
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

run_result run_chain(const char *name, const char *parameters, const pcm &mic, const pcm &far)
{
    call_chain chain(name, libs(), mic, far);
    if (chain.init_code() != 0) {
        run_result r;
        r.code = chain.init_code();
        return r;
    }
    if (parameters != nullptr && *parameters != '\0') {
        int32_t r = alg_chain_set_parameters(chain.chain(), parameters);
        if (r != 0) {
            run_result failed;
            failed.code = r;
            return failed;
        }
    }
    return chain.run(mic, far);
}

measure measure_chain(const char *name, const char *parameters, const pcm &mic, const pcm &far,
                      const std::vector<double> &in, const std::vector<bool> &far_only,
                      const std::vector<bool> &near_only, const std::string &keep)
{
    measure m;
    const run_result r = run_chain(name, parameters, mic, far);
    m.code = r.code;
    if (r.code != 0) {
        return m;
    }
    if (!keep.empty()) {
        keep_wav(keep + "/" + name + ".wav", r.out);
    }
    const std::vector<double> out = block_power(r.out);
    m.erle_db = ratio_db(in, out, far_only);
    m.near_db = -ratio_db(in, out, near_only);
    m.cpu_us = median(r.cpu_us);
    return m;
}

struct row {
    std::string name;
    measure aec, voice;
    bool holds = false;
};

row compare(const std::string &name, const pcm &mic, const pcm &far,
            const std::vector<bool> &far_only, const std::vector<bool> &near_only,
            const std::string &voice_parameters, const std::string &keep)
{
    row r;
    r.name = name;
    const run_result plain = run_chain("voice_call_webrtc", "aec=0;ns=0;agc=0;hpf=0", mic, far);
    if (plain.code != 0) {
        r.aec.code = r.voice.code = plain.code;
        return r;
    }
    const std::vector<double> in = block_power(plain.out);
    std::string dir;
    if (!keep.empty()) {
        dir = keep + "/" + name;
        std::error_code ignored;  // keep_wav says when the folder is not there
        std::filesystem::create_directories(dir, ignored);
        keep_wav(dir + "/input.wav", plain.out);
    }
    r.aec = measure_chain("voice_call", "", mic, far, in, far_only, near_only, dir);
    r.voice = measure_chain("voice_call_webrtc", voice_parameters.c_str(), mic, far, in, far_only,
                            near_only, dir);
    r.holds = r.aec.code == 0 && r.voice.code == 0 && r.voice.erle_db >= r.aec.erle_db + 6.0 &&
              r.voice.near_db >= -1.0;
    return r;
}

// The example recordings: the far end talks from 0.1 to 2.05 s, the near
// end from 1.7 s (examples/voice/make_wavs.sh).
row compare_example(const std::string &voice_parameters, const std::string &keep)
{
    pcm mic, far;
    if (!read_wav(std::string(ALG_EXAMPLES) + "/voice/mic.wav", &mic) ||
        !read_wav(std::string(ALG_EXAMPLES) + "/voice/far_end.wav", &far)) {
        row r;
        r.name = "example";
        r.aec.code = r.voice.code = -2;
        return r;
    }
    const size_t blocks = far.frames() / block;
    std::vector<bool> far_only(blocks), near_only(blocks);
    const std::vector<double> far_power = block_power(far);
    for (size_t b = 0; b < blocks; b++) {
        far_only[b] = b >= 50 && b < 85;                  // 1.0 to 1.7 s
        near_only[b] = b >= 110 && b < far_power.size();  // 2.2 s on, the echo tail gone
    }
    return compare("example", mic, far, far_only, near_only, voice_parameters, keep);
}

row compare_made(const call_case &c, const std::string &dir, const std::string &voice_parameters,
                 const std::string &keep)
{
    made_call call;
    if (!make_call(dir, c, &call)) {
        row r;
        r.name = c.name;
        r.aec.code = r.voice.code = -2;
        return r;
    }
    const std::vector<bool> far_on = activity(block_power(call.far), 40, c.tail_blocks);
    const std::vector<bool> near_on = activity(block_power(call.near), 40, 5);
    const std::vector<bool> near_raw = activity(block_power(call.near), 40, 0);
    std::vector<bool> far_only(far_on.size()), near_only(far_on.size());
    for (size_t b = 0; b < far_on.size() && b < near_on.size(); b++) {
        far_only[b] = b >= 50 && far_on[b] && !near_on[b];
        near_only[b] = near_raw[b] && !far_on[b];
    }
    return compare(c.name, call.mic, call.far, far_only, near_only, voice_parameters, keep);
}

void print_cell(double v)
{
    if (std::isnan(v)) {
        std::printf(" %8s", "-");
    } else {
        std::printf(" %8.1f", v);
    }
}

// A plain decimal amplitude: it goes into a sox command line.
bool is_amplitude(const char *text)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && v >= 0.0 && v <= 1.0 &&
           std::strspn(text, "0123456789.") == std::strlen(text);
}

const char usage[] = "usage: voice_compare [--smoke] [--voice PARAMETERS] [--keep DIR] "
                     "[--noise AMPLITUDE]\n";

}  // namespace

int main(int argc, char **argv)
{
    std::string voice_parameters, keep;
    std::string noise = "0.002";
    bool smoke = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            smoke = true;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        if (a == "--voice") {
            voice_parameters = argv[++i];
        } else if (a == "--keep") {
            keep = argv[++i];
        } else if (a == "--noise" && is_amplitude(argv[i + 1])) {
            noise = argv[++i];
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    setenv("HILOG_LEVEL", "E", 0);  // the library's progress lines are not the table
    if (!run_command("sox --version")) {
        std::printf("voice_compare: sox not found, skipped\n");
        return 77;
    }
    store_root root(ALG_EXAMPLE_STORE);
    char tmpl[] = "/tmp/alg_voice_cases_XXXXXX";
    if (!root.ok() || mkdtemp(tmpl) == nullptr) {
        std::fprintf(stderr, "voice_compare: no temporary store\n");
        return 2;
    }
    const std::string dir = tmpl;
    std::vector<row> rows;
    rows.push_back(compare_example(voice_parameters, keep));
    if (!make_base(dir, noise)) {
        std::fprintf(stderr, "voice_compare: sox could not make the calls\n");
        run_command("rm -rf " + dir);
        return 2;
    }
    for (const call_case &c : cases) {
        rows.push_back(compare_made(c, dir, voice_parameters, keep));
    }
    run_command("rm -rf " + dir);

    std::printf("%-12s %8s %8s %8s %8s %8s %8s %8s  %s\n", "call", "ERLE aec", "voice", "gain",
                "near aec", "voice", "cpu aec", "voice", "goal");
    std::printf("%-12s %8s %8s %8s %8s %8s %8s %8s\n", "", "dB", "dB", "dB", "dB", "dB", "us/20ms",
                "us/20ms");
    bool all = true;
    bool ran = true;
    for (const row &r : rows) {
        std::printf("%-12s", r.name.c_str());
        print_cell(r.aec.erle_db);
        print_cell(r.voice.erle_db);
        print_cell(r.voice.erle_db - r.aec.erle_db);
        print_cell(r.aec.near_db);
        print_cell(r.voice.near_db);
        print_cell(r.aec.cpu_us);
        print_cell(r.voice.cpu_us);
        if (r.aec.code != 0 || r.voice.code != 0) {
            ran = false;
            std::printf("  FAILED (%d, %d)\n", r.aec.code, r.voice.code);
        } else {
            std::printf("  %s\n", smoke ? "not judged in smoke" : r.holds ? "holds" : "BROKEN");
        }
        all = all && r.holds;
    }
    if (smoke) {
        // A smoke run is short and on busy cores: it shows that both chains
        // build and run on every call; the goal is judged by a full run.
        std::printf("goal (voice ERLE >= aec ERLE + 6 dB, voice near end >= -1 dB): not judged "
                    "in smoke; every chain %s\n",
                    ran ? "ran" : "did NOT run");
        return ran ? 0 : 1;
    }
    std::printf("goal (voice ERLE >= aec ERLE + 6 dB, voice near end >= -1 dB): %s\n",
                all ? "holds on every call" : "BROKEN");
    return all ? 0 : 1;
}
