// Prints the sample rates the meter takes, space-separated: the build writes
// them into the bash completion, so it offers exactly the library's table.
#include <cstdio>

#include "ovra_ep_internal.h"

int main() {
    const char* separator = "";
    for (const int32_t rate : ovra::meter::SampleRateTable) {
        std::printf("%s%d", separator, static_cast<int>(rate));
        separator = " ";
    }
    std::printf("\n");
    return 0;
}
