#pragma once

#include "FakeBrowser.h"
#include "FakeMailEngine.h"
#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/ErrorReport.h"
#include "app/TForm1.h"
#include "app/Wiring.h"
#include "bridge/WebEngineBrowser.h"
#include "bridge/WebEngineMailPage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <memory>
#include <vector>

// One tick of `timer`, through what the window connected to it: the tick's operation runs
// guarded, as the timer's own tick runs it.
inline void Tick(QTimer* timer)
{
    QMetaObject::invokeMethod(timer, "timeout");
}

// A main window on fake browsers, started in a folder of its own: the test writes url.txt
// (or leaves it out), and every error report is collected instead of shown.
class FormFixture {
public:
    FormFixture() : m_previousDir(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        ErrorReport::SetSink([this](const QString& text) { errors.append(text); },
                             [this](const QString& text) { withdrawn.append(text); });
    }
    ~FormFixture()
    {
        form.reset();
        pupils.clear();
        ErrorReport::SetSink({});
        QDir::setCurrent(m_previousDir);
    }

    void WriteUrlFile(const QByteArray& content)
    {
        QFile file(m_dir.filePath(QStringLiteral("url.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }

    // Creates the window, which runs its start-up.
    TForm1& Create(const QByteArray& hostName = "pc01")
    {
        auto browser1 = std::make_unique<FakeBrowser>();
        auto engine = std::make_unique<FakeMailEngine>();
        webBrowser1 = browser1.get();
        mailEngine = engine.get();
        FormServices services;
        services.WebBrowser1 = std::move(browser1);
        services.WebBrowser2 = std::move(engine);
        services.HostName = [hostName] { return hostName; };
        services.OpenUrl = [this](const QUrl& url) { opened.append(url); };
        form = CreateForm1(std::move(services));
        return *form;
    }

    // A window started on a mail page address, as most tests want it.
    TForm1& CreateStarted(const QByteArray& hostName = "pc01")
    {
        WriteUrlFile("http://127.0.0.1/index.php\n");
        return Create(hostName);
    }

    // A window on real Qt WebEngine browsers, started on `startUrl`.
    TForm1& CreateWithRealBrowsers(const QString& startUrl, const QByteArray& hostName)
    {
        WriteUrlFile(startUrl.toUtf8() + "\n");
        form = RealWindow(hostName);
        return *form;
    }

    // One more pupil's window on real browsers, started from the same url.txt.
    TForm1& AddPupil(const QByteArray& hostName)
    {
        pupils.push_back(RealWindow(hostName));
        return *pupils.back();
    }

    QString Path() const { return m_dir.path(); }

    std::unique_ptr<TForm1> form;
    std::vector<std::unique_ptr<TForm1>> pupils;
    FakeBrowser* webBrowser1 = nullptr;
    FakeMailEngine* mailEngine = nullptr; // the engine under the window's mail page
    QStringList errors;
    QStringList withdrawn; // reports taken back, as the error box closes by itself
    QList<QUrl> opened;    // what the desktop's web browser was asked to open
    QHash<QByteArray, QList<QUrl>> openedBy; // the same, by the pupil's computer name
    // The real engine's hidden mail page of each pupil's window, by its computer name.
    QHash<QByteArray, QPointer<QWebEnginePage>> mailPages;

private:
    std::unique_ptr<TForm1> RealWindow(const QByteArray& hostName)
    {
        FormServices services;
        services.WebBrowser1 = std::make_unique<WebEngineBrowser>(SharedProfile());
        auto mailPage = std::make_unique<WebEngineMailPage>(SharedProfile());
        mailPages.insert(hostName, mailPage->Page());
        services.WebBrowser2 = std::move(mailPage);
        services.HostName = [hostName] { return hostName; };
        services.OpenUrl = [this, hostName](const QUrl& url) {
            opened.append(url);
            openedBy[hostName].append(url);
        };
        return CreateForm1(std::move(services));
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
};
