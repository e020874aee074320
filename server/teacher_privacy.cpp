/*
 * Gathers what the teacher's privacy page shows and renders it. The folder, pin hours and log
 * choices are fixed at construction, while the days to keep and the session limits are read from
 * the classroom on each request, so the classroom must outlive this object.
 */
#include "teacher_privacy.h"

#include "classroom.h"
#include "pins.h"
#include "teacher_auth.h"

#include <chrono>
#include <utility>

namespace pelirow::server {

TeacherPrivacy::TeacherPrivacy(const Classroom& classroom, Settings settings)
    : m_classroom(classroom), m_settings(std::move(settings))
{
}

Response TeacherPrivacy::page(const TeacherCall& call) const
{
    // The session limits are kept in seconds: 5400 / 60 is shown as 90 minutes, and 7200 / 3600 as
    // 2 hours.
    const PrivacyView view{
        .dataFolder = m_settings.dataFolder,
        .keepDays = m_classroom.keepDays(),
        .pinIdleHours = m_settings.pinIdleHours,
        .sessionIdleMinutes = m_classroom.sessions().limits().idleSeconds / 60,
        .sessionHours = m_classroom.sessions().limits().absoluteSeconds / 3600,
        .conflictsPerRoom = kMaxPinConflictsPerRoom,
        .logPeer = m_settings.logPeer,
        .logOutput = m_settings.logOutput,
    };
    return teacherPage(200, renderPrivacyPage(call.language(), view, call.formToken()), "privacy");
}

} // namespace pelirow::server
