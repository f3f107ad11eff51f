# Writes the bash completion from its template with the meter's rates, as the
# program MeterRates prints them. Arguments: MeterRates, IN, OUT.
execute_process(COMMAND ${MeterRates} OUTPUT_VARIABLE OVRA_EP_RATES OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR OVRA_EP_RATES STREQUAL "")
    message(FATAL_ERROR "${MeterRates} printed no rates")
endif()
configure_file(${IN} ${OUT} @ONLY)
