/* A C11 program against the public header: documented results, and the
 * library's own log lines on stderr through the platform logger. */
#include <stdio.h>

#include "algchain.h"

int main(void)
{
    int bad = 0;
    bad |= get_channel_count(0x3C) != 4;
    bad |= get_byte_width(AUDIO_FORMAT_PCM_24_BIT_PACKED) != 3;
    bad |= compute_period_size(9000, 48000) != 431;
    bad |= compute_period_us(441, 44100) != 10000;
    alg_cfg cfg = {0};
    cfg.sample_rate = 48000;
    cfg.channel_num = 2;
    cfg.format = AUDIO_FORMAT_PCM_16_BIT;
    cfg.period = 20000;
    bad |= get_alg_audio_size(&cfg) != 3840;
    bad |= get_alg_buffer_size(&cfg) != 0;
    bad |= get_channel_count(0x2) != 0; /* logs "channel_mask 0x00000002 error" */
    printf("%s\n", bad ? "results differ" : "results as documented");
    return bad;
}
