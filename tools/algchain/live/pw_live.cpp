/*
 * Connects a live_path to the PipeWire graph and runs it. Construction opens loop, context and
 * core, collects the graph's nodes in one round trip to reject unknown names, and then connects
 * two or three streams. From there on two threads work side by side: run() serves signals,
 * standard input and a timer on the main loop, while on_process moves samples between the stream
 * buffers and the path on the graph thread. The graph thread leaves the rate it saw in an atomic,
 * from which the timer finds out that the graph refused the chain's rate.
 */
#include "pw_live.h"

#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <vector>

#include "options.h"

namespace algtool {

namespace {

// A stream of the live path: which side it is and its graph position.
struct live_stream {
    // Callbacks get only the live_stream as their data and reach the path and the setup through
    // this pointer.
    pw_live::impl *owner = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    uint32_t role = 0;  // forward in, forward out, reverse in
    uint32_t channels = 1;
    // Null until on_io_changed delivers the area; read_clock then has no clock to go by.
    spa_io_position *position = nullptr;
    std::atomic<bool> streaming{false};
    // 0 means that no cycle with a clock has been seen, so the first one reports no gap.
    uint64_t next_time = 0;  // the graph position of the stream's next cycle
};

// The values index impl::streams, so they must stay within its size.
enum : uint32_t { forward_in, forward_out, reverse_in };

}  // namespace

struct pw_live::impl {
    live_graph_setup setup;
    // Held by reference: the path must outlive the streams, whose callbacks use it.
    live_path &path;
    pw_main_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    spa_hook core_listener{};
    pw_registry *registry = nullptr;
    spa_hook registry_listener{};
    std::set<std::string> node_names;
    int sync_seq = -1;
    bool synced = false;
    live_stream streams[3];
    // Written on the graph thread and read on others; 0 until a stream has seen a clock.
    std::atomic<uint32_t> rate_seen{0}, quantum_seen{0};
    live_end end = live_end::quit;
    bool daemon_gone = false;
    std::string line_buffer;
    bool stdin_open = true;
    spa_source *input_source = nullptr;
    // Borrowed from the arguments of run() and valid only while that call lasts.
    const std::function<bool(const std::string &)> *on_line = nullptr;
    const std::function<void()> *on_tick = nullptr;
    // Filled by on_timer and thrown by run() once the loop has returned, so that the exception
    // does not start inside a callback of PipeWire's C code.
    std::string rate_refusal;

    impl(const live_graph_setup &s, live_path &p) : setup(s), path(p) { pw_init(nullptr, nullptr); }
    // Also when the constructor of pw_live throws half way.
    ~impl();
    impl(const impl &) = delete;
    impl &operator=(const impl &) = delete;

    // Nulls each pointer after the destroy, so that stop() followed by the destructor does not
    // destroy a stream twice.
    void stop_streams()
    {
        for (live_stream &s : streams) {
            if (s.stream != nullptr) {
                pw_stream_destroy(s.stream);
                s.stream = nullptr;
            }
        }
    }
};

pw_live::impl::~impl()
{
    // Reverse order of creation: streams and registry hang on the core, the core on the context,
    // and the context on the loop. pw_deinit pairs with the pw_init of the constructor and comes
    // after the last PipeWire object is gone.
    stop_streams();
    if (registry != nullptr) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    }
    if (core != nullptr) {
        pw_core_disconnect(core);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    if (loop != nullptr) {
        pw_main_loop_destroy(loop);
    }
    pw_deinit();
}

namespace {

void on_core_done(void *data, uint32_t id, int seq)
{
    auto *im = static_cast<pw_live::impl *>(data);
    // Done events of other requests are passed over; only the one list_nodes waits for ends its
    // loop.
    if (id == PW_ID_CORE && seq == im->sync_seq) {
        im->synced = true;
        pw_main_loop_quit(im->loop);
    }
}

void on_core_error(void *data, uint32_t id, int, int res, const char *)
{
    auto *im = static_cast<pw_live::impl *>(data);
    // -EPIPE on the core itself means the connection is lost; other errors leave the loop running.
    // Both members are set because list_nodes tests the flag, while run() returns end.
    if (id == PW_ID_CORE && res == -EPIPE) {
        im->daemon_gone = true;
        im->end = live_end::daemon_gone;
        pw_main_loop_quit(im->loop);
    }
}

// Members left null by e{} are events nobody handles here; the version tells PipeWire how much of
// the table exists.
const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = on_core_done;
    e.error = on_core_error;
    return e;
}();

void on_global(void *data, uint32_t, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *im = static_cast<pw_live::impl *>(data);
    if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
        return;
    }
    // All three go into one set, so check_node accepts a node by name, by serial or by nick
    // without telling them apart.
    for (const char *key : {PW_KEY_NODE_NAME, PW_KEY_OBJECT_SERIAL, PW_KEY_NODE_NICK}) {
        const char *v = spa_dict_lookup(props, key);
        if (v != nullptr) {
            im->node_names.insert(v);
        }
    }
}

