/* Prints the format arithmetic of a few common stream configurations. */
#include <inttypes.h>
#include <stdio.h>

#include "algchain.h"

/* Walks a fixed table of streams, builds an alg_cfg from each row, has copy_alg_cfg complete it,
   and prints what the library's size helpers return for the completed copy. The helpers are given
   the copy rather than the source because only the copy carries a period_size. */
struct stream {
    const char *name;
    uint32_t rate;
    uint32_t mask;
    uint32_t format;
    uint32_t period_us;
};

static const struct stream streams[] = {
    {"music 48k stereo 16-bit", 48000, 0x3, AUDIO_FORMAT_PCM_16_BIT, 20000},
    {"music 44.1k stereo float", 44100, 0x3, AUDIO_FORMAT_PCM_FLOAT, 10000},
    {"voice 16k mono 16-bit", 16000, 0x1, AUDIO_FORMAT_PCM_16_BIT, 20000},
    {"low latency 48k stereo 32-bit", 48000, 0x3, AUDIO_FORMAT_PCM_32_BIT, 5000},
    {"quad 48k 24-bit packed", 48000, 0x3C, AUDIO_FORMAT_PCM_24_BIT_PACKED, 20000},
    {"bluetooth 8k mono 16-bit", 8000, 0x1, AUDIO_FORMAT_PCM_16_BIT, 10000},
    {"odd period 48k stereo 16-bit", 48000, 0x3, AUDIO_FORMAT_PCM_16_BIT, 9000},
};

int main(void)
{
    printf("%-32s %8s %3s %6s %9s %7s %7s %8s\n", "stream", "rate", "ch", "bytes", "period",
           "frames", "frame", "buffer");
    for (size_t i = 0; i < sizeof(streams) / sizeof(streams[0]); i++) {
        const struct stream *s = &streams[i];
        alg_cfg src = {0};
        src.sample_rate = s->rate;
        /* The table holds channel masks while alg_cfg wants a count: 0x3 has two bits set for
           stereo, 0x3C four for quad. */
        src.channel_num = get_channel_count(s->mask);
        src.format = s->format;
        src.period = s->period_us;
        alg_cfg cfg;
        /* At 48 kHz, 20000 us is 960 frames; at 4 bytes per stereo 16-bit frame that makes a
           3840-byte buffer. */
        copy_alg_cfg(&cfg, &src); /* derives period_size from period */
        printf("%-32s %8" PRIu32 " %3" PRIu32 " %6" PRIu32 " %7" PRIu32 "us %7" PRIu32 " %6" PRIu32
               "B %7" PRIu32 "B\n",
               s->name, cfg.sample_rate, cfg.channel_num, get_byte_width(cfg.format), cfg.period,
               cfg.period_size, get_all_channel_frame_width(&cfg), get_alg_buffer_size(&cfg));
    }
    return 0;
}
