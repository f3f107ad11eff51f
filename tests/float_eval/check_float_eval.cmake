# The guard against excess floating-point precision: the probe compiles with the
# library's own flags, and fails, with the guard's message, once float and
# double go to the x87 unit. Arguments: CXX, FLAGS (a ;-list), SOURCE_DIR, PROBE.
function(compile result_var output_var)
    execute_process(COMMAND ${CXX} ${FLAGS} ${ARGN} -std=c++20 -fsyntax-only -I${SOURCE_DIR}/src ${PROBE}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result_var} ${rc} PARENT_SCOPE)
    set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

compile(rc out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe does not compile with the library's flags:\n${out}")
endif()

compile(rc out -mfpmath=387)
if(rc EQUAL 0)
    message(FATAL_ERROR "the guard let an x87 build through")
endif()
if(NOT out MATCHES "float and double must be evaluated in their own precision")
    message(FATAL_ERROR "the x87 build failed, but not on the guard:\n${out}")
endif()
