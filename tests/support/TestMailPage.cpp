/*
 * Acts as a tiny mail server: a request registers its address, stores its mail, collects what
 * waits for it, and gets the state back as one HTML page. Storing comes before collecting, so a
 * mail to oneself is already in the same answer.
 */
#include "TestMailPage.h"

namespace {

QByteArray Escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

HttpResponse TestMailPage::Serve(const HttpRequest& request)
{
    if (request.path == "/favicon.ico")
        return {404, "", "text/plain"};
    const QString own = request.form.value("own");
    const QString to = request.form.value("to");
    if (request.method == "POST" && !own.isEmpty() && !addresses.contains(own))
        addresses.append(own);
    if (request.method == "POST" && !to.isEmpty()) {
        const Mail mail{own, to, request.form.value("subject"), request.form.value("body")};
        stored.append(mail);
        waiting.append(mail);
    }

    QByteArray text;
    for (const QString& address : addresses)
        text += Escaped(address) + "#c#";
    text += "#WebMailNameEnd#";
    for (auto it = waiting.begin(); it != waiting.end();) {
        // Only a POST collects mail; a GET leaves it waiting. A mail "Hi" from pc01 with the body
        // "Hello" is written as `pc01#c#5/1 10:15#c#Hi#c#Hello#s#`.
        if (request.method == "POST" && it->to == own) {
            text += Escaped(it->from) + "#c#5/1 10:15#c#" + Escaped(it->subject) + "#c#" +
                    Escaped(it->body) + "#s#";
            // erase returns the next position, so the loop advances only in the other branch. The
            // copy in `stored` remains.
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    HttpResponse response;
    // pre-wrap keeps the line breaks and repeated spaces of a body, which HTML would otherwise
    // collapse.
    response.body = "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                    "<div style='white-space: pre-wrap'>" +
                    text +
                    "</div>"
                    "<form method='post'><input name='own'><input name='to'>"
                    "<input name='subject'><textarea name='body'></textarea>"
                    "<input type='submit' name='MailSend' id='MailSend' value='send'>"
                    "</form></body></html>";
    if (!to.isEmpty())
        response.delayMs = sendDelayMs;
    return response;
}
