#pragma once

#include "bridge/Browser.h"

#include <QPointer>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// The one off-the-record profile all browsers of the program share: nothing is written to
// disk. Owned by the application object, so it outlives every page.
QWebEngineProfile* SharedProfile();

// Browser on Qt WebEngine.
//  - View: a web view shown in the window. A load completes on loadFinished, and a change of
//    address within the same document (a fragment, say) completes too.
//  - MailPage: a page that is never shown. After every load one script call reads what the
//    page operations need; only then is the load reported, so the reply is read at once.
class WebEngineBrowser : public Browser {
    Q_OBJECT
public:
    enum class Kind { View, MailPage };

    WebEngineBrowser(Kind kind, QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineBrowser() override;

    QWidget* View() override;
    void GoBack() override;
    void GoForward() override;
    QString LocationURL() const override;

    QWebEnginePage* Page() const { return m_page; }

protected:
    void StartLoad(const QString& address) override;
    void SubmitPress(const QList<FormWrite>& writes) override;

private:
    void OnLoadFinished(bool ok);
    void TakeSnapshot(bool ok);

    Kind m_kind;
    QPointer<QWebEngineView> m_view;
    QWebEnginePage* m_page = nullptr;
    bool m_loading = false;
    QString m_loadError;      // why the last load failed, from the engine
    bool m_loadRefused = false; // it failed with an error status from the server
    quint64 m_loadSerial = 0; // a snapshot of an older load is dropped
};
