#pragma once
// TLS on the web port (--tls-cert, --tls-key): the page, the pupils' WebSocket and the teacher's
// console go over https and wss only, so that the teacher's key and the console's cookie do not
// cross the class's network in clear. The streams are in web_link.h.

#include <cstddef>
#include <memory>
#include <string>

#include "web_link.h"

namespace vel::relay {

// What a TLS connection holds beside a plain one: OpenSSL's session and record buffers and the TLS
// engine's, about 17 KiB each way (300 idle browsers measured 69 KiB more each than plain ones).
inline constexpr std::size_t kBrowserTlsCost = 80 * 1024;

// The server's certificate chain (PEM, its own certificate first) and its private key (PEM), for
// TLS 1.2 and later. Null, with the reason in Russian in `error`, when either cannot be used or
// they do not belong together.
std::unique_ptr<TlsContext> LoadTls(const std::string& cert, const std::string& key,
                                    std::string& error);

}  // namespace vel::relay
