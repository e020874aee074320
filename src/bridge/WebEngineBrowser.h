#pragma once

#include "bridge/Browser.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QNetworkAccessManager;

// The one profile all browsers of the program share: the mail page's cookies come back with the
// pages of the web page view. Off the record (nothing written to disk) unless the program asked
// to keep its cookies before the first call. Owned by the application object, so it outlives
// every page.
QWebEngineProfile* SharedProfile();
// The program's own windows keep their cookies in the user's data folder (pages are cached in
// memory only): the school server knows the computer by its cookie, and a program started again
// is the same computer. Call before SharedProfile() is first used.
void KeepCookiesOnDisk();

// The web page view on Qt WebEngine: a web view shown in the window. A navigation completes
// when a load finishes, and when the address changes within the loaded document (a fragment,
// say). While an outage page stands in for a page no server answered for, that page's address
// is asked for now and then (from every second to every half minute), and loaded again as soon
// as its server answers anything.
class WebEngineBrowser : public Browser {
    Q_OBJECT
public:
    explicit WebEngineBrowser(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineBrowser() override;

    QWidget* View() override;
    void Navigate(const QString& address) override;
    void GoBack() override;
    void GoForward() override;
    QString LocationURL() const override;
    void ShowOutagePage(const QString& html) override;

    // Whether an outage page waits for its server.
    bool WaitingForServer() const { return m_probeTimer.isActive() || m_probe; }

    QWebEnginePage* Page() const { return m_page; }

private:
    void StopWaiting();
    void Probe();
    void ProbeAnswered();

    QPointer<QWebEngineView> m_view;
    QWebEnginePage* m_page = nullptr;
    bool m_loading = false;
    QUrl m_failedUrl; // the page LoadFailed told of last
    int m_probeDelay; // until the next probe of its server, in ms
    QTimer m_probeTimer;
    QNetworkAccessManager* m_network = nullptr; // made when first needed
    QPointer<QNetworkReply> m_probe;            // the probe under way
};
