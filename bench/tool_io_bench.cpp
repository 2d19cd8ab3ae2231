// algchain run against the I/O floor and the programs an engineer would
// use instead, on a stereo 48 kHz 16-bit file (600 s by default), in paired
// rounds (every contender once per round, in a rotating order), medians of
// the wall times:
//   gain       -6 dB: algchain against the floor of the same bytes read and
//              written (cat IN > OUT), sox, gst-launch-1.0 and a plain
//              libsndfile read-gain-write loop. Goals: <= 1.5x the floor,
//              <= 0.25x sox, peak RSS <= 12 MB.
//   gain_mono  -6 dB, then stereo to mono: algchain (profiling on) against
//              sox and gst-launch-1.0, the outputs equal within 4 LSB.
//              Goals: <= 0.5x gst-launch-1.0, <= 0.25x sox.
// Exits 1 when a goal breaks or the outputs differ, 77 without sox.
// gst-launch-1.0 is left out where it is not installed.
//
// usage: tool_io_bench [--smoke] [--seconds=N] [--rounds=N]
//   (--smoke: 3 rounds, the best of each held to its smoke limit)
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"

extern char **environ;

namespace {

const char *const store_text = R"(<?xml version="1.0" encoding="utf-8"?>
<audio_alg_store>
  <gain>
    <module>
      <handle lib="gain" itf="gain_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
      </config>
    </module>
  </gain>
  <gain_mono>
    <module>
      <handle lib="gain" itf="gain_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
      </config>
    </module>
    <module>
      <handle lib="mix" itf="mix_module_itf"/>
      <config>
        <input sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="2" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
        <output sample_rate="AUDIO_SAMPLE_RATE_48K" channel_num="1" format="AUDIO_FORMAT_PCM_16_BIT" period="PERIOD_NORMAL" interlace="ALL_INTERLACED"/>
      </config>
    </module>
  </gain_mono>
</audio_alg_store>
)";

struct timed {
    double wall_ms = -1;  // -1: failed
    double rss_mb = 0;
};

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs argv with stdout to `out` (when given; else /dev/null) and stderr to
// /dev/null; its wall time and peak RSS.
timed spawn_timed(std::vector<std::string> argv, const std::string &out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (auto &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    timed t;
    const double t0 = now_ms();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            t.wall_ms = now_ms() - t0;
            t.rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    return t;
}

// The plain loop a user would write with libsndfile: blocks of 16-bit
// frames, the gain in float, rounded back.
int sndfile_loop(const char *in_path, const char *out_path, float gain)
{
    SF_INFO info{};
    SNDFILE *in = sf_open(in_path, SFM_READ, &info);
    if (in == nullptr) {
        return 1;
    }
    SNDFILE *out = sf_open(out_path, SFM_WRITE, &info);
    if (out == nullptr) {
        sf_close(in);
        return 1;
    }
    std::vector<short> block(size_t{65536} * static_cast<size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_short(in, block.data(), 65536)) > 0;) {
        const size_t n = static_cast<size_t>(got) * static_cast<size_t>(info.channels);
        for (size_t i = 0; i < n; i++) {
            block[i] = static_cast<short>(std::lrintf(static_cast<float>(block[i]) * gain));
        }
        if (sf_writef_short(out, block.data(), got) != got) {
            break;
        }
    }
    sf_close(in);
    return sf_close(out) == 0 ? 0 : 1;
}

// Two tones and noise, different per channel, well below full scale: made
// here, in a fraction of the time sox's synth takes.
bool make_input(const std::string &path, int seconds)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    constexpr sf_count_t block = 48000;
    std::vector<short> frames(2 * block);
    uint32_t noise = 1;
    bool ok = true;
    for (int s = 0; s < seconds && ok; s++) {
        for (sf_count_t i = 0; i < block; i++) {
            const double t = static_cast<double>(i) / 48000.0;  // whole cycles per second
            for (int c = 0; c < 2; c++) {
                noise = noise * 1664525u + 1013904223u;
                const double n = static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
                const double v = 0.25 * std::sin(2 * M_PI * (c == 0 ? 440 : 660) * t) + 0.05 * n;
                frames[static_cast<size_t>(2 * i + c)] = static_cast<short>(std::lrint(v * 32767));
            }
        }
        ok = sf_writef_short(f, frames.data(), block) == block;
    }
    return sf_close(f) == 0 && ok;
}

