# Configuration databases generated at build time (Tools/PcdDatabase/README.md describes the
# declarations).
#
# qor_pcd_database(<target> DECLARATIONS <file> [SKU <id>])
#   Runs pcddb on the declarations for the release <target> is compiled for and gives <target>
#   the generated PlatformPcdTokens.h (the token numbers; its directory goes first on the include
#   path) and the two images, PcdEarly.bin and PcdDxe.bin, in <binary dir>/<target>.pcd/; their
#   paths are the target's properties QOR_PCD_EARLY_IMAGE and QOR_PCD_DXE_IMAGE. In the host
#   tree <target>.older, when it is a target of its own, gets the older release's. SKU writes the
#   SKU in force into both images (fixture databases). The image trees run the host tree's pcddb.
function(qor_pcd_database target)
  cmake_parse_arguments(P "" "DECLARATIONS;SKU" "" ${ARGN})
  if(NOT P_DECLARATIONS)
    message(FATAL_ERROR "qor_pcd_database(${target}): DECLARATIONS is required")
  endif()
  get_filename_component(source ${P_DECLARATIONS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(QOR_IS_HOST)
    set(tool $<TARGET_FILE:pcddb>)
    set(tool_dep pcddb)
  else()
    if(NOT QOR_HOST_TOOLS_DIR)
      message(FATAL_ERROR "qor_pcd_database(${target}): QOR_HOST_TOOLS_DIR is not set (build with ./fw)")
    endif()
    set(tool ${QOR_HOST_TOOLS_DIR}/PcdDatabase/pcddb)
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
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    if("QOR_RELEASE_OLDER=1" IN_LIST defs)
      set(release older)
    else()
      set(release current)
    endif()
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${t}.pcd)
    set(outputs ${gen}/PcdEarly.bin ${gen}/PcdDxe.bin ${gen}/PlatformPcdTokens.h)
    set(args --release ${release} --early ${gen}/PcdEarly.bin --dxe ${gen}/PcdDxe.bin
        --header ${gen}/PlatformPcdTokens.h)
    # The generator's refusals follow the build settings the services are built with.
    foreach(entry IN LISTS QOR_FIXED_SETTINGS)
      string(REPLACE " " ";" fields "${entry}")
      list(GET fields 0 pname)
      if(release STREQUAL "older")
        list(GET fields 3 pvalue)
      else()
        list(GET fields 2 pvalue)
      endif()
      if(pname STREQUAL "PcdVpdBase")
        list(APPEND args --vpd-base ${pvalue})
      elseif(pname STREQUAL "PcdCallbacksPerToken")
        list(APPEND args --callbacks ${pvalue})
      endif()
    endforeach()
    if(DEFINED P_SKU)
      list(APPEND args --sku ${P_SKU})
    endif()
    file(MAKE_DIRECTORY ${gen})
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${tool} ${args} ${source}
      DEPENDS ${source} ${tool_dep}
      COMMENT "pcddb ${t} (${release})"
      VERBATIM)
    target_sources(${t} PRIVATE ${gen}/PlatformPcdTokens.h)
    target_include_directories(${t} BEFORE PRIVATE ${gen})
    set_target_properties(${t} PROPERTIES QOR_PCD_EARLY_IMAGE ${gen}/PcdEarly.bin QOR_PCD_DXE_IMAGE ${gen}/PcdDxe.bin)
  endforeach()
endfunction()
