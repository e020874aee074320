#pragma once

#include "bridge/MailPageEngine.h"

#include <QStringList>

// The engine under a mail page, scripted by the test: it records the loads and presses asked
// of it, and ends them as the test says. A press is made at once unless the test says the
// page will refuse it (pressesMade).
class FakeMailEngine : public MailPageEngine {
    Q_OBJECT
public:
    // A page with a form of `controls` controls, a `MailSend` element and the given text.
    static PageSnapshot Page(const QString& text, int controls = 4);

    // Ends the load under way with `page`.
    void LoadPage(const PageSnapshot& page);
    // Ends the load under way as failed, for `reason`.
    void FailLoad(const QString& reason);
    // Ends the load under way as answered with an error `status`, bringing `page`.
    void RefusePress(const PageSnapshot& page, const QString& status);

    void StartLoad(const QString& address) override;
    void Press(const QList<FormWrite>& writes) override;
    void Stop() override;

    // Whether the next presses are made; false stands for a page whose send element is gone.
    bool pressesMade = true;

    QStringList navigations;         // every StartLoad, in order
    QList<QList<FormWrite>> presses; // the writes of every press made, in order
    int loadsUnderWay = 0;           // loads started and not yet ended or stopped
    int mostLoadsUnderWay = 0;       // the most that were ever under way at once
    int stops = 0;

private:
    void Begin();
    void End(LoadEnd end, const PageSnapshot& page, const QString& reason);
};
