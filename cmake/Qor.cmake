# The project's build vocabulary. One source tree is configured three times:
#   QOR_BUILD=host     native Linux: libraries (both releases), tools, testbed, tests, fuzzers
#   QOR_BUILD=current  PE32+ images of the current release
#   QOR_BUILD=older    PE32+ images of the older release
# Libraries are declared once with qor_library(); images with qor_image(); native tests with
# qor_test(), fuzz targets with qor_fuzz() and benchmarks with qor_benchmark().

include(${CMAKE_CURRENT_LIST_DIR}/FixedSettings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/EntryCode.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StringPackage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FormPackage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareVolume.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PcdDatabase.cmake)

set(QOR_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}/QorPkg/Include
  ${PROJECT_SOURCE_DIR}/QorModulePkg/Include
  ${PROJECT_SOURCE_DIR}/VumoPkg/Include
  ${PROJECT_SOURCE_DIR}/UefiCpuPkg/Include
  ${PROJECT_SOURCE_DIR}/VuvadEzo/Include
  ${PROJECT_SOURCE_DIR}/OrvanFrameworkModulePkg/Include)

# Native tests, fuzzers and benchmarks also see the testbed's shared headers.
set(QOR_TEST_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/Testbed/Include)

if(QOR_BUILD STREQUAL "host")
  set(QOR_IS_HOST TRUE)
  set(QOR_RELEASES current older)
else()
  set(QOR_IS_HOST FALSE)
  set(QOR_RELEASES ${QOR_BUILD})
endif()

# Compile options of code that ends up inside an image. __FILE__ is written relative to the
# repository, so that assertion texts do not depend on where the tree was checked out. A compiler
# cache may hand the compiler source paths relative to the build tree; those are mapped as well.
file(RELATIVE_PATH _qor_source_from_build "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" _qor_source_from_build "${_qor_source_from_build}")
set(QOR_COMMON_OPTIONS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  -Werror=global-constructors -Werror=exit-time-destructors
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${_qor_source_from_build}/=)

# Image code is freestanding: QorFreestanding.h, included ahead of every image source, poisons the
# C runtime's names (a call to malloc or printf does not compile).
if(NOT QOR_IS_HOST)
  # The image toolchain's platform gives CMake no dependency-file flags; without them a changed
  # header would not rebuild the image objects that include it.
  foreach(lang C CXX)
    set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  endforeach()
  set(QOR_IMAGE_OPTIONS
    --target=x86_64-unknown-windows -ffreestanding -fno-builtin-printf -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
    -fshort-wchar -fno-unwind-tables -fno-asynchronous-unwind-tables -Os -gcodeview
    -include ${PROJECT_SOURCE_DIR}/QorPkg/Include/QorFreestanding.h)
endif()

function(_qor_release_definitions out release)
  if(release STREQUAL "older")
    set(${out} QOR_RELEASE_OLDER=1 PARENT_SCOPE)
  else()
    set(${out} QOR_RELEASE_OLDER=0 PARENT_SCOPE)
  endif()
endfunction()

# Target name of a library in a release: the plain name in the current release (and in the image
# trees), "<name>.older" for the older release in the host tree.
function(qor_target_name out name release)
  if(QOR_IS_HOST AND release STREQUAL "older")
    set(${out} ${name}.older PARENT_SCOPE)
  else()
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# In the host tree's older release every project library is "<name>.older"; names with "::"
# (packages) and linker flags are left alone.
function(_qor_map_libraries out release)
  set(result)
  foreach(lib IN LISTS ARGN)
    if(QOR_IS_HOST AND release STREQUAL "older" AND NOT lib MATCHES "::|^-|^\\$<")
      set(lib ${lib}.older)
    endif()
    list(APPEND result ${lib})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Assembly sources (.S) among the given ones go through the C compiler, which preprocesses and
