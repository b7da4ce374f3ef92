# The MATLAB release archive, build/dist/kelvara-<version>.zip (run by
# `make dist-matlab`; `make dist` writes the Octave package alone):
#   cmake -DSOURCE_DIR=. -DWINDOWS_MODULE=... -DOCTAVE_MODULE=... -DWINDOWS_CORE_MODULE=...
#         -DOCTAVE_CORE_MODULE=... -DOCTAVE_CORE_OCT=... -DLINUX_MODULE=... -DLINUX_CORE_MODULE=...
#         -DOUT_DIR=... -P cmake/dist.cmake
# One folder, kelvara/, the one a user puts on the path: the toolbox with its
# table of contents (help kelvara), the prebuilt modules (kelvara_mex and
# kelvara_core, for MATLAB on Windows and on Linux, and for Octave, whose
# kelvara_core is also the .oct module Octave calls first) with their
# help, the data and the examples, the users' README and the licence, and in
# src/ the sources kelvara_build compiles with the flag table.
set(modules WINDOWS_MODULE OCTAVE_MODULE LINUX_MODULE WINDOWS_CORE_MODULE OCTAVE_CORE_MODULE
            OCTAVE_CORE_OCT LINUX_CORE_MODULE)
foreach(var SOURCE_DIR ${modules} OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dist.cmake: ${var} is not set")
  endif()
endforeach()
set(module_files "")
foreach(var ${modules})
  list(APPEND module_files ${${var}})
endforeach()
foreach(file ${module_files})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "dist.cmake: ${file} has not been built")
  endif()
endforeach()

# The one version number, as kelvara_version() returns it.
file(STRINGS ${SOURCE_DIR}/toolbox/kelvara_version.m version_line REGEX "^v = '[0-9.]+'")
string(REGEX MATCH "[0-9]+[.][0-9.]*[0-9]" version "${version_line}")
if(version STREQUAL "")
  message(FATAL_ERROR "dist.cmake: no version in toolbox/kelvara_version.m")
endif()
set(stage ${OUT_DIR}/stage)
set(top ${stage}/kelvara)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${top})

file(COPY ${SOURCE_DIR}/toolbox/ DESTINATION ${top} FILES_MATCHING PATTERN "*.m")
# MATLAB reads a folder's Contents.m (ver, the help browser): the same table.
configure_file(${SOURCE_DIR}/toolbox/kelvara.m ${top}/Contents.m COPYONLY)
file(COPY ${module_files} DESTINATION ${top})
file(COPY ${SOURCE_DIR}/tools/package/README.md ${SOURCE_DIR}/LICENSE DESTINATION ${top})
# kelvara_data reads data/ beside the functions.
file(COPY ${SOURCE_DIR}/data ${SOURCE_DIR}/examples DESTINATION ${top})
foreach(dir gateway solver kernels pipeline)
  file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${top}/src
       FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h")
endforeach()
file(COPY ${SOURCE_DIR}/cmake/compile_flags.txt DESTINATION ${top}/src/cmake)

set(archive ${OUT_DIR}/kelvara-${version}.zip)
file(REMOVE ${archive})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip kelvara
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dist.cmake: could not write ${archive}")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "Release archive: ${archive}")
