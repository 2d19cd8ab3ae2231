/* Modules that accept every command and whose processing does nothing. */
#include <stdlib.h>

#include "algchain.h"

/* Supplies a do-nothing module, so that timing a chain built from it measures the library rather
   than the modules. The exported table leads to null_create, which allocates a handle and fills in
   its callbacks; null_destroy frees it. */
static int32_t null_command(alg_handle *handle, uint32_t cmd, uint32_t in_size, void *in_data,
                            uint32_t *reply_size, void *reply_data)
{
    (void)handle;
    (void)cmd;
    (void)in_size;
    (void)in_data;
    (void)reply_size;
    (void)reply_data;
    return 0;
}

static int32_t null_process(alg_handle *handle, alg_buffer *input, alg_buffer *output)
{
    (void)handle;
    (void)input;
    (void)output;
    return 0;
}

static int32_t null_descriptor(alg_handle *handle, alg_descriptor *descriptor)
{
    (void)handle;
    /* A string literal, so the name outlives the handle. */
    descriptor->name = "bench_null";
    return 0;
}

static int32_t null_create(alg_handle **handle)
{
    /* Zeroed, so members not set below start as 0 or null. */
    alg_handle *h = calloc(1, sizeof(*h));
    if (h == NULL) {
        /* *handle stays unwritten on this path. */
        return -12;
    }
    h->command = null_command;
    h->get_descriptor = null_descriptor;
    h->process = null_process;
    h->reverse_process = null_process;
    *handle = h;
    return 0;
}

static int32_t null_destroy(alg_handle *handle)
{
    free(handle);
    return 0;
}

static const alg_module_itf null_itf = {null_create, null_destroy};

/* The store text in chain_init_bench.cpp names this symbol in its itf attribute, so rename both
   together. */
ALG_EXPORT const alg_module_itf *bench_null_itf(void)
{
    return &null_itf;
}
