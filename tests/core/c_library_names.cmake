# Checks that the executable defines no function under a C library name: exported from it, such a
# function would stand in for the C library's own inside every shared library the program loads.
# Run as: cmake -DEXE=pell -DLIBC=libc.so.6 -DNM=nm -P c_library_names.cmake
foreach(var EXE LIBC NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()

function(defined_symbols file out)
  execute_process(COMMAND ${NM} -D --defined-only ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${file} failed: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    # "address type name[@version]": functions only (T, W, i); data such as stdout is copied into
    # every executable that uses it.
    if(line MATCHES "^[0-9a-fA-F]+ [TWi] ([^ @]+)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_symbols(${EXE} exe_names)
defined_symbols(${LIBC} libc_names)
list(LENGTH exe_names exe_count)
if(exe_count EQUAL 0)
  message(FATAL_ERROR "${EXE} exports no function: the check would prove nothing")
endif()

# The C library's names, and the BSD string functions that other C libraries carry.
foreach(name IN LISTS libc_names ITEMS strlcpy strlcat strnlen strcasestr strsep strnstr strmode)
  set("libc.${name}" 1)
endforeach()
# Symbols the linker defines in every executable and shared library alike.
foreach(name _init _fini _edata _end __bss_start _IO_stdin_used __data_start data_start __dso_handle)
  unset("libc.${name}")
endforeach()

set(clashes)
foreach(name IN LISTS exe_names)
  if(DEFINED "libc.${name}")
    list(APPEND clashes ${name})
  endif()
endforeach()
if(clashes)
  string(REPLACE ";" " " clashes "${clashes}")
  message(FATAL_ERROR "${EXE} defines C library names: ${clashes}")
endif()
message(STATUS "${exe_count} exported functions, none under a C library name")
