/* A minimal host: plays a generated 1 kHz tone through an earphone for a while,
 * as a phone's audio path would, and prints what the library makes of it: the
 * score of every second, then the day's dose and exposure level.
 *
 *   ovra_ep_host_example [LEVEL_DBFS [MINUTES]]     defaults: -6 dBFS, 30 minutes
 *
 * The library's log lines are dropped unless OVRA_EP_LOG is set in the
 * environment. */
#include <android/log.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ovra_ep.h"

enum { kRate = 48000, kBlock = 1024, kUpdateSeconds = 6 };

static void drop_line(const struct __android_logger_data *data, const char *message) {
    (void)data;
    (void)message;
}

/* Advances a date-time by six seconds (days stay within the month here). */
static void add_six_seconds(EP_DateTime *t) {
    t->second += 6;
    if (t->second >= 60) { t->second -= 60; t->minute += 1; }
    if (t->minute >= 60) { t->minute -= 60; t->hour += 1; }
    if (t->hour >= 24) { t->hour -= 24; t->day += 1; }
}

int main(int argc, char **argv) {
    const double level_dbfs = argc > 1 ? atof(argv[1]) : -6.0;
    const int minutes = argc > 2 ? atoi(argv[2]) : 30;
    const double amplitude = 32767.0 * pow(10.0, level_dbfs / 20.0);
    static const char *const level_names[] = {"low", "mid", "high"};
    static int16_t block[2 * kBlock];
    EP_History history;
    EP_DateTime now = {2026, 11, 31, 9, 0, 0}; /* 31 December 2026, 09:00:00 */
    long frame = 0;

    if (!getenv("OVRA_EP_LOG")) __android_log_set_logger(drop_line);

    /* 1. Start the meter at the output rate and the history afresh. */
    Ovra_EP_Init(kRate);
    Ovra_EP_Reset(&history);
    Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &now, &history);

    printf("1 kHz tone at %.1f dBFS, %d Hz, earphone, %d minutes\n", level_dbfs, kRate, minutes);
    for (int second = 1; second <= minutes * 60; ++second) {
        /* 2. Meter every block played, in playing order. */
        while (frame < (long)second * kRate) {
            int n = kBlock;
            if (frame + n > (long)second * kRate) n = (int)((long)second * kRate - frame);
            for (int i = 0; i < n; ++i) {
                const double phase = 2.0 * M_PI * 1000.0 * (double)((frame + i) % kRate) / kRate;
                const int16_t s = (int16_t)lrint(amplitude * sin(phase));
                block[2 * i] = s;
                block[2 * i + 1] = s;
            }
            Ovra_EP(block, n, EP_DEVICE_EARPHONE, 0);
            frame += n;
        }
        /* 3. Every six seconds, take the score and fold it into the history. */
        if (second % kUpdateSeconds == 0) {
            const float score = Ovra_EP_Get_accumulated_score();
            add_six_seconds(&now);
            Ovra_EP_Hearing_History_update(score, &now, &history);
            if (second <= 30) printf("  %02d:%02d:%02d  score of the last 6 s %.6f\n", now.hour, now.minute,
                                     now.second, score);
        }
        if (second % 300 == 0) {
            /* 4. Read the results back. */
            printf("  after %3d min: %3d%% of the daily dose, level %s\n", second / 60,
                   Ovra_EP_Percent_GetState(&history), level_names[Ovra_EP_GetState(&history)]);
        }
    }
    printf("day score %lld units: %d%% of the daily dose, level %s\n",
           (long long)Ovra_EP_HearingEnergyScore_GetState(&history), Ovra_EP_Percent_GetState(&history),
           level_names[Ovra_EP_GetState(&history)]);
    return 0;
}
