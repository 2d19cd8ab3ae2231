// The PipeWire side of algchain live: the connection, the streams that
// carry a live_path's directions, the main loop with its signals, standard
// input and the status timer.
#ifndef ALGCHAIN_TOOL_PW_LIVE_H
#define ALGCHAIN_TOOL_PW_LIVE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "live_path.h"

namespace algtool {

struct live_graph_setup {
    std::string chain;      // names the virtual node "algchain.<chain>"
    bool capture = true;    // virtual source from a source; else virtual sink into a sink
    std::string source;     // capture: forward input, empty: the default source
    std::string reference;  // capture: the sink whose monitor is the reverse input
    std::string sink;       // playback: where the output goes, empty: the default sink
    bool reverse = false;   // capture: the chain has a reverse direction
    uint32_t rate = 0;      // the chain's input rate, which the graph must run at
    uint32_t out_rate = 0;  // its output's, resampled by the stream where it differs
    uint32_t in_channels = 0, out_channels = 0, ref_channels = 0;
    uint32_t period_frames = 0;  // the chain's forward period, asked as node.latency
};

// Why the run ended.
enum class live_end { quit, signal, daemon_gone, input_closed };

class pw_live {
public:
    // Connects and creates the streams. Throws tool_error: "cannot connect
    // to PipeWire: ...", an unknown node.
    pw_live(const live_graph_setup &setup, live_path &path);
    ~pw_live();
    pw_live(const pw_live &) = delete;
    pw_live &operator=(const pw_live &) = delete;

    // Runs the main loop until quit, a signal or the daemon going away.
    // `on_line` gets each line of standard input and returns false to
    // quit; `on_tick` runs about twice a second. Throws tool_error when the
    // graph cannot give the chain's rate.
    live_end run(const std::function<bool(const std::string &)> &on_line,
                 const std::function<void()> &on_tick);
    // Ends the streams: the graph thread no longer touches the path.
    void stop();
    // Runs fn on the graph thread between two cycles and waits for it.
    void on_graph_thread(const std::function<void()> &fn);
    // The graph's rate and quantum as last seen, 0 before the first cycle.
    uint32_t graph_rate() const;
    uint32_t graph_quantum() const;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace algtool

#endif
