#include "live_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algchain_host.h"
#include "options.h"
#include "pcm.h"

namespace algtool {

void float_ring::reset(uint32_t channels, size_t capacity_frames)
{
    channels_ = std::max<uint32_t>(1, channels);
    capacity_ = capacity_frames;
    data_.assign(capacity_ * channels_, 0.0f);
    written_.store(0);
    read_.store(0);
}

size_t float_ring::readable() const
{
    return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
}

bool float_ring::write(const float *src, size_t frames)
{
    if (frames > writable()) {
        return false;
    }
    const uint64_t w = written_.load(std::memory_order_relaxed);
    for (size_t done = 0; done < frames;) {
        const size_t at = static_cast<size_t>((w + done) % capacity_);
        const size_t n = std::min(frames - done, capacity_ - at);
        if (src != nullptr) {
            std::memcpy(&data_[at * channels_], src + done * channels_,
                        n * channels_ * sizeof(float));
        } else {
            std::memset(&data_[at * channels_], 0, n * channels_ * sizeof(float));
        }
        done += n;
    }
    written_.store(w + frames, std::memory_order_release);
    return true;
}

bool float_ring::write_silence(size_t frames)
{
    return write(nullptr, frames);
}

bool float_ring::read(float *dst, size_t frames)
{
    if (frames > readable()) {
        return false;
    }
    const uint64_t r = read_.load(std::memory_order_relaxed);
    for (size_t done = 0; done < frames;) {
        const size_t at = static_cast<size_t>((r + done) % capacity_);
        const size_t n = std::min(frames - done, capacity_ - at);
        std::memcpy(dst + done * channels_, &data_[at * channels_], n * channels_ * sizeof(float));
        done += n;
    }
    read_.store(r + frames, std::memory_order_release);
    return true;
}

size_t float_ring::skip(size_t frames)
{
    const size_t n = std::min(frames, readable());
    read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

void float_ring::clear()
{
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}

void period_tap::reset(size_t in_bytes, size_t out_bytes, size_t records)
{
    in_ = in_bytes;
    out_ = out_bytes;
    records_ = records;
    data_.assign(records_ * (in_ + out_), 0);
    written_.store(0);
    read_.store(0);
    dropped_.store(0);
}

void period_tap::write(const void *in, const void *out)
{
    const uint64_t w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= records_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    uint8_t *rec = &data_[static_cast<size_t>(w % records_) * (in_ + out_)];
    std::memcpy(rec, in, in_);
    std::memcpy(rec + in_, out, out_);
    written_.store(w + 1, std::memory_order_release);
}

void floats_to_chain(uint32_t format, const float *src, void *dst, size_t count, int32_t *scratch)
{
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        std::memcpy(dst, src, count * sizeof(float));
        return;
    }
    for (size_t i = 0; i < count; i++) {
        // Exact for every sample a float holds; 2^31 is past the largest
        // int32: clipped there, as the conversions clip, and a NaN is
        // taken as the lowest value rather than cast.
        const float v = src[i] * 2147483648.0f;
        scratch[i] = v >= 2147483648.0f   ? INT32_MAX
                     : v > -2147483648.0f ? static_cast<int32_t>(v)
                                          : INT32_MIN;
    }
    chain_from_i32(format, scratch, dst, count);
}

void chain_to_floats(uint32_t format, const void *src, float *dst, size_t count, int32_t *scratch)
{
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        std::memcpy(dst, src, count * sizeof(float));
        return;
    }
    chain_to_i32(format, src, scratch, count);
    for (size_t i = 0; i < count; i++) {
        dst[i] = static_cast<float>(scratch[i]) * (1.0f / 2147483648.0f);
    }
}