const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = on_global;
    return e;
}();

// The graph's clock as the cycle sees it; false when the graph runs at
// another rate than the chain's (then the cycle passes silence).
bool read_clock(live_stream &s, uint32_t &frames_hint, uint64_t &time)
{
    pw_live::impl &im = *s.owner;
    time = 0;
    // Without a clock the rate counts as right, with time 0 and frames_hint left as the caller set
    // it.
    if (s.position == nullptr) {
        return true;
    }
    // The clock's rate is a fraction such as 1/48000, so the denominator is the rate in Hz.
    const uint32_t rate = s.position->clock.rate.denom;
    const auto quantum = static_cast<uint32_t>(s.position->clock.duration);
    // Stored before the rate is judged, or on_timer would never learn of a wrong one.
    im.rate_seen.store(rate, std::memory_order_relaxed);
    im.quantum_seen.store(quantum, std::memory_order_relaxed);
    time = s.position->clock.position;
    frames_hint = quantum;
    return rate == im.setup.rate;
}

// A stream that the graph did not run in a cycle finds its position
// further on than its last cycle left it; the frames between are made up
// (an input) or dropped (the output). A jump past the largest quantum is a
// new start of the clock, not a missed cycle.
void note_missed_cycles(live_stream &s, uint32_t quantum, uint64_t time)
{
    // Example: a cycle at 1024 with a quantum of 256 leaves next_time at 1280. If the next cycle
    // comes at 1536, 256 frames are reported, provided live_max_quantum is not smaller. A time
    // equal to next_time is the normal case, and an earlier one reports nothing.
    if (s.next_time != 0 && time > s.next_time && time - s.next_time <= live_max_quantum) {
        const auto frames = static_cast<size_t>(time - s.next_time);
        if (s.role == forward_out) {
            s.owner->path.missed_output(frames);
        } else {
            s.owner->path.missed_input(s.role == forward_in ? ALG_CHAIN_FORWARD : ALG_CHAIN_REVERSE,
                                       frames);
        }
    }
    // Without a clock both terms are 0, so next_time stays 0 and the first real position is not
    // taken for a gap.
    s.next_time = time + quantum;
}

