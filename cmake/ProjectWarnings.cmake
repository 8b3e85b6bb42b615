# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings live on an interface target that every project target links.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(CORVANE_WARNINGS_AS_ERRORS)
    target_compile_options(corvane_warnings INTERFACE -Werror)
endif()
