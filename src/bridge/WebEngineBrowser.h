#pragma once

#include "bridge/Browser.h"

#include <QPointer>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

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
// say).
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

    QWebEnginePage* Page() const { return m_page; }

private:
    QPointer<QWebEngineView> m_view;
    QWebEnginePage* m_page = nullptr;
    bool m_loading = false;
};
