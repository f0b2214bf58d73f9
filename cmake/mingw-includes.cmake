# Private include folder for the MinGW build.
#
# Boost, nlohmann/json and doctest are header-only and Debian installs them under
# /usr/include, next to glibc's headers, so -I/usr/include is not an option
# for the MinGW compiler. Instead this makes
#
#   ${CMAKE_BINARY_DIR}/mingw-include/boost    -> /usr/include/boost
#   ${CMAKE_BINARY_DIR}/mingw-include/nlohmann -> /usr/include/nlohmann
#   ${CMAKE_BINARY_DIR}/mingw-include/doctest  -> /usr/include/doctest
#
# and sets DV_MINGW_INCLUDE_DIR to that folder; add it as a SYSTEM include
# so warnings from those headers stay quiet. Include after project().

set(DV_HOST_HEADER_ROOT /usr/include CACHE PATH
    "Folder holding the host's boost/, nlohmann/ and doctest/ header trees")
set(DV_MINGW_INCLUDE_DIR ${CMAKE_BINARY_DIR}/mingw-include)

file(MAKE_DIRECTORY ${DV_MINGW_INCLUDE_DIR})
foreach(tree boost nlohmann doctest)
  if(NOT IS_DIRECTORY ${DV_HOST_HEADER_ROOT}/${tree})
    message(FATAL_ERROR
      "${DV_HOST_HEADER_ROOT}/${tree} is missing; run scripts/setup.sh")
  endif()
  file(CREATE_LINK ${DV_HOST_HEADER_ROOT}/${tree}
       ${DV_MINGW_INCLUDE_DIR}/${tree} SYMBOLIC)
endforeach()
