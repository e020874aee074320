#include "bridge/WebEngineBrowser.h"

#include "app/PlatformError.h"

#include <QApplication>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

bool s_keepCookies = false;

} // namespace

void KeepCookiesOnDisk()
{
    s_keepCookies = true;
}

QWebEngineProfile* SharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        if (s_keepCookies) {
            profile = new QWebEngineProfile(QStringLiteral("pelirow"), qApp);
            profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
            profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        } else {
            // A profile without a storage name keeps nothing on disk.
            profile = new QWebEngineProfile(qApp);
        }
    }
    return profile;
}

WebEngineBrowser::WebEngineBrowser(QWebEngineProfile* profile, QObject* parent)
    : Browser(parent), m_view(new QWebEngineView()), m_page(new QWebEnginePage(profile, m_view))
{
    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
        m_loading = false;
        emit NavigateComplete2();
    });
    // A change of address inside the loaded document completes no load, but counts as a
    // completed navigation all the same. Changes during a load are reported by its end.
    connect(m_page, &QWebEnginePage::urlChanged, this, [this] {
        if (!m_loading)
            emit NavigateComplete2();
    });
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The view, and with it its page, may live in the window; it goes with its browser.
    delete m_view;
}

QWidget* WebEngineBrowser::View()
{
    return m_view;
}

void WebEngineBrowser::Navigate(const QString& address)
{
    m_page->load(QUrl::fromUserInput(address));
}

void WebEngineBrowser::GoBack()
{
    if (!m_page->history()->canGoBack())
        throw PlatformError(tr("前のページはありません。"));
    m_page->history()->back();
}

void WebEngineBrowser::GoForward()
{
    if (!m_page->history()->canGoForward())
        throw PlatformError(tr("次のページはありません。"));
    m_page->history()->forward();
}

QString WebEngineBrowser::LocationURL() const
{
    return m_page->url().toString();
}
