# SPDX-License-Identifier: MIT
# The warning set of our own targets, linked PRIVATE so that it never reaches library headers.
add_library(veltrask_warnings INTERFACE)
target_compile_options(veltrask_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
if(VELTRASK_WERROR)
    target_compile_options(veltrask_warnings INTERFACE -Werror)
endif()
