#include "bridge/WebEngineBrowser.h"

#include "app/PlatformError.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

bool s_keepCookies = false;

constexpr int kFirstProbeDelayMs = 1000;
constexpr int kLongestProbeDelayMs = 30000;
constexpr int kProbeTimeoutMs = 10000;

// Whether a failed load means that no server answered: refused, unreachable, no such name, no
// network, timed out. A load the pupil cancelled (a new navigation) is none of these.
bool NoServerAnswered(const QWebEngineLoadingInfo& info)
{
    constexpr int kTimedOut = -7; // net::ERR_TIMED_OUT, among the engine's own errors
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return true;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        return info.errorCode() == kTimedOut;
    default:
        return false;
    }
}

// A JavaScript string literal that holds `text` exactly: everything outside printable ASCII,
// the quotes, the backslash and the angle brackets as \uXXXX escapes.
QString JsString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\' && u != u'<' && u != u'>')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return out + u'"';
}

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
    m_probeDelay = kFirstProbeDelayMs;
    m_probeTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &WebEngineBrowser::Probe);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    // The engine tells why a load failed only after its loadFinished.
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                switch (info.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus:
                    // The pupil went elsewhere, or the page is being loaded again.
                    StopWaiting();
                    break;
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    m_probeDelay = kFirstProbeDelayMs;
                    break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    if (!NoServerAnswered(info))
                        break;
                    // The same page failing again after its server answered waits longer.
                    if (info.url() != m_failedUrl)
                        m_probeDelay = kFirstProbeDelayMs;
                    m_failedUrl = info.url();
                    emit LoadFailed(info.url().toString());
                    break;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                    break;
                }
            });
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

void WebEngineBrowser::ShowOutagePage(const QString& html)
{
    if (m_failedUrl.isEmpty() || m_page->url() != m_failedUrl)
        return; // the pupil has gone elsewhere meanwhile
    // Written over the engine's own error page: the history keeps one entry for the page.
    m_page->runJavaScript(QStringLiteral("document.open(); document.write(%1); document.close();")
                              .arg(JsString(html)),
                          QWebEngineScript::ApplicationWorld);
    StopWaiting();
    m_probeTimer.start(m_probeDelay);
}

void WebEngineBrowser::StopWaiting()
{
    m_probeTimer.stop();
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
    }
}

void WebEngineBrowser::Probe()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_failedUrl);
    request.setTransferTimeout(kProbeTimeoutMs);
    m_probe = m_network->head(request);
    connect(m_probe, &QNetworkReply::finished, this, &WebEngineBrowser::ProbeAnswered);
}

void WebEngineBrowser::ProbeAnswered()
{
    QNetworkReply* probe = m_probe;
    m_probe = nullptr;
    probe->deleteLater();
    // Any status, an error's too, is an answer: the page itself may be one the server refuses.
    if (probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        m_page->load(m_failedUrl);
        return;
    }
    m_probeDelay = std::min(m_probeDelay * 2, kLongestProbeDelayMs);
    m_probeTimer.start(m_probeDelay);
}
