#include "bridge/MailPage.h"

#include "app/PlatformError.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>

namespace {

// A send writes the recipient and more; a poll writes the own address only.
bool IsSend(const QList<FormWrite>& writes)
{
    return std::any_of(writes.begin(), writes.end(),
                       [](const FormWrite& write) { return write.index > 0; });
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

PlatformError NoMailPage()
{
    return PlatformError(
        QCoreApplication::translate("MailPage", "メールページが読み込まれていません。"));
}

// What a pupil is told of an outage: no engine codes. The server's own status text is already
// written for the pupil.
QString NoAnswerText(const QString& address)
{
    const QUrl url = QUrl::fromUserInput(address);
    const QString server = url.host().isEmpty() ? address : url.authority();
    return QCoreApplication::translate("MailPage",
                                       "メールのサーバー（%1）につながりません。つながると、この"
                                       "お知らせは自動で消えます。")
        .arg(server);
}

QString NotAMailPageText(const QString& address)
{
    return QCoreApplication::translate("MailPage",
                                       "メールのページ（%1）が使えません。先生に知らせてください。")
        .arg(address);
}

QString RefusedText(const QString& status)
{
    return status.isEmpty()
               ? QCoreApplication::translate(
                     "MailPage", "メールのサーバーが受け付けませんでした。先生に知らせてください。")
               : QCoreApplication::translate("MailPage",
                                             "メールのサーバーが受け付けませんでした：%1")
                     .arg(status);
}

} // namespace

MailPage::MailPage(std::unique_ptr<MailPageEngine> engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine))
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kDefaultDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, &MailPage::DeadlinePassed);
    connect(m_engine.get(), &MailPageEngine::PressMade, this, &MailPage::PressAnswered);
    connect(m_engine.get(), &MailPageEngine::LoadEnded, this, &MailPage::LoadAnswered);
}

MailPage::~MailPage() = default;

void MailPage::Navigate(const QString& address)
{
    if (m_state == State::Pressing && m_press.send != 0)
        m_queuedSends.prepend(m_press);
    if (Loading())
        m_engine->Stop();
    m_address = address;
    m_resumeAddress.clear();
    m_writes.clear();
    Open();
}

void MailPage::Open()
{
    m_state = State::Opening;
    m_deadline.start();
    m_engine->StartLoad(m_resumeAddress.isEmpty() ? m_address : m_resumeAddress);
}

void MailPage::RequireControl(int index) const
{
    if (!m_hasSnapshot)
        throw NoMailPage();
    if (!m_snapshot.hasForm)
        throw PlatformError(tr("メールページにフォームがありません。"));
    if (index < 0 || index >= m_snapshot.controlCount)
        throw PlatformError(
            tr("メールページのフォームに %1 番目の入力欄がありません。").arg(index));
}

void MailPage::SetFormValue(int index, const QString& value)
{
    if (m_state == State::Empty && !m_hasSnapshot)
        throw NoMailPage();
    // While the mail page is being (re)opened the write waits for it; it is checked then.
    if (m_state == State::Ready || m_state == State::Pressing || !Recoverable()) {
        try {
            RequireControl(index);
        } catch (const PlatformError&) {
            // The writes of an operation that fails are dropped with it: a later poll must
            // not submit half of a send as a mail the pupil never sent.
            m_writes.clear();
            throw;
        }
    }
    for (FormWrite& write : m_writes) {
        if (write.index == index) {
            write.value = value;
            return;
        }
    }
    m_writes.append({index, value});
}

int MailPage::ClickMailSend()
{
    if (!Recoverable()) {
        RequireControl(0);
        if (!m_snapshot.hasMailSend)
            throw PlatformError(tr("メールページに MailSend がありません。"));
    }
    if (m_state == State::Empty || (m_state == State::Broken && !Recoverable()))
        throw NoMailPage();
    Press press{std::exchange(m_writes, {}), 0};
    if (IsSend(press.writes))
        press.send = ++m_lastSend;
    const int send = press.send;
    switch (m_state) {
    case State::Ready:
        MakePress(std::move(press));
        break;
    case State::Pressing:
        if (send != 0)
            m_queuedSends.append(std::move(press));
        break;
    case State::Broken:
        Open();
        [[fallthrough]];
    case State::Opening:
        if (send != 0)
            m_queuedSends.append(std::move(press));
        else
            m_pendingPoll = std::move(press.writes);
        break;
    case State::Empty:
        break;
    }
    return send;
}

int MailPage::SendsWaiting() const
{
    const bool sending = m_state == State::Pressing && m_press.send != 0;
    return static_cast<int>(m_queuedSends.size()) + (sending ? 1 : 0);
}

