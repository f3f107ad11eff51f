// Compiled by check_float_eval.cmake, once as the library is built and once
// with the x87 unit forced: the guard must let the first through and stop the
// second.
#include "platform/float_eval.h"

int main() { return 0; }
