// run --near FILE --echo FILE: the call scored against its parts.
#include "call_report.h"

#include <cmath>
#include <cstdio>

#include "options.h"
#include "pcm.h"

namespace algtool {

namespace {

using json = nlohmann::ordered_json;

// The first channel of a whole file, as fractions of full scale.
std::vector<double> first_channel(wav_reader &file)
{
    // The samples are interleaved, so the buffer needs 4096 times the channel count, and frame i
    // has its first channel at i * channels: with 2 channels, frame 3 is read from index 6.
    const uint32_t channels = file.info().channels;
    std::vector<float> chunk(size_t{4096} * channels);
    std::vector<double> x;
    x.reserve(file.info().frames);
    for (;;) {
        const size_t got = file.read(chunk.data(), AUDIO_FORMAT_PCM_FLOAT, 4096);
        for (size_t i = 0; i < got; i++) {
            x.push_back(chunk[i * channels]);
        }
        // A short read marks the end of the file. A file of exactly 8192 frames takes a third
        // read, which gets 0 frames and returns here.
        if (got < 4096) {
            return x;
        }
    }
}

// Nothing is resampled: the parts are compared with the output sample by sample, so a part at
// another rate is refused. `option` only serves the message.
std::vector<double> part_at(const std::string &option, const std::string &path, uint32_t rate)
{
    wav_reader file(path);
    if (file.info().rate != rate) {
        throw tool_error(option + " " + path + " is at " + std::to_string(file.info().rate) +
                         " Hz, the chain's forward output at " + std::to_string(rate) +
                         " Hz: give the call's parts at the output's rate");
    }
    return first_channel(file);
}

// NaN stands for a figure that could not be measured and becomes "-" without its unit.
std::string figure(double v, int decimals, const char *unit)
{
    if (std::isnan(v)) {
        return "-";
    }
    // Values that would round to zero lose their sign here: with one decimal the limit is 0.05, so
    // -0.04 prints as "0.0" and -0.06 as "-0.1".
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) {
        v = 0;  // no "-0.0"
    }
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f%s", decimals, v, unit);
    return text;
}

// A NaN correlation means too little of the talker was there to score, so the whole line is
// replaced instead of printing a row of dashes.
std::string talker_line(const char *what, const talker_score &t)
{
    if (std::isnan(t.corr)) {
        return std::string("    near talker ") + what + ": under half a second of it\n";
    }
    std::string line = std::string("    near talker ") + what + ": gain " +
                       figure(t.gain_db, 1, " dB") + ", correlation " + figure(t.corr, 2, "") +
                       ", SDR " + figure(t.sdr_db, 1, " dB") + "; octave bands";
    for (size_t i = 0; i < call_bands; i++) {
        line += (i == 0 ? " " : ", ") + figure(call_band_hz[i], 0, " Hz ") +
                figure(t.band_db[i], 1, "");
    }
    return line + " dB\n";
}

// Tells two unknowns apart: no noise signal could be had at all, or there was one and the score
// against it is still NaN.
std::string noise_text(const call_result &c)
{
    if (!c.noise_known) {
        return "not known (give --noise: the input is not at the output's rate)";
    }
    return std::isnan(c.score.noise_db) ? "not known (the room is silent)"
                                        : figure(c.score.noise_db, 1, " dB against the room noise");
}

// JSON has no NaN, so an unmeasured figure is written as null and its key stays present.
json number(double v)
{
    return std::isnan(v) ? json(nullptr) : json(v);
}

// The bands are keyed by their frequency without decimals, so 1000.0 gives the key "1000"; the
// ordered json type keeps them in the order of call_band_hz.
json talker_json(const talker_score &t)
{
    json bands = json::object();
    for (size_t i = 0; i < call_bands; i++) {
        bands[figure(call_band_hz[i], 0, "")] = number(t.band_db[i]);
    }
    return {{"blocks", t.blocks},
            {"gain_db", number(t.gain_db)},
            {"corr", number(t.corr)},
            {"sdr_db", number(t.sdr_db)},
            {"band_db", bands}};
}

}  // namespace

