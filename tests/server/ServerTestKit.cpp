/*
 * Runs real server processes for the tests and talks to them over plain sockets, as browsers on
 * several computers would. A ServerProcess finds its port in the server's own log; HttpConnection
 * sends raw requests there, and parseMailPage and readReply turn the answers into controls,
 * addresses and mails. Pupil and Computer keep the last page, because the next press posts that
 * page's form with its hidden fields. District puts several servers on one PostgresCluster
 * database behind Haproxy, and needs the cluster running before its start. Many failures come back
 * as false, -1 or an empty value, so callers have to check results.
 */
#include "ServerTestKit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace servertest {

// ---- ServerProcess ----------------------------------------------------------------------------

ServerProcess::ServerProcess(QString dataFolder, QStringList extraArgs)
    : m_dataFolder(std::move(dataFolder)), m_extraArgs(std::move(extraArgs))
{
}

// Kills instead of stopping: a test that wants the orderly shutdown and its exit code has to call
// stop itself.
ServerProcess::~ServerProcess()
{
    if (running())
        kill();
}

QString ServerProcess::binary()
{
    return QStringLiteral(PELIROW_SERVER_BINARY);
}

// A process that is still starting counts as running.
bool ServerProcess::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// A port of 0 lets the system choose a free one, and m_port then comes from the log line. Returns
// true only once that line has been seen, so a caller may connect straight away.
bool ServerProcess::start(quint16 port)
{
    // A fresh process with an empty log, so that the search below cannot find the address of an
    // earlier start.
    m_process = std::make_unique<QProcess>();
    m_log.clear();
    m_port = 0;
    QStringList args{"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--data", m_dataFolder};
    args += m_extraArgs;
    m_process->start(binary(), args);
    if (!m_process->waitForStarted(10000))
        return false;
    // The closing slash is part of the pattern on purpose: if the log is read in the middle of the
    // number, a port cut short does not match.
    static const QRegularExpression listening(
        QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(QString::fromUtf8(log()));
        if (match.hasMatch()) {
            m_port = match.captured(1).toUShort();
            return true;
        }
        // A server that gave up, for example over a bad argument, is reported at once and not
        // after the full 15 seconds.
        if (m_process->state() == QProcess::NotRunning)
            return false;
        m_process->waitForReadyRead(100);
    }
    return false;
}

// Gives the server's exit code, or -1 if it was never started, crashed, or had to be killed after
// 15 seconds. For a server that had already ended it gives the code QProcess holds.
int ServerProcess::stop()
{
    if (!running())
        return m_process ? m_process->exitCode() : -1;
    // Sends SIGTERM on Unix, which a program can handle in order to finish its work; kill() sends
    // SIGKILL, which it cannot.
    m_process->terminate();
    if (!m_process->waitForFinished(15000)) {
        kill();
        return -1;
    }
    // Collects what the server wrote while shutting down, so that a later log() still has it.
    log();
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void ServerProcess::kill()
{
    if (!running())
        return;
    m_process->kill();
    // Waiting makes sure the process is gone before the caller starts another on the same data or
    // port.
    m_process->waitForFinished(10000);
    log();
}

// Searches the whole log since the last start, so text written before the call is found at once. A
// test that waits for a second occurrence needs another way.
bool ServerProcess::waitForLog(const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired() || !running())
            return false;
        m_process->waitForReadyRead(100);
    }
    return true;
}

qint64 ServerProcess::pid() const
{
    // QProcess gives 0 for a process that is not running, the same as for one never started.
    return m_process ? m_process->processId() : 0;
}

// Reading takes the bytes out of QProcess, so they are gathered in m_log, and each call returns
// the log from the start. Only standard error is collected.
QByteArray ServerProcess::log()
{
    if (m_process)
        m_log += m_process->readAllStandardError();
    return m_log;
}

// ---- HttpConnection ---------------------------------------------------------------------------

HttpConnection::HttpConnection(quint16 port, const QString& from) : m_port(port)
{
    // Every 127.x.y.z is this machine: a client bound to its own one is another computer.
    m_socket.bind(QHostAddress(from));
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed connection is not reported here: exchange then sees the socket unconnected and
    // returns its reply unfilled.
    m_socket.waitForConnected(5000);
}

// Sends one request and reads one reply within a single time limit, which covers writing and
// reading together.
HttpReply HttpConnection::exchange(const QByteArray& raw, int timeoutMs)
{
    HttpReply reply;
    if (!connected())
        return reply;
    m_socket.write(raw);
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.bytesToWrite() > 0 && !deadline.hasExpired() && connected())
        m_socket.waitForBytesWritten(100);
    // The reply to HEAD may state the Content-Length of a body that does not follow. Nothing in
    // the reply tells this, so it is taken from the request; otherwise the read would wait for
    // that body until the timeout.
    const bool headOnly = raw.startsWith("HEAD ");
    // Reading gets what writing left over: after 300 ms of a 5000 ms limit, 4700 ms. It is at
    // least 1 ms, so data that has already arrived can still be read.
    readReply(reply, headOnly, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    return reply;
}

