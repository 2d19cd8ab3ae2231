// algchain live end to end against a private PipeWire daemon with a null
// sink and a null source and no sound hardware: audio through the chain's
// virtual node, commands on standard input, the ends and the errors. Skips
// where the daemon cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"

namespace {

using algtest::read_file;

// A child with its standard input on a pipe and its output in files.
struct child {
    pid_t pid = -1;
    int input = -1;
    std::string out_path, err_path;

    void say(const std::string &line) const
    {
        const std::string l = line + "\n";
        ASSERT_EQ(write(input, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The exit status, 128 + a signal, or -1 when it had to be killed.
    int wait_for(double seconds)
    {
        if (input >= 0) {
            close(input);
            input = -1;
        }
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~child()
    {
        if (pid > 0) {
            wait_for(0);
        }
        if (input >= 0) {
            close(input);
        }
    }
};

void spawn(child &c, const std::vector<std::string> &argv_in,
           const std::vector<std::string> &env_in, const std::string &dir, const std::string &name)
{
    std::vector<std::string> argv = argv_in, env = env_in;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    c.out_path = dir + "/" + name + ".out";
    c.err_path = dir + "/" + name + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char *> args, envp;
    for (auto &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int r = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    c.input = fds[1];
    ASSERT_EQ(r, 0) << argv[0];
}

// 16-bit PCM WAV, interleaved.
void write_wav(const std::string &path, uint32_t rate, uint16_t channels,
               const std::vector<int16_t> &samples)
{
    auto u32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    o.write("RIFF", 4);
    u32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);
    u16(o, channels);
    u32(o, rate);
    u32(o, rate * channels * 2);
    u16(o, static_cast<uint16_t>(channels * 2));
    u16(o, 16);
    o.write("data", 4);
    u32(o, bytes);
    o.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// The samples of a 16-bit PCM WAV (what pw-record --format s16 writes).
std::vector<int16_t> read_wav_s16(const std::string &path)
{
    const std::string f = read_file(path);
    std::vector<int16_t> out;
    for (size_t at = 12; at + 8 <= f.size();) {
        uint32_t size = 0;
        std::memcpy(&size, f.data() + at + 4, 4);
        if (f.compare(at, 4, "data") == 0) {
            const size_t n = std::min<size_t>(size, f.size() - at - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), f.data() + at + 8, n * 2);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// RMS in dBFS of the stretch from the first to the last sample above the
// floor, and that stretch's length in samples.
double active_rms_db(const std::vector<int16_t> &s, size_t &length)
{
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (std::abs(s[i]) > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    length = first < s.size() ? last - first + 1 : 0;
    double sum = 0;
    for (size_t i = first; i <= last && i < s.size(); i++) {
        sum += (s[i] / 32768.0) * (s[i] / 32768.0);
    }
    return length > 0 ? 10 * std::log10(sum / static_cast<double>(length)) : -200;
}

// Deterministic white noise, `n` samples within +-amplitude.
std::vector<int16_t> noise(size_t n, uint32_t seed, int amplitude)
{
    std::vector<int16_t> out(n);
    for (int16_t &v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % amplitude);
    }
    return out;
}

// One channel of interleaved samples.
std::vector<int16_t> channel(const std::vector<int16_t> &s, size_t channels, size_t c)
{
    std::vector<int16_t> out;
    for (size_t i = c; i < s.size(); i += channels) {
        out.push_back(s[i]);
    }
    return out;
}

size_t first_sound(const std::vector<int16_t> &v, size_t step = 1)
{
    size_t i = 0;
    while (i < v.size() && std::abs(v[i]) <= 300) {
        i++;
    }
    return i - i % step;
}

// The delay of `late` behind `early`: the peak of their cross-correlation
// over lags 0 to max_lag, on `length` samples from early's first sound.
size_t delay_by_correlation(const std::vector<int16_t> &late, const std::vector<int16_t> &early,
                            size_t length, size_t max_lag)
{
    const size_t from = first_sound(early);
    size_t best = 0;
    double best_sum = -1e300;
    for (size_t lag = 0; lag <= max_lag; lag++) {
        double sum = 0;
        for (size_t i = from; i < from + length && i + lag < late.size() && i < early.size(); i++) {
            sum += static_cast<double>(late[i + lag]) * early[i];
        }
        if (sum > best_sum) {
            best_sum = sum;
            best = lag;
        }
    }
    return best;
}

// A recording against what it should hold, stereo, once aligned: on the
// first sound, to within a few frames by its level, then to the frame
// where the two agree.
struct sample_match {
    size_t length = 0, expected = 0;  // compared, and what a holds from its first sound
    size_t differing = 0, first_differing = 0;
    int worst = INT32_MAX;
};

sample_match match_after_delay(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    sample_match m;
    const size_t at_a = first_sound(a, 2), at_b0 = first_sound(b, 2);
    if (at_a >= a.size() || at_b0 >= b.size()) {
        return m;
    }
    size_t at_b = at_b0, fewest = SIZE_MAX;
    for (size_t c = at_b0 >= 32 ? at_b0 - 32 : 0; c <= at_b0 + 32; c += 2) {
        size_t differ = 0;
        for (size_t i = 0; i < 9600 && at_a + i < a.size() && c + i < b.size(); i++) {
            differ += a[at_a + i] != b[c + i];
        }
        if (differ < fewest) {
            fewest = differ;
            at_b = c;
        }
    }
    // Over what the recording holds: pw-play leaves out the part of a
    // quantum its file ends with.
    size_t b_end = b.size();
    while (b_end > at_b && std::abs(b[b_end - 1]) <= 300) {
        b_end--;
    }
    m.expected = a.size() - at_a;
    m.length = std::min(m.expected, b_end - at_b);
    m.worst = 0;
    for (size_t i = 0; i < m.length; i++) {
        m.worst = std::max(m.worst, std::abs(a[at_a + i] - b[at_b + i]));
        if (a[at_a + i] != b[at_b + i] && m.differing++ == 0) {
            m.first_differing = i;
        }
    }
    return m;
}

// Every direction of the summary ran without an underrun or an overrun of
// its rings ("underruns 0, overruns 0"), and one did at least.
bool no_underrun_or_overrun(const std::string &summary)
{
    const std::regex counts("underruns ([0-9]+), overruns ([0-9]+)");
    size_t directions = 0;
    for (std::sregex_iterator i(summary.begin(), summary.end(), counts), end; i != end; ++i) {
        if ((*i)[1] != "0" || (*i)[2] != "0") {
            return false;
        }
        directions++;
    }
    return directions > 0;
}

// One gain module of the test store, in and out at one rate and channel
// count ("48K", "16K").
std::string gain_module(const std::string &description, const std::string &rate, int channels)
{
    const std::string side = " sample_rate=\"AUDIO_SAMPLE_RATE_" + rate + "\" channel_num=\"" +
                             std::to_string(channels) +
                             "\" format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" "
                             "interlace=\"NONE_INTERLACED\"/>\n";
    return "    <module description=\"" + description +
           "\">\n      <handle lib=\"gain\" itf=\"gain_module_itf\"/>\n      <config>\n"
           "        <input" +
           side + "        <output" + side + "      </config>\n    </module>\n";
}

// gain48 (stereo), gain48m (mono), gain16 (at a rate the graph keeps from
// it) and unfit (neighbours that do not fit).
const std::string gain_store = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<audio_alg_store>\n"
                               "  <gain48>\n" +
                               gain_module("volume", "48K", 2) +
                               "  </gain48>\n"
                               "  <gain48m>\n" +
                               gain_module("volume, mono", "48K", 1) +
                               "  </gain48m>\n"
                               "  <gain16>\n" +
                               gain_module("volume at 16 kHz", "16K", 1) +
                               "  </gain16>\n"
                               "  <unfit>\n" +
                               gain_module("volume", "48K", 2) +
                               gain_module("its neighbour at another rate", "16K", 1) +
                               "  </unfit>\n</audio_alg_store>\n";

bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    for (size_t start = 0; start <= rest.size();) {
        const size_t cut = rest.find(':', start);
        const std::string dir = rest.substr(start, cut - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (cut == std::string::npos) {
            break;
        }
        start = cut + 1;
    }
    return false;
}

// The private daemon, started once for the suite by the shared script.
struct test_daemon {
    std::string dir, runtime_dir, why_not;
    std::vector<pid_t> groups;

    void start()
    {
        for (const char *p : {"pipewire", "wireplumber", "dbus-run-session", "pw-play", "pw-record",
                              "pw-cli", "pw-link", "pw-metadata"}) {
            if (!on_path(p)) {
                why_not = std::string(p) + " is not installed";
                return;
            }
        }
        char tmpl[] = "/tmp/algchain_live_daemon_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            why_not = "no temporary folder";
            return;
        }
        dir = tmpl;
        const std::string cmd =
            std::string("bash ") + ALGCHAIN_PW_TEST_DAEMON + " " + dir + " 2>" + dir + "/start.err";
        FILE *p = popen(cmd.c_str(), "r");
        std::string text;
        char buf[512];
        while (p != nullptr && std::fgets(buf, sizeof(buf), p) != nullptr) {
            text += buf;
        }
        const int status = p != nullptr ? pclose(p) : -1;
        std::smatch m;
        if (std::regex_search(text, m, std::regex("XDG_RUNTIME_DIR='([^']*)'"))) {
            runtime_dir = m[1];
        }
        if (std::regex_search(text, m, std::regex("kill -TERM -- -([0-9]+) -([0-9]+)"))) {
            groups = {std::stoi(m[1]), std::stoi(m[2])};
        }
        if (status != 0 || runtime_dir.empty()) {
            why_not = "the PipeWire test daemon did not start: " + read_file(dir + "/start.err");
        }
    }

    void stop()
    {
        for (pid_t g : groups) {
            kill(-g, SIGTERM);
        }
        for (int i = 0; i < 100; i++) {
            bool alive = false;
            for (pid_t g : groups) {
                alive = alive || kill(-g, 0) == 0;
            }
            if (!alive) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (pid_t g : groups) {
            kill(-g, SIGKILL);
        }
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
};

test_daemon *daemon_ = nullptr;

class tool_live : public algtest::tool_fixture {
protected:
    tool_live() : tool_fixture("algchain_tool_live_") {}

    static void SetUpTestSuite()
    {
        daemon_ = new test_daemon;
        daemon_->start();
    }
    static void TearDownTestSuite()
    {
        daemon_->stop();
        delete daemon_;
        daemon_ = nullptr;
    }

    std::vector<std::string> env() const
    {
        return algtest::tool_environment({"XDG_RUNTIME_DIR=" + daemon_->runtime_dir},
                                         {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"});
    }
    std::vector<std::string> live(const std::string &chain, std::vector<std::string> more)
    {
        std::vector<std::string> argv = {
            ALGCHAIN_TOOL, "live", "--store", write("store.xml", gain_store),
            "--chain",     chain,  "--lib",   std::string("gain=") + ALGCHAIN_GAIN_LIB};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    // Links two ports, retrying while the ports appear.
    bool link(const std::string &from, const std::string &to)
    {
        for (int i = 0; i < 100; i++) {
            if (algtest::run_captured({"/usr/bin/env", "pw-link", from, to}, env(), dir_).status ==
                0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Records the test sink's monitor, stereo 16-bit, until SIGINT.
    void record_monitor(child &rec, const std::string &wav)
    {
        spawn(rec,
              {"pw-record", "--target", "test-sink", "-P", "stream.capture.sink=true", "--rate",
               "48000", "--channels", "2", "--format", "s16", wav},
              env(), dir_, "rec");
    }
    // Holds the graph at a quantum of `frames` while alive: a long test's
    // players and recorders then have 42 ms a cycle to be scheduled in on a
    // loaded machine, where a late one shifts what it plays or records.
    struct forced_quantum {
        tool_live &t;
        forced_quantum(tool_live &test, uint32_t frames) : t(test) { t.metadata(frames); }
        ~forced_quantum() { t.metadata(0); }
        forced_quantum(const forced_quantum &) = delete;
        forced_quantum &operator=(const forced_quantum &) = delete;
    };
    void metadata(uint32_t quantum)
    {
        const algtest::tool_result r =
            algtest::run_captured({"/usr/bin/env", "pw-metadata", "-n", "settings", "0",
                                   "clock.force-quantum", std::to_string(quantum)},
                                  env(), dir_);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Waits until the graph holds a node of that name.
    bool node_appears(const std::string &name)
    {
        for (int i = 0; i < 100; i++) {
            const algtest::tool_result r =
                algtest::run_captured({"/usr/bin/env", "pw-cli", "ls", "Node"}, env(), dir_);
            if (r.out.find("node.name = \"" + name + "\"") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

#define SKIP_WITHOUT_DAEMON()                                                                      \
    if (!daemon_->why_not.empty()) {                                                               \
        GTEST_SKIP() << daemon_->why_not;                                                          \
    }

// The summary's "latency added by the live path" line: the latency in ms,
// the graph's quantum in frames, and the bound the tool prints.
struct reported_latency {
    double ms = -1, bound_ms = -1;
    uint32_t quantum = 0;
};

reported_latency latency_in(const std::string &out)
{
    reported_latency r;
    std::smatch m;
    if (std::regex_search(out, m,
                          std::regex("latency added by the live path: ([0-9.]+) ms \\(graph "
                                     "quantum ([0-9]+) frames, chain period [0-9]+ frames; at "
                                     "most one of each: ([0-9.]+) ms\\)"))) {
        r.ms = std::stod(m[1]);
        r.quantum = static_cast<uint32_t>(std::stoul(m[2]));
        r.bound_ms = std::stod(m[3]);
    }
    return r;
}

// The summary, its JSON and the report of a playback run of gain48 that
// SIGINT ended after one set, all with no underrun or overrun.
void expect_playback_summaries(const std::string &out, const std::string &j, const std::string &h)
{
    EXPECT_NE(out.find("chain gain48 live (playback: virtual sink algchain.gain48)"),
              std::string::npos)
        << out;
    EXPECT_TRUE(no_underrun_or_overrun(out)) << out;
    for (const char *field : {"\"mode\": \"playback\"", "\"ended_by\": \"signal\"",
                              "\"underruns\": 0", "\"overruns\": 0", "\"sets\": 1"}) {
        EXPECT_NE(j.find(field), std::string::npos) << field << "\n" << j;
    }
    // The report holds what live printed, with run's pictures.
    EXPECT_NE(h.find("<title>algchain live: gain48</title>"), std::string::npos);
    EXPECT_NE(h.find("chain gain48 live (playback: virtual sink algchain.gain48)"),
              std::string::npos);
    for (const char *picture :
         {"Level over time, forward", "Average spectrum, forward", "Time per period, forward"}) {
        EXPECT_NE(h.find(picture), std::string::npos) << picture;
    }
    // The set from standard input, where it reached the chain.
    EXPECT_NE(h.find("<code>gain_db=-12</code>, set between two periods, before period"),
              std::string::npos);
    EXPECT_NE(h.find(" set gain_db=-12</title>"), std::string::npos);
}

// The playback case end to end: 30 s of noise played into the virtual
// sink come out of the test sink's monitor as run makes them of the same
// file, sample for sample once aligned, as long, with no underrun or
// overrun; a set on standard input reaches the chain; SIGINT ends with the
// summary, the JSON and the report.
TEST_F(tool_live, playback_of_30_s_is_what_run_makes_of_the_file)
{
    SKIP_WITHOUT_DAEMON();
    constexpr uint32_t rate = 48000;
    // 100 ms of silence first, where run's chain takes the gain's ramp to
    // -6 dB as live's does before anything plays, then independent noise
    // left and right.
    std::vector<int16_t> played = noise(size_t{rate} * 2 * 30, 7, 8000);
    std::fill(played.begin(), played.begin() + 2 * rate / 10, int16_t{0});
    const std::string in_wav = path("in.wav"), rec_wav = path("rec.wav");
    write_wav(in_wav, rate, 2, played);
    const forced_quantum slack(*this, 2048);
    child tool;
    const std::string json = path("live.json"), html = path("live.html");
    spawn(tool,
          live("gain48", {"--sink", "test-sink", "--quiet", "--set", "gain_db=-6", "--json", json,
                          "--report", html}),
          env(), dir_, "tool");
    ASSERT_TRUE(node_appears("algchain.gain48")) << read_file(tool.err_path);
    child rec;
    record_monitor(rec, rec_wav);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const algtest::tool_result play = algtest::run_captured(
        {"/usr/bin/env", "pw-play", "--target", "algchain.gain48", in_wav}, env(), dir_);
    ASSERT_EQ(play.status, 0) << play.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.say("set gain_db=-12");
    tool.say("get gain_db");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(rec.pid, SIGINT);
    // pw-record's status after SIGINT is not its success: the file is.
    rec.wait_for(5);
    kill(tool.pid, SIGINT);
    const int status = tool.wait_for(5);
    const std::string out = read_file(tool.out_path), err = read_file(tool.err_path);
    EXPECT_EQ(status, 0) << err;

    const algtest::tool_result ran =
        algtest::run_captured({ALGCHAIN_TOOL, "run", "--store", dir_ + "/store.xml", "--chain",
                               "gain48", "--lib", std::string("gain=") + ALGCHAIN_GAIN_LIB, "--set",
                               "gain_db=-6", "--no-progress", in_wav, path("ran.wav")},
                              env(), dir_);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const sample_match m = match_after_delay(read_wav_s16(path("ran.wav")), read_wav_s16(rec_wav));
    EXPECT_LE(m.worst, 1) << m.differing << " of " << m.length << " samples differ, the first at "
                          << m.first_differing << "\n"
                          << out;
    // As long as run's within one period (stereo samples).
    EXPECT_NEAR(static_cast<double>(m.length), static_cast<double>(m.expected), 2.0 * 960) << out;

    EXPECT_NE(out.find("set gain_db=-12: ok"), std::string::npos) << out;
    EXPECT_NE(out.find("get gain_db: gain_db=-12"), std::string::npos) << out;
    expect_playback_summaries(out, read_file(json), read_file(html));
}

// What the live path adds, measured: one player sends the same noise into
// the virtual sink and straight into the test sink's other channel, in the
// same cycle; the monitor's left channel (through the chain, which adds no
// latency of its own) lags its right by what the live path adds. That is
// the latency the tool reports, within 1 ms, and at most one graph quantum
// and one chain period.
TEST_F(tool_live, reported_latency_is_the_delay_measured_by_cross_correlation)
{
    SKIP_WITHOUT_DAEMON();
    constexpr uint32_t rate = 48000;
    // 1 s of silence while the links are made, 1 s of noise, 0.5 s of silence.
    const std::vector<int16_t> burst = noise(rate, 11, 8000);
    std::vector<int16_t> three(size_t{rate} * 3 * 5 / 2, 0);  // FL: chain, FR: none, FC: direct
    for (size_t i = 0; i < burst.size(); i++) {
        three[3 * (rate + i)] = three[3 * (rate + i) + 2] = burst[i];
    }
    const std::string in_wav = path("in3.wav"), rec_wav = path("rec.wav");
    write_wav(in_wav, rate, 3, three);
    child tool;
    spawn(tool, live("gain48", {"--sink", "test-sink", "--quiet"}), env(), dir_, "tool");
    ASSERT_TRUE(node_appears("algchain.gain48")) << read_file(tool.err_path);
    child rec;
    record_monitor(rec, rec_wav);
    child play;
    spawn(play, {"pw-play", "--target", "0", "--channel-map", "FL,FR,FC", in_wav}, env(), dir_,
          "play");
    ASSERT_TRUE(link("pw-play:output_FL", "algchain.gain48:playback_FL"));
    ASSERT_TRUE(link("pw-play:output_FC", "test-sink:playback_FR"));
    EXPECT_EQ(play.wait_for(10), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(rec.pid, SIGINT);
    rec.wait_for(5);
    tool.say("quit");
    EXPECT_EQ(tool.wait_for(5), 0) << read_file(tool.err_path);
    const std::string out = read_file(tool.out_path);

    const std::vector<int16_t> monitor = read_wav_s16(rec_wav);
    const std::vector<int16_t> through = channel(monitor, 2, 0), direct = channel(monitor, 2, 1);
    ASSERT_LT(first_sound(direct), direct.size()) << out;
    const size_t lag = delay_by_correlation(through, direct, rate / 10, rate / 5);
    // Sample for sample the same, that far behind.
    const size_t from = first_sound(direct);
    int worst = 0;
    for (size_t i = from; i < from + burst.size() && i + lag < through.size(); i++) {
        worst = std::max(worst, std::abs(through[i + lag] - direct[i]));
    }
    EXPECT_EQ(worst, 0) << "at a lag of " << lag << " frames";
    const double measured_ms = 1000.0 * static_cast<double>(lag) / rate;
    const reported_latency r = latency_in(out);
    ASSERT_GT(r.quantum, 0u) << out;
    EXPECT_NEAR(r.ms, measured_ms, 1.0) << out;
    EXPECT_NE(out.find("latency of the chain's own modules: 0.0 ms forward"), std::string::npos)
        << out;
    EXPECT_LE(lag, r.quantum + 960) << out;
    EXPECT_NEAR(r.bound_ms, 1000.0 * (r.quantum + 960) / rate, 0.05) << out;
    EXPECT_TRUE(no_underrun_or_overrun(out)) << out;
}

// The capture case: what the source test-mic gives passes the chain into
// the virtual source, which records it 6 dB down. The test feeds test-mic
// by linking a player to its input by hand (the session manager links a
// player to sinks only).
TEST_F(tool_live, capture_gain_into_the_virtual_source)
{
    SKIP_WITHOUT_DAEMON();
    constexpr uint32_t rate = 48000;
    std::vector<int16_t> tone(size_t{rate} * 2);  // 2 s mono: 1 s silence, then the tone
    for (size_t i = rate; i < tone.size(); i++) {
        tone[i] = static_cast<int16_t>(std::lrint(16384 * std::sin(2 * M_PI * 440.0 * i / rate)));
    }
    const std::vector<int16_t> sounding(tone.begin() + rate, tone.end());
    const std::string tone_wav = path("tone.wav"), rec_wav = path("rec.wav");
    write_wav(tone_wav, rate, 1, tone);
    child tool;
    spawn(tool,
          live("gain48m", {"--capture", "--source", "test-mic", "--quiet", "--set", "gain_db=-6"}),
          env(), dir_, "tool");
    ASSERT_TRUE(node_appears("algchain.gain48m")) << read_file(tool.err_path);
    child rec;
    spawn(rec,
          {"pw-record", "--target", "algchain.gain48m", "--rate", "48000", "--channels", "1",
           "--format", "s16", rec_wav},
          env(), dir_, "rec");
    child play;
    spawn(play, {"pw-play", "--channels", "1", tone_wav}, env(), dir_, "play");
    bool linked = false;
    for (int i = 0; i < 50 && !linked; i++) {
        linked = algtest::run_captured(
                     {"/usr/bin/env", "pw-link", "pw-play:output_FL", "test-mic:input_MONO"}, env(),
                     dir_)
                     .status == 0;
        if (!linked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(linked);
    EXPECT_EQ(play.wait_for(10), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(rec.pid, SIGINT);
    rec.wait_for(5);
    kill(tool.pid, SIGTERM);
    EXPECT_EQ(tool.wait_for(5), 0) << read_file(tool.err_path);
    const std::string out = read_file(tool.out_path);
    size_t in_len = 0, out_len = 0;
    const double in_db = active_rms_db(sounding, in_len);
    const double out_db = active_rms_db(read_wav_s16(rec_wav), out_len);
    EXPECT_NEAR(out_db, in_db - 6.0, 0.2) << out;
    EXPECT_NEAR(static_cast<double>(out_len), static_cast<double>(in_len), 2.0 * 960) << out;
    EXPECT_NE(out.find("chain gain48m live (capture: virtual source algchain.gain48m)"),
              std::string::npos)
        << out;
    EXPECT_TRUE(no_underrun_or_overrun(out)) << out;
}

// The example voice call live: the far end played into the test sink is
// the reference (its monitor), the microphone recording is fed into test-mic
// in the same player, sample-synchronous with it; the echo is cancelled as
// run cancels it on the same files.
TEST_F(tool_live, voice_call_cancels_the_echo_of_the_sink_monitor)
{
    SKIP_WITHOUT_DAEMON();
    if (!on_path("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string ex = ALGCHAIN_EXAMPLES_DIR;
    const std::string store = ex + "/audiohal_alg_store.xml";
    const std::string mic = ex + "/voice/mic.wav", far = ex + "/voice/far_end.wav";
    const algtest::tool_result run = algtest::run_captured(
        {ALGCHAIN_TOOL, "run", "--store", store, "--chain", "voice_call", "--by-index",
         "--no-progress", mic, path("clean.wav"), "--reverse", far, path("ref_out.wav")},
        env(), dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    // Left: the microphone, right: the far end, both at the graph's rate.
    const std::string call = path("call.wav");
    const algtest::tool_result made = algtest::run_captured(
        {"/usr/bin/env", "sox", "-M", "|sox " + mic + " -p remix 1 rate 48000",
         "|sox " + far + " -p rate 48000", "-b", "16", call},
        env(), dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    child tool;
    spawn(tool,
          {ALGCHAIN_TOOL, "live", "--store", store, "--chain", "voice_call", "--by-index",
           "--source", "test-mic", "--reference", "test-sink", "--quiet"},
          env(), dir_, "tool");
    ASSERT_TRUE(node_appears("algchain.voice_call")) << read_file(tool.err_path);
    child play;
    spawn(play, {"pw-play", "--target", "0", call}, env(), dir_, "play");
    const std::vector<std::vector<std::string>> links = {
        {"pw-play:output_FL", "test-mic:input_MONO"},
        {"pw-play:output_FR", "test-sink:playback_FL"},
        {"pw-play:output_FR", "test-sink:playback_FR"}};
    for (const auto &l : links) {
        bool linked = false;
        for (int i = 0; i < 100 && !linked; i++) {
            linked = algtest::run_captured({"/usr/bin/env", "pw-link", l[0], l[1]}, env(), dir_)
                         .status == 0;
            if (!linked) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_TRUE(linked) << l[0] << " -> " << l[1];
    }
    EXPECT_EQ(play.wait_for(10), 0);
    tool.say("quit");
    EXPECT_EQ(tool.wait_for(5), 0) << read_file(tool.err_path);
    const std::string out = read_file(tool.out_path);
    const std::regex erle("ERLE ([0-9.-]+) dB");
    std::smatch ran, live;
    ASSERT_TRUE(std::regex_search(run.out, ran, erle)) << run.out;
    ASSERT_TRUE(std::regex_search(out, live, erle)) << out;
    EXPECT_NEAR(std::stod(live[1]), std::stod(ran[1]), 3.0) << out;
    EXPECT_TRUE(no_underrun_or_overrun(out)) << out;
}

// "quit" on standard input ends as a signal does, with the summary; 100
// sets while the graph runs are taken in order, each before the next
// command, and cost no underrun or overrun.
TEST_F(tool_live, sets_in_order_then_quit_prints_the_summary)
{
    SKIP_WITHOUT_DAEMON();
    child tool;
    spawn(tool, live("gain48", {"--sink", "test-sink"}), env(), dir_, "tool");
    ASSERT_TRUE(node_appears("algchain.gain48")) << read_file(tool.err_path);
    std::string expected;
    for (int i = 1; i <= 100; i++) {
        const std::string v = std::to_string(-i / 10.0).substr(0, 5);
        tool.say("set gain_db=" + v);
        expected += "set gain_db=" + v + ": ok";
    }
    tool.say("get gain_db");
    tool.say("status");
    tool.say("quit");
    EXPECT_EQ(tool.wait_for(10), 0) << read_file(tool.err_path);
    const std::string out = read_file(tool.out_path);
    std::string seen;
    for (const std::string &l : algtest::lines_of(out, "set ")) {
        seen += l.substr(0, l.find(" ("));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_NE(out.find("get gain_db: gain_db=-10"), std::string::npos) << out;
    EXPECT_NE(out.find("set: 100 on the graph thread"), std::string::npos) << out;
    EXPECT_TRUE(no_underrun_or_overrun(out)) << out;
    EXPECT_NE(out.find("fwd in "), std::string::npos) << out;
    EXPECT_NE(out.find("chain gain48 live"), std::string::npos) << out;
    EXPECT_NE(read_file(tool.err_path).find("algchain live: chain gain48 as the virtual sink"),
              std::string::npos);
}

// The daemon going away ends the run cleanly, with the summary. A daemon
// of the test's own, as it is stopped.
TEST_F(tool_live, daemon_going_away_ends_with_the_summary)
{
    SKIP_WITHOUT_DAEMON();
    test_daemon own;
    own.start();
    if (!own.why_not.empty()) {
        GTEST_SKIP() << own.why_not;
    }
    const std::vector<std::string> own_env = algtest::tool_environment(
        {"XDG_RUNTIME_DIR=" + own.runtime_dir}, {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"});
    child tool;
    spawn(tool, live("gain48", {"--sink", "test-sink", "--quiet"}), own_env, dir_, "tool");
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
        up = algtest::run_captured({"/usr/bin/env", "pw-cli", "ls", "Node"}, own_env, dir_)
                 .out.find("algchain.gain48") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    own.stop();
    ASSERT_TRUE(up) << read_file(tool.err_path);
    EXPECT_EQ(tool.wait_for(5), 0) << read_file(tool.err_path);
    EXPECT_NE(read_file(tool.out_path).find("ended: the PipeWire daemon went away"),
              std::string::npos)
        << read_file(tool.out_path);
}

// What ends a start with status 1 and one clear line.
struct refusal {
    const char *name;
    bool needs_daemon;
    const char *chain;
    std::vector<std::string> options;
    const char *message;
};

TEST_F(tool_live, refusals)
{
    const refusal cases[] = {
        {"no_daemon", false, "gain48", {"--quiet"}, "cannot connect to PipeWire: "},
        {"unknown_sink",
         true,
         "gain48",
         {"--sink", "no-such-sink", "--quiet"},
         "unknown PipeWire node \"no-such-sink\" (--sink)"},
        {"rate_the_graph_keeps",
         true,
         "gain16",
         {"--sink", "test-sink", "--quiet"},
         "the PipeWire graph runs at 48000 Hz and did not switch to the 16000 Hz of chain gain16"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_daemon && !daemon_->why_not.empty()) {
            continue;
        }
        std::vector<std::string> e = env();
        if (!c.needs_daemon) {
            const std::string empty = path("no_runtime");
            std::filesystem::create_directories(empty);
            e = algtest::tool_environment({"XDG_RUNTIME_DIR=" + empty},
                                          {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"});
        }
        child tool;
        spawn(tool, live(c.chain, c.options), e, dir_, "tool");
        const int status = tool.wait_for(5);
        const std::string err = read_file(tool.err_path);
        if (err.find("built without PipeWire") != std::string::npos) {
            GTEST_SKIP() << err;
        }
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// A chain that does not build ends live as it ends run, with the same
// located message, before anything connects.
TEST_F(tool_live, chain_that_does_not_build_is_refused_as_run_refuses_it)
{
    std::vector<int16_t> silence(2 * 960, 0);
    write_wav(path("in.wav"), 48000, 2, silence);
    const algtest::tool_result ran = algtest::run_captured(
        {ALGCHAIN_TOOL, "run", "--store", write("store.xml", gain_store), "--chain", "unfit",
         "--lib", std::string("gain=") + ALGCHAIN_GAIN_LIB, path("in.wav"), path("out.wav")},
        env(), dir_);
    const algtest::tool_result live_run =
        algtest::run_captured(live("unfit", {"--quiet"}), env(), dir_);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(live_run.status, 1);
    EXPECT_NE(ran.err.find("store.xml:"), std::string::npos) << ran.err;
    EXPECT_EQ(live_run.err, ran.err);
}

}  // namespace