// One cycle of one stream, called on the graph's real-time thread because of
// PW_STREAM_FLAG_RT_PROCESS. Once dequeued, the buffer is queued again on each way out; a kept
// buffer would be lost to the stream.
void on_process(void *data)
{
    auto &s = *static_cast<live_stream *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(s.stream);
    if (b == nullptr) {
        return;
    }
    spa_data &d = b->buffer->datas[0];
    if (d.data == nullptr) {
        pw_stream_queue_buffer(s.stream, b);
        return;
    }
    // Bytes of one interleaved frame: two float channels make 8.
    const uint32_t stride = static_cast<uint32_t>(sizeof(float)) * s.channels;
    uint32_t quantum = 0;
    uint64_t time = 0;
    const bool rate_ok = read_clock(s, quantum, time);
    // The gap is reported before this cycle's own samples move, so that the path handles the
    // missing frames first, in the order of time.
    if (rate_ok) {
        note_missed_cycles(s, quantum, time);
    }
    auto *samples = static_cast<float *>(d.data);
    if (s.role == forward_out) {
        // A buffer of 8192 bytes holds 1024 stereo frames. When the graph requests 256, only those
        // are produced; a request of 0 states no wish and the whole buffer is filled.
        uint32_t frames = d.maxsize / stride;
        if (b->requested > 0) {
            frames = std::min<uint32_t>(frames, static_cast<uint32_t>(b->requested));
        }
        if (rate_ok) {
            s.owner->path.pull_output(samples, frames, time);
        } else {
            std::memset(samples, 0, size_t{frames} * stride);
        }
        // The chunk tells the reader which bytes hold sound: 256 stereo frames give a size of
        // 2048.
        d.chunk->offset = 0;
        d.chunk->stride = static_cast<int32_t>(stride);
        d.chunk->size = frames * stride;
    } else if (rate_ok) {
        // Offset and size are clamped to the buffer one after the other: with a maxsize of 4096
        // and an offset of 1024, a size of 4096 becomes 3072. The second subtraction cannot wrap,
        // because offset is at most maxsize by then.
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const uint32_t frames = size / stride;
        const uint32_t dir = s.role == forward_in ? ALG_CHAIN_FORWARD : ALG_CHAIN_REVERSE;
        // The offset counts bytes but the pointer steps in floats, hence the division.
        s.owner->path.push_input(dir, samples + offset / sizeof(float), frames, time);
    }
    // An input cycle at a wrong rate gets here with its samples unread.
    pw_stream_queue_buffer(s.stream, b);
}

void on_io_changed(void *data, uint32_t id, void *area, uint32_t)
{
    auto &s = *static_cast<live_stream *>(data);
    // PipeWire passes a null area to take the clock back, which read_clock checks for.
    if (id == SPA_IO_Position) {
        s.position = static_cast<spa_io_position *>(area);
    }
}

void on_state_changed(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto &s = *static_cast<live_stream *>(data);
    s.streaming.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_relaxed);
    // Only the output's state reaches the path; paused, connecting and error all count as not
    // active.
    if (s.role == forward_out) {
        s.owner->path.set_output_active(state == PW_STREAM_STATE_STREAMING);
    }
}

// One table serves all streams; the data pointer given with each listener says which one is meant.
const pw_stream_events stream_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = on_process;
    e.io_changed = on_io_changed;
    e.state_changed = on_state_changed;
    return e;
}();

