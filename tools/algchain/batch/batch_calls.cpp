/*
 * Turns the options into the numbered list of calls that a batch runs. The calls come from a list,
 * a folder or the plain single-call options, are multiplied by the grid of the sweeps, then get
 * their index and label, and last are cut down to one shard. That order matters: an index counts
 * across the whole list, so a call keeps its number however many shards split the work. Malformed
 * text ends in a usage_error, an unreadable list or folder in a tool_error. Nothing here opens
 * audio or checks that an input exists, except that a folder's entries must be regular files.
 */
#include "batch_calls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "text.h"

namespace algtool {

namespace {

// The line's words up to a '#' that begins one.
std::vector<std::string> words_of(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        // Only a word that starts with '#' begins a comment, so "take#2.wav" stays a whole path.
        if (w[0] == '#') {
            break;
        }
        out.push_back(w);
    }
    return out;
}

// The extension in lower case without its dot, or "" when there is none. Lowering keeps the
// length, so callers may cut the original name by the size of the result.
std::string extension_of(const std::string &name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "a.b/out" has no extension.
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Compares the lowered extension, so "Take.WAV" counts as audio too.
bool is_audio_name(const std::string &name)
{
    const std::string ext = extension_of(name);
    for (const char *known : {"wav", "flac", "ogg", "aiff", "aif"}) {
        if (ext == known) {
            return true;
        }
    }
    return false;
}

// The regular files of a folder that read as audio, by name.
std::vector<std::string> audio_files(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        throw tool_error("cannot read the folder " + dir + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        // The name tests come first and spare other entries the stat call. stat follows links, so
        // a link to a regular file is taken as well.
        if (name[0] != '.' && is_audio_name(name) && stat((dir + "/" + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            names.push_back(name);
        }
    }
    closedir(d);
    // readdir gives no fixed order. Sorting keeps the calls' indices, and with them the shards,
    // the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined_path(const std::string &dir, const std::string &name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "out.wav" with ".gain_db=-20" before the extension.
std::string with_settings(const std::string &path, const std::vector<sweep_setting> &point)
{
    std::string tag;
    for (const auto &[key, value] : point) {
        tag += "." + key + "=" + value;
    }
    const std::string ext = extension_of(path);
    if (ext.empty()) {
        return path + tag;
    }
    // For "out.wav" the cut is at 7 - 3 - 1 = 3: "out", then the tag, then ".wav" with its letters
    // as they were.
    return path.substr(0, path.size() - ext.size() - 1) + tag +
           path.substr(path.size() - ext.size() - 1);
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the whole text or nothing: "5dB" fails at *end, "1e999" at errno, and "inf" or "nan" at
// isfinite. `out` may be overwritten even when the result is false.
bool parse_number(const std::string &text, double &out)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(out);
}

// A value as the parameter string gets it: "-20", "0.25", "1e-05".
std::string number_text(double v)
{
    char buf[32];
    // Ten significant digits hide the rounding of a computed step: 0.1 + 2 * 0.1 is slightly more
    // than 0.3 as a double but prints as "0.3". This text also ends up in file names and labels.
    std::snprintf(buf, sizeof(buf), "%.10g", v);
    return buf;
}

}  // namespace

// A shard count alone does not make a batch.
bool is_batch(const options &o)
{
    return !o.batch_list.empty() || !o.in_dir.empty() || !o.sweeps.empty();
}

std::vector<batch_call> read_call_list(std::istream &in, const std::string &name)
{
    std::vector<batch_call> calls;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line's place in the file.
        number++;
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) {
            continue;
        }
        const std::string where = name + ":" + std::to_string(number);
        // Three words are refused because a reference needs its reverse output beside it.
        if (w.size() != 2 && w.size() != 4) {
            throw usage_error(where + ": a call is IN OUT [REF REVOUT], not " +
                              std::to_string(w.size()) + " word(s)");
        }
        batch_call c;
        c.in = w[0];
        c.out = w[1];
        if (w.size() == 4) {
            c.ref = w[2];
            c.revout = w[3];
        }
        c.where = where;
        calls.push_back(std::move(c));
    }
    // getline stops the loop at the end of the input and on a read error alike; bad() tells the
    // error apart, so that a list cut short is not run as if complete.
    if (in.bad()) {
        throw tool_error("cannot read " + name);
    }
    return calls;
}

std::vector<batch_call> pair_directories(const std::string &in_dir, const std::string &out_dir,
                                         const std::string &ref_dir)
{
    std::vector<batch_call> calls;
    for (const std::string &name : audio_files(in_dir)) {
        batch_call c;
        c.in = joined_path(in_dir, name);
        c.out = joined_path(out_dir, name);
        if (!ref_dir.empty()) {
            c.ref = joined_path(ref_dir, name);
            const std::string ext = extension_of(name);
            // "a.wav" gives "a.reverse.wav". The extension is put back in its lowered form, so
            // "a.WAV" gives "a.reverse.wav" here while c.out keeps "a.WAV".
            c.revout = joined_path(out_dir, name.substr(0, name.size() - ext.size() - 1) +
                                                ".reverse." + ext);
        }
        calls.push_back(std::move(c));
    }
    if (calls.empty()) {
        throw tool_error("no audio files (.wav, .flac, .ogg, .aiff) in " + in_dir);
    }
    return calls;
}

sweep_axis parse_sweep(const std::string &text)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw usage_error("--sweep wants KEY=FROM:TO:STEP or KEY=V1,V2,..., not \"" + text + "\"");
    }
    sweep_axis axis;
    axis.key = text.substr(0, eq);
    const std::string values = text.substr(eq + 1);
    const std::vector<std::string> range = split(values, ':');
    // No ':' means a list of values, which are kept as text and need not be numbers. A value that
    // holds a ':' is therefore read as part of a range.
    if (range.size() == 1) {
        for (const std::string &v : split(values, ',')) {
            if (v.empty()) {
                throw usage_error("--sweep " + text + ": an empty value");
            }
            axis.values.push_back(v);
        }
        return axis;
    }
    double from = 0, to = 0, step = 0;
    // A quotient below 0 means the step leads away from TO. 10:0:-5 passes and gives 10, 5, 0;
    // FROM equal to TO passes with a single value.
    if (range.size() != 3 || !parse_number(range[0], from) || !parse_number(range[1], to) ||
        !parse_number(range[2], step) || step == 0 || (to - from) / step < 0) {
        throw usage_error("--sweep " + text +
                          ": FROM:TO:STEP wants numbers, a step that is not 0 and goes from FROM "
                          "towards TO");
    }
    constexpr double max_values = 10000;
    // The small addend keeps TO when the division falls just short: 0:0.3:0.1 divides to
    // 2.9999999999999996, which would floor to 2 and lose 0.3. With it there are 3 steps, so 4
    // values.
    const double steps = std::floor((to - from) / step + 1e-9);
    // Tested before the loop so that a tiny step cannot fill memory. 0:9999:1 just passes with
    // 10000 values.
    if (steps + 1 > max_values) {
        throw usage_error("--sweep " + text + ": more than 10000 values");
    }
    for (double i = 0; i <= steps; i++) {
        // Multiplied from FROM each time instead of summed up, so rounding errors do not pile up
        // along the range.
        axis.values.push_back(number_text(from + i * step));
    }
    return axis;
}