QString MailPage::InnerText() const
{
    if (!m_hasSnapshot)
        throw NoMailPage();
    return m_snapshot.text;
}

void MailPage::MakePress(Press press)
{
    for (const FormWrite& write : press.writes) {
        if (write.index >= m_snapshot.controlCount) {
            qWarning("mail page %s: its form has no control %d", qUtf8Printable(m_address),
                     write.index);
            const QString message = Report(NotAMailPageText(m_address));
            if (press.send != 0)
                emit SendAnswered(press.send, SendAnswer::NotMade, {});
            if (!message.isEmpty())
                emit MailPageFailed(message);
            return;
        }
    }
    m_state = State::Pressing;
    m_press = std::move(press);
    m_deadline.start();
    m_engine->Press(m_press.writes);
}

void MailPage::PressAnswered(bool made)
{
    if (made || m_state != State::Pressing)
        return;
    // Nothing was sent: the page is not what its snapshot said, no mail page after all. It is
    // reopened by the next press, and a send is made again then.
    qWarning("mail page %s: its send element could not be pressed", qUtf8Printable(m_address));
    PageSnapshot page = m_snapshot;
    page.hasMailSend = false;
    LoadAnswered(LoadEnd::Completed, page, {});
}

void MailPage::DeadlinePassed()
{
    if (!Loading())
        return;
    m_engine->Stop();
    LoadAnswered(LoadEnd::Failed, {},
                 tr("%1 秒以内に応答がありません").arg(m_deadline.interval() / 1000));
}

QString MailPage::Report(const QString& message)
{
    if (!m_reported.isEmpty())
        return {};
    m_reported = message;
    return message;
}

void MailPage::LoadAnswered(LoadEnd end, const PageSnapshot& page, const QString& reason)
{
    // After a failure nothing is loading until the next press reopens the page: the end of a
    // load given up is not read.
    if (m_state == State::Broken)
        return;
    m_deadline.stop();
    const bool pressEnded = m_state == State::Pressing;
    // The send whose press this load answers, if any.
    const int send = pressEnded ? m_press.send : 0;
    m_snapshot = page;
    m_hasSnapshot = true;
    m_writes.clear();
    if (end != LoadEnd::Completed)
        qWarning("mail page %s: %s%s%s", qUtf8Printable(m_address), qUtf8Printable(reason),
                 page.status.isEmpty() ? "" : ": ", qUtf8Printable(page.status));

    if (end == LoadEnd::Failed || !page.hasForm || !page.hasMailSend) {
        m_state = State::Broken;
        // Without an answer the send may never have arrived: it is made again. A refused one
        // is not: the server has seen it, and its refusal is the send's own answer, not an
        // outage.
        const bool sendRefused = send != 0 && end == LoadEnd::Refused;
        if (send != 0 && !sendRefused)
            m_queuedSends.prepend(m_press);
        m_pendingPoll.clear();
        if (sendRefused)
            emit SendAnswered(send, SendAnswer::Refused, page.status);
        if (!Recoverable() || sendRefused)
            return;
        const QString message = Report(end == LoadEnd::Refused  ? RefusedText(page.status)
                                       : end == LoadEnd::Failed ? NoAnswerText(m_address)
                                                                : NotAMailPageText(m_address));
        if (!message.isEmpty())
            emit MailPageFailed(message);
        return;
    }

    m_state = State::Ready;
    // Only an address of the mail page's own server is opened again.
    const QUrl formAddress(page.formAddress);
    m_resumeAddress = SameOrigin(formAddress, QUrl::fromUserInput(m_address))
                          ? formAddress.toString(QUrl::FullyEncoded)
                          : QString();
    if (end == LoadEnd::Refused) {
        // A mail page that comes with the refusal: not a reply to read, but the next press is
        // made on it.
        const QString message = send != 0 ? QString() : Report(RefusedText(page.status));
        PressWaiting();
        if (send != 0)
            emit SendAnswered(send, SendAnswer::Refused, page.status);
        if (!message.isEmpty())
            emit MailPageFailed(message);
        return;
    }
    if (!m_reported.isEmpty())
        emit MailPageRecovered(std::exchange(m_reported, {}));
    if (send != 0)
        emit SendAnswered(send, SendAnswer::Taken, {});
    emit NavigateComplete2();
    if (m_state == State::Ready)
        PressWaiting();
}

void MailPage::PressWaiting()
{
    if (!m_queuedSends.isEmpty()) {
        m_pendingPoll.clear(); // a send brings the mail as a poll does
        MakePress(m_queuedSends.takeFirst());
    } else if (!m_pendingPoll.isEmpty()) {
        MakePress({std::exchange(m_pendingPoll, {}), 0});
    }
}