namespace {

void check_format(const alg_cfg &cfg)
{
    if (format_width(cfg.format) == 0 || cfg.period_size == 0 || cfg.channel_num == 0) {
        throw tool_error("the chain's side " + std::to_string(cfg.sample_rate) + " Hz, format " +
                         format_short_name(cfg.format) + " cannot be converted for the graph");
    }
}

// The periods a report's tap holds: 4 s of them, which the main thread
// takes twice a second.
size_t tap_records(const alg_cfg &in)
{
    const uint64_t period_us = std::max<uint64_t>(1, get_period_us(&in));
    return static_cast<size_t>(4000000 / period_us) + 16;
}

void size_direction(live_direction &d, const alg_cfg &in, const alg_cfg &out, uint32_t modules,
                    size_t max_quantum, bool levels)
{
    check_format(in);
    check_format(out);
    d.used = true;
    d.in_cfg = in;
    d.out_cfg = out;
    d.in_bytes = get_alg_buffer_size(&in);
    d.out_bytes = get_alg_buffer_size(&out);
    // Room for a quantum beside a period on each side, twice over: a late
    // cycle may bring two quanta at once.
    const size_t room = 2 * (max_quantum + std::max(in.period_size, out.period_size)) + 64;
    d.in_ring.reset(in.channel_num, room);
    d.out_ring.reset(out.channel_num, 2 * room);
    const size_t samples = std::max<size_t>(size_t{in.period_size} * in.channel_num,
                                            size_t{out.period_size} * out.channel_num);
    d.in_f.assign(size_t{in.period_size} * in.channel_num, 0.0f);
    d.out_f.assign(size_t{out.period_size} * out.channel_num, 0.0f);
    d.i32.assign(samples, 0);
    d.in_period.assign(d.in_bytes, 0);
    d.out_period.assign(std::max(d.out_bytes, 1u), 0);
    d.in_edge.configure(in);
    d.out_edge.configure(out);
    // Made in place: a copy's series would allocate as it fills.
    d.module_times = std::vector<period_times>(modules);
    if (levels) {
        d.tap.reset(d.in_bytes, d.out_bytes, tap_records(in));
        d.in_level.configure(in.format, in.channel_num, in.sample_rate, 0, 400);
        d.out_level.configure(out.format, out.channel_num, out.sample_rate, 0, 400);
    }
}

uint64_t read_ticks(void *context)
{
    return static_cast<const tick_clock *>(context)->now();
}

// In lanes that the compiler keeps in vector registers; a period's sum in
// float is exact enough for a level.
double mean_square(const float *s, size_t n, double &energy, double &peak)
{
    constexpr size_t lanes = 8;
    float sum[lanes] = {}, top[lanes] = {};
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (size_t k = 0; k < lanes; k++) {
            sum[k] += s[i + k] * s[i + k];
            top[k] = std::max(top[k], std::fabs(s[i + k]));
        }
    }
    for (; i < n; i++) {
        sum[0] += s[i] * s[i];
        top[0] = std::max(top[0], std::fabs(s[i]));
    }
    double total = 0;
    for (size_t k = 0; k < lanes; k++) {
        total += sum[k];
        peak = std::max(peak, static_cast<double>(top[k]));
    }
    energy += total;
    return n > 0 ? total / static_cast<double>(n) : 0;
}

}  // namespace

void live_path::configure(alg_chain *chain, const alg_cfg &in, const alg_cfg &out,
                          const alg_cfg *rin, const alg_cfg *rout, uint32_t module_count,
                          size_t max_quantum, bool levels)
{
    chain_ = chain;
    dirs_[ALG_CHAIN_FORWARD].id = ALG_CHAIN_FORWARD;
    dirs_[ALG_CHAIN_REVERSE].id = ALG_CHAIN_REVERSE;
    size_direction(dirs_[ALG_CHAIN_FORWARD], in, out, module_count, max_quantum, levels);
    if (rin != nullptr && rout != nullptr) {
        size_direction(dirs_[ALG_CHAIN_REVERSE], *rin, *rout, module_count, max_quantum, levels);
    }
    ticks_.assign(std::max<uint32_t>(1, module_count), 0);
}

void live_path::take_levels()
{
    for (live_direction &d : dirs_) {
        if (!d.tap.enabled()) {
            continue;
        }
        d.tap.drain([&d](const uint8_t *in, const uint8_t *out) {
            d.in_level.add(in, d.in_cfg.period_size);
            d.out_level.add(out, d.out_cfg.period_size);
        });
    }
}

