# Renders CASE/scene.json with vrel-render and compares the picture with
# CASE/reference.png through idiff: a pixel fails when a channel differs by
# more than the threshold, and the case fails when more than the allowed
# percentage of pixels does. CASE/tolerance holds "threshold percent".
file(MAKE_DIRECTORY ${OUT})
file(READ ${CASE}/tolerance tol)
string(STRIP "${tol}" tol)
separate_arguments(tol)
list(GET tol 0 threshold)
list(GET tol 1 percent)
set(args "")
if(EXISTS ${CASE}/args)
  file(READ ${CASE}/args args)
  string(STRIP "${args}" args)
  separate_arguments(args)
endif()
execute_process(COMMAND ${RENDER} ${CASE}/scene.json -o ${OUT}/render.png --quiet ${args}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vrel-render failed (${rc}):\n${err}")
endif()
execute_process(COMMAND ${IDIFF} -fail ${threshold} -failpercent ${percent} -warn ${threshold}
  -warnpercent ${percent} ${OUT}/render.png ${CASE}/reference.png
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OUT}/render.png differs from ${CASE}/reference.png:\n${out}\n${err}\n"
    "If the change is meant, regenerate the references with tests/images/update_references.")
endif()
