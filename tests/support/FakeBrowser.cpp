/*
 * Plays a web view without an engine: the test moves the address and the history, and each move
 * emits NavigateComplete2 directly, after the address is set, so that a slot reading LocationURL
 * sees the new one.
 */
#include "FakeBrowser.h"

#include "app/PlatformError.h"

FakeBrowser::FakeBrowser() : m_view(new QWidget) {}

FakeBrowser::~FakeBrowser()
{
    delete m_view;
}

void FakeBrowser::LoadPage(const QString& address)
{
    m_location = address;
    // Loading after going back drops the later entries: with [a, b, c] at index 1, loading d gives
    // [a, b, d] and index 2.
    history = history.mid(0, historyIndex + 1);
    history.append(address);
    historyIndex = static_cast<int>(history.size()) - 1;
    emit NavigateComplete2();
}

void FakeBrowser::ChangeAddress(const QString& address)
{
    m_location = address;
    emit NavigateComplete2();
}

void FakeBrowser::FailLoad(const QString& address)
{
    m_location = address;
    emit NavigateComplete2();
    emit LoadFailed(address);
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