# assembles them (in the calling directory's scope).
function(_qor_assembly_sources)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.S$")
      set_source_files_properties(${src} PROPERTIES LANGUAGE C
                                  COMPILE_OPTIONS "-x;assembler-with-cpp;-Wno-unused-command-line-argument")
    endif()
  endforeach()
endfunction()

# qor_host_library(<Name> SOURCES ... [DEPENDS ...]): host-only code (testbed, tools) that serves
# both releases; "<Name>.older" is an alias of it.
function(qor_host_library name)
  cmake_parse_arguments(H "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT QOR_IS_HOST)
    return()
  endif()
  add_library(${name} STATIC ${H_SOURCES})
  add_library(${name}.older ALIAS ${name})
  target_include_directories(${name} PUBLIC ${QOR_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/Testbed/Include ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -g)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PUBLIC ${H_DEPENDS})
endfunction()

# qor_library(<Name> SOURCES ... [DEPENDS <libs>...] [CONSTRUCTOR <fn>] [DESTRUCTOR <fn>]
#             [HOST_SOURCES ...] [IMAGE_SOURCES ...] [RELEASES current older])
# A static library compiled for every release its RELEASES names (default both); .S sources are
# assembly, preprocessed and assembled by the project's clang. CONSTRUCTOR and
# DESTRUCTOR name the library's constructor and destructor, which the entry code of every image
# that lists the library calls in manifest order.
function(qor_library name)
  cmake_parse_arguments(L "" "CONSTRUCTOR;DESTRUCTOR" "SOURCES;DEPENDS;HOST_SOURCES;IMAGE_SOURCES;RELEASES" ${ARGN})
  if(NOT L_RELEASES)
    set(L_RELEASES current older)
  endif()
  foreach(release IN LISTS QOR_RELEASES)
    if(NOT release IN_LIST L_RELEASES)
      continue()
    endif()
    qor_target_name(target ${name} ${release})
    set(sources ${L_SOURCES})
    if(QOR_IS_HOST)
      list(APPEND sources ${L_HOST_SOURCES})
    else()
      list(APPEND sources ${L_IMAGE_SOURCES})
    endif()
    _qor_assembly_sources(${sources})
    if(sources)
      add_library(${target} STATIC ${sources})
      set(scope PUBLIC)
    else()
      add_library(${target} INTERFACE)
      set(scope INTERFACE)
    endif()
    # The release switch is the consumer's own (every image, test and library sets it for
    # itself), so it is never passed on to dependants.
    if(sources)
      _qor_release_definitions(defs ${release})
      target_compile_definitions(${target} PRIVATE ${defs})
    endif()
    target_include_directories(${target} ${scope} ${QOR_INCLUDE_DIRS} ${CMAKE_CURRENT_SOURCE_DIR})
    if(sources)
      target_compile_options(${target} PRIVATE ${QOR_COMMON_OPTIONS} ${QOR_IMAGE_OPTIONS})
      if(QOR_IS_HOST)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_compile_options(${target} PRIVATE ${QOR_HOST_LIBRARY_OPTIONS})
      endif()
    endif()
    _qor_map_libraries(deps ${release} ${L_DEPENDS})
    target_link_libraries(${target} ${scope} ${deps})
    set(absolute_sources)
    foreach(src IN LISTS sources)
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND absolute_sources ${abs})
    endforeach()
    set_target_properties(${target} PROPERTIES
      QOR_SOURCES "${absolute_sources}"
      QOR_LIBRARY TRUE
      QOR_CONSTRUCTOR "${L_CONSTRUCTOR}"
      QOR_DESTRUCTOR "${L_DESTRUCTOR}")
  endforeach()
endfunction()

