// The room's announcement where this build has no Avahi (the Windows build): the room runs
// unannounced and is joined by name or address.

#include "room_announcer.h"

namespace vel::relay {

struct RoomAnnouncer::Impl {
  ConsoleLog& log;
};

RoomAnnouncer::RoomAnnouncer(boost::asio::io_context&, ConsoleLog& log,
                             std::function<void(std::string)>)
    : impl_(std::make_unique<Impl>(Impl{log})) {}

RoomAnnouncer::~RoomAnnouncer() = default;

void RoomAnnouncer::Start(std::string, const boost::asio::ip::address&, std::uint16_t,
                          std::optional<std::uint16_t>) {
  impl_->log.Write("эта сборка velserver не объявляет комнату в сети: её находят по имени или адресу");
}

void RoomAnnouncer::Stop() {}

}  // namespace vel::relay