// Called once per period. The scratch buffer is kept between calls, so it only allocates when a
// period is larger than those before it.
void output_keeper::add(const void *data, size_t frames, const alg_cfg &cfg)
{
    const size_t samples = frames * cfg.channel_num;
    scratch_.resize(samples);
    chain_to_i32(cfg.format, data, scratch_.data(), samples);
    for (size_t i = 0; i < frames; i++) {
        // Dividing by 2 to the 31st maps the int32 range to -1.0 up to just below 1.0: 1073741824
        // becomes 0.5.
        samples_.push_back(scratch_[i * cfg.channel_num] / 2147483648.0);
    }
}

// An empty path is an option that was not given and is skipped. The names are compared before the
// part is opened, and all of this must happen before the run creates its outputs, which could
// otherwise overwrite a part.
void check_call_parts(const options &o)
{
    for (const std::string *part : {&o.near_wav, &o.echo_wav, &o.noise_wav}) {
        for (const std::string *out : {&o.out_wav, &o.revout_wav, &o.json_file, &o.report}) {
            if (!part->empty() && !out->empty() && (*part == *out || same_file(*part, *out))) {
                throw tool_error(*out + " is a part of the call this run scores; name another "
                                        "output");
            }
        }
        if (!part->empty()) {
            wav_reader check(*part);  // throws when it cannot be read
        }
    }
}

// With --noise the room noise is read from its file and the microphone is not opened. Without it
// the noise is derived from the input, which needs the input at the output's rate.
call_result score_run(const options &o, const std::vector<double> &out, uint32_t out_rate)
{
    call_result c;
    c.near_path = o.near_wav;
    c.echo_path = o.echo_wav;
    call_parts parts;
    parts.rate = out_rate;
    parts.out = out;
    parts.near = part_at("--near", o.near_wav, out_rate);
    parts.echo = part_at("--echo", o.echo_wav, out_rate);
    if (!o.noise_wav.empty()) {
        parts.noise = part_at("--noise", o.noise_wav, out_rate);
        c.noise_known = true;
        c.score = score_call(parts);
        c.measured = true;
        return c;
    }
    // The microphone is near talker, echo and room noise.
    wav_reader mic(o.in_wav);
    // At another rate the subtraction would pair unrelated samples, so parts.noise stays empty and
    // noise_known stays false, which noise_text reports.
    if (mic.info().rate == out_rate) {
        parts.noise = first_channel(mic);
        // The three files may differ in length; only the stretch they share can be subtracted.
        const size_t n = std::min({parts.noise.size(), parts.near.size(), parts.echo.size()});
        parts.noise.resize(n);
        for (size_t i = 0; i < n; i++) {
            // What is left is the room: a microphone sample of 0.30 with 0.20 of talker and 0.08
            // of echo leaves 0.02.
            parts.noise[i] -= parts.near[i] + parts.echo[i];
        }
        c.noise_known = true;
    }
    c.score = score_call(parts);
    c.measured = true;
    return c;
}

// Expects a result that score_run filled in; NaN figures come out as words or "-".
std::string format_call(const call_result &c)
{
    const call_score &s = c.score;
    std::string text = "  call against its parts (--near " + c.near_path + ", --echo " +
                       c.echo_path + "; the output " + figure(s.delay_ms, 1, " ms") +
                       " behind the talker):\n";
    text += "    true ERLE " + figure(s.erle_db, 1, " dB") + " from 1 s, " +
            figure(s.steady_db, 1, " dB") + " from 3 s; 20 dB " +
            (std::isnan(s.conv_s) ? std::string("never reached")
                                  : "reached after " + figure(s.conv_s, 1, " s")) +
            "\n";
    text += "    noise floor " + noise_text(c) + "\n";
    text += talker_line("in double talk", s.dt);
    text += talker_line("alone", s.alone);
    return text;
}

// Carries the same figures as format_call plus the ERLE windows, with null where the text shows
// "-" or words.
json call_json(const call_result &c)
{
    const call_score &s = c.score;
    json windows = json::array();
    for (const erle_window &w : s.windows) {
        windows.push_back({{"start_s", w.start_s}, {"erle_db", number(w.erle_db)}});
    }
    return {{"near", c.near_path},
            {"echo", c.echo_path},
            {"delay_ms", number(s.delay_ms)},
            {"erle_db", number(s.erle_db)},
            {"steady_db", number(s.steady_db)},
            {"convergence_s", number(s.conv_s)},
            {"noise_db", number(s.noise_db)},
            {"double_talk", talker_json(s.dt)},
            {"alone", talker_json(s.alone)},
            {"erle_windows", windows}};
}

}  // namespace algtool
