/*
 * A HAL program of the device's API alone (no host extension): it opens a
 * module library, drives one instance through its table as the chain does
 * (configure, init, start, set and query "gain", process one period, stop,
 * destroy), and hands the module the library's parameter sets, so that the
 * module's own calls into libalgchain.so resolve against the copy this
 * program loaded. The cross-load check runs it with the library of one
 * build and a module linked against the other.
 *
 *   cross_load_host <module library> <interface function>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "algchain.h"

#define FRAMES 320 /* 20 ms at 16 kHz */

static int failures;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "cross_load_host: %s:%d: check failed: %s\n", __FILE__, __LINE__,      \
                    #cond);                                                                        \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

static int32_t send(alg_handle *h, uint32_t cmd, uint32_t size, void *data)
{
    return h->command(h, cmd, size, data, NULL, NULL);
}

static void run(alg_handle *h)
{
    const alg_cfg given = {16000, 1, AUDIO_FORMAT_PCM_16_BIT, NONE_INTERLACED, 0, 20000, 0, 0};
    alg_module_cfg cfg;
    copy_alg_cfg(&cfg.input, &given); /* fills period_size */
    copy_alg_cfg(&cfg.output, &given);
    CHECK(cfg.input.period_size == FRAMES);
    alg_chain_cfg chain_cfg;
    memset(&chain_cfg, 0, sizeof(chain_cfg));
    CHECK(send(h, ALG_CMD_SET_CONFIG, sizeof(cfg), &cfg) == 0);
    CHECK(send(h, ALG_CMD_INIT, sizeof(chain_cfg), &chain_cfg) == 0);
    CHECK(send(h, ALG_CMD_START, 0, NULL) == 0);

    /* The module reads the set through the library this program loaded. */
    void *set = alg_parms_create("gain=3");
    CHECK(set != NULL);
    CHECK(send(h, ALG_CMD_SET_PARAMETERS, 0, set) == 0);
    alg_parms_destroy(set);
    void *query = alg_parms_create("gain");
    char reply[16] = {0};
    uint32_t reply_size = sizeof(reply);
    CHECK(query != NULL);
    CHECK(h->command(h, ALG_CMD_GET_PARAMETERS, 0, query, &reply_size, reply) == 0);
    CHECK(strcmp(reply, "gain=3") == 0);
    alg_parms_destroy(query);

    alg_buffer_slot in_slot = {NULL, 0, cfg.input, 0};
    alg_buffer_slot out_slot = {NULL, 0, cfg.output, 0};
    CHECK(create_alg_buffer(&in_slot) == 0);
    CHECK(create_alg_buffer(&out_slot) == 0);
    if (in_slot.buffer != NULL && out_slot.buffer != NULL) {
        int16_t *in = (int16_t *)in_slot.buffer->data;
        for (int i = 0; i < FRAMES; i++) {
            in[i] = (int16_t)(i * 50 - 8000);
        }
        in_slot.buffer->count = FRAMES;
        CHECK(h->process(h, in_slot.buffer, out_slot.buffer) == 0);
        const int16_t *out = (const int16_t *)out_slot.buffer->data;
        int wrong = 0;
        for (int i = 0; i < FRAMES; i++) {
            wrong += out[i] != in[i] * 3;
        }
        CHECK(wrong == 0);
    }
    destroy_alg_buffer(&in_slot.buffer);
    destroy_alg_buffer(&out_slot.buffer);
    CHECK(send(h, ALG_CMD_STOP, 0, NULL) == 0);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: cross_load_host <module library> <interface function>\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "cross_load_host: %s\n", dlerror());
        return 1;
    }
    const alg_module_itf *(*itf_of)(void) = NULL;
    *(void **)&itf_of = dlsym(module, argv[2]);
    const alg_module_itf *itf = itf_of != NULL ? itf_of() : NULL;
    alg_handle *h = NULL;
    CHECK(itf != NULL && itf->create(&h) == 0 && h != NULL);
    if (h != NULL) {
        run(h);
        CHECK(itf->destroy(h) == 0);
    }
    dlclose(module);
    if (failures != 0) {
        fprintf(stderr, "cross_load_host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("cross_load_host: ok\n");
    return 0;
}
