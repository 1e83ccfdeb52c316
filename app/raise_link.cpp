#include "raise_link.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace vel {

namespace {

const QByteArray kRequest = "raise\n";
const QByteArray kAnswer = "ok\n";

}  // namespace

QString RaiseLinkName(const std::string& program_directory) {
  const QString dir = QDir::cleanPath(QDir(QString::fromStdString(program_directory)).absolutePath());
  const QByteArray hash = QCryptographicHash::hash(dir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QStringLiteral("chatwick-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

RaiseListener::RaiseListener(const std::string& program_directory, std::function<void()> raise)
    : raise_(std::move(raise)) {
  const QString name = RaiseLinkName(program_directory);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name)) {
    // a socket file left by a copy that was killed; a copy still answering there keeps it
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) return;
    QLocalServer::removeServer(name);
    server_.listen(name);
  }
  QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->bytesAvailable() > 64) {
          peer->abort();
          return;
        }
        if (!peer->canReadLine()) return;
        const QByteArray request = peer->readLine(64);
        if (request == kRequest) {
          if (raise_) raise_();
          peer->write(kAnswer);
          peer->flush();
        }
        peer->disconnectFromServer();
      });
    }
  });
}

bool AskRunningCopyToRaise(const std::string& program_directory, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(RaiseLinkName(program_directory));
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  return socket.readLine(64) == kAnswer;
}

}  // namespace vel