# Writes the `_gPcd_FixedAtBuild_<Name>` constants of one image (or test executable) to <file>.
function(qor_write_fixed_settings file release)
  set(text "// Generated by the build: fixed build settings of one image.\n#include <Base.h>\n\n")
  foreach(entry IN LISTS QOR_FIXED_SETTINGS)
    string(REPLACE " " ";" fields "${entry}")
    list(GET fields 0 pname)
    list(GET fields 1 ptype)
    if(release STREQUAL "older")
      list(GET fields 3 pvalue)
    else()
      list(GET fields 2 pvalue)
    endif()
    foreach(override IN LISTS ARGN)
      if(override MATCHES "^${pname}=(.*)$")
        set(pvalue ${CMAKE_MATCH_1})
      endif()
    endforeach()
    string(APPEND text "extern \"C\" const ${ptype} _gPcd_FixedAtBuild_${pname} = ${pvalue};\n")
  endforeach()
  foreach(override IN LISTS ARGN)
    string(REGEX MATCH "^[A-Za-z0-9_]+" oname "${override}")
    if(NOT QOR_FIXED_SETTINGS MATCHES "(^|;)${oname} ")
      message(FATAL_ERROR "unknown fixed build setting ${oname}: add it to cmake/FixedSettings.cmake")
    endif()
  endforeach()
  # The image's own firmware file name: QOR_CALLER_FILE_GUID ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
  # set by qor_image from its FILE_GUID); all zero for tests, tools and images without one.
  set(init "{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}")
  string(REPEAT "[0-9A-Fa-f]" 4 h4)
  string(REPEAT "[0-9A-Fa-f]" 8 h8)
  string(REPEAT "[0-9A-Fa-f]" 12 h12)
  if(QOR_CALLER_FILE_GUID MATCHES "^(${h8})-(${h4})-(${h4})-(${h4})-(${h12})$")
    set(init "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}, {")
    string(CONCAT bytes "${CMAKE_MATCH_4}" "${CMAKE_MATCH_5}")
    foreach(at RANGE 0 14 2)
      string(SUBSTRING "${bytes}" ${at} 2 byte)
      if(at GREATER 0)
        string(APPEND init ", ")
      endif()
      string(APPEND init "0x${byte}")
    endforeach()
    string(APPEND init "}}")
  elseif(QOR_CALLER_FILE_GUID)
    message(FATAL_ERROR "FILE_GUID '${QOR_CALLER_FILE_GUID}' is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
  endif()
  string(APPEND text "extern \"C\" GUID gEfiCallerIdGuid = ${init};\n")
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

set(QOR_IMAGE_KINDS application dxe_driver uefi_driver runtime_driver peim pei_core dxe_core)

# Writes the entry code of an image of <kind> whose module entry is <entry> and whose libraries,
# in constructor order, are <libs>. Used by qor_image and by the native test of the generator.
function(qor_write_entry_code file kind entry unload release)
  cmake_parse_arguments(E "" "PREFIX" "LIBRARIES;STEPS" ${ARGN})
  # One "constructor,destructor" step per library that has either ("-" for none).
  set(steps ${E_STEPS})
  foreach(lib IN LISTS E_LIBRARIES)
    qor_target_name(t ${lib} ${release})
    if(TARGET ${t})
      get_target_property(is_qor ${t} QOR_LIBRARY)
      if(NOT is_qor)
        continue()
      endif()
      get_target_property(c ${t} QOR_CONSTRUCTOR)
      get_target_property(d ${t} QOR_DESTRUCTOR)
      if(NOT c AND NOT d)
        continue()
      endif()
      if(NOT c)
        set(c "-")
      endif()
      if(NOT d)
        set(d "-")
      endif()
      list(APPEND steps "${c},${d}")
    endif()
  endforeach()
  set(ctors)
  set(dtors)
  foreach(step IN LISTS steps)
    string(REPLACE "," ";" parts "${step}")
    list(GET parts 0 c)
    list(GET parts 1 d)
    if(NOT c STREQUAL "-")
      list(APPEND ctors ${c})
    endif()
    if(NOT d STREQUAL "-")
      list(APPEND dtors ${d})
    endif()
  endforeach()
  set(ENTRY_KIND ${kind})
  set(ENTRY_FUNCTION ${entry})
  set(ENTRY_UNLOAD ${unload})
  set(ENTRY_PREFIX ${E_PREFIX})
  set(ENTRY_STEPS ${steps})
  set(ENTRY_CONSTRUCTORS ${ctors})
  set(ENTRY_DESTRUCTORS ${dtors})
  qor_entry_code_text(text)
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

set(_qor_subsystem_application efi_application)
set(_qor_subsystem_dxe_driver efi_boot_service_driver)
set(_qor_subsystem_uefi_driver efi_boot_service_driver)
set(_qor_subsystem_runtime_driver efi_runtime_driver)
set(_qor_subsystem_peim efi_boot_service_driver)
set(_qor_subsystem_pei_core efi_boot_service_driver)
set(_qor_subsystem_dxe_core efi_boot_service_driver)

# qor_image(<Name> KIND <kind> ENTRY <fn> SOURCES ... LIBRARIES <libs in constructor order>
#           [UNLOAD <fn>] [PCDS Name=Value ...] [FILE_GUID <guid>] [RAW_SECTIONS <file>...]
#           [RELEASES current older] [SELF_TEST] [EXCLUDE_FROM_ALL])
# One PE32+ image. In the host tree nothing is built (the sources are tested as libraries).
# RAW_SECTIONS names files (built ones too) whose bytes become raw sections of the image's firmware
# file, in order, after its PE32 and user-interface sections (the testbed's firmware volume).
# SELF_TEST: a test image, which alone sees the testbed's shared headers (Testbed/SelfTestCheck.h).
# EXCLUDE_FROM_ALL: built only when asked for by name (images that must fail to build), and left
# out of the tree's image list.
function(qor_image name)
  cmake_parse_arguments(I "SELF_TEST;EXCLUDE_FROM_ALL" "KIND;ENTRY;UNLOAD;FILE_GUID"
                        "SOURCES;LIBRARIES;PCDS;RELEASES;RAW_SECTIONS" ${ARGN})
  if(NOT I_RELEASES)
    set(I_RELEASES current older)
  endif()
  if(QOR_IS_HOST OR NOT QOR_BUILD IN_LIST I_RELEASES)
    return()
  endif()
  if(NOT I_KIND IN_LIST QOR_IMAGE_KINDS)
    message(FATAL_ERROR "image ${name}: unknown KIND '${I_KIND}'")
  endif()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.generated)
  # The entry code is written once the whole tree is configured, so that an image may be declared
  # before some of its libraries (for example in a library's own Test/ folder) and still gets
  # every constructor.
  set(deferred "qor_write_entry_code([[${gen}/EntryPoint.cpp]] [[${I_KIND}]] [[${I_ENTRY}]] [[${I_UNLOAD}]] [[${QOR_BUILD}]] LIBRARIES")
  foreach(lib IN LISTS I_LIBRARIES)
    string(APPEND deferred " [[${lib}]]")
  endforeach()
  string(APPEND deferred ")")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL cmake_language EVAL CODE [==[${deferred}]==])")
  set_source_files_properties(${gen}/EntryPoint.cpp PROPERTIES GENERATED TRUE)
  set(QOR_CALLER_FILE_GUID "${I_FILE_GUID}")
  qor_write_fixed_settings(${gen}/FixedSettings.cpp ${QOR_BUILD} ${I_PCDS})
  set(exclude)
  if(I_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${I_SOURCES} ${gen}/EntryPoint.cpp ${gen}/FixedSettings.cpp)
  set_target_properties(${name} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${QOR_IMAGE_OUTPUT_DIR})
  _qor_release_definitions(defs ${QOR_BUILD})
  target_compile_definitions(${name} PRIVATE ${defs})
  target_include_directories(${name} PRIVATE ${QOR_INCLUDE_DIRS} ${CMAKE_CURRENT_SOURCE_DIR})
  if(I_SELF_TEST)
    target_include_directories(${name} PRIVATE ${QOR_TEST_INCLUDE_DIRS})
  endif()
  target_compile_options(${name} PRIVATE ${QOR_COMMON_OPTIONS} ${QOR_IMAGE_OPTIONS})
  set(link_options /subsystem:${_qor_subsystem_${I_KIND}} /entry:_ModuleEntryPoint /nodefaultlib
      /machine:x64 /opt:ref /debug:none)
  if(I_KIND STREQUAL "peim" OR I_KIND STREQUAL "pei_core")
    # Early-phase images run in place: sections must sit where the file holds them. lld-link warns
    # that /align without /driver may not run; here it is meant, so the launcher drops that line
    # (and only that line) and a new warning stands out.
    list(APPEND link_options /align:32 /filealign:32)
    set_target_properties(${name} PROPERTIES RULE_LAUNCH_LINK ${PROJECT_SOURCE_DIR}/cmake/LinkAlignedInPlace.sh)
  endif()
  target_link_options(${name} PRIVATE ${link_options})
  target_link_libraries(${name} PRIVATE ${I_LIBRARIES} CompilerIntrinsicsLib)
  set_target_properties(${name} PROPERTIES QOR_PCDS "${I_PCDS}" QOR_KIND "${I_KIND}" QOR_ENTRY "${I_ENTRY}"
                        QOR_UNLOAD "${I_UNLOAD}" QOR_LIBRARIES "${I_LIBRARIES}")
  if(NOT I_EXCLUDE_FROM_ALL)
    set(raw)
    foreach(file IN LISTS I_RAW_SECTIONS)
      get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND raw ${path})
    endforeach()
    string(REPLACE ";" "," raw "${raw}")
    set_property(GLOBAL APPEND PROPERTY QOR_IMAGE_LIST "${name}|${I_KIND}|${I_FILE_GUID}|${raw}")
  endif()
