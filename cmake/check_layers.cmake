# Fails when a source file includes a header of a layer above its own. Layers, lowest first;
# a file may include its own layer and those below it. Run as:
#   cmake -DROOT=<source dir> [-DSTAMP=<file to touch on success>] -P check_layers.cmake
set(KV_LAYERS
  engine/base engine/i18n engine/io engine/session engine/vs engine/fs engine/formats
  engine/carve engine/scan engine/results "engine/repair|engine/backup" platform app cli)

function(kv_layer_rank path out)
  set(rank -1)
  set(i 0)
  foreach(layer IN LISTS KV_LAYERS)
    string(REPLACE "|" ";" alts "${layer}")
    foreach(a IN LISTS alts)
      string(LENGTH "${a}/" n)
      string(SUBSTRING "${path}" 0 ${n} head)
      if(head STREQUAL "${a}/")
        set(rank ${i})
      endif()
    endforeach()
    math(EXPR i "${i} + 1")
  endforeach()
  if(path MATCHES "^build/generated/")
    set(rank 1)  # the embedded translation tables belong to i18n
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE files RELATIVE "${ROOT}"
  "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp" "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp"
  "${ROOT}/app/*.h" "${ROOT}/app/*.cpp" "${ROOT}/cli/*.h" "${ROOT}/cli/*.cpp")
set(bad "")
foreach(f IN LISTS files)
  kv_layer_rank("${f}" frank)
  if(frank LESS 0)
    continue()
  endif()
  file(STRINGS "${ROOT}/${f}" incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS incs)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
    kv_layer_rank("${inc}" irank)
    if(irank GREATER frank)
      string(APPEND bad "  ${f} includes ${inc}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes that point to a higher layer:\n${bad}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
