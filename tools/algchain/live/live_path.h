// The audio path of algchain live, apart from the graph: the graph's float
// samples into the chain's first input, periods through the chain, its last
// output back to floats, through ring buffers that adapt the graph's quantum
// to the chain's period. Everything here that the graph thread calls
// allocates nothing, takes no lock and makes no system call; what another
// thread reads is in relaxed atomics.
#ifndef ALGCHAIN_TOOL_LIVE_PATH_H
#define ALGCHAIN_TOOL_LIVE_PATH_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "erle_meter.h"
#include "sample_layout.h"
#include "signal_stats.h"
#include "timing.h"

namespace algtool {

// The largest graph quantum the rings are sized for: the graph's own limit
// (default.clock.quantum-limit).
constexpr size_t live_max_quantum = 8192;

// Interleaved float frames, one writer and one reader.
class float_ring {
public:
    void reset(uint32_t channels, size_t capacity_frames);
    uint32_t channels() const { return channels_; }
    size_t capacity() const { return capacity_; }
    size_t readable() const;
    size_t writable() const { return capacity_ - readable(); }
    // Whole frames or nothing: false when they do not fit (an overrun).
    bool write(const float *src, size_t frames);
    bool write_silence(size_t frames);
    // Whole frames or nothing: false when fewer are there (an underrun).
    bool read(float *dst, size_t frames);
    // Drops up to `frames` frames; how many it dropped.
    size_t skip(size_t frames);
    void clear();

private:
    uint32_t channels_ = 1;
    size_t capacity_ = 0;  // frames
    std::vector<float> data_;
    std::atomic<uint64_t> written_{0}, read_{0};  // frames, ever
};

// Whole periods handed from the graph thread to the main thread, one
// writer and one reader: each record a period's chain input and output
// bytes as the chain took and gave them, for --report's levels and spectra,
// which are made on the main thread. A full tap drops the record and counts
// it.
class period_tap {
public:
    // Records of in_bytes + out_bytes, `records` of them; 0: no tap.
    void reset(size_t in_bytes, size_t out_bytes, size_t records);
    bool enabled() const { return records_ > 0; }
    // From the graph thread.
    void write(const void *in, const void *out);
    // From the main thread: fn(in, out) for each record there is.
    template <typename F> void drain(F &&fn)
    {
        const uint64_t end = written_.load(std::memory_order_acquire);
        uint64_t r = read_.load(std::memory_order_relaxed);
        for (; r < end; r++) {
            const uint8_t *rec = &data_[static_cast<size_t>(r % records_) * (in_ + out_)];
            fn(rec, rec + in_);
        }
        read_.store(r, std::memory_order_release);
    }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    size_t in_ = 0, out_ = 0, records_ = 0;
    std::vector<uint8_t> data_;
    std::atomic<uint64_t> written_{0}, read_{0}, dropped_{0};
};

// What the status line and the summary read from another thread.
struct live_counters {
    std::atomic<uint64_t> periods{0};
    std::atomic<uint64_t> underruns{0};          // the output ring ran dry
    std::atomic<uint64_t> overruns{0};           // a ring had no room
    std::atomic<uint64_t> deadline_overruns{0};  // a period took longer than itself
    std::atomic<uint64_t> ticks_sum{0}, ticks_worst{0};
    std::atomic<double> in_ms{0}, out_ms{0};  // mean square of the last period
    // Cycles of the graph that a stream of the direction was not run in
    // (its position jumped), and their frames, made up with silence on an
    // input and dropped from the output ring, so that the directions stay
    // aligned and the latency stays put.
    std::atomic<uint64_t> missed_cycles{0}, missed_frames{0};
};

// One direction of the chain on the graph.
struct live_direction {
    uint32_t id = ALG_CHAIN_FORWARD;
    bool used = false;
    alg_cfg in_cfg{}, out_cfg{};
    uint32_t in_bytes = 0, out_bytes = 0;
    float_ring in_ring, out_ring;  // out_ring unused in reverse (the output is dropped)
    std::vector<float> in_f, out_f;
    std::vector<int32_t> i32;
    std::vector<uint8_t> in_period, out_period;  // interleaved frames
    chain_edge in_edge, out_edge;                // the chain's layouts at its edges
    live_counters counters;
    // Whole-run levels and times, for the summary (data thread only until
    // it stops). The times' series are sized once: adding allocates nothing.
    double in_energy = 0, out_energy = 0, in_peak = 0, out_peak = 0;
    uint64_t in_samples = 0, out_samples = 0;
    period_times chain_times;
    std::vector<period_times> module_times;
    // --report: the periods as the chain took and gave them, and their
    // levels and spectra as run makes them (main thread).
    period_tap tap;
    signal_stats in_level, out_level;
    // Graph thread: whether the input stream has delivered, and the graph
    // position after its last frame.
    bool started = false;
    uint64_t end_time = 0;
};

// The chain on the graph: both directions and the latency the rings add.
class live_path {
public:
    // Sizes everything for quanta up to max_quantum frames; with `levels`,
    // taps the periods for the levels and spectra of a report. Throws
    // tool_error for a format the conversion does not know.
    void configure(alg_chain *chain, const alg_cfg &in, const alg_cfg &out, const alg_cfg *rin,
                   const alg_cfg *rout, uint32_t module_count, size_t max_quantum,
                   bool levels = false);
    // From the main thread: the tapped periods into each direction's
    // in_level and out_level.
    void take_levels();