endfunction()

# qor_image_variant(<Name> FROM <image> [FILE_GUID <guid>] PCDS Name=Value ...)
# A second image of <image> with other fixed build settings: the same sources, entry code,
# include folders, definitions, options and libraries, linked with fixed settings of its own
# (the original's overrides, then these). Declare it after <image>'s folder is done (the emulator
# ROM's folder is added last). Does nothing where <image> is not built. The variant is checked
# like every image; it carries no firmware file name of its own unless FILE_GUID gives one (then
# the image list names its file, as a test's early volume needs, and it is its caller GUID).
function(qor_image_variant name)
  cmake_parse_arguments(V "" "FROM;FILE_GUID" "PCDS" ${ARGN})
  if(QOR_IS_HOST OR NOT TARGET ${V_FROM})
    return()
  endif()
  get_property(images GLOBAL PROPERTY QOR_IMAGE_LIST)
  set(guid)
  foreach(entry IN LISTS images)
    if(entry MATCHES "^${V_FROM}\\|[^|]*\\|([^|]*)\\|")
      set(guid ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(property PCDS KIND ENTRY UNLOAD LIBRARIES)
    get_target_property(from_${property} ${V_FROM} QOR_${property})
    if(NOT from_${property})
      set(from_${property})
    endif()
  endforeach()
  get_target_property(from_dir ${V_FROM} SOURCE_DIR)
  get_target_property(from_sources ${V_FROM} SOURCES)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.generated)
  # Entry code of its own, written when the whole tree is configured (as qor_image's is).
  set(deferred "qor_write_entry_code([[${gen}/EntryPoint.cpp]] [[${from_KIND}]] [[${from_ENTRY}]] [[${from_UNLOAD}]] [[${QOR_BUILD}]] LIBRARIES")
  foreach(lib IN LISTS from_LIBRARIES)
    string(APPEND deferred " [[${lib}]]")
  endforeach()
  string(APPEND deferred ")")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL cmake_language EVAL CODE [==[${deferred}]==])")
  set_source_files_properties(${gen}/EntryPoint.cpp PROPERTIES GENERATED TRUE)
  if(V_FILE_GUID)
    set(guid ${V_FILE_GUID})
  endif()
  set(QOR_CALLER_FILE_GUID "${guid}")
  qor_write_fixed_settings(${gen}/FixedSettings.cpp ${QOR_BUILD} ${from_PCDS} ${V_PCDS})
  set(sources)
  foreach(source IN LISTS from_sources)
    if(source MATCHES "/(FixedSettings|EntryPoint)\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${from_dir})
    list(APPEND sources ${path})
  endforeach()
  add_executable(${name} ${sources} ${gen}/EntryPoint.cpp ${gen}/FixedSettings.cpp)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS LINK_LIBRARIES
                   RULE_LAUNCH_LINK)
    get_target_property(value ${V_FROM} ${property})
    if(value)
      set_target_properties(${name} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${QOR_IMAGE_OUTPUT_DIR})
  # The original's generated sources (entry code, configuration tokens) come first.
  add_dependencies(${name} ${V_FROM})
  set_property(GLOBAL APPEND PROPERTY QOR_IMAGE_LIST "${name}|${from_KIND}|${V_FILE_GUID}|")
