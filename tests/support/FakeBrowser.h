#pragma once

#include "bridge/Browser.h"

#include <QStringList>
#include <QWidget>

// A browser scripted by the test: it records what the window asks of it, and loads the pages
// the test hands it. Page operations are checked exactly as on a real page.
class FakeBrowser : public Browser {
    Q_OBJECT
public:
    FakeBrowser();
    ~FakeBrowser() override;

    // A page with a form of `controls` controls, a `MailSend` element and the given text.
    static PageSnapshot MailPage(const QString& text, int controls = 4);

    // Completes a load of `page` at `address`: later page operations act on it.
    void LoadPage(const PageSnapshot& page, const QString& address = {});
    // Completes a load that failed, for `reason`.
    void FailLoad(const QString& reason);
    // Completes a load the server answered with an error `status`, bringing `page`.
    void RefusePress(const PageSnapshot& page, const QString& status);
    // Completes a change of address within the loaded page.
    void ChangeAddress(const QString& address);

    QWidget* View() override { return m_view; }
    void GoBack() override;
    void GoForward() override;
    QString LocationURL() const override { return m_location; }

    QStringList navigations;         // every Navigate, in order
    QList<QList<FormWrite>> presses; // the writes made with every press, in order
    QStringList history;             // addresses of completed loads
    int historyIndex = -1;

protected:
    void StartLoad(const QString& address) override { navigations.append(address); }
    void SubmitPress(const QList<FormWrite>& writes) override { presses.append(writes); }

private:
    QWidget* m_view;
    QString m_location;
};
