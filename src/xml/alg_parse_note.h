// What the parse met at its first refusal, in fields, for the host-side
// lint that locates it in the file. Chain selection parses with no note on
// its thread, and every note call then returns at once.
#ifndef ALG_PARSE_NOTE_H
#define ALG_PARSE_NOTE_H

#include <cstdint>

#include "alg_log.h"
#include "algchain_host.h"

struct alg_parse_note {
    // Where the parse stands.
    int32_t module = -1;
    int32_t direction = -1;  // ALG_CHAIN_FORWARD or ALG_CHAIN_REVERSE
    const char *side = nullptr;
    // The first refusal, with the place it was made in.
    bool noted = false;
    alg_store_fault fault = ALG_FAULT_NONE;
    int32_t fault_module = -1;
    int32_t fault_direction = -1;
    const char *fault_side = nullptr;
    const char *property = nullptr;
    uint32_t wanted = 0;    // NOT_IN_LIST: the value looked for
    int32_t position = -1;  // LIST_TOO_SHORT: the position read
    // The first ERROR line of the parse.
    char log_line[384] = {};
    alg::log_catch log{log_line, sizeof(log_line), false};
};

extern thread_local alg_parse_note *t_parse_note;

inline void note_module(int32_t module)
{
    if (t_parse_note != nullptr) {
        t_parse_note->module = module;
        t_parse_note->direction = -1;
        t_parse_note->side = nullptr;
    }
}

// query "-Tconfig" / "-Trconfig"; side "input" / "output" or null.
void note_place(const char *query, const char *side);

// The first refusal; later ones are the parse's own consequences.
void note_fault(alg_store_fault fault, const char *property, uint32_t wanted = 0,
                int32_t position = -1);

#endif
