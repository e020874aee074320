#include "bridge/Browser.h"

#include "app/PlatformError.h"

namespace {

// A send writes the recipient and more; a poll writes the own address only.
bool IsSend(const QList<FormWrite>& writes)
{
    return std::any_of(writes.begin(), writes.end(),
                       [](const FormWrite& write) { return write.index > 0; });
}

PlatformError NoMailPage()
{
    return PlatformError(QStringLiteral("メールページが読み込まれていません。"));
}

} // namespace

void Browser::Navigate(const QString& address)
{
    if (m_pressUnderWay && IsSend(m_pressWrites))
        m_queuedSends.prepend(m_pressWrites);
    m_pressUnderWay = false;
    m_address = address;
    m_state = State::Loading;
    m_writes.clear();
    StartLoad(address);
}

void Browser::RequireControl(int index) const
{
    if (!m_hasSnapshot)
        throw NoMailPage();
    if (!m_snapshot.hasForm)
        throw PlatformError(QStringLiteral("メールページにフォームがありません。"));
    if (index < 0 || index >= m_snapshot.controlCount)
        throw PlatformError(
            QStringLiteral("メールページのフォームに %1 番目の入力欄がありません。").arg(index));
}

void Browser::SetFormValue(int index, const QString& value)
{
    if (m_state == State::Empty && !m_hasSnapshot)
        throw NoMailPage();
    // While the mail page is being (re)opened the write waits for it; it is checked then.
    if (m_state == State::Ready || !Recoverable()) {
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

void Browser::ClickMailSend()
{
    if (!Recoverable()) {
        RequireControl(0);
        if (!m_snapshot.hasMailSend)
            throw PlatformError(QStringLiteral("メールページに MailSend がありません。"));
    }
    QList<FormWrite> writes = std::exchange(m_writes, {});
    switch (m_state) {
    case State::Ready:
        if (!m_pressUnderWay)
            Press(std::move(writes));
        else if (IsSend(writes))
            m_queuedSends.append(std::move(writes));
        break;
    case State::Broken:
        if (!Recoverable())
            throw NoMailPage();
        m_state = State::Loading;
        StartLoad(m_address);
        [[fallthrough]];
    case State::Loading:
        if (IsSend(writes))
            m_queuedSends.append(std::move(writes));
        else
            m_pendingPoll = std::move(writes);
        break;
    case State::Empty:
        throw NoMailPage();
    }
}

QString Browser::InnerText() const
{
    if (!m_hasSnapshot)
        throw NoMailPage();
    return m_snapshot.text;
}

void Browser::Press(QList<FormWrite> writes)
{
    for (const FormWrite& write : writes) {
        if (write.index >= m_snapshot.controlCount) {
            Report(QStringLiteral(
                       "メールページ %1 を開けません（フォームに %2 番目の入力欄がありません）")
                       .arg(m_address)
                       .arg(write.index));
            return;
        }
    }
    SubmitPress(writes);
    m_pressUnderWay = true;
    m_pressWrites = std::move(writes);
}

void Browser::Report(const QString& message)
{
    if (m_outageReported)
        return;
    m_outageReported = true;
    emit MailPageFailed(message);
}

void Browser::PageLoaded(LoadEnd end, const PageSnapshot& page, const QString& reason)
{
    const bool pressEnded = std::exchange(m_pressUnderWay, false);
    m_snapshot = page;
    m_hasSnapshot = true;
    m_writes.clear();
    const bool mailPage = page.hasForm && page.hasMailSend;
    const QString refused =
        QStringLiteral("メールページ %1 が受け付けませんでした（%2）").arg(m_address, reason);
    if (end == LoadEnd::Failed || !mailPage) {
        m_state = State::Broken;
        // Without an answer the send may never have arrived: it is made again. A refused one
        // is not: the server has seen it.
        if (pressEnded && IsSend(m_pressWrites) && end != LoadEnd::Refused)
            m_queuedSends.prepend(m_pressWrites);
        m_pendingPoll.clear();
        if (Recoverable())
            Report(end == LoadEnd::Refused
                       ? refused
                       : QStringLiteral("メールページ %1 を開けません（%2）")
                             .arg(m_address, end == LoadEnd::Failed ? reason
                                             : !page.hasForm
                                                 ? QStringLiteral("フォームがありません")
                                                 : QStringLiteral("MailSend がありません")));
        return;
    }
    m_state = State::Ready;
    if (end == LoadEnd::Refused) {
        // A mail page that comes with the refusal: not a reply to read, but the next press is
        // made on it.
        Report(refused);
    } else {
        m_outageReported = false;
        emit NavigateComplete2();
        if (m_pressUnderWay)
            return;
    }
    if (!m_queuedSends.isEmpty()) {
        m_pendingPoll.clear(); // a send brings the mail as a poll does
        Press(m_queuedSends.takeFirst());
    } else if (!m_pendingPoll.isEmpty()) {
        Press(std::exchange(m_pendingPoll, {}));
    }
}
