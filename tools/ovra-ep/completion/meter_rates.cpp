// Prints the sample rates the meter takes, space-separated and lowest first:
// the build writes them into the bash completion, so it offers exactly the
// library's table, in the order of the numbers.
#include <algorithm>
#include <array>
#include <cstdio>

#include "ovra_ep_internal.h"

int main() {
    auto rates = ovra::meter::SampleRateTable;
    std::sort(rates.begin(), rates.end());
    const char* separator = "";
    for (const int32_t rate : rates) {
        std::printf("%s%d", separator, static_cast<int>(rate));
        separator = " ";
    }
    std::printf("\n");
    return 0;
}