// One channel is mono and two are left and right. From three on they are numbered AUX0, AUX1, AUX2
// and so on, which claims no speaker layout; the second loop bound keeps the writes inside the
// position array.
void set_positions(spa_audio_info_raw &info)
{
    if (info.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (info.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        for (uint32_t i = 0; i < info.channels && i < SPA_AUDIO_MAX_CHANNELS; i++) {
            info.position[i] = SPA_AUDIO_CHANNEL_AUX0 + i;
        }
    }
}

// What sets one stream apart from the others; stream_props and connect_stream take the rest from
// the setup.
struct stream_plan {
    uint32_t role;
    pw_direction direction;
    uint32_t channels;
    const char *name;
    // False for the virtual node, which waits for others to link to it; must agree with
    // virtual_node in stream_props.
    bool autoconnect;
};

// The caller hands the result to pw_stream_new, which takes ownership of it.
pw_properties *stream_props(const pw_live::impl &im, const stream_plan &plan)
{
    const live_graph_setup &s = im.setup;
    const std::string node = "algchain." + s.chain;
    pw_properties *p = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", nullptr);
    // The process id keeps the groups of two running tools apart.
    const std::string group = "algchain.live." + std::to_string(getpid());
    // One group: the streams are scheduled in the same cycle of one driver.
    pw_properties_set(p, PW_KEY_NODE_GROUP, group.c_str());
    // A session manager does not link nodes of one link group to each other, which would feed the
    // output back into the input.
    pw_properties_set(p, "node.link-group", group.c_str());
    // A wish, not a guarantee: 480 frames at 48000 Hz are written as 480/48000, a cycle of 10 ms.
    pw_properties_setf(p, PW_KEY_NODE_LATENCY, "%u/%u", s.period_frames, s.rate);
    pw_properties_setf(p, PW_KEY_NODE_RATE, "1/%u", s.rate);
    // The side other programs see: the output in capture mode, the input in playback mode. It
    // returns early because it has no target of its own to follow.
    const bool virtual_node =
        (s.capture && plan.role == forward_out) || (!s.capture && plan.role == forward_in);
    if (virtual_node) {
        pw_properties_set(p, PW_KEY_NODE_NAME, node.c_str());
        pw_properties_setf(p, PW_KEY_NODE_DESCRIPTION, "algchain %s", s.chain.c_str());
        pw_properties_set(p, PW_KEY_MEDIA_CLASS, s.capture ? "Audio/Source" : "Audio/Sink");
        return p;
    }
    pw_properties_setf(p, PW_KEY_NODE_NAME, "%s.%s", node.c_str(), plan.name);
    pw_properties_set(p, PW_KEY_MEDIA_CATEGORY,
                      plan.direction == PW_DIRECTION_INPUT ? "Capture" : "Playback");
    // Keeps the stream from being moved to another device than the one it was given.
    pw_properties_set(p, PW_KEY_NODE_DONT_RECONNECT, "true");
    const std::string *target = plan.role == forward_in   ? &s.source
                                : plan.role == reverse_in ? &s.reference
                                                          : &s.sink;
    if (!target->empty()) {
        pw_properties_set(p, PW_KEY_TARGET_OBJECT, target->c_str());
    }
    // The reference is what a sink plays, so this input must be linked to the sink's monitor and
    // not to a microphone.
    if (plan.role == reverse_in) {
        pw_properties_set(p, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    return p;
}

// Fills the slot of the plan's role. When the connect fails, the stream already stands in that
// slot, and the destructor of impl ends it.
void connect_stream(pw_live::impl &im, const stream_plan &plan)
{
    live_stream &s = im.streams[plan.role];
    s.owner = &im;
    s.role = plan.role;
    s.channels = plan.channels;
    s.stream = pw_stream_new(im.core, plan.name, stream_props(im, plan));
    if (s.stream == nullptr) {
        throw tool_error(std::string("cannot create the PipeWire stream ") + plan.name + ": " +
                         std::strerror(errno));
    }
    // Added before the connect, so that the state and io events it sets off are not missed. The
    // fields above are set by then, as the callbacks read them.
    pw_stream_add_listener(s.stream, &s.listener, &stream_events, &s);
    // The format is built in this array, so it must live until pw_stream_connect has returned.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = plan.channels;
    // With a rate of 48000 and an out_rate of 16000 only the output is resampled.
    info.rate = plan.role == forward_out ? im.setup.out_rate : im.setup.rate;
    set_positions(info);
    const spa_pod *params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    // Mapped buffers give on_process a data pointer it can use.
    auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                     (plan.autoconnect ? PW_STREAM_FLAG_AUTOCONNECT : 0));
    const int r = pw_stream_connect(s.stream, plan.direction, PW_ID_ANY, flags, params, 1);
    if (r < 0) {
        throw tool_error(std::string("cannot connect the PipeWire stream ") + plan.name + ": " +
                         spa_strerror(r));
    }
}

// Every node of the graph by name, serial and nick, after one round trip.
void list_nodes(pw_live::impl &im)
{
    im.registry = pw_core_get_registry(im.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(im.registry, &im.registry_listener, &registry_events, &im);
    // The daemon answers in order, so the done event of this sync comes after the nodes that
    // already exist were announced.
    im.sync_seq = pw_core_sync(im.core, PW_ID_CORE, 0);
    // Either on_core_done or on_core_error ends this loop; the test below tells which.
    pw_main_loop_run(im.loop);
    if (im.daemon_gone || !im.synced) {
        throw tool_error("cannot connect to PipeWire: the daemon went away");
    }
}

void check_node(const pw_live::impl &im, const std::string &name, const char *option)
{
    // An empty name leaves the choice to the session manager and passes.
    if (!name.empty() && im.node_names.count(name) == 0) {
        throw tool_error(std::string("unknown PipeWire node \"") + name + "\" (" + option +
                         "); list the nodes with pw-cli ls Node");
    }
}

// Runs as an ordinary callback of the main loop and not as a signal handler, so it may call
// PipeWire functions.
void on_signal(void *data, int)
{
    auto *im = static_cast<pw_live::impl *>(data);
    im->end = live_end::signal;
    pw_main_loop_quit(im->loop);
}

void on_stdin(void *data, int fd, uint32_t mask)
{
    auto *im = static_cast<pw_live::impl *>(data);
    char chunk[4096];
    const ssize_t n = (mask & SPA_IO_IN) != 0 ? read(fd, chunk, sizeof(chunk)) : 0;
    if (n <= 0) {
        // Standard input closed: no more commands, the run goes on.
        im->stdin_open = false;
        pw_loop_update_io(pw_main_loop_get_loop(im->loop), im->input_source, 0);
        return;
    }
    // A read can end inside a line or hold several: "sta" waits here until "tus" and a newline
    // follow.
    im->line_buffer.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = im->line_buffer.find('\n')) != std::string::npos;) {
        const std::string line = im->line_buffer.substr(0, nl);
        im->line_buffer.erase(0, nl + 1);
        // Lines already read after the quitting one are not handed out.
        if (!(*im->on_line)(line)) {
            im->end = live_end::quit;
            pw_main_loop_quit(im->loop);
            return;
        }
    }
}

void on_timer(void *data, uint64_t)
{
    auto *im = static_cast<pw_live::impl *>(data);
    const uint32_t rate = im->rate_seen.load(std::memory_order_relaxed);
    // 0 means no cycle has run yet. The last rate seen counts, so a graph that has switched before
    // the tick passes, while one still at 44100 under a 48000 chain ends the run.
    if (rate != 0 && rate != im->setup.rate) {
        im->rate_refusal = "the PipeWire graph runs at " + std::to_string(rate) +
                           " Hz and did not switch to the " + std::to_string(im->setup.rate) +
                           " Hz of chain " + im->setup.chain +
                           " (node.rate was asked); allow that rate in the daemon's "
                           "default.clock.allowed-rates, or give --stream for a rate of the graph";
        pw_main_loop_quit(im->loop);
        return;
    }
    (*im->on_tick)();
}

}  // namespace

