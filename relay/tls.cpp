/*
 * Builds the server's TLS context from PEM files. Each file is first opened with fopen, so a
 * missing or unreadable file is reported by name and reason. Then the chain and the key are
 * loaded, and the key is checked against the certificate. Every failure returns null with a
 * Russian message in `error`. Without VELSERVER_TLS, LoadTls always fails with kTlsUnsupported.
 */
#include "tls.h"

#include <cerrno>
#include <cstdio>

#include "options.h"

#ifdef VELSERVER_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

namespace vel::relay {

#ifdef VELSERVER_TLS

namespace {

// Empty when `path` can be read; else why not, for the log.
std::string Unreadable(const std::string& path) {
  // errno is cleared so that the checks below see only what fopen set.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f != nullptr) {
    std::fclose(f);
    return {};
  }
  if (errno == ENOENT) return "нет такого файла";
  if (errno == EACCES) return "нет прав на чтение";
  return "не удаётся открыть";
}

}  // namespace

std::unique_ptr<TlsContext> LoadTls(const std::string& cert, const std::string& key,
                                    std::string& error) {
  // The certificate is checked before the key, so when both are missing the error names the
  // certificate.
  for (const auto& [path, what] : {std::pair{&cert, "сертификат"}, {&key, "закрытый ключ"}}) {
    if (const std::string why = Unreadable(*path); !why.empty()) {
      error = std::string("TLS: ") + what + " «" + *path + "»: " + why;
      return nullptr;
    }
  }
  auto context = std::make_unique<TlsContext>(TlsContext::tls_server);
  boost::system::error_code ec;
  // TLS 1.2 and later: what every browser of the last years speaks
  context->set_options(TlsContext::default_workarounds | TlsContext::no_sslv2 |
                           TlsContext::no_sslv3 | TlsContext::no_tlsv1 | TlsContext::no_tlsv1_1 |
                           TlsContext::single_dh_use,
                       ec);
  context->use_certificate_chain_file(cert, ec);
  if (ec) {
    error = "TLS: в файле «" + cert + "» нет сертификата в формате PEM (" + ec.message() + ")";
    return nullptr;
  }
  context->use_private_key_file(key, TlsContext::pem, ec);
  // When OpenSSL already reports a key-certificate mismatch while loading the key, its reason is
  // taken from the error's value and given the same message as the check below.
  if (ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    error = "TLS: закрытый ключ «" + key + "» не от сертификата «" + cert + "»";
    return nullptr;
  }
  if (ec) {
    error = "TLS: в файле «" + key + "» нет закрытого ключа в формате PEM (" + ec.message() + ")";
    return nullptr;
  }
  // This confirms that the loaded key belongs to the loaded certificate; a return of 1 means it
  // does.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    error = "TLS: закрытый ключ «" + key + "» не от сертификата «" + cert + "»";
    return nullptr;
  }
  return context;
}

#else

std::unique_ptr<TlsContext> LoadTls(const std::string&, const std::string&, std::string& error) {
  error = std::string(kTlsUnsupported);
  return nullptr;
}

#endif

}  // namespace vel::relay