bool have(const char *program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

struct contender {
    contender(std::string n, std::vector<std::string> a, bool out = false)
        : name(std::move(n)), argv(std::move(a)), to_stdout(out)
    {
    }
    std::string name;
    std::vector<std::string> argv;  // OUT stands for the output path
    bool to_stdout;                 // the output is the program's stdout
    std::vector<double> wall, rss;
};

struct bench_args {
    int seconds = 600;
    int rounds = 7;
};

bench_args parse_args(int argc, char **argv)
{
    bench_args a;
    if (algbench::smoke()) {
        a.rounds = 3;
    }
    for (int i = 1; i < argc; i++) {
        const std::string s = argv[i];
        if (s.rfind("--seconds=", 0) == 0) {
            a.seconds = std::atoi(s.c_str() + 10);
        } else if (s.rfind("--rounds=", 0) == 0) {
            a.rounds = std::atoi(s.c_str() + 9);
        }
    }
    return a;
}

contender algchain_on(const std::string &dir, const std::string &chain)
{
    return {"algchain run",
            {ALGCHAIN_TOOL, "run", "--store", dir + "/store.xml", "--chain", chain, "--module-path",
             BENCH_LIB_DIR, "--set", "gain_db=-6", "--no-progress", dir + "/in.wav", "OUT"}};
}

// gst-launch-1.0's pipeline for the gain, then `caps` (no dither).
contender gst_with(const std::string &in, const std::string &caps)
{
    std::vector<std::string> argv = {"gst-launch-1.0",
                                     "-q",
                                     "filesrc",
                                     "location=" + in,
                                     "!",
                                     "wavparse",
                                     "!",
                                     "volume",
                                     "volume=0.5011872336",
                                     "!",
                                     "audioconvert",
                                     "dithering=none",
                                     "noise-shaping=none"};
    if (!caps.empty()) {
        argv.insert(argv.end(), {"!", caps});
    }
    argv.insert(argv.end(), {"!", "wavenc", "!", "filesink", "location=OUT"});
    return {"gst-launch-1.0", argv};
}

// The gain alone; the floor first, then algchain, then sox.
std::vector<contender> gain_contenders(const std::string &self, const std::string &dir, bool gst)
{
    const std::string in = dir + "/in.wav";
    std::vector<contender> c = {
        {"floor (cat IN > OUT)", {"cat", in}, true},
        algchain_on(dir, "gain"),
        {"sox", {"sox", "-D", in, "OUT", "gain", "-6"}},
        {"libsndfile loop", {self, "--sndfile-loop", in, "OUT"}},
    };
    if (gst) {
        c.push_back(gst_with(in, ""));
    }
    return c;
}

// The gain, then stereo to mono; algchain first, then sox. No dither in
// any: the outputs must agree to the last bits.
std::vector<contender> mono_contenders(const std::string &dir, bool gst)
{
    const std::string in = dir + "/in.wav";
    std::vector<contender> c = {
        algchain_on(dir, "gain_mono"),
        {"sox", {"sox", "-D", in, "OUT", "gain", "-6", "remix", "1v0.5,2v0.5"}},
    };
    if (gst) {
        c.push_back(gst_with(in, "audio/x-raw,channels=1,format=S16LE"));
    }
    return c;
}

// Every contender once per round, in a rotating order, each into
// out_K.wav; false when one fails.
bool run_rounds(std::vector<contender> &all, const std::string &dir, int rounds)
{
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < all.size(); k++) {
            const size_t at = (static_cast<size_t>(r) + k) % all.size();
            contender &c = all[at];
            const std::string out = dir + "/out_" + std::to_string(at) + ".wav";
            std::filesystem::remove(out);
            std::vector<std::string> argv = c.argv;
            for (std::string &a : argv) {
                const size_t pos = a.find("OUT");
                a = pos == std::string::npos ? a : a.replace(pos, 3, out);
            }
            const timed t = spawn_timed(argv, c.to_stdout ? out : "");
            if (t.wall_ms < 0) {
                std::printf("%s failed\n", c.name.c_str());
                return false;
            }
            c.wall.push_back(t.wall_ms);
            c.rss.push_back(t.rss_mb);
        }
    }
    return true;
}

