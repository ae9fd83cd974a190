# SPDX-License-Identifier: Apache-2.0
# Run by CPack before it builds the packages: without dpkg-shlibdeps
# (dpkg-dev) CPack would make packages that name none of the libraries they
# need, and say so only in passing.
cmake_policy(SET CMP0109 NEW)  # a program is one that may be run
find_program(TAVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TAVIK_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "cpack: dpkg-shlibdeps is missing (install dpkg-dev): "
                      "the packages would name none of the libraries they need")
endif()
