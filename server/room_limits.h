#pragma once

#include <cstddef>

namespace pelirow::server {

// What the rooms may hold and take, each an option of the server. The defaults fit a district:
// 2,000 rooms of 100 computers, with room in each for ten times as many names. Past a bound a
// send is refused and nothing is stored, so that what one computer sends never costs the others.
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
    // Bytes of mail (as typed) waiting in one room, and in all rooms together: what memory the
    // waiting mail may take, and what a restart loads.
    std::size_t waitingBytesPerRoom = std::size_t(32) << 20;
    std::size_t waitingBytes = std::size_t(256) << 20;
    // Mail to the lesson's spam_Mail that one room keeps before the teacher files the lesson.
    std::size_t spamMailPerRoom = 1000;
    // Mail to the teacher that waits to be read on the teacher's page: in one room, and from one
    // address. Like all waiting mail it also counts in the room's and the server's bytes.
    std::size_t teacherMailPerRoom = 200;
    std::size_t teacherMailPerAddress = 20;
    // Sends one address may make in a minute; no pupil types faster.
    std::size_t sendsPerMinute = 60;
};

} // namespace pelirow::server
