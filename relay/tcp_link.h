#pragma once
// A desktop client's connection: its TCP socket, read into the room's one shared buffer and
// written with one gathered write per pass.

#include "link.h"

namespace vel::relay {

class TcpLink final : public Link {
 public:
  TcpLink(LinkContext& context, ConnectionId id, net::ip::tcp::socket socket)
      : Link(context, id), socket_(std::move(socket)) {}

  void Start() override { Read(); }
  void Write() override;
  void Drop() override;
  void Close() override;

 private:
  void Read() override;
  void WaitForRead();
  void WaitForWrite();
  std::shared_ptr<TcpLink> self() {
    return std::static_pointer_cast<TcpLink>(shared_from_this());
  }

  net::ip::tcp::socket socket_;
  bool waiting_writable_ = false;
};

}  // namespace vel::relay
