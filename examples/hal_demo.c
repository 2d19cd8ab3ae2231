/*
 * A HAL's use of algchain from end to end, in plain C:
 * open the module library, register a matcher that fills the chain
 * configuration, build a chain from a store file, tune and query it, run a
 * few periods in both directions and release everything.
 *
 * usage: hal_demo [MODULE_LIBRARY]   (default: libalg_gain.so)
 */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algchain.h"
#include "algchain_host.h"

/* Writes a small store file under a temporary root, then takes one chain through its whole life
   from main. The stream given to alg_chain_init comes back to playback_matcher as an untyped
   pointer, and the matcher ties the chain to a store entry and to g_libs. The library table, store
   root and matcher are therefore in place before init, and teardown runs in the opposite order:
   chain, matcher, root, files, library. */
#define PERIOD_FRAMES 960 /* 20 ms at 48 kHz */
#define CHANNELS 2

/* All four sides carry the same 48 kHz, two-channel, 16-bit layout that main puts in its stream.
   The hal_demo element and the lib value match the strings put in cfg->name and g_libs.main_name. */
static const char store_text[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<audio_alg_store>\n"
    "  <hal_demo>\n"
    "    <module description=\"volume\">\n"
    "      <handle lib=\"gain\" itf=\"gain_module_itf\"/>\n"
    "      <config>\n"
    "        <input sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
    "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
    "        <output sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
    "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
    "      </config>\n"
    "      <rconfig>\n"
    "        <input sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
    "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
    "        <output sample_rate=\"AUDIO_SAMPLE_RATE_48K\" channel_num=\"2\" "
    "format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\" interlace=\"ALL_INTERLACED\"/>\n"
    "      </rconfig>\n"
    "    </module>\n"
    "  </hal_demo>\n"
    "</audio_alg_store>\n";

/* The HAL's own stream description, opaque to the library. */
struct hal_stream {
    const char *usage;
    uint32_t sample_rate;
    uint32_t channel_mask;
    uint32_t format;
};

/* Kept by the HAL: the library table points into it until alg_chain_init
 * returns. */
static alg_lib_info g_libs;

static bool playback_matcher(const void *input, alg_chain_cfg *cfg)
{
    const struct hal_stream *stream = input;
    /* usage goes straight to strcmp, so it must not be null; a refused stream leaves cfg
       untouched. */
    if (strcmp(stream->usage, "music") != 0) {
        return false;
    }
    snprintf(cfg->name, sizeof(cfg->name), "%s", "hal_demo");
    alg_chain_set_lib_info(cfg, &g_libs);
    cfg->sample_rate = stream->sample_rate;
    cfg->channel_mask = stream->channel_mask;
    cfg->format = stream->format;
    return true;
}

static int write_store(char *root, size_t size)
{
    /* mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to a
       literal. */
    char tmpl[] = "/tmp/hal_demo-XXXXXX";
    /* realpath may fill PATH_MAX bytes, 4096 on Linux, which main's 4097-byte root can hold. */
    if (mkdtemp(tmpl) == NULL || realpath(tmpl, root) == NULL) {
        return -1;
    }
    char path[4200];
    /* Parents come first, because mkdir creates one level and fails if the level above is absent. */
    const char *dirs[] = {"/odm", "/odm/etc", "/odm/etc/audio"};
    for (size_t i = 0; i < 3; i++) {
        snprintf(path, sizeof(path), "%s%s", root, dirs[i]);
        if (mkdir(path, 0700) != 0) {
            return -1;
        }
    }
    snprintf(path, sizeof(path), "%s/odm/etc/audio/audiohal_alg_store.xml", root);
    FILE *f = fopen(path, "w");
    if (f == NULL) {
        return -1;
    }
    fputs(store_text, f);
    fclose(f);
    (void)size;
    return 0;
}

static void remove_store(const char *root)
{
    char path[4200];
    snprintf(path, sizeof(path), "%s/odm/etc/audio/audiohal_alg_store.xml", root);
    unlink(path);
    /* Deepest first, since rmdir refuses a directory that still has entries; the file is unlinked
       beforehand for the same reason. */
    const char *dirs[] = {"/odm/etc/audio", "/odm/etc", "/odm", ""};
    for (size_t i = 0; i < 4; i++) {
        snprintf(path, sizeof(path), "%s%s", root, dirs[i]);
        rmdir(path);
    }
}

int main(int argc, char **argv)
{
    const char *module_path = argc > 1 ? argv[1] : "libalg_gain.so";
    /* RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the open
       instead of a later call. */
    void *gain = dlopen(module_path, RTLD_NOW);
    if (gain == NULL) {
        fprintf(stderr, "hal_demo: cannot open %s: %s\n", module_path, dlerror());
        return 1;
    }
    snprintf(g_libs.main_name, sizeof(g_libs.main_name), "%s", "gain");
    g_libs.main_handle = gain;
    g_libs.lib_count = 0;

    char root[4097];
    if (write_store(root, sizeof(root)) != 0) {
        fprintf(stderr, "hal_demo: cannot write the store file\n");
        return 1;
    }
    alg_store_set_root(root);
    alg_chain_register(playback_matcher, 0);

    struct hal_stream music = {"music", 48000, 0x3, AUDIO_FORMAT_PCM_16_BIT};
    alg_chain *chain = NULL;
    int32_t r = alg_chain_init(&music, 0, &chain);
    printf("alg_chain_init: %" PRId32 "\n", r);
    /* Taken now because r is reused for the parameter query below, whose failure does not change
       the exit status. */
    int status = r == 0 ? 0 : 1;
    if (r == 0) {
        printf("out size: %" PRIu32 " bytes, reverse out size: %" PRIu32 " bytes\n",
               alg_chain_get_out_size(chain), alg_chain_get_reverse_out_size(chain));
        /* -6.0206 dB is an amplitude ratio of about 0.5: 10000 scaled by it is 5000. */
        printf("set gain_db=-6.0206: %" PRId32 "\n",
               alg_chain_set_parameters(chain, "gain_db=-6.0206"));
        char reply[64] = {0};
        uint32_t reply_size = sizeof(reply);
        r = alg_chain_get_parameters(chain, "gain_db", reply, &reply_size);
        printf("get gain_db: %" PRId32 " \"%s\"\n", r, reply);

        /* 960 frames of 2 channels are 1920 samples, 3840 bytes. Both directions share out, so a
           result is printed before the next call can overwrite it. */
        static int16_t in[PERIOD_FRAMES * CHANNELS], out[PERIOD_FRAMES * CHANNELS];
        for (size_t i = 0; i < PERIOD_FRAMES * CHANNELS; i++) {
            in[i] = 10000;
        }
        for (int period = 0; period < 3; period++) {
            int32_t n = alg_chain_process(chain, in, sizeof(in), out, sizeof(out));
            printf("forward period %d: %" PRId32 " bytes, last sample %d\n", period, n,
                   out[PERIOD_FRAMES * CHANNELS - 1]);
            n = alg_chain_reverse_process(chain, in, sizeof(in), out, sizeof(out));
            printf("reverse period %d: %" PRId32 " bytes, last sample %d\n", period, n,
                   out[PERIOD_FRAMES * CHANNELS - 1]);
        }
        alg_chain_deinit(chain);
    }
    alg_chain_unregister(playback_matcher, 0);
    alg_store_set_root(NULL);
    remove_store(root);
    /* Comes after alg_chain_deinit, since dlclose may unmap the module code that a live chain
       would still call. */
    dlclose(gain);
    return status;
}
