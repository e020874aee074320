#pragma once

#include "bridge/MailPageEngine.h"

class QWebEnginePage;
class QWebEngineProfile;

// The mail page's engine on Qt WebEngine: a page that is never shown. After every load one
// script call reads what the page operations need; only then is the load reported, so the
// reply is read at once.
class WebEngineMailPage : public MailPageEngine {
    Q_OBJECT
public:
    explicit WebEngineMailPage(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineMailPage() override;

    void StartLoad(const QString& address) override;
    void Press(const QList<FormWrite>& writes) override;
    void Stop() override;

    QWebEnginePage* Page() const { return m_page; }

private:
    void TakeSnapshot(bool ok);

    QWebEnginePage* m_page = nullptr;
    QString m_loadError;        // why the last load failed, from the engine
    bool m_loadRefused = false; // it failed with an error status from the server
    bool m_stopped = false;     // the load under way was given up
    quint64 m_loadSerial = 0;   // a snapshot of an older load is dropped
};
