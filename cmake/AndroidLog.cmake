# Finds the Android log library and offers it as OvraEP::log: the NDK's liblog
# when building for Android, Debian's android-liblog-dev elsewhere (header under
# /usr/include/android, library under /usr/lib/<triplet>/android, no pkg-config).
if(TARGET OvraEP::log)
    return()
endif()

if(ANDROID)
    find_library(OVRA_EP_LOG_LIBRARY log REQUIRED)
    add_library(OvraEP::log UNKNOWN IMPORTED)
    set_target_properties(OvraEP::log PROPERTIES IMPORTED_LOCATION "${OVRA_EP_LOG_LIBRARY}")
else()
    find_path(OVRA_EP_LOG_INCLUDE_DIR android/log.h
        PATHS /usr/include/android
        NO_CMAKE_SYSTEM_PATH)
    find_library(OVRA_EP_LOG_LIBRARY NAMES log liblog.so.0
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
        NO_CMAKE_SYSTEM_PATH)
    if(NOT OVRA_EP_LOG_INCLUDE_DIR OR NOT OVRA_EP_LOG_LIBRARY)
        message(FATAL_ERROR "Android liblog not found: install android-liblog-dev "
                            "(for ${CMAKE_LIBRARY_ARCHITECTURE})")
    endif()
    add_library(OvraEP::log UNKNOWN IMPORTED)
    set_target_properties(OvraEP::log PROPERTIES
        IMPORTED_LOCATION "${OVRA_EP_LOG_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OVRA_EP_LOG_INCLUDE_DIR}")
    get_filename_component(OVRA_EP_LOG_LIBRARY_DIR "${OVRA_EP_LOG_LIBRARY}" DIRECTORY)
endif()
