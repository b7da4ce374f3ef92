# Fails when the kernels library contains fused multiply-add or approximate
# reciprocal instructions: either would change results against the scalar form.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t](vfn?m(add|sub)[a-z0-9]*|v?rcp[a-z0-9]*|v?rsqrt[a-z0-9]*)[ \t]"
       found "${listing}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "forbidden instructions in ${LIBRARY}: ${found}")
endif()
message(STATUS "no fused or approximate instructions in ${LIBRARY}")
