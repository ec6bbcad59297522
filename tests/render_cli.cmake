# vrel-render answers bad scenes with one message naming the file and the
# place, status 2 and no picture; a good scene writes its picture, its frame
# buffers and a summary.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(render status)
  execute_process(COMMAND ${RENDER} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL ${status})
    message(FATAL_ERROR "vrel-render ${ARGN}: expected status ${status}, got ${rc}\n${out}\n${err}")
  endif()
  set(LAST_ERR "${err}" PARENT_SCOPE)
endfunction()

set(scene_head "{\"camera\": {\"position\": [0, 3, 4]},
  \"shaders\": [{\"name\": \"m\", \"shader\": \"vrel_standin_material\"}],
  \"materials\": [{\"name\": \"m\", \"surface\": \"m\"}],")

# name, objects (and anything after them), the expected message
function(expect_bad name tail needle)
  file(WRITE ${OUT}/${name}.json "${scene_head} ${tail}}")
  render(2 ${OUT}/${name}.json -o ${OUT}/${name}.png)
  string(FIND "${LAST_ERR}" "${OUT}/${name}.json: ${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: expected '${needle}' with the file, got:\n${LAST_ERR}")
  endif()
  file(GLOB left ${OUT}/${name}*.png ${OUT}/.${name}*)
  if(left)
    message(FATAL_ERROR "${name}: a picture was left behind: ${left}")
  endif()
endfunction()

expect_bad(missing_mesh "\"objects\": [{\"type\": \"mesh\", \"file\": \"none.obj\", \"material\": \"m\"}]"
  "objects[0].file: ")
expect_bad(unknown_material "\"objects\": [{\"type\": \"box\", \"material\": \"stone\"}]"
  "objects[0].material: no material named \"stone\"")
expect_bad(unknown_key "\"objects\": [{\"type\": \"box\", \"colour\": 1}]"
  "objects[0].colour: unknown key")
expect_bad(bad_samples "\"objects\": [{\"type\": \"box\"}], \"options\": {\"samples\": 0}"
  "options.samples: expected an integer from 1 to 4096")
file(WRITE ${OUT}/syntax.json "{\"objects\": [}")
render(2 ${OUT}/syntax.json -o ${OUT}/syntax.png)
if(EXISTS ${OUT}/syntax.png)
  message(FATAL_ERROR "a picture was written for a file that does not parse")
endif()
render(2 ${OUT}/no_such_scene.json)
# A network is named as such.
render(2 ${SRC}/examples/checker.json -o ${OUT}/checker.png)
string(FIND "${LAST_ERR}" "checker.json: a shader network (it has \"root\"), not a scene file: evaluate it with vrel-shade" at)
if(at EQUAL -1)
  message(FATAL_ERROR "a network was not named as such:\n${LAST_ERR}")
endif()
expect_bad(misspelt_key "\"objects\": [{\"type\": \"box\"}], \"camra\": {}"
  "camra: unknown key (did you mean \"camera\"?)")

# A good scene: the picture, one file per frame buffer beside a PNG, channels in an EXR.
render(0 ${SRC}/examples/showcase.json -o ${OUT}/showcase.png --res 48x27 --spp 1 --threads 3)
foreach(f showcase.png showcase.texture_id.png)
  if(NOT EXISTS ${OUT}/${f})
    message(FATAL_ERROR "no ${f} written")
  endif()
endforeach()
foreach(needle "48x27, 1 samples per pixel, 3 threads" "rays: eye 1296" "shader calls:" "vrel_standin_material")
  string(FIND "${LAST_ERR}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the summary lacks '${needle}':\n${LAST_ERR}")
  endif()
endforeach()
render(0 ${SRC}/examples/showcase.json -o ${OUT}/showcase.exr --res 48x27 --spp 1 --quiet)
if(NOT "${LAST_ERR}" STREQUAL "")
  message(FATAL_ERROR "--quiet printed:\n${LAST_ERR}")
endif()
if(EXISTS ${OUT}/showcase.texture_id.exr OR NOT EXISTS ${OUT}/showcase.exr)
  message(FATAL_ERROR "an EXR keeps its buffers as channels")
endif()

# The gallery's other scenes render: the material conversions and the lens shaders.
foreach(scene materials lens)
  render(0 ${SRC}/examples/${scene}.json -o ${OUT}/${scene}.png --res 32x18 --spp 1 --quiet)
  if(NOT EXISTS ${OUT}/${scene}.png)
    message(FATAL_ERROR "${scene}: no picture written")
  endif()
endforeach()