endfunction()

# Writes the list of this tree's images for the image checker and the testbed, one a line:
#   PATH KIND [GUID [raw=FILE]...]
# (the firmware file's name and its raw sections; an image without a file GUID has neither).
function(qor_write_image_list)
  if(QOR_IS_HOST)
    return()
  endif()
  get_property(images GLOBAL PROPERTY QOR_IMAGE_LIST)
  set(text "")
  foreach(entry IN LISTS images)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 iname)
    list(GET fields 1 ikind)
    list(GET fields 2 iguid)
    list(GET fields 3 iraw)
    set(line "${QOR_IMAGE_OUTPUT_DIR}/${iname}.efi ${ikind} ${iguid}")
    if(iguid AND iraw)
      string(REPLACE "," ";" iraw "${iraw}")
      foreach(file IN LISTS iraw)
        string(APPEND line " raw=${file}")
      endforeach()
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${QOR_IMAGE_OUTPUT_DIR}/images.txt "${text}")
endfunction()

# Native programs: tests (GoogleTest), fuzz targets (libFuzzer) and benchmarks (Google Benchmark),
# all declared through one function with one set of options:
#   SOURCES ...                the program's own sources
#   LIBRARIES ...              project libraries (mapped to the release) and packages
#   RELEASE <r>                one program of release r (default current), named <Name>
#   RELEASES current older     one program per release, named <Name>-<release>
#   PCDS Name=Value ...        fixed build settings of the program
#   DEFINITIONS ...            compile definitions
#   INCLUDE_DIRECTORIES ...    more include folders
#   STRING_PACKAGES <f>...     string packages (qor_string_package, named after the file)
#   DEPENDS <targets>...       targets built first (programs the test runs)
# Every program is told its release as QOR_TEST_RELEASE ("current" or "older") and sees the
# testbed's shared headers and the test-support library's (Testbed/TestSupport).
set(QOR_TEST_SUPPORT_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/Testbed/TestSupport/Include ${PROJECT_SOURCE_DIR}/Testbed/Core/Include)

