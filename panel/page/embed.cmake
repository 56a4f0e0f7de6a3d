# Writes OUTPUT, a C++ source holding every file of INPUTS (a |-list) as a page asset.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS INPUTS)
  get_filename_component(name "${file}" NAME)
  get_filename_component(ext "${file}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char asset${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", std::string_view(asset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Made by embed.cmake from panel/page/www/: edit those files instead.
#include \"panel/page/assets.h\"

namespace panel {
namespace {
${body}
const Asset kAssets[] = {
${table}};
} // namespace

const Asset* findAsset(std::string_view path) {
    for (const Asset& a : kAssets)
        if (a.path == path) return &a;
    return nullptr;
}
} // namespace panel
")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
