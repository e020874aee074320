/*
 * Records what a mail page asks of its engine and lets the test choose how each load ends.
 * StartLoad and an accepted Press both count a load through Begin; the three endings the test can
 * call go through End.
 */
#include "FakeMailEngine.h"

#include <algorithm>

PageSnapshot FakeMailEngine::Page(const QString& text, int controls)
{
    return {true, controls, true, text};
}

void FakeMailEngine::LoadPage(const PageSnapshot& page)
{
    End(LoadEnd::Completed, page, {});
}

void FakeMailEngine::FailLoad(const QString& reason)
{
    End(LoadEnd::Failed, {}, reason);
}

void FakeMailEngine::RefusePress(const PageSnapshot& page, const QString& status)
{
    End(LoadEnd::Refused, page, status);
}

void FakeMailEngine::StartLoad(const QString& address)
{
    navigations.append(address);
    Begin();
}

void FakeMailEngine::Press(const QList<FormWrite>& writes)
{
    // A press that is not made is neither recorded nor counted as a load.
    if (!pressesMade) {
        emit PressMade(false);
        return;
    }
    presses.append(writes);
    Begin();
    emit PressMade(true);
}

void FakeMailEngine::Stop()
{
    ++stops;
    loadsUnderWay = std::max(0, loadsUnderWay - 1);
}

void FakeMailEngine::Begin()
{
    ++loadsUnderWay;
    mostLoadsUnderWay = std::max(mostLoadsUnderWay, loadsUnderWay);
}

void FakeMailEngine::End(LoadEnd end, const PageSnapshot& page, const QString& reason)
{
    // Counted down before the signal, so a load started from a LoadEnded slot does not seem to
    // overlap the one that just ended.
    loadsUnderWay = std::max(0, loadsUnderWay - 1);
    emit LoadEnded(end, page, reason);
}
