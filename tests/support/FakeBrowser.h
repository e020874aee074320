#pragma once

#include "bridge/Browser.h"

#include <QStringList>
#include <QWidget>

// A web page view scripted by the test: it records what the window asks of it, and completes
// the navigations the test hands it.
class FakeBrowser : public Browser {
    Q_OBJECT
public:
    FakeBrowser();
    ~FakeBrowser() override;

    // Completes a load of `address`: later operations act on it.
    void LoadPage(const QString& address);
    // Completes a change of address within the loaded page.
    void ChangeAddress(const QString& address);
    // Ends a load of `address` that no server answered.
    void FailLoad(const QString& address);

    QWidget* View() override { return m_view; }
    void Navigate(const QString& address) override { navigations.append(address); }
    void GoBack() override;
    void GoForward() override;
    QString LocationURL() const override { return m_location; }
    void ShowOutagePage(const QString& html) override { outagePages.append(html); }

    QStringList navigations; // every Navigate, in order
    QStringList history;     // addresses of completed loads
    QStringList outagePages; // every outage page shown, in order
    int historyIndex = -1;

private:
    QWidget* m_view;
    QString m_location;
};
