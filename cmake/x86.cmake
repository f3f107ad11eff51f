# Cross build for 32-bit x86, the instruction set of Android's x86 ABI, through
# Debian's i386 port. The library's own build makes its floating point SSE2.
# The tests run natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_NM i686-linux-gnu-nm)
