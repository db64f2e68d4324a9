# Links an empty program against exactly the shared libraries an executable
# names (its NEEDED entries, in its order, with its run path), so that loading
# them can be timed apart from what the executable itself does.
#   cmake -DEXE=<executable> -DOUT=<program> -DCXX=<compiler> -DREADELF=<readelf> -P link-like.cmake
foreach(var EXE OUT CXX READELF)
  if(NOT ${var})
    message(FATAL_ERROR "link-like.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${EXE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${EXE} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
# Where the loader finds each library for this executable.
execute_process(COMMAND ldd ${EXE} OUTPUT_VARIABLE resolved RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${EXE} failed")
endif()

string(REPLACE "\n" ";" lines "${resolved}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([^ \t]+) => ([^ \t]+)")
    set("where_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()

set(libraries "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
  if(DEFINED "where_${name}")
    list(APPEND libraries "${where_${name}}")
  else()
    # The loader itself, or a library ldd lists by path only.
    list(APPEND libraries "-l:${name}")
  endif()
endforeach()
list(LENGTH libraries count)
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} names no shared libraries")
endif()

set(rpath "")
string(REGEX MATCH "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]+)\\]" found "${dynamic}")
if(found)
  set(rpath "-Wl,-rpath,${CMAKE_MATCH_2}")
endif()

get_filename_component(folder "${OUT}" DIRECTORY)
set(source "${folder}/empty-main.cpp")
file(WRITE "${source}" "int main() { return 0; }\n")
execute_process(COMMAND ${CXX} -O2 -o ${OUT} ${source} -Wl,--no-as-needed ${libraries} ${rpath}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking ${OUT} failed")
endif()
