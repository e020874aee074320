#include "pupil_pages.h"

#include "classroom.h"
#include "pages.h"
#include "refusals.h"
#include "secrets.h"
#include "text.h"

namespace pelirow::server {

namespace {

// The form's fields a press reads; any other is ignored. Null when missing.
struct PressForm {
    const FormField* own = nullptr;
    const FormField* to = nullptr;
    const FormField* subject = nullptr;
    const FormField* body = nullptr;
    const FormField* token = nullptr;
};

// Reads a press's form: a refusal when it is no form, not UTF-8 or names a field twice.
const Refusal* readPressForm(const Request& request, std::optional<std::vector<FormField>>& fields,
                             PressForm& form)
{
    if (!isFormContentType(request.contentType))
        return &kFormEncoding;
    fields = decodeForm(request.body);
    if (!fields)
        return &kMalformedForm;
    for (const FormField& field : *fields)
        if (!isValidUtf8(field.name) || !isValidUtf8(field.value))
            return &kBadEncoding;
    for (const FormField& field : *fields) {
        const FormField** slot = field.name == "own"       ? &form.own
                                 : field.name == "to"      ? &form.to
                                 : field.name == "subject" ? &form.subject
                                 : field.name == "body"    ? &form.body
                                 : field.name == "token"   ? &form.token
                                                           : nullptr;
        if (!slot)
            continue;
        if (*slot)
            return &kRepeatedField;
        *slot = &field;
    }
    return nullptr;
}

std::string valueOf(const FormField* field)
{
    return field ? field->value : std::string();
}

} // namespace

PupilPages::PupilPages(Classroom& classroom, const ComputerCookies& cookies, bool encrypted)
    : m_classroom(classroom), m_cookies(cookies), m_encrypted(encrypted)
{
}

Computer PupilPages::computerOf(const Request& request) const
{
    const std::string_view cookie = cookieValue(request.cookie, kComputerCookie);
    return {m_cookies.genuine(cookie) ? std::string(cookie) : std::string(), request.peer};
}

bool PupilPages::hasComputerCookie(const Request& request) const
{
    return m_cookies.genuine(cookieValue(request.cookie, kComputerCookie));
}

std::string PupilPages::newComputerCookie(const std::string& room) const
{
    const std::string path = room.empty() ? "/" : "/" + room + "/";
    return std::string(kComputerCookie) + "=" + m_cookies.issue() + "; Path=" + path +
           "; Max-Age=31536000; HttpOnly; SameSite=Lax" + (m_encrypted ? "; Secure" : "");
}

Response PupilPages::start(const std::string& room, std::string_view path) const
{
    Response r;
    r.body = renderStartPage(m_classroom.languageOf(room),
                             path == "index.asp" ? "webmail/webmail.asp" : "webmail/webmail.php");
    return r;
}

Response PupilPages::lesson(const Request& request, const std::string& room, std::string_view path)
{
    Response r;
    const Language language = m_classroom.languageOf(room);
    // The teacher's preview: its mark goes on along the lesson's links, and no step is taken.
    const std::string mark = queryParameter(request.target, "preview");
    const bool preview = !mark.empty() && m_cookies.previews(mark, room, m_classroom.now());
    const std::string linkQuery = preview ? "?preview=" + mark : std::string();
    std::optional<LessonStep> step;
    if (path == "lesson/offer.html") {
        r.body = renderLessonOffer(language, linkQuery);
        step = LessonStep::OpenedOffer;
    } else if (path == "lesson/report.html") {
        r.body = renderLessonReport(language, linkQuery);
        step = LessonStep::Recognised;
    } else if (path == "lesson/send_spam_mail.html") {
        r.body = renderLessonTrap(language, linkQuery);
        step = LessonStep::FollowedTrap;
    } else {
        r.body = renderLessonIndex(language, linkQuery);
    }
    // A lesson page opened in a browser without the program's cookie (the teacher's own, say)
    // is no step of a computer of the room, unless the room counts browsers. A mail to
    // spam_Mail is a press of a named address, and counts in any case.
    const Computer computer = computerOf(request);
    if (step && !preview && (!computer.cookie.empty() || m_classroom.countsBrowsers(room)))
        m_classroom.recordStep(room, computer, *step);
    if (preview)
        r.note = "preview";
    // Which computer took which step of an anonymous lesson is not even in the request log.
    r.unlogged = m_classroom.lessons().anonymous(room);
    return r;
}

Response PupilPages::mailPage(const Request& request, const std::string& room,
                              std::string_view fileName) const
{
    // A load lists addresses and no mail: nobody is known yet. A client that opens the page
    // again after an outage asks with the token of the page it has (its form's address): the
    // page carries that token on, so the next press still confirms what that page listed.
    std::string token = queryParameter(request.target, "t");
    if (!isTokenText(token))
        token = randomToken();
    MailPageContent content;
    content.fileName = fileName;
    content.addressList = m_classroom.rooms().addressListText(room);
    content.token = token;
    Response r;
    r.body = renderMailPage(m_classroom.languageOf(room), content);
    r.noStore = true;
    r.note = "page";
    return r;
}

Response PupilPages::refusedPress(const std::string& room, std::string_view fileName,
                                  const Refusal& refusal, std::string_view token,
                                  std::string_view own) const
{
    // Nothing changes, and the page passes the pressed page's token on: what that page listed
    // is confirmed by the next press instead.
    const std::string fresh = isTokenText(token) ? std::string(token) : randomToken();
    const Language language = m_classroom.languageOf(room);
    MailPageContent content;
    content.fileName = fileName;
    content.addressList = m_classroom.rooms().addressListText(room);
    content.ownAddress = checkAddress(own) == AddressProblem::None ? own : std::string_view();
    content.token = fresh;
    content.status = tr(language, refusal.text);
    Response r;
    r.status = refusal.status;
    r.body = renderMailPage(language, content);
    r.noStore = true;
    r.refusal = std::string(refusal.note);
    r.note = "refused: " + r.refusal;
    return r;
}

void PupilPages::press(const Request& request, const std::string& room, std::string_view fileName,
                       Reply reply)
{
    const std::string queryToken = queryParameter(request.target, "t");
    if (!m_classroom.writable())
        return reply(refusedPress(room, fileName, kStoreFailed, queryToken, {}));
    std::optional<std::vector<FormField>> fields;
    PressForm form;
    if (const Refusal* refusal = readPressForm(request, fields, form))
        return reply(refusedPress(room, fileName, *refusal, queryToken, {}));

    Classroom::Press press{room,
                           valueOf(form.own),
                           valueOf(form.to),
                           valueOf(form.subject),
                           valueOf(form.body),
                           form.token && isTokenText(form.token->value) ? form.token->value
                                                                        : queryToken,
                           computerOf(request)};
    const RouteClass route = press.to.empty() ? RouteClass::MailPoll : RouteClass::MailSend;
    m_classroom.press(press, [this, room, fileName = std::string(fileName), route, own = press.own,
                              token = press.token,
                              reply = std::move(reply)](Classroom::Pressed pressed) {
        Response r;
        if (pressed.refusal) {
            r = refusedPress(room, fileName, *pressed.refusal, token, own);
        } else {
            const Language language = m_classroom.languageOf(room);
            std::string status(pressed.sent ? tr(language, "school.sent") : std::string_view());
            if (pressed.listing.addressListFull)
                status += tr(language, kListFull.text);
            MailPageContent content;
            content.fileName = fileName;
            content.addressList = m_classroom.rooms().addressListText(room);
            content.mails = &pressed.listing.mails;
            content.ownAddress = own;
            content.token = pressed.listing.token;
            content.status = status;
            r.body = renderMailPage(language, content);
            r.noStore = true;
            r.note = std::string(pressed.note) +
                     " listed=" + std::to_string(pressed.listing.mails.size());
        }
        r.route = route;
        reply(std::move(r));
    });
}

} // namespace pelirow::server
