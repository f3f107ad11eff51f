// The per-second float steps and the history's double steps are defined in
// IEEE single and double precision, each operation rounded on its own. A build
// that evaluates them in a wider format (x87) gives other numbers: refuse it.
#pragma once

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "float and double must be evaluated in their own precision: "
              "on 32-bit x86 build with -msse2 -mfpmath=sse");
