#pragma once
// The web page's files, built into the server from relay/web (see embed.cmake).

#include <string_view>

namespace vel::relay {

struct WebAsset {
  std::string_view path;          // as requested: "/", "/app.js", ...
  std::string_view content_type;
  std::string_view body;
};

// The file served at `path`, or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace vel::relay
