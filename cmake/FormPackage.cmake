# Forms packages compiled at build time (Tools/FormPackage/README.md describes the source).
#
# qor_form_package(<target> SOURCE <file.forms> STRINGS <file.strings> OUTPUT_NAME <Name>
#                  [RESOURCE_GUID <guid>])
#   Runs formpkg on the source, string names resolved in the image's string source for the
#   release the target is compiled for, and adds to <target> the generated <Name>Forms.cpp
#   (`const UINT8 <Name>Forms[]`: a 32-bit total size, then the forms package) and <Name>Forms.h
#   (ids and field offsets). In the host tree <target>.older, when it is a target of its own,
#   gets the older release's. RESOURCE_GUID, for an image: the image's resource section carries
#   one package list with that GUID holding the forms package and the string packages (give the
#   string package itself without RESOURCE_GUID then). The image trees run the host tree's formpkg.
function(qor_form_package target)
  cmake_parse_arguments(F "" "SOURCE;STRINGS;OUTPUT_NAME;RESOURCE_GUID" "" ${ARGN})
  if(NOT F_SOURCE OR NOT F_STRINGS OR NOT F_OUTPUT_NAME)
    message(FATAL_ERROR "qor_form_package(${target}): SOURCE, STRINGS and OUTPUT_NAME are required")
  endif()
  get_filename_component(source ${F_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(strings ${F_STRINGS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(QOR_IS_HOST)
    set(tool $<TARGET_FILE:formpkg>)
    set(tool_dep formpkg)
  else()
    if(NOT QOR_HOST_TOOLS_DIR)
      message(FATAL_ERROR "qor_form_package(${target}): QOR_HOST_TOOLS_DIR is not set (build with ./fw)")
    endif()
    set(tool ${QOR_HOST_TOOLS_DIR}/FormPackage/formpkg)
    set(tool_dep ${tool})
  endif()

  foreach(t ${target} ${target}.older)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      continue()
    endif()
    _qor_target_release(release ${t})
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${t}.forms)
    set(sources ${gen}/${F_OUTPUT_NAME}Forms.cpp ${gen}/${F_OUTPUT_NAME}Forms.h)
    set(outputs ${sources})
    set(args --name ${F_OUTPUT_NAME} --out-dir ${gen} --strings ${strings} --release ${release})
    set(resource)
    if(F_RESOURCE_GUID)
      set(resource ${gen}/${F_OUTPUT_NAME}.res)
      list(APPEND outputs ${resource})
      list(APPEND args --guid ${F_RESOURCE_GUID})
    endif()
    file(MAKE_DIRECTORY ${gen})
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${tool} ${args} ${source}
      DEPENDS ${source} ${strings} ${tool_dep}
      COMMENT "formpkg ${F_OUTPUT_NAME} (${release})"
      VERBATIM)
    target_sources(${t} PRIVATE ${sources})
    target_include_directories(${t} PUBLIC ${gen})
    if(resource AND NOT QOR_IS_HOST)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "qor_form_package(${target}): RESOURCE_GUID needs an image target")
      endif()
      target_link_options(${t} PRIVATE ${resource})
      set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${resource})
    endif()
  endforeach()
endfunction()
