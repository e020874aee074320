#pragma once

#include "http_message.h"
#include "request_log.h"
#include "teacher_door.h"

#include <cstdint>
#include <string>

namespace pelirow::server {

class Classroom;

// The teacher's page that says what the server stores, where, and for how long: from the
// settings it was started with and the days to keep as they stand now.
class TeacherPrivacy {
public:
    // What the server was started with.
    struct Settings {
        std::string dataFolder; // the whole path
        std::int64_t pinIdleHours = 0;
        LogPeer logPeer = LogPeer::Full;
        LogOutput logOutput = {};
    };
    TeacherPrivacy(const Classroom& classroom, Settings settings);

    Response page(const TeacherCall& call) const;

private:
    const Classroom& m_classroom;
    Settings m_settings;
};

} // namespace pelirow::server
