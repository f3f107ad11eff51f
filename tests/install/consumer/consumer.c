/* A tiny consumer of the installed library: meters two seconds of a loud tone
 * and checks what comes back. Exit 0 when all is as expected. */
#include <math.h>
#include <stdio.h>

#include "ovra_ep.h"

int main(void) {
    static int16_t pcm[2 * 48000];
    for (int i = 0; i < 48000; ++i) {
        int16_t s = (int16_t)lrint(30000.0 * sin(2.0 * 3.14159265358979 * 4000.0 * i / 48000.0));
        pcm[2 * i] = pcm[2 * i + 1] = s;
    }
    EP_History h;
    EP_DateTime t = {2026, 11, 31, 12, 0, 0};
    Ovra_EP_Init(48000);
    Ovra_EP_Reset(&h);
    Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &t, &h);
    Ovra_EP(pcm, 48000, EP_DEVICE_EARPHONE, 0);
    Ovra_EP(pcm, 48000, EP_DEVICE_EARPHONE, 0);
    float score = Ovra_EP_Get_accumulated_score();
    t.second = 6;
    Ovra_EP_Hearing_History_update(score, &t, &h);
    printf("score %f, day score %lld, table top %f\n", score, (long long)Ovra_EP_HearingEnergyScore_GetState(&h),
           m_Ear_risk_score[10]);
    return score > 0.0f && Ovra_EP_HearingEnergyScore_GetState(&h) > 0 && m_Ear_risk_score[10] == 40.0f ? 0 : 1;
}
