# How every folder makes its targets.
#
# Headers are included by their path from the top of the tree ("kit/osc/ofxOscReceiver.h"), yet
# only by the targets that link the library owning them: each library's include directory is a
# folder in the build tree holding links to that library's own headers alone, under their paths.
# An include of a library that is not linked, or linked PRIVATE by the library whose header makes
# it, finds no file and does not build.

# The folder's headers (or the ones named) for target and, PUBLIC or INTERFACE, whoever links it.
function(zefo_headers target scope)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGN)
    list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set(farm ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${farm})
  file(MAKE_DIRECTORY ${farm}/${folder})
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${farm}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${farm})
endfunction()

# A folder's library: its sources, the folder's headers for whoever links it, the warnings.
function(zefo_library name)
  add_library(${name} STATIC ${ARGN})
  zefo_headers(${name} PUBLIC)
  target_compile_options(${name} PRIVATE ${ZEFO_WARNINGS})
endfunction()

# A folder's program: its sources, which see the folder's own headers.
function(zefo_executable name)
  add_executable(${name} ${ARGN})
  zefo_headers(${name} PRIVATE)
  target_compile_options(${name} PRIVATE ${ZEFO_WARNINGS})
endfunction()

# Headers that take longer to parse than most of what includes them, parsed once a build and
# loaded by the targets that include them; those share one set of compile options (the
# sanitizer flags are global). Loading them costs more than it saves where they are not
# included, so Beast's and Asio's go only to the panel's network code.
# _REENTRANT, which RtAudio's and Avahi's flags define for some of them, is defined for all, as
# -pthread would: parsed headers are loaded only where the definitions they saw are the same.
function(zefo_pch name targets)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_compile_options(${name} PRIVATE ${ZEFO_WARNINGS})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  foreach(target ${name} ${targets})
    target_compile_definitions(${target} PRIVATE _REENTRANT)
  endforeach()
  foreach(target ${targets})
    target_precompile_headers(${target} REUSE_FROM ${name})
    # Says so when the parsed headers do not fit a target's options and it parses them again.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endforeach()
endfunction()
