/*
 * lib_Ovra_EP_ver216c: hearing-exposure meter for stereo 16-bit playback.
 *
 * The host meters every block it plays with Ovra_EP(), takes the accumulated
 * per-second risk score from time to time with Ovra_EP_Get_accumulated_score()
 * and folds it, with the current calendar date and time, into a 24-hour history
 * block that it owns (Ovra_EP_Hearing_History_update()). The getters read back
 * the day's dose as a percentage (0..1000) and an exposure level (0, 1 or 2).
 *
 * All state but the history block is process-wide; the library takes no locks,
 * so the host serialises every call. Nothing is allocated and nothing is
 * reported to the caller: bad arguments are clamped, replaced by defaults or
 * ignored, and every such case is written to the platform log under the tag
 * "jni_Ovra_EP_ver216c_150619".
 */
#ifndef OVRA_EP_H
#define OVRA_EP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define OVRA_EP_API
#else
#define OVRA_EP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#define OVRA_EP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OVRA_EP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Output device types, the third argument of Ovra_EP(). Any other value is an
 * unsupported device, metered without compensation. */
#define EP_DEVICE_EARPHONE 1
#define EP_DEVICE_BT_HEADSET 2

/* Exposure levels returned by Ovra_EP_GetState(). */
#define EP_LEVEL_LOW 0
#define EP_LEVEL_MID 1
#define EP_LEVEL_HIGH 2

/* One full daily dose in dose units (100 percent). */
#define EP_FULL_DOSE 2147483647

/* Calendar date and time in the host's local time, 12 bytes. */
typedef struct EP_DateTime {
    int16_t year;   /* full Gregorian year, e.g. 2015 */
    int16_t month;  /* 0 for January .. 11 for December */
    int16_t day;    /* 1..31 */
    int16_t hour;   /* 0..23 */
    int16_t minute; /* 0..59 */
    int16_t second; /* 0..59 */
} EP_DateTime;

/* The caller-owned 24-hour history, 2624 bytes of plain little-endian data.
 * Dose values are in dose units (EP_FULL_DOSE is one daily dose). */
typedef struct EP_History {
    int64_t hour_energy[23];  /* ring of closed hours */
    uint32_t slot_energy[600];/* the current hour in six-second slots */
    int32_t hour_pos;         /* bucket the next roll-over writes, 0..23 */
    int32_t slot_pos;         /* slot the next score goes into, 0..599 */
    EP_DateTime last_time;    /* date-time of the latest update that moved the history */
    int32_t state;            /* exposure level, EP_LEVEL_* */
    int32_t enable;           /* 0: updates are ignored */
    int32_t percent;          /* day score in percent of EP_FULL_DOSE, 0..1000 */
    int64_t energy_score;     /* day score in dose units */
} EP_History;

OVRA_EP_STATIC_ASSERT(sizeof(EP_DateTime) == 12, "EP_DateTime is 12 bytes");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, year) == 0, "EP_DateTime.year");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, month) == 2, "EP_DateTime.month");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, day) == 4, "EP_DateTime.day");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, hour) == 6, "EP_DateTime.hour");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, minute) == 8, "EP_DateTime.minute");
OVRA_EP_STATIC_ASSERT(offsetof(EP_DateTime, second) == 10, "EP_DateTime.second");
OVRA_EP_STATIC_ASSERT(sizeof(EP_History) == 2624, "EP_History is 2624 bytes");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, hour_energy) == 0, "EP_History.hour_energy");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, slot_energy) == 184, "EP_History.slot_energy");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, hour_pos) == 2584, "EP_History.hour_pos");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, slot_pos) == 2588, "EP_History.slot_pos");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, last_time) == 2592, "EP_History.last_time");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, state) == 2604, "EP_History.state");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, enable) == 2608, "EP_History.enable");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, percent) == 2612, "EP_History.percent");
OVRA_EP_STATIC_ASSERT(offsetof(EP_History, energy_score) == 2616, "EP_History.energy_score");

