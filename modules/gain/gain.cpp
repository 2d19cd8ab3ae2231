/*
 * gain: volume in dB with mute, in place.
 *
 * Forward direction: 16-bit, 32-bit, 8_24 or float, input and output the
 * same stream. Parameters set before the first period apply at once; a
 * change while audio flows ramps over "ramp_ms" (default 10 ms, whatever
 * the period) on a raised cosine, g = from + (to - from) * (1 - cos(pi t /
 * T)) / 2, which starts and ends with zero slope so that the change does
 * not splatter around the signal's spectrum. A ramp longer than a period
 * goes on over the next periods; a change during a ramp starts a new one
 * from the gain reached. "ramp_ms=0" steps at the next period.
 *
 * Arithmetic: 32-bit and 8_24 samples are multiplied in double, float
 * samples in single precision; 16-bit samples in Q15 fixed point at or
 * below 0 dB, in single precision above it and while ramping. In double the
 * results are those of the exact product rounded to nearest (ties to even).
 * Elsewhere the gain itself is rounded (to 24 bits, or to 1/32768 in Q15,
 * which moves the exact product by half a step at most, and Q15 ties round
 * up), so a 16-bit result may lie one step from the exactly rounded one, and
 * a float result one unit in the last place: below the rounding noise the
 * format has anyway, and the same on every run and target. The ramp's
 * cosine runs as a rotation, one std::cos and std::sin per period, and the
 * ramp ends exactly on the new gain. Float samples that are NaN or infinite
 * read as 0 (pack_kernels.h) and are counted. A reverse configuration, when
 * the chain gives one, must also have equal sides; that direction passes
 * through unchanged (float samples cleaned as above), so that the module can
 * sit after modules that use the reverse stream.
 *
 * Layout: interleaved frames or channel planes (NONE_INTERLACED), the same
 * on both sides of a direction; a ramp runs over the frames of each plane.
 *
 * Parameters: "gain_db" (finite decimal, -120 to 40), "mute" (0 or 1),
 * "ramp_ms" (0 to 1000). Queries answer each of them as set, and
 * "nonfinite_samples" / "rnonfinite_samples", and "latency_frames" /
 * "rlatency_frames", 0.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algchain.h"
#include "gain_kernels.h"
#include "pack_common.h"
#include "pack_module.h"
#include "pack_stream_kernels.h"

namespace {

constexpr double min_gain_db = -120.0;
constexpr double max_gain_db = 40.0;
constexpr int32_t default_ramp_ms = 10;
constexpr int32_t max_ramp_ms = 1000;
constexpr double pi = 3.14159265358979323846;

struct gain_instance {
    alg_handle handle;  // first: the engine's pointer is ours
    alg_cfg stream;     // forward stream, zero when not configured
    alg_cfg rstream;    // reverse stream, passed through
    uint32_t frames;
    uint32_t planes;       // of a forward period: the channels, or 1 for interleaved frames
    uint32_t lanes;        // samples of one frame within a plane
    uint32_t plane_bytes;  // of one plane
    uint32_t bytes;        // of one forward period
    uint32_t rbytes;       // of one reverse period
    double gain_db;
    bool mute;
    int32_t ramp_ms;
    double target;   // linear gain the parameters ask for
    double current;  // linear gain reached at the end of the last period
    bool flowing;    // a period has been processed
    // The ramp under way: from ramp_from to target over ramp_frames frames,
    // ramp_done of them played. None when ramp_done == ramp_frames.
    double ramp_from;
    uint32_t ramp_frames;
    uint32_t ramp_done;
    gain_steady_kernel steady;  // of the CPU path (pack_cpu.h), chosen at set-config
    gain_ramp_kernel ramp;
    const pack::stream_kernels *floats;
    pack::nonfinite_count nonfinite;
};

struct gain_module : pack::module_base<gain_instance> {
    static constexpr const char *name = "gain";
    PACK_MODULE_HOOKS;
    static void defaults(gain_instance *g);
};

double linear_gain(double gain_db, bool mute)
{
    return mute ? 0.0 : std::pow(10.0, gain_db / 20);
}

// The kernels of the format, on the CPU path of this library, chosen once
// at set-config.
bool choose_kernels(gain_instance *g, uint32_t format)
{
    const pack::cpu_path path = pack::active_cpu_path();
    const gain_kernels &table = PACK_TABLE_FOR(gain_kernel_table, path);
    g->floats = &PACK_TABLE_FOR(stream_kernel_table, path);
    for (const gain_format_kernels &k : table.formats) {
        if (k.format == format) {
            g->steady = k.steady;
            g->ramp = k.ramp;
            return true;
        }
    }
    return false;
}

int32_t gain_module::set_config(gain_instance *g, const alg_module_cfg *cfg, bool reverse)
{
    if (cfg == nullptr || !pack::is_stream(cfg->input) ||
        !pack::same_stream(cfg->input, cfg->output) ||
        pack::holds_planes(cfg->input) != pack::holds_planes(cfg->output)) {
        return -EINVAL;
    }
    if (reverse) {
        g->floats = &PACK_TABLE_FOR(stream_kernel_table, pack::active_cpu_path());
        g->rstream = cfg->input;
        g->rbytes = pack::period_bytes(cfg->input);
        return 0;
    }
    if (!choose_kernels(g, cfg->input.format)) {
        return -EINVAL;
    }
    g->stream = cfg->input;
    g->frames = pack::period_frames(cfg->input);
    const bool planar = pack::holds_planes(cfg->input);
    g->planes = planar ? cfg->input.channel_num : 1;
    g->lanes = planar ? 1 : cfg->input.channel_num;
    g->plane_bytes = g->frames * g->lanes * get_byte_width(cfg->input.format);
    g->bytes = pack::period_bytes(cfg->input);
    return 0;
}

bool ramping(const gain_instance *g)
{
    return g->ramp_done < g->ramp_frames;
}

// The gain of the last frame played.
double gain_reached(const gain_instance *g)
{
    if (!ramping(g)) {
        return g->current;
    }
    const double t = static_cast<double>(g->ramp_done) / g->ramp_frames;
    return g->ramp_from + (g->target - g->ramp_from) * 0.5 * (1.0 - std::cos(pi * t));
}

// A new target while audio flows: a ramp to it from the gain reached.
void start_ramp(gain_instance *g, double target)
{
    const double from = gain_reached(g);
    g->target = target;
    const uint64_t frames = uint64_t{g->stream.sample_rate} * g->ramp_ms / 1000;
    if (from == target || frames == 0) {
        g->current = target;
        g->ramp_frames = g->ramp_done = 0;
        return;
    }
    g->ramp_from = from;
    g->ramp_frames = static_cast<uint32_t>(frames);
    g->ramp_done = 0;
}

int32_t gain_module::set_parameters(gain_instance *g, void *parms)
{
    double gain_db = g->gain_db;
    int32_t mute = g->mute;
    int32_t ramp_ms = g->ramp_ms;
    const int32_t r_gain = parse_double_parameter(parms, "gain_db", &gain_db);
    const int32_t r_mute = pack::read_int_in(parms, "mute", 0, 1, &mute);
    const int32_t r_ramp = pack::read_int_in(parms, "ramp_ms", 0, max_ramp_ms, &ramp_ms);
    if (r_gain == -ENOENT && r_mute == -ENOENT && r_ramp == -ENOENT) {
        const bool read_only = pack::names_nonfinite(parms) ||
                               has_str_parameter(parms, "latency_frames") ||
                               has_str_parameter(parms, "rlatency_frames");
        return read_only ? -EINVAL : -ENOENT;
    }
    for (int32_t r : {r_gain, r_mute, r_ramp}) {
        if (r != 0 && r != -ENOENT) {
            return -EINVAL;  // nothing applied
        }
    }
    if (gain_db < min_gain_db || gain_db > max_gain_db) {
        return -EINVAL;
    }
    g->gain_db = gain_db;
    g->mute = mute != 0;
    g->ramp_ms = ramp_ms;
    const double target = linear_gain(g->gain_db, g->mute);
    if (!g->flowing) {
        g->target = g->current = target;  // nothing played yet: no ramp
        g->ramp_frames = g->ramp_done = 0;
    } else if (target != g->target) {
        start_ramp(g, target);
    }
    return 0;
}

constexpr pack::param_info gain_params[] = {
    {"gain_db", "float", "-120", "40", "0", "dB", nullptr, "set,get",
     "volume, a change while audio flows ramps over ramp_ms"},
    {"mute", "bool", "0", "1", "0", nullptr, nullptr, "set,get",
     "silence the stream (ramped like a gain change)"},
    {"ramp_ms", "int", "0", "1000", "10", "ms", nullptr, "set,get",
     "length of the raised-cosine ramp of a change while audio flows, 0 steps"},
};

// Each period leaves in the call it came in: the module delays nothing.
constexpr pack::query_info gain_queries[] = {
    {"latency_frames", "int", "frames", "forward delay in output frames: 0"},
    {"rlatency_frames", "int", "frames", "reverse delay in output frames: 0"},
    pack::nonfinite_query,
    pack::rnonfinite_query,
};

constexpr pack::module_info gain_info = {
    "gain",
    "1.1.0",
    "volume in dB with mute, in place",
    "PCM_16_BIT,PCM_32_BIT,PCM_8_24_BIT,PCM_FLOAT",
    "forward: input equal to output at any rate and channel count, interleaved or planar, "
    "reverse (optional): equal sides of any format, passed through",
    gain_params,
    sizeof(gain_params) / sizeof(gain_params[0]),
    gain_queries,
    sizeof(gain_queries) / sizeof(gain_queries[0]),
};

int32_t gain_module::get_parameters(gain_instance *g, void *parms, uint32_t *reply_size,
                                    void *reply_data)
{
    if (pack::wants_description(parms)) {
        return pack::describe(gain_info, reply_size, reply_data);
    }
    pack::reply_writer reply;
    if (has_str_parameter(parms, "gain_db")) {
        reply.add("gain_db", "%.15g", g->gain_db);  // as set, for any decimal of up to 15 digits
    }
    if (has_str_parameter(parms, "mute")) {
        reply.add("mute", "%d", g->mute ? 1 : 0);
    }
    if (has_str_parameter(parms, "ramp_ms")) {
        reply.add("ramp_ms", "%d", g->ramp_ms);
    }
    // Nothing is held back, in either direction.
    if (has_str_parameter(parms, "latency_frames")) {
        reply.add("latency_frames", "%d", 0);
    }
    if (has_str_parameter(parms, "rlatency_frames")) {
        reply.add("rlatency_frames", "%d", 0);
    }
    pack::answer_nonfinite(parms, g->nonfinite, reply);
    return reply.finish(reply_size, reply_data);
}

int32_t gain_module::init(gain_instance *g)
{
    if (!has_alg_config(&g->stream) && !has_alg_config(&g->rstream)) {
        return -EINVAL;
    }
    g->current = g->target;
    g->ramp_frames = g->ramp_done = 0;
    return 0;
}

// samples samples at one gain k: copied at unity (float samples cleaned),
// else scaled.
void apply_steady(const gain_instance *g, const uint8_t *src, uint8_t *dst, size_t samples,
                  double k)
{
    if (k != 1.0) {
        g->steady(src, dst, samples, k);
    } else if (g->stream.format == AUDIO_FORMAT_PCM_FLOAT) {
        g->floats->clean_floats(src, dst, samples);
    } else if (src != dst) {
        std::memmove(dst, src, samples * get_byte_width(g->stream.format));
    }
}

// The next frames of the ramp under way, at most frames of them; returns
// how many. Its last frame, which stands exactly on the target, is left to
// the steady pass.
uint32_t apply_ramp(gain_instance *g, const uint8_t *src, uint8_t *dst, uint32_t frames)
{
    const uint32_t left = g->ramp_frames - g->ramp_done;
    const uint32_t n = left <= frames ? left - 1 : frames;
    const double step = pi / g->ramp_frames;
    const double a = step * (g->ramp_done + 1);  // the angle of the first frame
    const gain_ramp_span span = {g->ramp_from, g->target - g->ramp_from, std::cos(a),
                                 std::sin(a),  std::cos(step),           std::sin(step)};
    for (uint32_t p = 0; n != 0 && p < g->planes; p++) {
        const size_t at = size_t{p} * g->plane_bytes;
        g->ramp(src + at, dst + at, n, g->lanes, span);
    }
    g->ramp_done += n;
    if (left <= frames) {
        g->current = g->target;
        g->ramp_frames = g->ramp_done = 0;
    }
    return n;
}

int32_t gain_module::process(gain_instance *g, alg_buffer *input, alg_buffer *output)
{
    if (g->frames == 0) {
        return -ENOSYS;
    }
    const uint32_t bytes = g->bytes;
    if (!pack::holds(input, bytes) || !pack::holds(output, bytes)) {
        return -EINVAL;
    }
    g->flowing = true;
    const auto *src = static_cast<const uint8_t *>(input->data);
    auto *dst = static_cast<uint8_t *>(output->data);
    if (g->stream.format == AUDIO_FORMAT_PCM_FLOAT) {
        g->nonfinite.forward +=
            g->floats->count_nonfinite(src, size_t{g->frames} * g->stream.channel_num);
    }
    const uint32_t done = ramping(g) ? apply_ramp(g, src, dst, g->frames) : 0;
    if (done == 0) {
        apply_steady(g, src, dst, size_t{g->frames} * g->stream.channel_num, g->current);
        return 0;
    }
    // The frames of each plane after the ramp's.
    const size_t offset = size_t{done} * g->lanes * get_byte_width(g->stream.format);
    for (uint32_t p = 0; done < g->frames && p < g->planes; p++) {
        const size_t at = size_t{p} * g->plane_bytes + offset;
        apply_steady(g, src + at, dst + at, size_t{g->frames - done} * g->lanes, g->current);
    }
    return 0;
}

// The reverse stream passes through.
int32_t gain_module::reverse_process(gain_instance *g, alg_buffer *input, alg_buffer *output)
{
    if (g->rbytes == 0) {
        return -ENOSYS;
    }
    if (!pack::holds(input, g->rbytes) || !pack::holds(output, g->rbytes)) {
        return -EINVAL;
    }
    if (g->rstream.format == AUDIO_FORMAT_PCM_FLOAT) {
        const auto *src = static_cast<const uint8_t *>(input->data);
        const size_t samples = g->rbytes / sizeof(float);
        g->nonfinite.reverse += g->floats->count_nonfinite(src, samples);
        g->floats->clean_floats(src, static_cast<uint8_t *>(output->data), samples);
    } else if (input != output) {
        std::memmove(output->data, input->data, g->rbytes);
    }
    return 0;
}

void gain_module::defaults(gain_instance *g)
{
    g->target = 1.0;
    g->current = 1.0;
    g->ramp_ms = default_ramp_ms;
}

}  // namespace

extern "C" ALG_EXPORT const alg_module_itf *gain_module_itf(void)
{
    return pack::module_interface<gain_module>();
}
