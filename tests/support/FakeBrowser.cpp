#include "FakeBrowser.h"

#include "app/PlatformError.h"

FakeBrowser::FakeBrowser() : m_view(new QWidget) {}

FakeBrowser::~FakeBrowser()
{
    delete m_view;
}

PageSnapshot FakeBrowser::MailPage(const QString& text, int controls)
{
    return {true, controls, true, text};
}

void FakeBrowser::LoadPage(const PageSnapshot& page, const QString& address)
{
    m_location = address;
    history = history.mid(0, historyIndex + 1);
    history.append(address);
    historyIndex = static_cast<int>(history.size()) - 1;
    PageLoaded(LoadEnd::Completed, page);
}

void FakeBrowser::FailLoad(const QString& reason)
{
    PageLoaded(LoadEnd::Failed, {}, reason);
}

void FakeBrowser::RefusePress(const PageSnapshot& page, const QString& status)
{
    PageLoaded(LoadEnd::Refused, page, status);
}

void FakeBrowser::ChangeAddress(const QString& address)
{
    m_location = address;
    emit NavigateComplete2();
}

void FakeBrowser::GoBack()
{
    if (historyIndex <= 0)
        throw PlatformError(QStringLiteral("no earlier page"));
    m_location = history[--historyIndex];
    emit NavigateComplete2();
}

void FakeBrowser::GoForward()
{
    if (historyIndex + 1 >= history.size())
        throw PlatformError(QStringLiteral("no later page"));
    m_location = history[++historyIndex];
    emit NavigateComplete2();
}
