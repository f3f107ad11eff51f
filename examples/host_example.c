/* A minimal host: meters a generated 1 kHz tone through an earphone for a while
 * and prints the score of every second. It drives the library exactly as a
 * phone's audio path does, through the public C header only. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ovra_ep.h"

enum { kRate = 48000, kBlock = 1024, kSeconds = 10 };

int main(int argc, char **argv) {
    double level_dbfs = argc > 1 ? atof(argv[1]) : -6.0;
    double amplitude = 32767.0 * pow(10.0, level_dbfs / 20.0);
    static int16_t block[2 * kBlock];
    long frame = 0;

    Ovra_EP_Init(kRate);
    printf("1 kHz tone at %.1f dBFS, %d Hz, earphone\n", level_dbfs, kRate);
    for (int second = 1; second <= kSeconds; ++second) {
        while (frame < (long)second * kRate) {
            int n = kBlock;
            if (frame + n > (long)second * kRate) n = (int)((long)second * kRate - frame);
            for (int i = 0; i < n; ++i) {
                int16_t s = (int16_t)lrint(amplitude * sin(2.0 * M_PI * 1000.0 * (double)(frame + i) / kRate));
                block[2 * i] = s;
                block[2 * i + 1] = s;
            }
            Ovra_EP(block, n, EP_DEVICE_EARPHONE, 0);
            frame += n;
        }
        printf("second %2d: score %.6f\n", second, Ovra_EP_Get_accumulated_score());
    }
    return 0;
}
