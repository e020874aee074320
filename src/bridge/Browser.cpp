#include "bridge/Browser.h"

#include "app/PlatformError.h"

void Browser::SetSnapshot(PageSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    m_hasSnapshot = true;
    m_writes.clear();
}

void Browser::RequireForm() const
{
    if (!m_hasSnapshot)
        throw PlatformError(QStringLiteral("メールページが読み込まれていません。"));
    if (!m_snapshot.hasForm)
        throw PlatformError(QStringLiteral("メールページにフォームがありません。"));
}

void Browser::SetFormValue(int index, const QString& value)
{
    RequireForm();
    if (index < 0 || index >= m_snapshot.controlCount) {
        // The writes of an operation that fails are dropped with it: a later poll must not
        // submit half of a send as a mail the pupil never sent.
        m_writes.clear();
        throw PlatformError(
            QStringLiteral("メールページのフォームに %1 番目の入力欄がありません。").arg(index));
    }
    // A later write to the same control replaces the earlier one, as in the page itself.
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
    RequireForm();
    if (!m_snapshot.hasMailSend)
        throw PlatformError(QStringLiteral("メールページに MailSend がありません。"));
    SubmitPress(m_writes);
}

QString Browser::InnerText() const
{
    if (!m_hasSnapshot)
        throw PlatformError(QStringLiteral("メールページが読み込まれていません。"));
    return m_snapshot.text;
}
