# Image tests: every directory under tests/images holds case.cmake (the
# vrel-shade arguments, relative to the source tree, and a tolerance) and
# reference.png. The output is compared with idiff; with -DUPDATE=1 the
# outputs replace the references instead (target update_image_references).
file(GLOB cases LIST_DIRECTORIES true ${SRC}/tests/images/*)
set(failed "")
foreach(dir ${cases})
  if(NOT EXISTS ${dir}/case.cmake)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  unset(CASE_ARGS)
  include(${dir}/case.cmake)
  set(out ${OUT}/image_${name}.png)
  execute_process(COMMAND ${SHADE} ${CASE_ARGS} -o ${out} WORKING_DIRECTORY ${SRC}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: vrel-shade failed (${rc}): ${err}")
    list(APPEND failed ${name})
    continue()
  endif()
  if(UPDATE)
    file(COPY_FILE ${out} ${dir}/reference.png)
    message(STATUS "${name}: reference updated")
    continue()
  endif()
  execute_process(COMMAND ${IDIFF} -fail ${CASE_THRESHOLD} -failpercent ${CASE_FAIL_PERCENT}
                          -warn ${CASE_THRESHOLD} ${out} ${dir}/reference.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE report)
  if(rc GREATER 1)
    message(SEND_ERROR "${name}: differs from its reference (idiff ${rc}):\n${report}")
    list(APPEND failed ${name})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "image cases failed: ${failed}")
endif()
