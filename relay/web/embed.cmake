# Writes OUT, a C++ file holding the web page's files from DIR as byte arrays, so that the server
# needs nothing beside its binary. Run by the build whenever a file of the page changes.
set(assets "index.html|/|text/html" "app.js|/app.js|text/javascript" "app.css|/app.css|text/css")
# the teacher's console (its routes beside these: web_listener.cpp)
list(APPEND assets "teacher.html|/teacher|text/html" "teacher.js|/teacher/console.js|text/javascript"
  "teacher.css|/teacher/console.css|text/css")
set(arrays "")
set(table "")
set(n 0)
foreach(asset ${assets})
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  string(APPEND type "; charset=utf-8")
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", Bytes(kFile${n}, sizeof kFile${n})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by relay/web/embed.cmake from the files of relay/web: edit those.
#include \"web_page.h\"

#include <array>
#include <cstddef>

namespace vel::relay {
namespace {
std::string_view Bytes(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}
${arrays}}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  static const std::array<WebAsset, ${n}> kAssets = {{
${table}  }};
  for (const WebAsset& a : kAssets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace vel::relay
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
