/*
 * A HAL program against the installed library: it opens its module library,
 * registers a matcher, builds a one-module chain from a store file in a
 * temporary root, tunes and queries the module, runs one period and checks
 * the samples.
 *
 *   consumer_host <path of libconsumer_module.so>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algchain.h"
#include "algchain_host.h"

#define CHAIN_NAME "consumer_chain"
#define LIB_NAME "libconsumer_module.so"
#define FRAMES 320 /* 20 ms at 16 kHz */

/* Raised by CHECK and read once at the end of main, where any nonzero count turns into exit status
   1. */
static int failures;

/* Reports and counts a failed condition but carries on, so one run shows all broken checks. Code
   that cannot continue after a failure has to test for it separately. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "consumer_host: %s:%d: check failed: %s\n", __FILE__, __LINE__,        \
                    #cond);                                                                        \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

/* The mask 0x3 has two bits set, hence two channels. 16000 frames per second over 20000
   microseconds give 320 frames, and one channel of 2-byte samples makes that 640 bytes. */
static void check_arithmetic(void)
{
    CHECK(get_channel_count(0x3) == 2);
    CHECK(get_byte_width(AUDIO_FORMAT_PCM_16_BIT) == 2);
    alg_cfg given = {16000, 1, AUDIO_FORMAT_PCM_16_BIT, NONE_INTERLACED, 0, 20000, 0, 0};
    alg_cfg full;
    copy_alg_cfg(&full, &given);
    CHECK(full.period_size == FRAMES);
    CHECK(get_alg_buffer_size(&full) == FRAMES * 2);

    void *parms = alg_parms_create("gain=3;mode=fast");
    int32_t value = 0;
    CHECK(parms != NULL);
    CHECK(parse_int_parameter(parms, "gain", &value) >= 0 && value == 3);
    CHECK(check_str_parameter(parms, "mode", "fast"));
    alg_parms_destroy(parms);
}

/* The chain and library names come from the same macros that the matcher and lib_info use, since
   selection and symbol lookup depend on them being equal. */
static const char store_xml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<algorithms>\n"
    "  <" CHAIN_NAME ">\n"
    "    <module description=\"gain\">\n"
    "      <handle lib=\"" LIB_NAME "\" itf=\"consumer_gain_itf\"/>\n"
    "      <config>\n"
    "        <input sample_rate=\"AUDIO_SAMPLE_RATE_16K\" channel_num=\"1\"\n"
    "               format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\"\n"
    "               interlace=\"NONE_INTERLACED\"/>\n"
    "        <output sample_rate=\"AUDIO_SAMPLE_RATE_16K\" channel_num=\"1\"\n"
    "                format=\"AUDIO_FORMAT_PCM_16_BIT\" period=\"PERIOD_NORMAL\"\n"
    "                interlace=\"NONE_INTERLACED\"/>\n"
    "      </config>\n"
    "    </module>\n"
    "  </" CHAIN_NAME ">\n"
    "</algorithms>\n";

/* Must be filled in main before the matcher can run. */
static alg_lib_info lib_info; /* the matcher's library record */
static int stream = 1;        /* the HAL's stream description */

static bool match_consumer_chain(const void *input, alg_chain_cfg *cfg)
{
    /* The input is recognised by its address alone; the value stored in stream plays no part. */
    if (input != &stream) {
        return false;
    }
    snprintf(cfg->name, sizeof(cfg->name), "%s", CHAIN_NAME);
    alg_chain_set_lib_info(cfg, &lib_info);
    cfg->sample_rate = 16000;
    cfg->channel_mask = 0x1;
    cfg->format = AUDIO_FORMAT_PCM_16_BIT;
    return true;
}

/* Writes root/odm/etc/audio/audiohal_alg_store.xml; root is canonical. */
static int write_store(const char *root, char *file, size_t size)
{
    /* Parents come first, because mkdir creates one level at a time. */
    static const char *const dirs[] = {"/odm", "/odm/etc", "/odm/etc/audio"};
    char path[PATH_MAX];
    for (size_t i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++) {
        snprintf(path, sizeof(path), "%s%s", root, dirs[i]);
        if (mkdir(path, 0700) != 0) {
            return -1;
        }
    }
    /* The path is filled in only once the folders exist, so after an earlier failure it is still
       empty and remove_store skips the unlink. */
    snprintf(file, size, "%s/odm/etc/audio/audiohal_alg_store.xml", root);
    FILE *f = fopen(file, "w");
    if (f == NULL) {
        return -1;
    }
    int ok = fputs(store_xml, f) >= 0;
    /* fclose runs even if fputs failed, and its own result counts too, since buffered data may
       only reach the disk at that point. */
    return fclose(f) == 0 && ok ? 0 : -1;
}

