# Firmware volumes built at build time by fvbuild (Tools/FvBuilder/README.md describes manifests).
#
# qor_firmware_volume(<name> MANIFEST <file> [BASE <address>])
#   In an image tree: builds ${QOR_IMAGE_OUTPUT_DIR}/<name>.fv and its map <name>.map from the
#   manifest, after every image it names by name (its pe32 and te lines, nested manifests
#   included); raw files and nested manifests are dependencies too. BASE places the volume, and
#   so its in-place images, at <address> (over the manifest's own base). Dependency expressions
#   may use the GUID names of every package's PPI headers. The image trees run the host tree's
#   fvbuild (./fw builds the host tree first); the host tree builds no volumes (its tests build
#   them through FvBuilderLib).

# The images (by name) and files a manifest reads, nested manifests followed.
function(_qor_manifest_inputs manifest images_out files_out depth)
  if(depth GREATER 8)
    message(FATAL_ERROR "${manifest}: manifests nest too deep")
  endif()
  get_filename_component(dir ${manifest} DIRECTORY)
  set(images)
  set(files)
  file(STRINGS ${manifest} lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    if(line MATCHES "^[ \t]*(pe32|te|raw|fv)[ \t]+([^ \t]+)[ \t]*$")
      set(what ${CMAKE_MATCH_1})
      set(arg ${CMAKE_MATCH_2})
      if((what STREQUAL "pe32" OR what STREQUAL "te") AND arg MATCHES "^[A-Za-z0-9_]+$")
        list(APPEND images ${arg})
        continue()
      endif()
      get_filename_component(path ${arg} ABSOLUTE BASE_DIR ${dir})
      list(APPEND files ${path})
      if(what STREQUAL "fv")
        math(EXPR next "${depth} + 1")
        _qor_manifest_inputs(${path} inner_images inner_files ${next})
        list(APPEND images ${inner_images})
        list(APPEND files ${inner_files})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES images)
  list(REMOVE_DUPLICATES files)
  set(${images_out} ${images} PARENT_SCOPE)
  set(${files_out} ${files} PARENT_SCOPE)
endfunction()

function(qor_firmware_volume name)
  cmake_parse_arguments(V "" "MANIFEST;BASE" "" ${ARGN})
  if(NOT V_MANIFEST)
    message(FATAL_ERROR "qor_firmware_volume(${name}): MANIFEST is required")
  endif()
  if(QOR_IS_HOST)
    return()
  endif()
  if(NOT QOR_HOST_TOOLS_DIR)
    message(FATAL_ERROR "qor_firmware_volume(${name}): QOR_HOST_TOOLS_DIR is not set (build with ./fw)")
  endif()
  get_filename_component(manifest ${V_MANIFEST} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  _qor_manifest_inputs(${manifest} images files 0)
  set(tool ${QOR_HOST_TOOLS_DIR}/FvBuilder/fvbuild)
  set(volume ${QOR_IMAGE_OUTPUT_DIR}/${name}.fv)
  set(map ${QOR_IMAGE_OUTPUT_DIR}/${name}.map)
  set(args ${manifest} -o ${volume} --map ${map} --images ${QOR_IMAGE_OUTPUT_DIR})
  foreach(dir IN LISTS QOR_INCLUDE_DIRS)
    if(IS_DIRECTORY ${dir}/Ppi)
      list(APPEND args --guid-names ${dir}/Ppi)
    endif()
  endforeach()
  if(V_BASE)
    list(APPEND args --base ${V_BASE})
  endif()
  # Image names are targets of this tree (declared anywhere in it: they are resolved when the
  # build is generated).
  add_custom_command(OUTPUT ${volume} ${map}
    COMMAND ${tool} ${args}
    DEPENDS ${manifest} ${files} ${images} ${tool}
    COMMENT "fvbuild ${name} (${QOR_BUILD})"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${volume} ${map})
endfunction()
