# SPDX-License-Identifier: MIT
# Debian's hardening flags (fortify, stack protector, format checks, relro, bind-now; PIE is the
# compiler's default) for the builds that are installed and packaged, taken from dpkg-buildflags
# so that they follow what the distribution asks of every package. Its optimisation and debug
# flags are left out: the build type sets those.
option(VELTRASK_HARDEN "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" OFF)
if(VELTRASK_HARDEN)
    find_program(VELTRASK_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT VELTRASK_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "VELTRASK_HARDEN needs dpkg-buildflags (package dpkg-dev; scripts/install-deps installs it)")
    endif()
    foreach(kind IN ITEMS CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        # Run from the source folder: the file-prefix map then turns our paths into relative ones.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${VELTRASK_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
        set(hardening_${kind} ${flags})
    endforeach()
    # Stack clash protection joins hardening=+all with dpkg 1.22; Debian 12's dpkg 1.21 leaves it
    # out, though GCC 12 has it. (Control-flow protection, which joins it there too, would be of no
    # use here: Debian 12's C library start files carry no CET marks, so no program linked on it
    # gets them.)
    foreach(kind IN ITEMS CFLAGS CXXFLAGS)
        if(NOT "-fstack-clash-protection" IN_LIST hardening_${kind})
            list(APPEND hardening_${kind} -fstack-clash-protection)
        endif()
    endforeach()
    foreach(flag IN LISTS hardening_CPPFLAGS hardening_CFLAGS)
        add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
    endforeach()
    foreach(flag IN LISTS hardening_CPPFLAGS hardening_CXXFLAGS)
        add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
    endforeach()
    add_link_options(${hardening_LDFLAGS})
    list(JOIN hardening_CPPFLAGS " " shown)
    foreach(kind IN ITEMS CXXFLAGS LDFLAGS)
        list(JOIN hardening_${kind} " " more)
        string(APPEND shown " ${more}")
    endforeach()
    message(STATUS "Hardening (dpkg-buildflags): ${shown}")
endif()