pw_live::pw_live(const live_graph_setup &setup, live_path &path)
    : impl_(std::make_unique<impl>(setup, path))
{
    // SIGINT and SIGTERM reach the main loop's signal sources only: blocked
    // here before PipeWire starts its threads, which inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The mask stays in force afterwards: a SIGINT that arrives before run() stays pending until
    // its signal source exists.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    impl &im = *impl_;
    im.loop = pw_main_loop_new(nullptr);
    if (im.loop == nullptr) {
        throw tool_error(std::string("cannot start a PipeWire loop: ") + std::strerror(errno));
    }
    im.context = pw_context_new(pw_main_loop_get_loop(im.loop), nullptr, 0);
    if (im.context == nullptr) {
        throw tool_error(std::string("cannot start a PipeWire context: ") + std::strerror(errno));
    }
    im.core = pw_context_connect(im.context, nullptr, 0);
    if (im.core == nullptr) {
        throw tool_error(std::string("cannot connect to PipeWire: ") + std::strerror(errno) +
                         " (is the daemon running for this user's XDG_RUNTIME_DIR?)");
    }
    pw_core_add_listener(im.core, &im.core_listener, &core_events, &im);
    // Names are checked before the first stream is made, so a mistyped node fails without a
    // virtual node appearing in the graph.
    list_nodes(im);
    check_node(im, setup.source, "--source");
    check_node(im, setup.reference, "--reference");
    check_node(im, setup.sink, "--sink");
    // setup.reverse counts in capture mode only; playback connects no reference.
    if (setup.capture) {
        connect_stream(im, {forward_in, PW_DIRECTION_INPUT, setup.in_channels, "input", true});
        if (setup.reverse) {
            connect_stream(im,
                           {reverse_in, PW_DIRECTION_INPUT, setup.ref_channels, "reference", true});
        }
        connect_stream(im, {forward_out, PW_DIRECTION_OUTPUT, setup.out_channels, "source", false});
    } else {
        connect_stream(im, {forward_in, PW_DIRECTION_INPUT, setup.in_channels, "sink", false});
        connect_stream(im, {forward_out, PW_DIRECTION_OUTPUT, setup.out_channels, "output", true});
    }
}

