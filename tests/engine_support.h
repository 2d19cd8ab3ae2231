// Helpers shared by the chain engine tests: configurations, module entries
// backed by the probe library, and the probe's call record as text.
#ifndef ALGCHAIN_TEST_ENGINE_SUPPORT_H
#define ALGCHAIN_TEST_ENGINE_SUPPORT_H

#include <cstdlib>
#include <string>
#include <vector>

#include "algchain.h"
#include "chain/alg_chain_internal.h"
#include "log_capture.h"
#include "probe.h"

namespace algtest {

// As the store file gives them: a period, no period size.
inline alg_cfg make_cfg(uint32_t rate, uint32_t channels, uint32_t format = AUDIO_FORMAT_PCM_16_BIT,
                        uint32_t period = 20000, uint32_t interlace = 0)
{
    alg_cfg c{};
    c.sample_rate = rate;
    c.channel_num = channels;
    c.format = format;
    c.interlace = interlace;
    c.period = period;
    return c;
}

inline const alg_cfg cfg_x = make_cfg(48000, 2);  // 3840-byte buffers
inline const alg_cfg cfg_y = make_cfg(16000, 1);  // 640-byte buffers
inline const alg_cfg cfg_r = make_cfg(16000, 2);  // a reverse stream
inline const alg_cfg no_cfg{};

inline alg_module_entry make_entry(int probe, alg_cfg in, alg_cfg out, alg_cfg rin = no_cfg,
                                   alg_cfg rout = no_cfg)
{
    alg_module_entry e{};
    e.itf = probe_itf_func(probe)();
    e.config.input = in;
    e.config.output = out;
    e.rconfig.input = rin;
    e.rconfig.output = rout;
    return e;
}

inline std::string command_name(uint32_t cmd)
{
    switch (cmd) {
    case ALG_CMD_INIT: return "init";
    case ALG_CMD_START: return "start";
    case ALG_CMD_STOP: return "stop";
    case ALG_CMD_SET_PARAMETERS: return "set_parameters";
    case ALG_CMD_GET_PARAMETERS: return "get_parameters";
    case ALG_CMD_SET_CONFIG: return "set_config";
    case ALG_CMD_SET_RCONFIG: return "set_rconfig";
    default: return "cmd " + std::to_string(cmd);
    }
}

// The probe record as "p<n> <call>" lines, in arrival order.
inline std::vector<std::string> conversation()
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        const probe_call *c = probe_call_at(i);
        std::string s = "p" + std::to_string(c->probe) + " ";
        switch (c->kind) {
        case PROBE_CALL_CREATE: s += "create"; break;
        case PROBE_CALL_GET_DESCRIPTOR: s += "descriptor"; break;
        case PROBE_CALL_COMMAND: s += command_name(c->cmd); break;
        case PROBE_CALL_PROCESS: s += "process"; break;
        case PROBE_CALL_REVERSE_PROCESS: s += "reverse_process"; break;
        case PROBE_CALL_DESTROY: s += "destroy"; break;
        }
        out.push_back(s);
    }
    return out;
}

// The lines of one tag at or above a level, as "<L> <step>: <text>".
inline std::vector<std::string> log_lines(const log_capture &logs, const std::string &tag,
                                          LogLevel min_level = LOG_INFO)
{
    static const char letters[] = "???DIWEF";
    std::vector<std::string> out;
    for (const auto &l : logs.lines()) {
        if (l.tag == tag && l.level >= min_level) {
            out.push_back(std::string(1, letters[l.level]) + " " + l.step + ": " + l.text);
        }
    }
    return out;
}

// A chain block as alg_chain_init allocates it.
inline alg_chain *new_chain()
{
    return static_cast<alg_chain *>(calloc(1, sizeof(alg_chain)));
}

}  // namespace algtest

#endif
