# Installs the build into a fresh prefix, then builds the tiny C consumer
# against the installed tree twice (CMake package, pkg-config) and runs it.
# Arguments: BUILD_DIR, WORK_DIR, SOURCE_DIR, C_COMPILER, GENERATOR, and
# optionally TOOLCHAIN and EMULATOR (a ;-list) for cross builds.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/ovra_ep.h lib/lib_Ovra_EP_ver216c.so lib/cmake/OvraEP/OvraEPConfig.cmake lib/pkgconfig/ovra_ep.pc)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# 1. find_package(OvraEP)
set(toolchain_args "")
if(TOOLCHAIN)
    set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run(${EMULATOR} ${WORK_DIR}/cmake-consumer/consumer)

# 2. pkg-config
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs ovra_ep OUTPUT_VARIABLE flags RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ovra_ep")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/consumer/consumer.c ${flags} -Wl,-rpath,${prefix}/lib -lm
    -o ${WORK_DIR}/pc-consumer)
run(${EMULATOR} ${WORK_DIR}/pc-consumer)
