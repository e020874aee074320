#pragma once

#include <cstddef>

namespace pelirow::server {

// What the rooms may hold, each an option of the server. The defaults fit a district: 2,000
// rooms of 100 computers, with room in each for ten times as many names.
struct RoomLimits {
    std::size_t rooms = 2000;
    // Names in a room's address list (and pins to computers).
    std::size_t addressesPerRoom = 1000;
    // Mail waiting for one address; as many as the client's inbox holds. A send past it is
    // refused, so that mail to an address nobody uses cannot grow without end.
    std::size_t waitingMailPerAddress = 2000;
    // Pages that listed mail and are not yet confirmed, per address. An older one falls out,
    // and its mails are listed again rather than lost.
    std::size_t openPagesPerAddress = 16;
};

} // namespace pelirow::server
