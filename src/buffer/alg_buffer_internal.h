#ifndef ALG_BUFFER_INTERNAL_H
#define ALG_BUFFER_INTERNAL_H

#include "algchain.h"

// One direction of one module: the slot it consumes and the slot it produces.
struct alg_io_buffer {
    alg_buffer_slot input;
    alg_buffer_slot output;
};

// Copies len bytes of src into the slot's buffer; gives the buffer size.
int32_t copy_data_to_alg_buffer(alg_buffer_slot *slot, const void *src, uint32_t len);
// Copies the slot's whole buffer into dst (capacity len); gives the buffer size.
int32_t copy_data_from_alg_buffer(alg_buffer_slot *slot, void *dst, uint32_t len);

#endif
