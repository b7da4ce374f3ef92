# GNU Octave, where installed: the one command line every build step and test
# runs it with, and where the Octave module of this build tree goes.
find_program(KELVARA_OCTAVE_CLI octave-cli)
find_program(KELVARA_MKOCTFILE mkoctfile)
if(KELVARA_OCTAVE_CLI AND NOT CMAKE_CROSSCOMPILING)
  set(KELVARA_OCTAVE_COMMAND ${KELVARA_OCTAVE_CLI} --no-gui --norc --no-history
                             --no-window-system)
else()
  set(KELVARA_OCTAVE_COMMAND "")
endif()
set(KELVARA_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)
