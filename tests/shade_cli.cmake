# vrel-shade answers bad input with a message naming the place and status 2,
# and shades a good network.
function(expect_status status)
  execute_process(COMMAND ${SHADE} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL ${status})
    message(FATAL_ERROR "vrel-shade ${ARGN}: expected status ${status}, got ${rc}\n${out}\n${err}")
  endif()
  set(LAST_ERR "${err}" PARENT_SCOPE)
  set(LAST_OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_error file needle)
  expect_status(2 ${SRC}/tests/data/${file} --print)
  string(FIND "${LAST_ERR}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file}: expected the message to contain '${needle}', got:\n${LAST_ERR}")
  endif()
endfunction()

expect_error(bad_syntax.json "bad_syntax.json:3:")
expect_error(bad_unknown_shader.json "shaders[0]: unknown shader \"no_such_shader\"")
expect_error(bad_unknown_param.json "shaders[0].params.colour: shader \"to_bw\" has no such parameter")
expect_error(bad_wrong_size.json "shaders[0].params.weights: expected 3 numbers, got 2")
expect_error(bad_missing_target.json "no shader instance named \"nobody\"")
expect_error(bad_cycle.json "attachment cycle")
expect_error(bad_root.json "root: no shader instance named \"missing\"")
expect_error(bad_camera.json "bad_camera.json: state.camera.focal: expected a positive number")
expect_error(bad_geometry.json "bad_geometry.json: state.square.object_to_world: expected 16 numbers")
expect_status(2 ${SRC}/examples/mirror.json --uv 0.5,0.5)

# A scene file is named as such; unknown names suggest the closest declared one.
function(expect_message needle)
  string(FIND "${LAST_ERR}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected the message to contain '${needle}', got:\n${LAST_ERR}")
  endif()
endfunction()
expect_status(2 ${SRC}/examples/showcase.json --print)
expect_message("showcase.json: a scene file (it has \"objects\"), not a shader network: render it with vrel-render")
file(WRITE ${OUT}/misspelt.json "{\"shaders\": [{\"name\": \"c\", \"shader\": \"vrel_Tex_Chekcer\"}], \"root\": \"c\"}")
expect_status(2 ${OUT}/misspelt.json)
expect_message("misspelt.json: shaders[0]: unknown shader \"vrel_Tex_Chekcer\" (did you mean \"vrel_Tex_Checker\"?)")

# The shader reference: every shader on one line, one shader in full.
function(expect_output)
  foreach(needle ${ARGN})
    string(FIND "${LAST_OUT}" "${needle}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the output lacks '${needle}':\n${LAST_OUT}")
    endif()
  endforeach()
endfunction()
expect_status(0 --list)
expect_output("vrel_Tex_Checker                       texture      color"
  "vrel_Shd_Metal_trelk                   conversion   struct (276 bytes)" "vrel_standin_point_light")
expect_status(0 --info vrel_Utility_Mix2Color)
expect_output("mode    integer          default 0" "11 overlay" "other values: color1"
  "mix     scalar           default 1")
expect_status(2 --info vrel_tex_checker)
expect_message("--info: no shader named \"vrel_tex_checker\" (did you mean \"vrel_Tex_Checker\"?)")
expect_status(2 ${SRC}/tests/data/no_such_file.json)
expect_status(2 ${SRC}/examples/quortools.json --grid 0)

expect_status(0 ${SRC}/examples/quortools.json --print --uv 0.25,0.75)
string(FIND "${LAST_OUT}" "{\"ok\":true,\"result\":[0.0,0.0,0.0,1.0],\"u\":0.25,\"v\":0.75}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "unexpected output: ${LAST_OUT}")
endif()
expect_status(0 ${SRC}/examples/quortools.json --grid 4x3 -o ${OUT}/quortools.png --threads 3)
if(NOT EXISTS ${OUT}/quortools.png)
  message(FATAL_ERROR "no image written")
endif()

# The example networks of the node families render, on four threads over
# several iterations the same image as on one.
foreach(example output_stage conversions mixers xyz_placement checker checker_grazing bitmap
        bitmap_sequence bitmap_grazing switches blends vectors scene_values lightmap)
  expect_status(0 ${SRC}/examples/${example}.json --grid 8 -o ${OUT}/${example}.png --threads 4
                --iters 3)
  if(NOT EXISTS ${OUT}/${example}.png)
    message(FATAL_ERROR "${example}: no image written")
  endif()
  expect_status(0 ${SRC}/examples/${example}.json --grid 8 -o ${OUT}/${example}_one.png)
  file(SHA256 ${OUT}/${example}.png threaded)
  file(SHA256 ${OUT}/${example}_one.png one)
  if(NOT threaded STREQUAL one)
    message(FATAL_ERROR "${example}: four threads give another image than one")
  endif()
endforeach()

# The switches pick a quadrant's input from the sample's place: the top right
# one shows the node's object colour.
expect_status(0 ${SRC}/examples/switches.json --print --uv 0.75,0.75)
string(FIND "${LAST_OUT}" "\"result\":[0.949999988079071,0.6000000238418579,0.10000000149011612,1.0]" at)
if(at EQUAL -1)
  message(FATAL_ERROR "unexpected switch result: ${LAST_OUT}")
endif()

# Material records print field by field; the ceramic's scene scale shows in field 4.
expect_status(0 ${SRC}/examples/ceramic.json --print)
string(FIND "${LAST_OUT}" "0.393700" at)
if(at EQUAL -1)
  message(FATAL_ERROR "unexpected ceramic record: ${LAST_OUT}")
endif()
expect_status(0 ${SRC}/examples/glazing_node_colour.json --grid 4 -o ${OUT}/glazing.png)

# Through the mirror the square is seen mirrored; the sample's u, v are its
# hit's. The top-left pixel's centre is 1/8 of the image from the left and
# the top.
expect_status(0 ${SRC}/examples/mirror.json --print --grid 4)
string(REGEX MATCH "^{\"ok\":true,[^\n]*\"u\":0\\.87(49|50)[0-9]*,\"v\":0\\.87(49|50)" first "${LAST_OUT}")
if(NOT first)
  message(FATAL_ERROR "unexpected output through the mirror: ${LAST_OUT}")
endif()

# The image sequence shows frame 5 of four images in ping-pong: image 2.
expect_status(0 ${SRC}/examples/bitmap_sequence.json --print --uv 0.3,0.5)
string(FIND "${LAST_OUT}" "\"result\":[0.1568627506494522,0.3137255012989044,0.7843137979507446,1.0]" at)
if(at EQUAL -1)
  message(FATAL_ERROR "unexpected sequence frame: ${LAST_OUT}")
endif()