void live_path::run_period(live_direction &d)
{
    const size_t in_samples = d.in_f.size();
    d.in_ring.read(d.in_f.data(), d.in_cfg.period_size);
    floats_to_chain(d.in_cfg.format, d.in_f.data(), d.in_period.data(), in_samples, d.i32.data());
    const uint64_t t0 = clock_.now();
    const int32_t r =
        alg_chain_process_timed(chain_, d.id, d.in_edge.feed(d.in_period.data()), d.in_bytes,
                                d.out_edge.target(d.out_period.data()), d.out_bytes, read_ticks,
                                &clock_, ticks_.data(), static_cast<uint32_t>(ticks_.size()));
    const uint64_t spent = clock_.now() - t0;
    live_counters &c = d.counters;
    if (r != static_cast<int32_t>(d.out_bytes)) {
        std::fill(d.out_f.begin(), d.out_f.end(), 0.0f);
        std::fill(d.out_period.begin(), d.out_period.end(), uint8_t{0});
    } else {
        d.out_edge.collect(d.out_period.data());
        chain_to_floats(d.out_cfg.format, d.out_period.data(), d.out_f.data(), d.out_f.size(),
                        d.i32.data());
    }
    d.chain_times.add(spent);
    for (size_t i = 0; i < d.module_times.size() && i < ticks_.size(); i++) {
        if (ticks_[i] != 0) {
            d.module_times[i].add(ticks_[i]);
        }
    }
    const double period_ns =
        1e9 * d.in_cfg.period_size / std::max<uint32_t>(1, d.in_cfg.sample_rate);
    if (static_cast<double>(spent) * clock_.ns_per_tick() > period_ns) {
        c.deadline_overruns.fetch_add(1, std::memory_order_relaxed);
    }
    c.ticks_sum.fetch_add(spent, std::memory_order_relaxed);
    if (spent > c.ticks_worst.load(std::memory_order_relaxed)) {
        c.ticks_worst.store(spent, std::memory_order_relaxed);
    }
    c.in_ms.store(mean_square(d.in_f.data(), in_samples, d.in_energy, d.in_peak),
                  std::memory_order_relaxed);
    c.out_ms.store(mean_square(d.out_f.data(), d.out_f.size(), d.out_energy, d.out_peak),
                   std::memory_order_relaxed);
    d.in_samples += in_samples;
    d.out_samples += d.out_f.size();
    if (d.tap.enabled()) {
        d.tap.write(d.in_period.data(), d.out_period.data());
    }
    const live_direction &rev = dirs_[ALG_CHAIN_REVERSE];
    if (d.id == ALG_CHAIN_FORWARD && rev.used) {
        erle_.add(c.in_ms.load(std::memory_order_relaxed), c.out_ms.load(std::memory_order_relaxed),
                  rev.counters.in_ms.load(std::memory_order_relaxed));
    }
    c.periods.fetch_add(1, std::memory_order_relaxed);
    if (d.id == ALG_CHAIN_FORWARD && primed_ && output_active_.load(std::memory_order_relaxed) &&
        !d.out_ring.write(d.out_f.data(), d.out_cfg.period_size)) {
        c.overruns.fetch_add(1, std::memory_order_relaxed);
    }
}

void live_path::push_input(uint32_t direction, const float *src, size_t frames, uint64_t graph_time)
{
    live_direction &d = dirs_[direction];
    if (!d.used) {
        return;
    }
    const bool first = !d.started;
    if (first) {
        align_first_input(direction, graph_time);
    }
    if (!d.in_ring.write(src, frames)) {
        d.counters.overruns.fetch_add(1, std::memory_order_relaxed);
    }
    d.started = true;
    d.end_time = graph_time + frames;
    if (direction == ALG_CHAIN_REVERSE) {
        // Forward periods that waited for this stretch of the reference.
        run_periods();
        return;
    }
    quantum_ = frames;
    // Started again whenever the output stream starts (again).
    const bool active = output_active_.load(std::memory_order_relaxed);
    if (!primed_ && active) {
        prime(frames, graph_time);
    }
    primed_ = primed_ && active;
    run_periods();
    // A reference far ahead of the signal is dropped to one period's lead.
    live_direction &rev = dirs_[ALG_CHAIN_REVERSE];
    while (rev.used && rev.in_ring.readable() > size_t{3} * rev.in_cfg.period_size) {
        rev.in_ring.skip(rev.in_cfg.period_size);
        rev.counters.overruns.fetch_add(1, std::memory_order_relaxed);
    }
}

// The two input rings hold the same stretch of graph time frame for frame:
// the input that starts second finds the other's oldest unread frame and
// the reference is padded with silence, or cut, to begin there.
void live_path::align_first_input(uint32_t direction, uint64_t graph_time)
{
    live_direction &rev = dirs_[ALG_CHAIN_REVERSE];
    live_direction &other =
        dirs_[direction == ALG_CHAIN_FORWARD ? ALG_CHAIN_REVERSE : ALG_CHAIN_FORWARD];
    if (!rev.used || !other.started) {
        return;
    }
    const uint64_t other_oldest = other.end_time - other.in_ring.readable();
    if (direction == ALG_CHAIN_REVERSE && graph_time > other_oldest &&
        graph_time - other_oldest <= live_max_quantum) {
        rev.in_ring.write_silence(static_cast<size_t>(graph_time - other_oldest));
    } else if (direction == ALG_CHAIN_FORWARD && graph_time > other_oldest) {
        rev.in_ring.skip(static_cast<size_t>(graph_time - other_oldest));
    } else if (direction == ALG_CHAIN_REVERSE && other_oldest > graph_time) {
        pending_cut_ = static_cast<size_t>(other_oldest - graph_time);
    }
}