// Core, context and loop stay, and graph_rate and graph_quantum keep their last values.
void pw_live::stop()
{
    impl_->stop_streams();
}

// Defined here because unique_ptr can delete impl only where the type is complete.
pw_live::~pw_live() = default;

live_end pw_live::run(const std::function<bool(const std::string &)> &on_line,
                      const std::function<void()> &on_tick)
{
    impl &im = *impl_;
    im.on_line = &on_line;
    im.on_tick = &on_tick;
    // Reset for each run; on_signal and on_core_error overwrite it.
    im.end = live_end::quit;
    pw_loop *l = pw_main_loop_get_loop(im.loop);
    spa_source *sigint = pw_loop_add_signal(l, SIGINT, on_signal, &im);
    spa_source *sigterm = pw_loop_add_signal(l, SIGTERM, on_signal, &im);
    // The false argument keeps the loop from closing standard input along with the source.
    spa_source *input =
        pw_loop_add_io(l, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, on_stdin, &im);
    im.input_source = input;
    spa_source *timer = pw_loop_add_timer(l, on_timer, &im);
    // Used both as the first delay and as the interval; the last argument makes the first one
    // relative to now.
    timespec half{0, 500000000};
    pw_loop_update_timer(l, timer, &half, &half, false);
    pw_main_loop_run(im.loop);
    // The sources go before the return, since their callbacks use on_line and on_tick, which need
    // not outlive this call.
    for (spa_source *s : {sigint, sigterm, input, timer}) {
        if (s != nullptr) {
            pw_loop_destroy_source(l, s);
        }
    }
    if (!im.rate_refusal.empty()) {
        throw tool_error(im.rate_refusal);
    }
    return im.end;
}

namespace {

// Adapts the C callback to a std::function passed by address. An exception from fn would unwind
// through PipeWire's C code.
int run_function(spa_loop *, bool, uint32_t, const void *, size_t, void *user_data)
{
    (*static_cast<const std::function<void()> *>(user_data))();
    return 0;
}

}  // namespace

void pw_live::on_graph_thread(const std::function<void()> &fn)
{
    // The data loop handles one event at a time, so fn does not overlap the callbacks of that
    // loop.
    pw_data_loop *dl = pw_context_get_data_loop(impl_->context);
    // Blocking: fn and what it refers to outlive the call.
    pw_data_loop_invoke(dl, run_function, 0, nullptr, 0, true,
                        const_cast<std::function<void()> *>(&fn));
}

uint32_t pw_live::graph_rate() const
{
    // Relaxed order is enough for a lone number; rate and quantum read one after the other may
    // stem from different cycles.
    return impl_->rate_seen.load(std::memory_order_relaxed);
}

uint32_t pw_live::graph_quantum() const
{
    return impl_->quantum_seen.load(std::memory_order_relaxed);
}

}  // namespace algtool
