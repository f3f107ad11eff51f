# The armhf toolchain without its emulator: a target the build machine cannot
# run, so a plain configure builds the library but not the suite.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/armhf.cmake)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