HttpReply HttpConnection::get(const QByteArray& target)
{
    // HTTP/1.1 keeps the connection open unless told otherwise, so several calls can follow one
    // another on the same socket.
    return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply HttpConnection::head(const QByteArray& target)
{
    return exchange("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply HttpConnection::post(const QByteArray& target, const QByteArray& body,
                               const QByteArray& contentType)
{
    QByteArray raw = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty type leaves the header out altogether, for requests that are to come without one.
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return exchange(raw);
}

bool HttpConnection::readReply(HttpReply& reply, bool headOnly, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Fetches more bytes into m_pending. It waits only when nothing is buffered, in steps of at
    // most 200 ms, and returns false once the time is up or the peer has closed and nothing is
    // left to read.
    auto fill = [&]() {
        if (m_socket.bytesAvailable() == 0 && connected())
            m_socket.waitForReadyRead(static_cast<int>(
                std::min<qint64>(200, std::max<qint64>(1, deadline.remainingTime()))));
        m_pending += m_socket.readAll();
        return !deadline.hasExpired() && (connected() || m_socket.bytesAvailable() > 0);
    };
    if (!readHttpReply(m_pending, reply, headOnly, fill))
        return false;
    // When the reply announces a close, the server's end is awaited, so that connected() tells the
    // truth to the next exchange.
    if (reply.closed)
        m_socket.waitForDisconnected(2000);
    return true;
}

bool readHttpReply(QByteArray& pending, HttpReply& reply, bool headOnly,
                   const std::function<bool()>& more)
{
    qsizetype headEnd;
    // Takes one reply off the front of "pending", calling "more" while bytes are lacking. The
    // search is repeated after "more" returns false, because that last call may have brought the
    // missing bytes before the connection closed.
    while ((headEnd = pending.indexOf("\r\n\r\n")) < 0) {
        if (!more() && pending.indexOf("\r\n\r\n") < 0)
            return false;
    }
    const QList<QByteArray> lines = pending.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.insert(line.left(colon).trimmed().toLower(),
                                 line.mid(colon + 1).trimmed());
    }
    pending.remove(0, headEnd + 4);
    // A reply without Content-Length counts as one without a body.
    const qsizetype length = headOnly ? 0 : reply.headers.value("content-length", "0").toLongLong();
    while (pending.size() < length) {
        if (!more() && pending.size() < length)
            return false;
    }
    reply.body = pending.left(length);
    // Bytes after the body belong to the next reply and stay in "pending" for the next call.
    pending.remove(0, length);
    // Set last, so a reply cut off in its head or body keeps its earlier status even though
    // headers may already be filled in.
    reply.status = statusLine.value(1).toInt();
    reply.closed = reply.headers.value("connection").toLower() == "close";
    return true;
}

// ---- Reading pages ----------------------------------------------------------------------------

QString decodeEntities(const QString& html)
{
    // Decodes in a single pass over the source, so decoded text is not decoded again: "&amp;lt;"
    // becomes "&lt;" and not "<". Names other than those listed below are copied unchanged.
    static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString out;
    qsizetype last = 0;
    auto it = entity.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        out += html.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        // Numbers are code points, hexadecimal after "#x" and decimal otherwise: #x41 and #65 both
        // give "A". fromUcs4 also handles those above 0xFFFF, which take two QChars.
        if (name.startsWith(QStringLiteral("#x")))
            out += QString::fromUcs4(
                std::array<char32_t, 1>{char32_t(name.mid(2).toUInt(nullptr, 16))}.data(), 1);
        else if (name.startsWith(u'#'))
            out += QString::fromUcs4(std::array<char32_t, 1>{char32_t(name.mid(1).toUInt())}.data(),
                                     1);
        else if (name == QLatin1String("amp"))
            out += u'&';
        else if (name == QLatin1String("lt"))
            out += u'<';
        else if (name == QLatin1String("gt"))
            out += u'>';
        else if (name == QLatin1String("quot"))
            out += u'"';
        else if (name == QLatin1String("apos"))
            out += u'\'';
        else if (name == QLatin1String("nbsp"))
            out += QChar(0xA0);
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    // The text after the last entity, or the whole text if there was none.
    out += html.mid(last);
    return out;
}

namespace {

QString normalizeLineEnds(QString text)
{
    // Pairs go first: replacing a lone CR before them would turn each CRLF into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Visible text of ordinary markup: tags out, block starts as line breaks, textarea contents out.
QString visibleText(QString html)
{
    // The back reference makes an element end at its own closing tag, and the lazy match stops at
    // the first such tag, so text between two textareas survives.
    static const QRegularExpression hidden(
        QStringLiteral("<(textarea|script|style|title)\\b[^>]*>.*?</\\1>"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression block(
        QStringLiteral("<(p|div|form|label|br|h\\d|li|ul)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("[ \\t\\n]+"));
    // The order matters. Hidden elements go while their tags can still be found, and entities are
    // decoded last, so a decoded "<" is not taken for a tag.
    html.remove(hidden);
    html.replace(block, QStringLiteral("\n"));
    html.remove(tag);
    // The breaks put in for block tags are folded to one space here. Their use is to keep
    // neighbours apart: two paragraphs holding a and b read "a b" and not "ab".
    html.replace(space, QStringLiteral(" "));
    return decodeEntities(html).trimmed();
}

QMap<QString, QString> attributes(const QString& text)
{
    // Takes quoted values only, in either kind of quote. An unquoted value or a bare word such as
    // disabled is not picked up.
    static const QRegularExpression attribute(
        QStringLiteral("([a-zA-Z_:][-a-zA-Z0-9_:.]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    QMap<QString, QString> out;
    auto it = attribute.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Group 2 is null when the value stood in single quotes, and group 3 then holds it. A
        // repeated attribute keeps its last value.
        out.insert(m.captured(1).toLower(),
                   decodeEntities(m.captured(2).isNull() ? m.captured(3) : m.captured(2)));
    }
    return out;
}

} // namespace

// Empty when the page has no such field, which is also what a page that could not be parsed gives.
QString MailPage::token() const
{
    for (const FormControl& control : controls)
        if (control.type == QLatin1String("hidden") && control.name == QLatin1String("token"))
            return control.value;
    return {};
}

// Reads a page in stages and returns what it has when a stage finds nothing: no body gives an
// empty page, no mail marker gives text without controls, and no form gives text without an
// action. Pupil::press relies on this, taking a page without controls to be no mail page.
MailPage parseMailPage(const QByteArray& html)
{
    MailPage page;
    const QString s = QString::fromUtf8(html);
    const qsizetype bodyOpen = s.indexOf(QStringLiteral("<body"));
    if (bodyOpen < 0)
        return page;
    const qsizetype bodyStart = s.indexOf(u'>', bodyOpen) + 1;
    qsizetype bodyEnd = s.lastIndexOf(QStringLiteral("</body>"));
    if (bodyEnd < 0)
        bodyEnd = s.size();

    static const QRegularExpression markerOpen(
        QStringLiteral("<div\\b([^>]*)\\bid=\"mail\"([^>]*)>"));
    const auto marker = markerOpen.match(s, bodyStart);
    if (!marker.hasMatch()) {
        page.text = visibleText(s.mid(bodyStart, bodyEnd - bodyStart));
        return page;
    }
    static const QRegularExpression preWrapRule(
        QStringLiteral("#mail\\s*\\{[^}]*white-space\\s*:\\s*pre-wrap"));
    // The rule may stand in the page's style sheet or on the marker itself; either counts.
    page.markerElementPreWrap =
        preWrapRule.match(s).hasMatch() || marker.captured(0).contains(QStringLiteral("pre-wrap"));
    page.beforeMarkerText = visibleText(s.mid(bodyStart, marker.capturedStart() - bodyStart));
    const qsizetype contentStart = marker.capturedEnd();
    // The content ends at the first closing div tag, so the marker element must hold no div of its
    // own.
    const qsizetype contentEnd = s.indexOf(QStringLiteral("</div>"), contentStart);
    const QString content = s.mid(contentStart, contentEnd - contentStart);
    // Unlike the text around it, the marker's content keeps its spaces and line breaks, because
    // mail bodies are read from it. Line ends are unified before decoding, so a CR written as an
    // entity is kept.
    page.text = page.beforeMarkerText + decodeEntities(normalizeLineEnds(content));
    // 6 is the length of the closing div tag, which is skipped.
    const QString rest = s.mid(contentEnd + 6, bodyEnd - contentEnd - 6);
    const QString tail = visibleText(rest);
    if (!tail.isEmpty())
        page.text += u'\n' + tail;

    // Searched from the start of the body and not from the marker, so a form that encloses the
    // marker is found as well.
    const qsizetype formOpen = s.indexOf(QStringLiteral("<form"), bodyStart);
    if (formOpen < 0)
        return page;
    const qsizetype formTagEnd = s.indexOf(u'>', formOpen);
    page.action =
        attributes(s.mid(formOpen, formTagEnd - formOpen)).value(QStringLiteral("action"));
    const qsizetype formClose = s.indexOf(QStringLiteral("</form>"), formTagEnd);
    const QString form = s.mid(formTagEnd + 1, formClose - formTagEnd - 1);
    static const QRegularExpression control(
        QStringLiteral("<(input|textarea|button|select)\\b([^>]*)>"),
        QRegularExpression::CaseInsensitiveOption);
    auto it = control.globalMatch(form);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto attrs = attributes(m.captured(2));
        FormControl c;
        c.tag = m.captured(1).toLower();
        // An input without a type is a text field in HTML; for the other tags a missing type stays
        // empty.
        c.type = attrs
                     .value(QStringLiteral("type"),
                            c.tag == QLatin1String("input") ? QStringLiteral("text") : QString())
                     .toLower();
        c.name = attrs.value(QStringLiteral("name"));
        c.id = attrs.value(QStringLiteral("id"));
        c.value = attrs.value(QStringLiteral("value"));
        // A textarea has its value between its tags, not in an attribute. Its line ends are left
        // as they came; pressBody unifies them when posting.
        if (c.tag == QLatin1String("textarea")) {
            const qsizetype close = form.indexOf(QStringLiteral("</textarea>"), m.capturedEnd());
            c.value = decodeEntities(form.mid(m.capturedEnd(), close - m.capturedEnd()));
        }
        page.controls.append(c);
    }
    return page;
}

// Splits the page text into addresses, each ended by "#c#", then the end mark, then mails of the
// form sender#c#date#c#subject#c#body#s#. Without the end mark hasAddressSection keeps its earlier
// value, which sets such a page apart from one that lists no addresses.
ReadReply readReply(const QString& text)
{
    ReadReply reply;
    const QString nameEnd = QStringLiteral("#WebMailNameEnd#");
    const QString fieldEnd = QStringLiteral("#c#");
    const QString entryEnd = QStringLiteral("#s#");
    const qsizetype end = text.indexOf(nameEnd);
    if (end < 0)
        return reply;
    reply.hasAddressSection = true;
    QString section = text.left(end);
    for (;;) {
        const qsizetype at = section.indexOf(fieldEnd);
        // An empty entry ends the list just as a missing mark does: "pc02#c##c#pc03#c#" gives pc02
        // alone.
        if (at <= 0)
            break;
        reply.addresses << section.left(at);
        section = section.mid(at + 3);
    }
    QString mails = text.mid(end + nameEnd.size());
    // Ends when no entry mark is left or one stands at the very front. Each round cuts at least
    // two characters from a non-empty rest, so the loop cannot go on for ever.
    while (mails.indexOf(entryEnd) > 0) {
        ReadMail mail;
        QString* fields[] = {&mail.sender, &mail.date, &mail.subject};
        for (QString* field : fields) {
            const qsizetype at = mails.indexOf(fieldEnd);
            *field = at < 0 ? QString() : mails.left(at);
            // With a mark at position 4 the rest starts at 7, past its three characters. With
            // none, the field is empty and two characters are dropped, the same sum with -1 for
            // the position.
            mails = mails.mid(at < 0 ? 2 : at + 3);
        }
        const qsizetype at = mails.indexOf(entryEnd);
        mail.body = at < 0 ? QString() : mails.left(at);
        mails = mails.mid(at < 0 ? 2 : at + 3);
        reply.mails << mail;
    }
    return reply;
}

QString withoutBreaks(QString text)
{
    // U+200B is the zero-width space, invisible on a page but enough to make a comparison of texts
    // fail.
    return text.remove(QChar(0x200B));
}

QByteArray formEncode(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    auto encode = [](const QString& text) {
        QByteArray encoded;
        for (const char c : text.toUtf8()) {
            // char may be signed, and a byte of a multi-byte character would then be negative and
            // come out as a wrong number. As unsigned, the first byte of "あ" is 0xE3 and gives
            // %E3.
            const auto u = static_cast<unsigned char>(c);
            // These characters stand for themselves in form encoding. Others become two upper-case
            // hex digits, padded on the left, so a line feed is %0A and not %A.
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_')
                encoded += c;
            else if (c == ' ')
                encoded += '+';
            else
                encoded += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        }
        return encoded;
    };
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += encode(name) + '=' + encode(value);
    }
    return out;
}

// Builds what a browser would post after MailSend is pressed. "values" goes by the position in
// page.controls, where buttons and nameless controls take up a place as well; controls past its
// end send the value the page gave them, which is how hidden fields such as the token get back to
// the server.
QByteArray pressBody(const MailPage& page, const QStringList& values)
{
    QList<QPair<QString, QString>> fields;
    for (qsizetype i = 0; i < page.controls.size(); ++i) {
        const FormControl& c = page.controls[i];
        const bool button =
            c.tag == QLatin1String("button") ||
            (c.tag == QLatin1String("input") &&
             (c.type == QLatin1String("submit") || c.type == QLatin1String("button") ||
              c.type == QLatin1String("reset") || c.type == QLatin1String("image")));
        if (button) {
            // A browser sends the button that was pressed and no other, so the remaining buttons
            // are left out.
            if (c.name == QLatin1String("MailSend"))
                fields.append({c.name, c.value});
            continue;
        }
        if (c.name.isEmpty())
            continue;
        QString value = i < values.size() ? values[i] : c.value;
        // Browsers post textarea line ends as CRLF. They are unified first, so an existing CRLF is
        // not doubled: "a\nb" and "a\r\nb" are both sent as a%0D%0Ab.
        if (c.tag == QLatin1String("textarea"))
            value = normalizeLineEnds(value).replace(u'\n', QStringLiteral("\r\n"));
        fields.append({c.name, value});
    }
    return formEncode(fields);
}

// ---- Pupil ------------------------------------------------------------------------------------

Pupil::Pupil(quint16 port, QString address, QString room, QString fileName, QString from)
    : m_connection(std::make_unique<HttpConnection>(port, from)), m_address(std::move(address)),
      m_room(std::move(room)), m_fileName(std::move(fileName)), m_from(std::move(from))
{
}

// Room "r1" and file "webmail.php" give /r1/webmail/webmail.php; without a room the path starts at
// /webmail/.
QByteArray Pupil::pagePath() const
{
    QString path = QStringLiteral("/");
    if (!m_room.isEmpty())
        path += m_room + u'/';
    return (path + QStringLiteral("webmail/") + m_fileName).toUtf8();
}

// Only the connection is new. The page stays, so the next press posts the form received before,
// from the same client address.
void Pupil::reconnect(quint16 port)
{
    m_connection = std::make_unique<HttpConnection>(port, m_from);
}

ReadReply Pupil::load()
{
    m_lastReply = m_connection->get(pagePath());
    m_page = parseMailPage(m_lastReply.body);
    return readReply(m_page.text);
}

// Loads the page first because the poll posts that page's form; the result returned is the poll's.
ReadReply Pupil::start()
{
    load();
    return poll();
}

// Asks for the form's action address with GET, as reloading that address in a browser would, where
// load() asks for the page's own path.
ReadReply Pupil::reopen()
{
    m_lastReply = m_connection->get(actionPath());
    m_page = parseMailPage(m_lastReply.body);
    return readReply(m_page.text);
}

// Gives just the first control, the address; the other fields go out as the page holds them.
ReadReply Pupil::poll()
{
    return press({m_address}, true);
}

// The request is sent and answered, but the old page is kept, as for a pupil whose reply got lost.
// The next press therefore posts the same hidden fields again.
ReadReply Pupil::pollLosingReply()
{
    return press({m_address}, false);
}

ReadReply Pupil::sendLosingReply(const QString& to, const QString& subject, const QString& body)
{
    return press({m_address, to, subject, body}, false);
}

ReadReply Pupil::send(const QString& to, const QString& subject, const QString& body)
{
    return press({m_address, to, subject, body}, true);
}

ReadReply Pupil::press(const QStringList& values, bool keepReply)
{
    // Worked out from the page as it is before the reply may replace it.
    const QByteArray path = actionPath();
    m_lastReply = m_connection->post(path, pressBody(m_page, values));
    MailPage page = parseMailPage(m_lastReply.body);
    const ReadReply reply = readReply(page.text);
    // No reply, or one that is no mail page (the balancer's own error): the page stays.
    if (keepReply && !page.controls.isEmpty())
        m_page = std::move(page);
    // Returned even when the page was not kept, so a test can still see what the pupil missed.
    return reply;
}

QByteArray Pupil::actionPath() const
{
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return servertest::actionPath(pagePath(), m_page);
}

QByteArray actionPath(const QByteArray& pagePath, const MailPage& page)
{
    const QUrl base(QStringLiteral("http://127.0.0.1") + QString::fromUtf8(pagePath));
    // Resolves the action as a browser does: relative to the page, from the root, or, when empty,
    // to the page itself. The host serves only to make a full address and is dropped again.
    const QUrl target = base.resolved(QUrl(page.action));
    // Fully encoded, because the path goes into the request line, where a bare space would end it.
    QByteArray path = target.path(QUrl::FullyEncoded).toUtf8();
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toUtf8();
    return path;
}

QString sourcePath(const QString& relative)
{
    return QStringLiteral(PELIROW_SOURCE_DIR "/") + relative;
}

QStringList roomArgs(const QString& folder, const QStringList& rooms)
{
    const QString path = folder + QStringLiteral("/rooms.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // One line in square brackets per room, such as [r1]. The file object closes on return, so the
    // text is written out before a server is started with it.
    for (const QString& room : rooms)
        file.write("[" + room.toUtf8() + "]\n");
    return {QStringLiteral("--addresses"), path};
}

quint16 freePort()
{
    QTcpServer probe;
    // The probe gives the port up on return, so another program may take it before it is used. 0
    // means that no port was found.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool Haproxy::start(const QString& folder, const QList<quint16>& servers)
{
    // Starts from the packaged configuration and changes only what the test must, so its other
    // rules are tested along with the servers.
    QFile packaged(sourcePath("packaging/haproxy-pelirow.cfg"));
    if (!packaged.open(QIODevice::ReadOnly))
        return false;
    QString config = QString::fromUtf8(packaged.readAll());
    m_port = freePort();
    // Every bind line gets the same test address, as replace acts on each match.
    config.replace(
        QRegularExpression(QStringLiteral("^    bind \\S+"), QRegularExpression::MultilineOption),
        QStringLiteral("    bind 127.0.0.1:%1").arg(m_port));
    // Each backend's server lines become the test's servers.
    QString lines;
    // The names count from 1, pelirow1 for servers[0]; waitUntilBalancerSendsTo looks for the same
    // names in the log.
    for (int i = 0; i < servers.size(); ++i)
        lines += QStringLiteral("    server pelirow%1 127.0.0.1:%2\n").arg(i + 1).arg(servers[i]);
    // A run of neighbouring server lines is one match, so the whole list replaces it once instead
    // of once per line.
    config.replace(QRegularExpression(QStringLiteral("(    server \\S+ \\S+\\n)+")), lines);
    m_config = folder + "/haproxy.cfg";
    QFile file(m_config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("global\n    log stderr format short local0 info\n\n" + config.toUtf8()) < 0)
        return false;
    // Closed before haproxy starts, so the file is complete when it is read.
    file.close();
    // Both output channels go into one log. The -db option keeps haproxy in the foreground, where
    // QProcess can stop it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("haproxy"), {"-db", "-f", m_config});
    return m_process.waitForStarted(10000);
}

bool Haproxy::serving()
{
    // Asked through the balancer, so a status of 200 needs haproxy and at least one server behind
    // it.
    return HttpConnection(m_port).get("/readyz").status == 200;
}

Haproxy::~Haproxy()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

// Starts the servers first, since the balancer's configuration needs their ports. The cluster is
// kept by pointer and must outlive this object. On failure "why" gets the log of the part that
// failed, or a short reason.
bool District::start(PostgresCluster& cluster, const QStringList& extraArgs, QString& why)
{
    m_cluster = &cluster;
    m_database = cluster.newDatabase();
    QList<quint16> ports;
    for (int i = 0; i < m_count; ++i) {
        // Each server has a folder of its own, while all of them share the one database.
        m_folders.push_back(std::make_unique<QTemporaryDir>());
        const QString folder = m_folders.back()->path();
        m_servers.push_back(std::make_unique<ServerProcess>(
            folder, roomArgs(folder, m_rooms) +
                        QStringList{"--store", m_database, "--proxy-from", "127.0.0.1",
                                    "--metrics-listen", "127.0.0.1:0"} +
                        extraArgs));
        if (!m_servers.back()->start()) {
            why = m_servers.back()->log();
            return false;
        }
        ports << m_servers.back()->port();
    }
    if (!m_balancer.start(m_folders[0]->path(), ports)) {
        why = "haproxy did not start";
        return false;
    }
    // Both are needed: the balancer answers as soon as one server is ready, and a test may rely on
    // each of them.
    QDeadlineTimer deadline(30000);
    while (!m_balancer.serving() || !everyServerUp()) {
        if (deadline.hasExpired()) {
            why = m_balancer.log();
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

// Takes over what the processes have written so far. A server that is down is passed over.
void District::readLogs()
{
    for (auto& server : m_servers)
        if (server->running())
            server->log();
    m_balancer.log();
}

void District::wait(int ms)
{
    // qWait runs the event loop, in which QProcess takes in its children's output, so they do not
    // block on a full pipe during a long wait.
    for (QDeadlineTimer over(ms); !over.hasExpired(); QTest::qWait(20))
        readLogs();
}

// Finds the metrics port in the server's log, since each server was started with port 0 for it. A
// server that does not answer counts as holding 0 rooms, because an empty match converts to 0.
int District::roomsHeldBy(int i)
{
    static const QRegularExpression metricsAt(
        QStringLiteral("metrics on http://127\\.0\\.0\\.1:(\\d+)/"));
    static const QRegularExpression held(QStringLiteral("^pelirow_rooms_held (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    QString port;
    for (auto at = metricsAt.globalMatch(QString::fromUtf8(server(i).log())); at.hasNext();)
        port = at.next().captured(1); // the last start's
    const HttpReply page = HttpConnection(port.toUShort(), "127.0.0.2").get("/metrics");
    return held.match(QString::fromUtf8(page.body)).captured(1).toInt();
}

int District::roomsHeld()
{
    int all = 0;
    for (int i = 0; i < m_count; ++i)
        all += roomsHeldBy(i);
    return all;
}

QString District::describeRooms()
{
    QStringList held;
    for (int i = 0; i < m_count; ++i)
        held << QString::number(roomsHeldBy(i));
    // The times are shown relative to the database's clock, so a negative number is a lease or a
    // request that has run out.
    const ProgramRun leases = m_cluster->psql(
        m_database, "SELECT room, holder, epoch, expires_at - " + nowMs() + ", wanted_until - " +
                        nowMs() + " FROM room_lease ORDER BY room");
    return "rooms held by each server: " + held.join(", ") +
           "; leases (room|holder|epoch|expires in ms|asked for ms more):\n" +
           QString::fromUtf8(leases.out + leases.err);
}

QString District::nowMs()
{
    // SQL for the database's time in milliseconds, so no test compares times from two clocks.
    // Unlike now(), clock_timestamp() also moves on within a transaction.
    return QStringLiteral("(extract(epoch FROM clock_timestamp()) * 1000)::bigint");
}

bool District::waitUntilNoRoomIsAskedFor(int timeoutMs)
{
    const QString asked = "SELECT count(*) FROM room_lease WHERE wanted_until > " + nowMs();
    // Asks at least once, even with a timeout of 0, and goes on reading the logs between the
    // queries.
    for (QDeadlineTimer deadline(timeoutMs);; wait(100)) {
        const ProgramRun run = m_cluster->psql(m_database, asked);
        // The exit code is checked as well, so a failed query is not taken for an answer.
        if (run.exitCode == 0 && run.out.trimmed() == "0")
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

bool District::waitUntilBalancerSendsTo(int i, int timeoutMs)
{
    // haproxy starts with every server up and logs each change of its state.
    const QByteArray name = "pelirow_rooms/pelirow" + QByteArray::number(i + 1);
    const auto up = [&] {
        const QByteArray& log = m_balancer.log();
        // The later of the two messages decides. With neither in the log both positions are -1 and
        // the server counts as up, which is how haproxy begins.
        return log.lastIndexOf(name + " is UP") >= log.lastIndexOf(name + " is DOWN");
    };
    for (QDeadlineTimer deadline(timeoutMs); !up(); wait(50))
        if (deadline.hasExpired())
            return false;
    return true;
}

// Asks each server at its own port, past the balancer, which could hide one that is not ready.
bool District::everyServerUp()
{
    for (auto& server : m_servers)
        if (!server->running() ||
            HttpConnection(server->port(), "127.0.0.2").get("/readyz").status != 200)
            return false;
    return true;
}

// Gives the first column of the first row as a number, or -1 if the database cannot be opened, the
// statement is wrong or there is no row. A real count of 0 is thus told apart from a failure.
int countRows(const QString& dataFolder, const char* sql)
{
    sqlite3* db = nullptr;
    int n = -1;
    const QByteArray path = (dataFolder + "/pelirow.db").toUtf8();
    // Read-only also means that a missing file is an error and is not created.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    // SQLite may hand out a handle even when opening fails, so it is closed in either case;
    // closing a null one does nothing.
    sqlite3_close(db);
    return n;
}

bool runSql(const QString& dataFolder, const char* sql)
{
    sqlite3* db = nullptr;
    const QByteArray path = (dataFolder + "/pelirow.db").toUtf8();
    // Opened without the create flag, so a wrong folder gives false instead of a new, empty
    // database.
    const bool ok =
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QStringList tableRows(const QString& dataFolder, const QString& table)
{
    // Stays empty both for an empty table and for one that cannot be read. The query sets no
    // order, so a comparison should not depend on it.
    QStringList rows;
    sqlite3* db = nullptr;
    const QByteArray path = (dataFolder + "/pelirow.db").toUtf8();
    // A table's name is the test's own, never outside text; quoted as SQLite quotes names.
    const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\"";
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                QStringList values;
                for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
                    // Copied at once, as SQLite's text pointer lasts only until the next step. A
                    // null value and the text "NULL" look the same in the result.
                    values << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
                }
                rows << values.join('|');
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Finds the cookie only if the header begins with it. From "pelirow_pc=abc; Path=/" it takes 14 -
// 10 - 1 = 3 characters from position 11, which is "abc".
QByteArray cookieOf(const HttpReply& reply, const QByteArray& name)
{
    const QByteArray header = reply.headers.value("set-cookie");
    if (!header.startsWith(name + "="))
        return {};
    return header.mid(name.size() + 1, header.indexOf(';') - name.size() - 1);
}

QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& cookie,
                   const QByteArray& body)
{
    QByteArray raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.isEmpty())
        raw += "Cookie: " + cookie + "\r\n";
    // Only a POST gets a type and a length; with another method the body should be left empty.
    if (method == "POST")
        raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n";
    return raw + "\r\n" + body;
}

Computer::Computer(quint16 port, const QString& room, const QString& from)
    : m_connection(port, from), m_room(room)
{
    // The first visit carries no cookie. The one the server sets is kept and sent with each later
    // request, which makes this the same computer to the server.
    const HttpReply page = m_connection.get(prefix() + "/webmail/webmail.php");
    m_cookie = "pelirow_pc=" + cookieOf(page, "pelirow_pc");
    m_page = parseMailPage(page.body);
}

Computer::Computer(quint16 port, KnownCookie cookie, const QString& room, const QString& from)
    : m_connection(port, from), m_room(room), m_cookie("pelirow_pc=" + cookie.value)
{
    // Sends a cookie it already has on the very first request, like a computer that was here
    // before; whatever cookie the reply sets is not taken over.
    const HttpReply page =
        m_connection.exchange(request("GET", prefix() + "/webmail/webmail.php", m_cookie));
    m_page = parseMailPage(page.body);
}

HttpReply Computer::get(const QByteArray& path)
{
    return m_connection.exchange(request("GET", prefix() + path, m_cookie));
}

HttpReply Computer::press(const QStringList& values)
{
    const QByteArray target = actionPath(prefix() + "/webmail/webmail.php", m_page);
    const HttpReply reply =
        m_connection.exchange(request("POST", target, m_cookie, pressBody(m_page, values)));
    // Any other status keeps the old page, so the same form can be pressed again after a refusal.
    if (reply.status == 200)
        m_page = parseMailPage(reply.body);
    return reply;
}

// ---- PostgresCluster ---------------------------------------------------------------------------

PostgresCluster::~PostgresCluster()
{
    // Stopped here because the members are destroyed after this body: m_dir then removes the data
    // folder, which must no longer be in use.
    if (m_running)
        runAsOwner(m_bin + "/pg_ctl",
                   {"-D", m_dir->path() + "/data", "-m", "immediate", "-w", "stop"});
}

ProgramRun PostgresCluster::runAsOwner(const QString& program, const QStringList& args,
                                       int timeoutMs)
{
    // PostgreSQL refuses to run as root, so under root its programs run as the user postgres;
    // otherwise they run as the current user.
    if (::geteuid() != 0)
        return runProgram(program, args, {}, timeoutMs);
    return runProgram(QStringLiteral("runuser"),
                      QStringList{"-u", "postgres", "--", program} + args, {}, timeoutMs);
}

bool PostgresCluster::start()
{
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // No break, so the last folder in the listing that has an initdb is the one used.
    for (const QString& version : versions)
        if (QFile::exists("/usr/lib/postgresql/" + version + "/bin/initdb"))
            m_bin = "/usr/lib/postgresql/" + version + "/bin";
    if (m_bin.isEmpty()) {
        m_why = QStringLiteral("no PostgreSQL server (Debian's postgresql) is installed");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    // The temporary folder belongs to root and is closed to others, so it is handed to postgres
    // before initdb writes into it.
    if (::geteuid() == 0) {
        const passwd* owner = ::getpwnam("postgres");
        if (!owner ||
            ::chown(m_dir->path().toLocal8Bit().constData(), owner->pw_uid, owner->pw_gid) != 0) {
            m_why = QStringLiteral("no user postgres to run PostgreSQL as");
            return false;
        }
    }
    const QString data = m_dir->path() + "/data";
    // Trust lets the tests log in without a password, and the superuser's name is the one in the
    // addresses newDatabase makes.
    const ProgramRun init =
        runAsOwner(m_bin + "/initdb", {"-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                                       "--no-locale", "--no-sync"});
    if (init.exitCode != 0) {
        m_why = "initdb failed: " + QString::fromLocal8Bit(init.err + init.out);
        return false;
    }
    // A port that was free a moment ago may be taken by the time the server binds it.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        QTcpServer probe;
        // A failed probe uses up one of the five attempts too.
        if (!probe.listen(QHostAddress::LocalHost, 0))
            continue;
        m_port = probe.serverPort();
        // Closed before the start, or the probe itself would hold the port that the server needs.
        probe.close();
        m_running = pgCtlStart();
    }
    return m_running;
}

bool PostgresCluster::pgCtlStart()
{
    // Without fsync: the tests stop PostgreSQL as a crash of its processes would, never the
    // machine's, and what a commit wrote is in the system's cache all the same.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                                .arg(m_port)
                                .arg(m_dir->path());
    // With -w pg_ctl returns only when the server takes connections or 60 seconds are over. The
    // socket goes into the cluster's own folder through -k, so no right to the system's socket
    // folder is needed.
    const ProgramRun started =
        runAsOwner(m_bin + "/pg_ctl", {"-D", m_dir->path() + "/data", "-l", m_dir->path() + "/log",
                                       "-o", options, "-w", "-t", "60", "start"});
    if (started.exitCode != 0)
        m_why = "pg_ctl start failed: " + QString::fromLocal8Bit(started.err + started.out);
    return started.exitCode == 0;
}

// The immediate mode ends the server without a checkpoint, so the next start has to recover from
// its log. If stopping fails, m_running stays true and the destructor tries once more.
bool PostgresCluster::stop()
{
    const ProgramRun stopped = runAsOwner(
        m_bin + "/pg_ctl", {"-D", m_dir->path() + "/data", "-m", "immediate", "-w", "stop"});
    m_running = stopped.exitCode != 0;
    if (m_running)
        m_why = "pg_ctl stop failed: " + QString::fromLocal8Bit(stopped.err + stopped.out);
    return !m_running;
}

bool PostgresCluster::startAgain()
{
    // Uses the same port and data folder, so addresses handed out earlier are valid again.
    m_running = pgCtlStart();
    return m_running;
}

void PostgresCluster::dropDatabase(const QString& url)
{
    const QString name = url.section('/', -1);
    // For ".../pelirow_3" the name is pelirow_3 and the rest ends in the slash. The command runs
    // from the database postgres, as one cannot drop the database one is connected to; FORCE ends
    // the sessions still open on it.
    const QString server = url.left(url.size() - name.size());
    psql(server + "postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

ProgramRun PostgresCluster::psql(const QString& url, const QString& sql)
{
    // Prints bare rows with "|" between columns, without headings or alignment, so callers can
    // compare the output directly. ON_ERROR_STOP gives a failed statement a non-zero exit code.
    return runProgram(QStringLiteral("psql"), {"--no-psqlrc", "-X", "-A", "-t", "-v",
                                               "ON_ERROR_STOP=1", "-d", url, "-c", sql});
}

QString PostgresCluster::newDatabase()
{
    // The counter gives each database of this cluster a new name: pelirow_1, then pelirow_2. It
    // grows even when creating fails, and the result is then empty.
    const QString name = QStringLiteral("pelirow_%1").arg(++m_databases);
    const QString server = QStringLiteral("postgresql://postgres@127.0.0.1:%1/").arg(m_port);
    // Copied from the template file by file, not through the log: a restart after a crash then
    // has nothing of it to replay.
    if (psql(server + "postgres", "CREATE DATABASE " + name + " STRATEGY = FILE_COPY").exitCode !=
        0)
        return {};
    return server + name;
}

// Runs a program to its end and collects its output. If it does not start or runs out of time, the
// ProgramRun comes back as it was made, without the output so far. The limit applies to starting
// and to finishing separately.
ProgramRun runProgram(const QString& program, const QStringList& args, const QByteArray& input,
                      int timeoutMs, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForStarted(timeoutMs))
        return run;
    process.write(input);
    // Closing its input tells a program that reads to the end that nothing more will come;
    // otherwise it would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash the exit code means nothing, so -1 stands in for it.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace servertest
