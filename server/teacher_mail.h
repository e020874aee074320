#pragma once

#include "http_message.h"
#include "teacher_door.h"

namespace pelirow::server {

class Classroom;
class MailReader;

// The teacher's pages of a room's mail: the mail to the teacher and every mail of the room, a
// page at a time, one mail to read, withdrawing a mail not yet delivered, a notice to the room,
// and clearing the room's mail and lessons.
class TeacherMail {
public:
    // `reader` reads the stored mail on a connection of its own.
    TeacherMail(Classroom& classroom, MailReader& reader);

    Response roomMail(const TeacherCall& call);
    Response withdraw(const TeacherCall& call);
    Response notice(const TeacherCall& call);
    // Asks first (GET), then clears (POST).
    Response clearRoom(const TeacherCall& call);

private:
    Classroom& m_classroom;
    MailReader& m_reader;
};

} // namespace pelirow::server
