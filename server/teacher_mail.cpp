/*
 * Answers the requests about one room's mail: listing and opening mail, withdrawing one, sending a
 * notice and clearing the room. Stored mail is read through MailReader, while Classroom makes the
 * changes and its MailRooms knows what is still unread or listed, so a page is put together from
 * both and the live side corrects the stored state. The changes end in a redirect to the mail
 * page, whose query says what was done, or in a refusal. formToken() reads the session, so the
 * pages with forms need a signed-in call.
 */
#include "teacher_mail.h"

#include "classroom.h"
#include "mail_reader.h"
#include "refusals.h"

#include <algorithm>

namespace pelirow::server {

TeacherMail::TeacherMail(Classroom& classroom, MailReader& reader)
    : m_classroom(classroom), m_reader(reader)
{
}

Response TeacherMail::roomMail(const TeacherCall& call)
{
    const std::string room = call.room();
    const MailRooms& rooms = m_classroom.rooms();
    if (const auto id = call.query("id")) {
        const std::optional<std::int64_t> number = wholeNumber(*id);
        // An id that is not a whole number is answered like a mail that cannot be found.
        std::optional<RoomMail> mail = number ? m_reader.read(room, *number) : std::nullopt;
        if (!mail)
            return teacherRefusal(call.language(), kNoSuchMail);
        // A mail to the teacher is read once it is opened, and frees its place under the bounds.
        const bool toTeacher = mail->recipient == kTeacherAddress;
        // A withdrawn mail stays withdrawn. For others the classroom is told, and then the copy
        // read above is set too, since it was loaded before and would show the old state.
        if (toTeacher && mail->state != RoomMail::State::Withdrawn) {
            m_classroom.teacherRead(room, mail->id);
            mail->state = RoomMail::State::Read;
        }
        // The teacher answers a pupil still on the room's list, as a notice to that pupil.
        const std::vector<std::string> listed = rooms.addresses(room);
        // The reply form needs all four: the mail went to the teacher, someone else sent it, the
        // account may run the lesson in this room, and the sender is still listed.
        const bool replyable =
            toTeacher && mail->sender != kTeacherAddress &&
            call.may(Action::RunLesson, m_classroom, room) &&
            std::find(listed.begin(), listed.end(), mail->sender) != listed.end();
        return teacherPage(
            200, renderMailReadPage(call.language(), room, *mail, call.formToken(), replyable),
            "mail");
    }
    constexpr std::size_t kPerPage = 50;
    RoomMailView view;
    view.room = room;
    view.addresses = rooms.addresses(room);
    view.sendingPaused = rooms.sendingPaused(room);
    view.roomLanguage = m_classroom.languageOf(room);
    view.status = doneStatus(call, m_classroom);
    view.address = call.query("address").value_or("");
    // A page starts just older (before=ID) or just newer (after=ID) than a mail, or at the newest.
    MailReader::From from;
    // before wins when a request names both. A value that is not a whole number counts as missing.
    if (const auto id = wholeNumber(call.query("before").value_or("")))
        from = {MailReader::From::Side::OlderThan, *id};
    else if (const auto newer = wholeNumber(call.query("after").value_or("")))
        from = {MailReader::From::Side::NewerThan, *newer};
    // Every mail to the teacher not read yet is shown, new until it is opened.
    const std::size_t unread = rooms.unreadByTeacher(room);
    // The limit grows with the unread mail: 3 unread still allow 20 in the list, and 35 unread
    // allow 35. If either list cannot be read, no half-filled page is sent.
    if (!m_reader.list(room, std::string(kTeacherAddress), true, {},
                       std::max<std::size_t>(20, unread), view.toTeacher) ||
        !m_reader.list(room, view.address, false, from, kPerPage + 1, view.mails))
        return teacherRefusal(call.language(), kMailUnreadable);
    // One more than a page was read: it says whether there is more on the side read towards.
    const bool more = view.mails.size() > kPerPage;
    // The lists run newest first, so reading towards newer mail leaves the extra one at the front.
    // With after=100 and mails 101 to 151 read, 151 is dropped and 150 to 101 are shown. Older
    // mail is taken to exist, as the page started from a mail.
    if (from.side == MailReader::From::Side::NewerThan) {
        if (more)
            view.mails.erase(view.mails.begin());
        view.hasNewer = more;
        view.hasOlder = true;
    } else {
        // Read towards older mail, the extra one is at the back. A link to newer mail makes sense
        // when the page started from a mail and not at the newest.
        if (more)
            view.mails.pop_back();
        view.hasOlder = more;
        view.hasNewer = from.side == MailReader::From::Side::OlderThan;
    }
    for (std::vector<RoomMail>* mails : {&view.toTeacher, &view.mails}) {
        for (RoomMail& mail : *mails) {
            // The store may not hold yet that a mail opened a moment ago is read.
            if (mail.recipient == kTeacherAddress && (mail.state == RoomMail::State::Waiting ||
                                                      mail.state == RoomMail::State::Delivered))
                mail.state = rooms.unreadByTeacher(room, mail.id) ? RoomMail::State::New
                                                                  : RoomMail::State::Read;
            if (mail.state != RoomMail::State::Waiting)
                continue;
            // Withdrawing is offered only where it can work.
            if (rooms.listedOnAPage(room, mail.id))
                mail.state = RoomMail::State::Listed;
        }
    }
    return teacherPage(200, renderRoomMailPage(call.language(), view, call.formToken()),
                       "room mail");
}

Response TeacherMail::withdraw(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string id = call.field("id");
    const std::optional<std::int64_t> number = wholeNumber(id);
    if (!m_classroom.knowsRoom(room) || !number)
        return teacherRefusal(call.language(), kNoSuchMailPost);
    // The answer rests on what the classroom finds now, not on the state the page showed: the mail
    // may have been listed or delivered since.
    switch (m_classroom.withdraw(room, *number)) {
    case MailRooms::WithdrawResult::Withdrawn:
        return seeOther(call.language(), "/teacher/mail?room=" + room + "&done=withdrawn",
                        actionNote(call, "withdraw mail " + id, room));
    case MailRooms::WithdrawResult::Listed:
        return teacherRefusal(call.language(), kWithdrawListed);
    case MailRooms::WithdrawResult::NotWaiting:
        break;
    }
    return teacherRefusal(call.language(), kWithdrawNotWaiting);
}

Response TeacherMail::notice(const TeacherCall& call)
{
    const std::string room = call.room();
    const std::string to = call.field("to");
    // An empty to means the whole room, as the form's first choice sends it. The outcome that
    // comes back picks the refusal.
    const Classroom::Notice sent =
        m_classroom.notice(room, to, call.field("subject"), call.field("body"));
    switch (sent.outcome) {
    case Classroom::Notice::Outcome::Sent:
        break;
    case Classroom::Notice::Outcome::UnknownRecipient:
        return teacherRefusal(call.language(), kNoticeUnknownRecipient);
    case Classroom::Notice::Outcome::BadText:
        return teacherRefusal(call.language(), kNoticeBadText);
    case Classroom::Notice::Outcome::Refused:
        return teacherRefusal(call.language(), kNoticeRefused);
    }
    return seeOther(call.language(),
                    "/teacher/mail?room=" + room +
                        "&done=notice&count=" + std::to_string(sent.mails),
                    actionNote(call,
                               "notice to " + (to.empty() ? std::string("everyone") : to) + " (" +
                                   std::to_string(sent.mails) + " mails)",
                               room));
}

Response TeacherMail::clearRoom(const TeacherCall& call)
{
    const std::string room = call.room();
    const Language language = call.language();
    // This branch changes nothing; the page it sends posts back to clear-room with confirm=yes.
    if (!call.post())
        return teacherPage(
            200,
            renderConfirmPage(
                language,
                {tr(language, "confirm.clear-room-title", {{"room", roomTitle(language, room)}}),
                 std::string(tr(language, "confirm.clear-room")),
                 "clear-room",
                 room,
                 {},
                 std::string(tr(language, "confirm.clear-room-button")),
                 "mail?room=" + room},
                call.formToken()),
            "clear room?");
    // A post without that answer did not come through the question, so nothing is cleared.
    if (call.field("confirm") != "yes")
        return teacherRefusal(call.language(), kNotConfirmed);
    m_classroom.clearRoom(room);
    return seeOther(call.language(), "/teacher/mail?room=" + room + "&done=cleared",
                    actionNote(call, "clear all mail and lessons", room));
}

} // namespace pelirow::server
