# A plain configure with a toolchain file and nothing else, as a person types
# it: it must pass, build the library for the target, and leave the host
# program (and the Python package) out unless asked for.
#
# Arguments: -DSOURCE_DIR=the project, -DTOOLCHAIN=the toolchain file,
# -DWORK_DIR=a scratch build tree (wiped first), -DEXPECT_TESTS=ON|OFF (whether
# the suite can run there, so is built by default), -DGENERATOR=the build tool
# of the suite's own tree (a machine may have Ninja and no make).
foreach(arg SOURCE_DIR TOOLCHAIN WORK_DIR EXPECT_TESTS GENERATOR)
    if(NOT DEFINED ${arg})
        message(FATAL_ERROR "plain_configure.cmake needs -D${arg}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE_DIR} -B ${WORK_DIR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with ${TOOLCHAIN} alone failed (${rc}):\n${out}\n${err}")
endif()

load_cache(${WORK_DIR} READ_WITH_PREFIX cache_ OVRA_EP_BUILD_TOOLS OVRA_EP_BUILD_PYTHON OVRA_EP_BUILD_TESTS
    OVRA_EP_BUILD_DOSE OVRA_EP_BUILD_EXAMPLES)
set(expected OVRA_EP_BUILD_TOOLS=OFF OVRA_EP_BUILD_PYTHON=OFF OVRA_EP_BUILD_TESTS=${EXPECT_TESTS}
    OVRA_EP_BUILD_DOSE=ON OVRA_EP_BUILD_EXAMPLES=ON)
foreach(pair ${expected})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 want)
    if(NOT "${cache_${name}}" STREQUAL want)
        message(FATAL_ERROR "${TOOLCHAIN}: ${name} defaults to '${cache_${name}}', not ${want}")
    endif()
endforeach()

# The library and the example host that links it, for the target.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target ovra_ep ovra_ep_host_example
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the library with ${TOOLCHAIN} failed (${rc}):\n${out}\n${err}")
endif()

# Built by the toolchain's compiler: the ELF header's machine (e_machine, two
# bytes little-endian at offset 18) is the target processor's.
file(GLOB system_files ${WORK_DIR}/CMakeFiles/*/CMakeSystem.cmake)
file(STRINGS ${system_files} processor_line REGEX "^set\\(CMAKE_SYSTEM_PROCESSOR ")
string(REGEX REPLACE "^set\\(CMAKE_SYSTEM_PROCESSOR \"([^\"]*)\"\\)$" "\\1" processor "${processor_line}")
if(processor MATCHES "^(arm|ARM)")
    set(machine 2800)    # EM_ARM
elseif(processor MATCHES "^(aarch64|arm64)$")
    set(machine b700)    # EM_AARCH64
elseif(processor MATCHES "^(i[3-6]86|x86)$")
    set(machine 0300)    # EM_386
elseif(processor MATCHES "^(x86_64|AMD64)$")
    set(machine 3e00)    # EM_X86_64
else()
    message(FATAL_ERROR "${TOOLCHAIN}: no ELF machine known for processor '${processor}'; add it here")
endif()
set(library ${WORK_DIR}/lib_Ovra_EP_ver216c.so)
if(NOT EXISTS ${library})
    message(FATAL_ERROR "${TOOLCHAIN}: the build made no ${library}")
endif()
file(READ ${library} elf_machine OFFSET 18 LIMIT 2 HEX)
if(NOT elf_machine STREQUAL machine)
    message(FATAL_ERROR "${TOOLCHAIN}: ${library} is for ELF machine ${elf_machine}, not ${machine} (${processor})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