std::vector<batch_call> expand_sweeps(const std::vector<batch_call> &calls,
                                      const std::vector<sweep_axis> &axes,
                                      const std::string &out_dir)
{
    // Starts with one point without settings, the seed that the axes multiply. Starting from an
    // empty list would leave no points at all.
    std::vector<std::vector<sweep_setting>> points = {{}};
    for (const sweep_axis &axis : axes) {
        std::vector<std::vector<sweep_setting>> grid;
        for (const auto &point : points) {
            for (const std::string &v : axis.values) {
                // The last axis changes fastest: a=1,2 and b=x,y give (1,x), (1,y), (2,x), (2,y).
                // The number of points is the product of the axes' sizes.
                grid.push_back(point);
                grid.back().emplace_back(axis.key, v);
            }
        }
        points = std::move(grid);
    }
    std::vector<batch_call> out;
    for (const batch_call &call : calls) {
        for (const auto &point : points) {
            batch_call c = call;
            c.sweep = point;
            const auto place = [&](const std::string &path) {
                const std::string named = with_settings(path, point);
                return out_dir.empty() || path.empty() ? named
                                                       : joined_path(out_dir, base_name(named));
            };
            c.out = place(call.out);
            // An empty revout means no reverse and must stay empty; place would turn it into a
            // name made of the settings alone.
            c.revout = call.revout.empty() ? "" : place(call.revout);
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::pair<size_t, size_t> parse_shard(const std::string &text)
{
    const std::vector<std::string> parts = split(text, '/');
    char *end = nullptr;
    // strtoul also accepts blanks and a sign, and would wrap "-1" to a huge number, so both parts
    // have to begin with a digit.
    if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty() &&
        std::isdigit(static_cast<unsigned char>(parts[0][0])) &&
        std::isdigit(static_cast<unsigned char>(parts[1][0]))) {
        const unsigned long k = std::strtoul(parts[0].c_str(), &end, 10);
        if (*end == '\0') {
            const unsigned long n = std::strtoul(parts[1].c_str(), &end, 10);
            if (*end == '\0' && n > 0 && k < n) {
                return {k, n};
            }
        }
    }
    throw usage_error("--shard wants K/N with 0 <= K < N (shard K of N, from 0), not \"" + text +
                      "\"");
}

std::vector<batch_call> take_shard(const std::vector<batch_call> &calls, size_t k, size_t n)
{
    std::vector<batch_call> out;
    // Dealing the calls out in turn spreads neighbours over the shards: with 7 calls, shard 1 of 3
    // gets calls 1 and 4. n must be above 0 or the loop would not advance. A k past the end gives
    // an empty list.
    for (size_t i = k; i < calls.size(); i += n) {
        out.push_back(calls[i]);
    }
    return out;
}

namespace {

// The first source that is set wins: the list, then the input folder, then the single call of the
// plain file options.
std::vector<batch_call> listed_calls(const options &o)
{
    if (!o.batch_list.empty()) {
        if (o.batch_list == "-") {
            return read_call_list(std::cin, "standard input");
        }
        std::ifstream in(o.batch_list);
        if (!in) {
            throw tool_error("cannot read " + o.batch_list + ": " + std::strerror(errno));
        }
        return read_call_list(in, o.batch_list);
    }
    if (!o.in_dir.empty()) {
        return pair_directories(o.in_dir, o.out_dir, o.ref_dir);
    }
    batch_call one;
    one.in = o.in_wav;
    one.out = o.out_wav;
    one.ref = o.ref_wav;
    one.revout = o.revout_wav;
    return {one};
}

}  // namespace

std::vector<batch_call> batch_calls(const options &o)
{
    std::vector<batch_call> calls = listed_calls(o);
    if (!o.sweeps.empty()) {
        std::vector<sweep_axis> axes;
        for (const std::string &s : o.sweeps) {
            axes.push_back(parse_sweep(s));
        }
        // With an input folder, pair_directories has already put the outputs under out_dir, so an
        // empty folder is passed and the swept names stay beside them.
        calls = expand_sweeps(calls, axes, o.in_dir.empty() ? o.out_dir : "");
    }
    // A sweep of one call is named by its settings alone.
    const bool one_input = o.batch_list.empty() && o.in_dir.empty();
    for (size_t i = 0; i < calls.size(); i++) {
        batch_call &c = calls[i];
        c.index = i;
        std::vector<std::string> words;
        // Labels come out as "a.wav gain_db=-20" with several inputs and as "gain_db=-20" for the
        // sweep of a single one.
        if (!one_input || c.sweep.empty()) {
            words.push_back(c.in);
        }
        for (const auto &[key, value] : c.sweep) {
            words.push_back(key + "=" + value);
        }
        c.label = join(words, " ");
    }
    if (o.shard_count > 0) {
        // After the numbering, so the calls of a shard carry their indices in the whole list.
        calls = take_shard(calls, o.shard_index, o.shard_count);
    }
    return calls;
}

}  // namespace algtool
