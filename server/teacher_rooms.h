#pragma once

#include "http_message.h"
#include "teacher_door.h"

namespace pelirow::server {

class Classroom;

// The teacher's pages of the school's rooms: the home page with every room, making and removing
// rooms, each room's addresses and the computers they are pinned to, pausing a room's sending,
// and the days the school keeps what it stores.
class TeacherRooms {
public:
    TeacherRooms(Classroom& classroom, bool encrypted);

    Response home(const TeacherCall& call) const;
    Response makeRoom(const TeacherCall& call);
    // Asks first (GET), then removes (POST).
    Response removeRoom(const TeacherCall& call);
    Response addresses(const TeacherCall& call) const;
    Response releaseAddress(const TeacherCall& call);
    Response giveAddress(const TeacherCall& call);
    Response removeAddress(const TeacherCall& call);
    // A name listed on the page ("address"), or renamed ("address" to "to").
    Response addAddress(const TeacherCall& call);
    Response renameAddress(const TeacherCall& call);
    // Whether the board counts browsers without the program ("counted" 1) or not.
    Response setCountsBrowsers(const TeacherCall& call);
    Response pauseSending(const TeacherCall& call);
    // The language of the room's pupils' pages: "ja" or "en".
    Response setRoomLanguage(const TeacherCall& call);
    Response setKeepDays(const TeacherCall& call);

private:
    Classroom& m_classroom;
    bool m_encrypted;
};

} // namespace pelirow::server