// The largest difference of two 16-bit files' samples, in LSB; -1 when
// they cannot be read or differ in length.
long max_lsb(const std::string &a, const std::string &b)
{
    SF_INFO ia{}, ib{};
    SNDFILE *fa = sf_open(a.c_str(), SFM_READ, &ia);
    SNDFILE *fb = sf_open(b.c_str(), SFM_READ, &ib);
    long worst =
        fa != nullptr && fb != nullptr && ia.frames == ib.frames && ia.channels == ib.channels ? 0
                                                                                               : -1;
    std::vector<short> xa(65536), xb(65536);
    while (worst >= 0) {
        const sf_count_t na = sf_read_short(fa, xa.data(), 65536);
        if (na <= 0 || sf_read_short(fb, xb.data(), 65536) != na) {
            break;
        }
        for (sf_count_t i = 0; i < na; i++) {
            worst = std::max(worst, std::labs(long{xa[i]} - long{xb[i]}));
        }
    }
    for (SNDFILE *f : {fa, fb}) {
        if (f != nullptr) {
            sf_close(f);
        }
    }
    return worst;
}

// The wall time a goal takes: the median of the rounds, or in a smoke run
// the best of them, which a busy machine's bursts move least (its cores
// are shared, and algchain's overlap needs three at once).
double median_wall(const contender &c)
{
    return algbench::smoke() ? *std::min_element(c.wall.begin(), c.wall.end())
                             : algbench::median_of(c.wall);
}

void print_table(const char *title, const std::vector<contender> &all)
{
    std::printf("  %-24s %10s %10s\n", title, algbench::smoke() ? "best ms" : "median ms",
                "peak RSS");
    for (const contender &c : all) {
        std::printf("    %-22s %10.1f %7.1f MB\n", c.name.c_str(), median_wall(c),
                    algbench::median_of(c.rss));
    }
}

struct judge_goals : algbench::checked_reporter {
    using checked_reporter::judge;
};

}  // namespace

// The two sets of contenders on the same input, then their goals.
int measure(const bench_args &a, const std::string &dir)
{
    const bool gst = have("gst-launch-1.0");
    std::vector<contender> gain =
        gain_contenders(std::filesystem::canonical("/proc/self/exe").string(), dir, gst);
    std::vector<contender> mono = mono_contenders(dir, gst);
    if (!run_rounds(gain, dir + "/gain", a.rounds) || !run_rounds(mono, dir + "/mono", a.rounds)) {
        return 1;
    }
    std::printf("tool_io_bench: %d s of 48 kHz stereo 16-bit, %d paired rounds\n", a.seconds,
                a.rounds);
    print_table("gain -6 dB", gain);
    print_table("gain -6 dB, then mono", mono);
    judge_goals goals;
    const double tool = median_wall(gain[1]);
    goals.judge("gain: algchain run / floor", tool / median_wall(gain[0]), 1.5);
    goals.judge("gain: algchain run / sox", tool / median_wall(gain[2]), 0.25);
    goals.judge("gain: algchain run peak RSS", algbench::median_of(gain[1].rss), 12,
                algbench::goal_kind::absolute, " MB");
    const double tool_mono = median_wall(mono[0]);
    goals.judge("gain_mono: algchain run / sox", tool_mono / median_wall(mono[1]), 0.25);
    bool agree = true;
    for (size_t k = 1; k < mono.size(); k++) {
        const long lsb =
            max_lsb(dir + "/mono/out_0.wav", dir + "/mono/out_" + std::to_string(k) + ".wav");
        std::printf("gain_mono: algchain run against %s: %ld LSB at most (at most 4)\n",
                    mono[k].name.c_str(), lsb);
        agree = agree && lsb >= 0 && lsb <= 4;
    }
    if (gst) {
        goals.judge("gain_mono: algchain run / gst-launch-1.0", tool_mono / median_wall(mono[2]),
                    0.5);
    } else {
        std::printf("gain_mono: gst-launch-1.0 is not installed; its goal not judged\n");
    }
    if (!agree) {
        std::printf("the outputs differ by more than 4 LSB\n");
    }
    return goals.broken() || !agree ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--sndfile-loop") == 0) {
        return sndfile_loop(argv[2], argv[3], 0.5011872336f);
    }
    algbench::take_run_mode(&argc, argv);
    const bench_args a = parse_args(argc, argv);
    if (!have("sox")) {
        std::printf(
            "tool_io_bench: sox is not installed (scripts/setup.sh installs it); skipped\n");
        return 77;
    }
    char tmpl[] = "/tmp/algchain-io-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/gain");
    std::filesystem::create_directories(dir + "/mono");
    std::ofstream(dir + "/store.xml") << store_text;
    const int status = make_input(dir + "/in.wav", a.seconds) ? measure(a, dir) : 1;
    std::filesystem::remove_all(dir);
    return status;
}
