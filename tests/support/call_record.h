// The probe's call record in the one table format for expected call
// sequences: one "p<n> <call>" line per call, in arrival order, where <call>
// is create, descriptor, process, reverse_process, destroy or a command name
// (set_config, set_rconfig, init, start, stop, set_parameters,
// get_parameters). A test states a whole conversation as a list of these.
#ifndef ALGCHAIN_TEST_CALL_RECORD_H
#define ALGCHAIN_TEST_CALL_RECORD_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "algchain.h"
#include "probe.h"

namespace algtest {

using calls = std::vector<std::string>;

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

inline std::string call_line(const probe_call &c)
{
    std::string s = "p" + std::to_string(c.probe) + " ";
    switch (c.kind) {
    case PROBE_CALL_CREATE: return s + "create";
    case PROBE_CALL_GET_DESCRIPTOR: return s + "descriptor";
    case PROBE_CALL_COMMAND: return s + command_name(c.cmd);
    case PROBE_CALL_PROCESS: return s + "process";
    case PROBE_CALL_REVERSE_PROCESS: return s + "reverse_process";
    case PROBE_CALL_DESTROY: return s + "destroy";
    }
    return s + "?";
}

// The probe record so far.
inline calls conversation()
{
    calls out;
    for (uint32_t i = 0; i < probe_call_count(); i++) {
        out.push_back(call_line(*probe_call_at(i)));
    }
    return out;
}

// The lines of probe n for the given calls: calls_of(1, {"create", "destroy"}).
inline calls calls_of(int probe, std::initializer_list<const char *> names)
{
    calls out;
    for (const char *n : names) {
        out.push_back("p" + std::to_string(probe) + " " + n);
    }
    return out;
}

// Pieces of a conversation, one after the other.
inline calls join(std::initializer_list<calls> parts)
{
    calls out;
    for (const calls &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace algtest

#endif