# What the test-support library's main prints, last, when every test passed and some were skipped
# for lack of a host capability: ctest reports such a test as skipped (a skip for any other reason
# fails the program, see Testbed/TestSupport/README.md).
set(QOR_HOST_SKIP_MARKER "qor-test: skipped for lack of a host capability")

set(_qor_program_flags IMAGES)
set(_qor_program_values RELEASE SECONDS RELEASE_DEFINE)
set(_qor_program_lists SOURCES LIBRARIES PCDS LABELS ENVIRONMENT RELEASES DEFINITIONS INCLUDE_DIRECTORIES
    STRING_PACKAGES INSTRUMENT INSTRUMENT_SOURCES DEPENDS)

function(_qor_native_program kind name)
  cmake_parse_arguments(P "${_qor_program_flags}" "${_qor_program_values}" "${_qor_program_lists}" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_${kind}(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT QOR_IS_HOST OR (kind STREQUAL "fuzz" AND NOT QOR_FUZZING))
    return()
  endif()
  if(P_RELEASE AND P_RELEASES)
    message(FATAL_ERROR "qor_${kind}(${name}): RELEASE and RELEASES exclude each other")
  endif()
  set(releases ${P_RELEASES})
  set(suffixed TRUE)
  if(NOT releases)
    set(releases ${P_RELEASE})
    set(suffixed FALSE)
  endif()
  if(NOT releases)
    set(releases current)
  endif()
  foreach(release IN LISTS releases)
    if(NOT release MATCHES "^(current|older)$")
      message(FATAL_ERROR "qor_${kind}(${name}): unknown release '${release}'")
    endif()
    set(target ${name})
    if(suffixed)
      set(target ${name}-${release})
    endif()
    _qor_map_libraries(libs ${release} ${P_LIBRARIES})
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.generated)
    qor_write_fixed_settings(${gen}/FixedSettings.cpp ${release} ${P_PCDS})
    add_executable(${target} ${P_SOURCES} ${gen}/FixedSettings.cpp)
    _qor_release_definitions(defs ${release})
    target_compile_definitions(${target} PRIVATE ${defs} QOR_TEST_RELEASE="${release}" ${P_DEFINITIONS})
    if(P_RELEASE_DEFINE)
      target_compile_definitions(${target} PRIVATE ${P_RELEASE_DEFINE}="${release}")
    endif()
    target_include_directories(${target} PRIVATE ${QOR_INCLUDE_DIRS} ${QOR_TEST_INCLUDE_DIRS}
                               ${QOR_TEST_SUPPORT_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${P_INCLUDE_DIRECTORIES})
    _qor_instrument(${target} ${release})
    foreach(strings IN LISTS P_STRING_PACKAGES)
      get_filename_component(strings_name ${strings} NAME_WE)
      qor_string_package(${target} SOURCE ${strings} OUTPUT_NAME ${strings_name})
    endforeach()
    if(P_DEPENDS)
      add_dependencies(${target} ${P_DEPENDS})
    endif()
    cmake_language(CALL _qor_native_${kind} ${target} ${release})
  endforeach()
endfunction()

# Fuzz targets compile the code under test into themselves, with coverage and the sanitizers:
#   INSTRUMENT <libs>...                     every source of those libraries (their own
#                                            dependencies are linked normally)
#   INSTRUMENT_SOURCES <lib> <file>... [<lib> <file>...]
#                                            the named sources of a library (relative to its
#                                            folder), with the library's include folders; the
#                                            rest of what they call comes from LIBRARIES
# Any other program may name INSTRUMENT_SOURCES as well, to compile a library's inner files in.
function(_qor_instrument target release)
  _qor_map_libraries(instrumented ${release} ${P_INSTRUMENT})
  foreach(lib IN LISTS instrumented)
    target_sources(${target} PRIVATE $<TARGET_PROPERTY:${lib},QOR_SOURCES>)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>)
    # The library's generated sources (its string package header) exist before these compile.
    add_dependencies(${target} ${lib})
  endforeach()
  set(lib)
  foreach(item IN LISTS P_INSTRUMENT_SOURCES)
    if(TARGET ${item})
      qor_target_name(lib ${item} ${release})
      get_target_property(dir ${lib} SOURCE_DIR)
      target_include_directories(${target} PRIVATE ${dir} $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
      add_dependencies(${target} ${lib})
    elseif(NOT lib)
      message(FATAL_ERROR "${target}: INSTRUMENT_SOURCES starts with '${item}', which is not a library")
    else()
      get_filename_component(source ${item} ABSOLUTE BASE_DIR ${dir})
      if(NOT EXISTS ${source})
        message(FATAL_ERROR "${target}: ${lib} has no source ${item}")
      endif()
      _qor_assembly_sources(${source})
      target_sources(${target} PRIVATE ${source})
    endif()
  endforeach()
endfunction()

function(_qor_native_test target release)
  target_compile_options(${target} PRIVATE -Wall -Wno-unused-parameter)
  # The test-support library first: it holds main, and its inline helpers call into the rest.
  target_link_libraries(${target} PRIVATE TestSupport ${libs} GTest::gtest)
  add_test(NAME ${target} COMMAND ${target})
  set(labels unit ${P_LABELS})
  # Each test executable gets a scratch directory of its own (GoogleTest's TempDir()), so tests
  # running side by side, such as the two releases of one test, never share files.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${target}.tmp)
  file(MAKE_DIRECTORY ${scratch})
  set(environment "TEST_TMPDIR=${scratch}/" ${P_ENVIRONMENT})
  if(P_IMAGES)
    list(APPEND labels image)
    target_compile_definitions(${target} PRIVATE TESTBED_PROGRAM="$<TARGET_FILE:testbed>"
      QOR_IMAGES_CURRENT_DIR="${QOR_IMAGES_CURRENT_DIR}" QOR_IMAGES_OLDER_DIR="${QOR_IMAGES_OLDER_DIR}")
    add_dependencies(${target} testbed)
  endif()
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 300 ENVIRONMENT "${environment}"
                       SKIP_REGULAR_EXPRESSION "${QOR_HOST_SKIP_MARKER}")
