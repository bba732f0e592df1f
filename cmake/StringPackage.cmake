# String packages compiled at build time (Tools/StringPackage/README.md describes the source).
#
# qor_string_package(<target> SOURCE <file.strings> OUTPUT_NAME <Name> [RESOURCE_GUID <guid>])
#   Runs strpkg on the source and adds to <target> the generated <Name>Strings.cpp, holding
#   `const UINT8 <Name>Strings[]` (a 32-bit total size, then one string package per language),
#   and <Name>Strings.h with the STR_* ids, both of the release the target is compiled for
#   (strings marked "releases:" for the other release left out). In the host tree
#   <target>.older, when it is a target of its own, gets the older release's.
#   RESOURCE_GUID, for an image: the image also carries the package list with that GUID in its
#   resource section (type "HII"), so that loading it installs the HII package-list protocol.
#   The image trees run the host tree's strpkg (./fw builds the host tree first).
# The release a target is compiled for (qor_library, qor_test, qor_image define it).
function(_qor_target_release out t)
  get_target_property(defs ${t} COMPILE_DEFINITIONS)
  get_target_property(idefs ${t} INTERFACE_COMPILE_DEFINITIONS)
  if("QOR_RELEASE_OLDER=1" IN_LIST defs OR "QOR_RELEASE_OLDER=1" IN_LIST idefs)
    set(${out} older PARENT_SCOPE)
  else()
    set(${out} current PARENT_SCOPE)
  endif()
endfunction()

function(qor_string_package target)
  cmake_parse_arguments(S "" "SOURCE;OUTPUT_NAME;RESOURCE_GUID" "" ${ARGN})
  if(NOT S_SOURCE OR NOT S_OUTPUT_NAME)
    message(FATAL_ERROR "qor_string_package(${target}): SOURCE and OUTPUT_NAME are required")
  endif()
  get_filename_component(source ${S_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(QOR_IS_HOST)
    set(tool $<TARGET_FILE:strpkg>)
    set(tool_dep strpkg)
  else()
    if(NOT QOR_HOST_TOOLS_DIR)
      message(FATAL_ERROR "qor_string_package(${target}): QOR_HOST_TOOLS_DIR is not set (build with ./fw)")
    endif()
    set(tool ${QOR_HOST_TOOLS_DIR}/StringPackage/strpkg)
    set(tool_dep ${tool})
  endif()

  foreach(t ${target} ${target}.older)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      continue()  # host-only code serves both releases with one target
    endif()
    _qor_target_release(release ${t})
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${t}.strings)
    set(sources ${gen}/${S_OUTPUT_NAME}Strings.cpp ${gen}/${S_OUTPUT_NAME}Strings.h)
    set(outputs ${sources})
    set(args --name ${S_OUTPUT_NAME} --out-dir ${gen} --release ${release})
    set(resource)
    if(S_RESOURCE_GUID)
      set(resource ${gen}/${S_OUTPUT_NAME}.res)
      list(APPEND outputs ${resource})
      list(APPEND args --guid ${S_RESOURCE_GUID})
    endif()
    file(MAKE_DIRECTORY ${gen})
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${tool} ${args} ${source}
      DEPENDS ${source} ${tool_dep}
      COMMENT "strpkg ${S_OUTPUT_NAME} (${release})"
      VERBATIM)
    target_sources(${t} PRIVATE ${sources})
    target_include_directories(${t} PUBLIC ${gen})

    if(resource AND NOT QOR_IS_HOST)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "qor_string_package(${target}): RESOURCE_GUID needs an image target")
      endif()
      # lld-link takes .res files as inputs and builds the .rsrc section from them.
      target_link_options(${t} PRIVATE ${resource})
      set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${resource})
    endif()
  endforeach()
endfunction()