    // From the graph thread. Samples of the forward (or reverse) input
    // stream, `frames` interleaved frames of the chain's input channels; runs
    // the chain over every whole period there is, the reverse first.
    void push_input(uint32_t direction, const float *src, size_t frames, uint64_t graph_time);
    // The forward output stream's next `frames` frames (the chain's output
    // channels); silence and an underrun when the chain has not made them.
    void pull_output(float *dst, size_t frames, uint64_t graph_time);
    // From the graph thread: a stream of the direction was not run for
    // `frames` graph frames. An input takes them as silence, so that the
    // reference stays aligned with the signal; the output drops what it
    // would have played, so that the latency stays put.
    void missed_input(uint32_t direction, size_t frames);
    void missed_output(size_t frames);
    // Whether the forward output stream runs (something records the virtual
    // source): while it does not, the chain's output is dropped uncounted.
    void set_output_active(bool active) { output_active_.store(active); }

    live_direction &dir(uint32_t d) { return dirs_[d]; }
    const live_direction &dir(uint32_t d) const { return dirs_[d]; }
    const tick_clock &clock() const { return clock_; }
    tick_clock &clock() { return clock_; }
    // The delay from the forward input to the forward output beyond the
    // chain's own, in graph frames once measured, else -1; the silence the
    // output ring starts with, in output frames.
    int64_t latency_frames() const { return latency_.load(std::memory_order_relaxed); }
    size_t prefill_frames() const { return prefill_.load(std::memory_order_relaxed); }

    // Echo return loss enhancement as run measures it, each forward period
    // against the last reference period. Read once the graph thread has
    // stopped.
    const erle_meter &erle() const { return erle_; }

private:
    void run_period(live_direction &d);
    void run_periods();
    void align_first_input(uint32_t direction, uint64_t graph_time);
    void prime(size_t in_frames, uint64_t graph_time);

    alg_chain *chain_ = nullptr;
    live_direction dirs_[2];
    tick_clock clock_;
    std::vector<uint64_t> ticks_;
    std::atomic<size_t> prefill_{0};
    // Graph thread only.
    size_t quantum_ = 0;      // the forward input's last cycle, in frames
    size_t pending_cut_ = 0;  // reference frames to drop, older than the signal
    bool primed_ = false;     // the output ring holds its start of silence
    bool output_seen_ = false;
    uint64_t last_out_time_ = 0;  // the cycle the output stream last ran in
    uint64_t first_in_time_ = 0;
    uint64_t consumed_ = 0;  // frames taken from the output ring
    std::atomic<int64_t> latency_{-1};
    std::atomic<bool> output_active_{false};
    erle_meter erle_;
};

// The graph's floats to a chain format and back, by way of the tool's
// 32-bit integer conversions (a float of full scale 1.0 is 2^31 there);
// floats are copied as they are. `scratch` holds `count` samples.
void floats_to_chain(uint32_t format, const float *src, void *dst, size_t count, int32_t *scratch);
void chain_to_floats(uint32_t format, const void *src, float *dst, size_t count, int32_t *scratch);

}  // namespace algtool

#endif