/* ---- Exposure meter --------------------------------------------------- */

/* Selects the sample rate in Hz and starts the meter afresh: the current
 * one-second window, the filter state and any score not yet taken are dropped.
 * The supported rates are 8000, 11025, 12000, 16000, 22050, 24000, 32000,
 * 44100, 48000, 64000, 88200 and 96000; any other value selects 44100.
 * Before the first call the meter runs at 44100 Hz. */
OVRA_EP_API void Ovra_EP_Init(int32_t sample_rate);

/* The weighting filter: runs `frames` interleaved stereo frames (left, right)
 * through the band-pass set `coef` (c0 in Q14, c1..c4 in Q13), carrying the two
 * delay words `state` on, and adds each frame's squared output to `*energy`.
 * Integer-only and exact: every implementation gives the same bits. Does
 * nothing when `frames` is 0 or less or any pointer is null. */
OVRA_EP_API void Ovra_EP_Bq_Pw_acc(const int16_t *pcm, const int16_t coef[5], int32_t state[2],
                                   int32_t frames, int64_t *energy);

/* Meters one block of `frames` interleaved stereo frames as played on
 * `device` (EP_DEVICE_*), with the Bluetooth volume step `volume` (0 quietest
 * .. 15 loudest; any other step meters a headset uncompensated). Each full
 * second of audio adds one risk score, 0.0 to 40.0, to the accumulated score.
 * A frame count of 0 or less does nothing; a null `pcm` is logged and ignored. */
OVRA_EP_API void Ovra_EP(const int16_t *pcm, int32_t frames, int32_t device, int32_t volume);

/* Returns the sum of the per-second scores since the previous take or
 * Ovra_EP_Init(), and clears it. */
OVRA_EP_API float Ovra_EP_Get_accumulated_score(void);

/* Per-second RMS thresholds (RMS 1.0 = full-scale weighted output) and the
 * score a window gets when its RMS exceeds threshold i. Read at every second. */
OVRA_EP_API extern float m_Ear_risk_thrs[11];
OVRA_EP_API extern float m_Ear_risk_score[11];
/* Amplitude gains published for the host; the library does not read them. */
OVRA_EP_API extern int16_t m_AmpGain[31];

/* ---- Exposure history ------------------------------------------------- */

/* Clears the whole block, enables it and restarts the meter at its current
 * rate (see Ovra_EP_Init()). Run once on a block before its first update. */
OVRA_EP_API void Ovra_EP_Reset(EP_History *history);

/* Pauses (value <= 0) or resumes (value >= 1) the block's updates. */
OVRA_EP_API void Ovra_EP_SetPar(EP_History *history, int32_t value);

/* Zeroes bytes 0..3 of `second`, then bytes 0..3 of `first`. No alignment is
 * needed; a null pointer makes the call do nothing. */
OVRA_EP_API void Ovra_EP_CleanBuf(unsigned char *first, unsigned char *second);

/* The exposure level of the latest update, EP_LEVEL_*. */
OVRA_EP_API int32_t Ovra_EP_GetState(const EP_History *history);
/* The day score of the latest update in percent of one daily dose, 0..1000. */
OVRA_EP_API int32_t Ovra_EP_Percent_GetState(const EP_History *history);
/* The day score of the latest update in dose units. */
OVRA_EP_API int64_t Ovra_EP_HearingEnergyScore_GetState(const EP_History *history);

/* Folds `score` (taken with Ovra_EP_Get_accumulated_score()) into the history
 * at the date-time `now` and evaluates the day. The history moves in six-second
 * steps: a call in the same step as the previous one is ignored with its score,
 * a gap of up to 86400 s is filled with empty slots, and anything longer, a
 * step back in time or a damaged cursor starts the history over. Null pointers
 * are logged and ignored. */
OVRA_EP_API void Ovra_EP_Hearing_History_update(float score, const EP_DateTime *now,
                                                EP_History *history);

#ifdef __cplusplus
}
#endif

#endif /* OVRA_EP_H */