// Every whole forward period there is, each after the reference period of
// the same stretch. A forward period whose reference a later callback of
// the cycle brings waits for it, for a cycle at most: past that the
// reference stream stalled and the signal goes on without it.
void live_path::run_periods()
{
    live_direction &d = dirs_[ALG_CHAIN_FORWARD];
    live_direction &rev = dirs_[ALG_CHAIN_REVERSE];
    if (pending_cut_ > 0) {
        pending_cut_ -= rev.in_ring.skip(pending_cut_);
    }
    const size_t wait_limit = d.in_cfg.period_size + 2 * quantum_;
    while (d.in_ring.readable() >= d.in_cfg.period_size) {
        if (rev.used && rev.in_ring.readable() >= rev.in_cfg.period_size) {
            run_period(rev);
        } else if (rev.used && rev.started && d.in_ring.readable() < wait_limit) {
            break;
        }
        run_period(d);
    }
}

// The output ring starts with silence ahead of the chain's first output:
// one chain period where the output stream runs before the input in a
// cycle (it took a cycle of silence already), else a cycle more. The ring
// never runs dry while the order holds, and the chain's output leaves one
// quantum and one period after its input either way.
void live_path::prime(size_t in_frames, uint64_t graph_time)
{
    live_direction &d = dirs_[ALG_CHAIN_FORWARD];
    const size_t quantum =
        in_frames * d.out_cfg.sample_rate / std::max<uint32_t>(1, d.in_cfg.sample_rate);
    const bool output_first = output_seen_ && last_out_time_ == graph_time;
    // An output that the stream resamples to the graph's rate takes its
    // resampler's delay on top at the start (some 120 frames at 16 kHz):
    // half a period more.
    const size_t jitter =
        d.out_cfg.sample_rate != d.in_cfg.sample_rate ? d.out_cfg.period_size / 2 : 0;
    const size_t prefill = d.out_cfg.period_size + jitter + (output_first ? 0 : quantum);
    d.out_ring.clear();
    d.out_ring.write_silence(prefill);
    prefill_.store(prefill, std::memory_order_relaxed);
    first_in_time_ = graph_time;
    consumed_ = 0;
    primed_ = true;
}

void live_path::missed_input(uint32_t direction, size_t frames)
{
    live_direction &d = dirs_[direction];
    if (!d.used) {
        return;
    }
    d.counters.missed_cycles.fetch_add(1, std::memory_order_relaxed);
    d.counters.missed_frames.fetch_add(frames, std::memory_order_relaxed);
    // Run through the chain with the stream's next samples.
    if (!d.in_ring.write_silence(frames)) {
        d.counters.overruns.fetch_add(1, std::memory_order_relaxed);
    }
}

void live_path::missed_output(size_t frames)
{
    live_direction &d = dirs_[ALG_CHAIN_FORWARD];
    d.counters.missed_cycles.fetch_add(1, std::memory_order_relaxed);
    d.counters.missed_frames.fetch_add(frames, std::memory_order_relaxed);
    if (primed_) {
        const size_t out =
            frames * d.out_cfg.sample_rate / std::max<uint32_t>(1, d.in_cfg.sample_rate);
        consumed_ += d.out_ring.skip(out);
    }
}

void live_path::pull_output(float *dst, size_t frames, uint64_t graph_time)
{
    live_direction &d = dirs_[ALG_CHAIN_FORWARD];
    const size_t samples = frames * d.out_cfg.channel_num;
    output_seen_ = true;
    last_out_time_ = graph_time;
    if (!primed_) {
        std::fill(dst, dst + samples, 0.0f);
        return;
    }
    const uint64_t prefill = prefill_.load(std::memory_order_relaxed);
    if (consumed_ + frames > prefill) {
        // Ring frame k >= prefill is the chain's output of the input that
        // came in at first_in_time_ + k - prefill, and leaves at graph_time
        // + k - consumed_: the delay is the same for every k, and measured
        // again every cycle, so that it follows a cycle the graph missed.
        const auto ratio = [&d](uint64_t out_frames) {
            return out_frames * d.in_cfg.sample_rate / std::max<uint32_t>(1, d.out_cfg.sample_rate);
        };
        const int64_t delay = static_cast<int64_t>(graph_time + ratio(prefill)) -
                              static_cast<int64_t>(first_in_time_ + ratio(consumed_));
        latency_.store(delay, std::memory_order_relaxed);
    }
    if (!d.out_ring.read(dst, frames)) {
        std::fill(dst, dst + samples, 0.0f);
        d.counters.underruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    consumed_ += frames;
}

}  // namespace algtool
