/*
 * The resident memory of the library with the example store's chains built,
 * as bundle.json's "ram" states it: the pages of libalgchain.so and of the
 * pack's module libraries resident in this process (Rss from
 * /proc/self/smaps), and the heap the chains take (mallinfo2, the
 * allocator's own count, before and after). Every chain of the example
 * store is built at once, for the streams its modules take, and runs a
 * second of periods in each direction, so that the code and data a call
 * touches are resident.
 *
 * usage: footprint STORE_ROOT MODULE_DIR
 * (STORE_ROOT holds the example store where the library looks for a store
 * file, e.g. STORE_ROOT/odm/etc/audio/audiohal_alg_store.xml)
 * prints one line: "footprint: code K KiB (libalgchain.so L KiB), chains'
 * heap H KiB, total T KiB"
 */
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "algchain.h"
#include "algchain_host.h"

static const char *const module_names[] = {"convert", "gain", "mix", "resample", "aec", "voice"};
#define MODULE_COUNT (sizeof(module_names) / sizeof(module_names[0]))

/* A chain of the example store and the stream it is built for. */
struct example {
    const char *chain;
    uint8_t by_index;
    uint32_t rate;
    uint32_t channels;
};

static const struct example examples[] = {
    {"playback", 0, 16000, 1},
    {"voice_call", 1, 48000, 2},
    {"voice_call_webrtc", 1, 48000, 2},
};
#define EXAMPLE_COUNT (sizeof(examples) / sizeof(examples[0]))

static bool match(const void *input, alg_chain_cfg *cfg)
{
    memcpy(cfg, input, sizeof(*cfg));
    return true;
}

/* Whether a mapping's header line ("start-end perms offset dev inode path")
 * maps the file NAME, or one whose name starts with PREFIX (if not NULL). */
static bool maps_file(char *header, const char *name, const char *prefix)
{
    header[strcspn(header, "\n")] = '\0';
    const char *base = strrchr(header, '/');
    if (base == NULL) {
        return false;
    }
    base++;
    return strcmp(base, name) == 0 ||
           (prefix != NULL && strncmp(base, prefix, strlen(prefix)) == 0);
}

/* Resident KiB of the mappings of those files, from /proc/self/smaps: a
 * header line starts with the address (lower-case hex), the fields after
 * it with their capitalised names. */
static long resident_kib(const char *name, const char *prefix)
{
    FILE *f = fopen("/proc/self/smaps", "r");
    if (f == NULL) {
        return -1;
    }
    char line[4400];
    long total = 0;
    bool counting = false;
    while (fgets(line, sizeof(line), f) != NULL) {
        long kib = 0;
        if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
            counting = maps_file(line, name, prefix);
        } else if (counting && sscanf(line, "Rss: %ld kB", &kib) == 1) {
            total += kib;
        }
    }
    fclose(f);
    return total;
}

static size_t heap_bytes(void)
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

static int32_t build(const struct example *e, void *const *handles, alg_chain **chain)
{
    alg_chain_cfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.name, sizeof(cfg.name), "%s", e->chain);
    for (size_t i = 0; i < MODULE_COUNT; i++) {
        cfg.libs[cfg.lib_num].name = module_names[i];
        cfg.libs[cfg.lib_num++].handle = handles[i];
    }
    cfg.sample_rate = cfg.rsample_rate = e->rate;
    cfg.channel_mask = cfg.rchannel_mask = e->channels == 2 ? 0x3 : 0x1;
    cfg.format = cfg.rformat = AUDIO_FORMAT_PCM_16_BIT;
    cfg.config_by_index = e->by_index;
    return alg_chain_init(&cfg, 0, chain);
}

/* A second of 20 ms periods of a quiet tone in each direction. */
static void run(alg_chain *chain, const struct example *e)
{
    static int16_t in[48000 / 50 * 2], out[48000 / 50 * 8];
    const uint32_t frames = e->rate / 50;
    for (uint32_t i = 0; i < frames * e->channels; i++) {
        in[i] = (int16_t)((i % 64) * 64 - 2048);
    }
    const uint32_t size = frames * e->channels * (uint32_t)sizeof(int16_t);
    for (int period = 0; period < 50; period++) {
        alg_chain_process(chain, in, size, out, sizeof(out));
        alg_chain_reverse_process(chain, in, size, out, sizeof(out));
    }
}

static int open_modules(const char *dir, void **handles)
{
    for (size_t i = 0; i < MODULE_COUNT; i++) {
        char path[4200];
        snprintf(path, sizeof(path), "%s/libalg_%s.so", dir, module_names[i]);
        handles[i] = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == NULL) {
            fprintf(stderr, "footprint: %s\n", dlerror());
            return -1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    void *handles[MODULE_COUNT];
    if (argc != 3 || open_modules(argv[2], handles) != 0) {
        fprintf(stderr, "usage: footprint STORE_ROOT MODULE_DIR (the modules must open)\n");
        return 2;
    }
    alg_store_set_root(argv[1]);
    alg_chain_register(match, 0);
    alg_chain *chains[EXAMPLE_COUNT] = {0};
    const size_t heap_before = heap_bytes();
    int status = 0;
    for (size_t i = 0; i < EXAMPLE_COUNT; i++) {
        const int32_t r = build(&examples[i], handles, &chains[i]);
        if (r != 0) {
            fprintf(stderr, "footprint: chain %s: alg_chain_init %d\n", examples[i].chain, r);
            status = 1;
            continue;
        }
        run(chains[i], &examples[i]);
    }
    const long heap_kib = (long)((heap_bytes() - heap_before + 1023) / 1024);
    const long lib_kib = resident_kib("libalgchain.so", NULL);
    const long code_kib = resident_kib("libalgchain.so", "libalg_");
    printf(
        "footprint: code %ld KiB (libalgchain.so %ld KiB), chains' heap %ld KiB, total %ld KiB\n",
        code_kib, lib_kib, heap_kib, code_kib + heap_kib);
    for (size_t i = 0; i < EXAMPLE_COUNT; i++) {
        alg_chain_deinit(chains[i]);
    }
    alg_chain_unregister(match, 0);
    for (size_t i = 0; i < MODULE_COUNT; i++) {
        dlclose(handles[i]);
    }
    return status;
}