static void remove_store(const char *root, const char *file)
{
    /* Deepest folder first, because rmdir removes only empty ones; the empty string stands for the
       root itself. Errors are ignored, so a half-made tree can be cleared as well. */
    static const char *const dirs[] = {"/odm/etc/audio", "/odm/etc", "/odm", ""};
    char path[PATH_MAX];
    if (file[0] != '\0') {
        unlink(file);
    }
    for (size_t i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++) {
        snprintf(path, sizeof(path), "%s%s", root, dirs[i]);
        rmdir(path);
    }
}

static void run_chain(void)
{
    alg_chain *chain = NULL;
    CHECK(alg_chain_init(&stream, 0, &chain) == 0);
    if (chain == NULL) {
        return;
    }
    CHECK(alg_chain_get_out_size(chain) == FRAMES * 2);

    CHECK(alg_chain_set_parameters(chain, "gain=3") == 0);
    char reply[16] = {0};
    uint32_t reply_size = sizeof(reply);
    CHECK(alg_chain_get_parameters(chain, "gain", reply, &reply_size) == 0);
    CHECK(strcmp(reply, "gain=3") == 0);
    CHECK(reply_size == strlen("gain=3"));

    /* No room for the terminator: the module refuses and writes nothing. */
    memset(reply, '#', sizeof(reply));
    /* The text needs 7 bytes with its terminator and only 6 are offered. The size must come back
       as 6 and the '#' filling must stay intact. */
    reply_size = (uint32_t)strlen("gain=3");
    CHECK(alg_chain_get_parameters(chain, "gain", reply, &reply_size) == -2);
    CHECK(reply_size == strlen("gain=3"));
    int touched = 0;
    for (size_t i = 0; i < sizeof(reply); i++) {
        touched += reply[i] != '#';
    }
    CHECK(touched == 0);

    int16_t in[FRAMES];
    int16_t out[FRAMES];
    for (int i = 0; i < FRAMES; i++) {
        /* The ramp runs from -8000 to 7950, so three times each sample stays within -24000 to
           23850 and fits in 16 bits without clipping. */
        in[i] = (int16_t)(i * 50 - 8000);
    }
    memset(out, 0, sizeof(out));
    /* Success is the number of bytes produced, 640 here, not 0. */
    CHECK(alg_chain_process(chain, in, sizeof(in), out, sizeof(out)) == (int32_t)sizeof(out));
    int wrong = 0;
    for (int i = 0; i < FRAMES; i++) {
        wrong += out[i] != in[i] * 3;
    }
    CHECK(wrong == 0);
    alg_chain_deinit(chain);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: consumer_host <module library>\n");
        return 2;
    }
    check_arithmetic();

    /* Stays open until the chain is gone, since the chain calls code inside this library. */
    void *module = dlopen(argv[1], RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "consumer_host: %s\n", dlerror());
        return 1;
    }
    /* This is the name used in the store file, whatever path was given on the command line. */
    snprintf(lib_info.main_name, sizeof(lib_info.main_name), "%s", LIB_NAME);
    lib_info.main_handle = module;

    /* The store file's path must be canonical, so resolve the folder. */
    char made[] = "/tmp/algchain-consumer-XXXXXX";
    char root[PATH_MAX];
    char file[PATH_MAX] = "";
    /* mkdtemp replaces the X characters in place, which is why made is a writable array. */
    if (mkdtemp(made) == NULL) {
        perror("consumer_host: mkdtemp");
        return 1;
    }
    if (realpath(made, root) == NULL || write_store(root, file, sizeof(file)) != 0) {
        perror("consumer_host: store file");
        /* Uses made rather than root, because root may not be set if realpath failed. */
        remove_store(made, file);
        return 1;
    }
    alg_store_set_root(root);
    alg_chain_register(match_consumer_chain, 0);
    run_chain();
    /* Takes the setup down in reverse once run_chain has released the chain, with the library
       closed last. */
    alg_chain_unregister(match_consumer_chain, 0);
    alg_store_set_root(NULL);
    remove_store(root, file);
    dlclose(module);

    if (failures != 0) {
        fprintf(stderr, "consumer_host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("consumer_host: ok\n");
    return 0;
}