endfunction()

function(_qor_native_fuzz target release)
  if(NOT P_SECONDS)
    set(P_SECONDS 10)
  endif()
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE ${libs})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${target} COMMAND ${target} -max_total_time=${P_SECONDS} -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${target} PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()

function(_qor_native_benchmark target release)
  target_link_libraries(${target} PRIVATE ${libs} benchmark::benchmark)
  add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0.05)
  set_tests_properties(${target} PROPERTIES LABELS "benchmark" TIMEOUT 300)
endfunction()

# qor_test(<Name> SOURCES ... [LIBRARIES ...] [RELEASE r | RELEASES current older] [PCDS ...]
#          [LABELS ...] [ENVIRONMENT ...] [DEFINITIONS ...] [INCLUDE_DIRECTORIES ...]
#          [STRING_PACKAGES ...])
# Native tests: GoogleTest executables registered with CTest, linked with the test-support
# library (its main, its machine, runners and transcript helpers).
function(qor_test name)
  _qor_native_program(test ${name} ${ARGN})
endfunction()

# Image tests: host tests that run real images on the `testbed` program. Like qor_test, with the
# label "image", the program and both image directories as TESTBED_PROGRAM,
# QOR_IMAGES_CURRENT_DIR and QOR_IMAGES_OLDER_DIR, and the testbed built first. With
# RELEASE_DEFINE <MACRO>, one test per release (<Name>-current, <Name>-older), each also told its
# release as <MACRO>="current" or "older" (the same as RELEASES current older).
# qor_image_test(<Name> SOURCES ... [qor_test's options] [RELEASE_DEFINE <MACRO>])
function(qor_image_test name)
  cmake_parse_arguments(T "" "RELEASE_DEFINE" "" ${ARGN})
  set(releases)
  if(T_RELEASE_DEFINE)
    set(releases RELEASES current older RELEASE_DEFINE ${T_RELEASE_DEFINE})
  endif()
  _qor_native_program(test ${name} IMAGES ${releases} ${T_UNPARSED_ARGUMENTS})
endfunction()

# Fuzz targets (libFuzzer). `./fw test` runs each for a few seconds.
# qor_fuzz(<Name> SOURCES ... [LIBRARIES ...] [INSTRUMENT <libs>...]
#          [INSTRUMENT_SOURCES <lib> <file>...] [SECONDS n] [qor_test's release and build options])
function(qor_fuzz name)
  _qor_native_program(fuzz ${name} ${ARGN})
endfunction()

# Benchmarks (Google Benchmark): report figures, never fail the run.
# qor_benchmark(<Name> SOURCES ... [LIBRARIES ...] [qor_test's release and build options])
function(qor_benchmark name)
  _qor_native_program(benchmark ${name} ${ARGN})
endfunction()
