#include "bridge/WebEngineBrowser.h"

#include "app/PlatformError.h"

#include <QApplication>
#include <QRegularExpression>
#include <QVariantMap>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

// Finds the send element: the one whose name or id is MailSend.
const QString kFindSend = QStringLiteral("var send = document.getElementsByName('MailSend')[0] || "
                                         "document.getElementById('MailSend');\n");

// Reads everything the page operations check, and the page text, in one call.
const QString kSnapshotScript = QStringLiteral(R"JS(
(function () {
    var form = document.forms[0];
)JS") + kFindSend + QStringLiteral(R"JS(
    var root = document.documentElement;
    return {
        hasForm: !!form,
        controls: form ? form.elements.length : 0,
        hasMailSend: !!send,
        text: root ? root.innerText : ''
    };
})()
)JS");

// A JavaScript string literal that holds `text` exactly: everything outside printable ASCII,
// and the quote and backslash, as \uXXXX escapes, so no text can end the literal.
QString JsString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\' && u != u'<' && u != u'>') {
            out += c;
        } else {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        }
    }
    out += u'"';
    return out;
}

} // namespace

QWebEngineProfile* SharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // A profile without a storage name keeps nothing on disk.
        profile = new QWebEngineProfile(qApp);
    }
    return profile;
}

WebEngineBrowser::WebEngineBrowser(Kind kind, QWebEngineProfile* profile, QObject* parent)
    : Browser(parent), m_kind(kind)
{
    if (kind == Kind::View) {
        m_view = new QWebEngineView();
        m_page = new QWebEnginePage(profile, m_view);
        m_view->setPage(m_page);
    } else {
        m_page = new QWebEnginePage(profile, this);
    }
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) { OnLoadFinished(ok); });
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
                    return;
                m_loadRefused = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
                if (m_loadRefused) {
                    m_loadError = QStringLiteral("HTTP %1").arg(info.errorCode());
                    return;
                }
                // The engine's texts are made for its error page and may carry markup.
                static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
                m_loadError = info.errorString().remove(tags).simplified();
                if (m_loadError.isEmpty())
                    m_loadError = QStringLiteral("error %1").arg(info.errorCode());
            });
    if (kind == Kind::View) {
        // A change of address inside the loaded document completes no load, but counts as a
        // completed navigation all the same. Changes during a load are reported by its end.
        connect(m_page, &QWebEnginePage::urlChanged, this, [this] {
            if (!m_loading)
                emit NavigateComplete2();
        });
    }
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The view (and with it a view's page) may live in the window; it goes with its browser.
    delete m_view;
}

QWidget* WebEngineBrowser::View()
{
    return m_view;
}

void WebEngineBrowser::StartLoad(const QString& address)
{
    m_page->load(QUrl::fromUserInput(address));
}

void WebEngineBrowser::GoBack()
{
    if (!m_page->history()->canGoBack())
        throw PlatformError(QStringLiteral("前のページはありません。"));
    m_page->history()->back();
}

void WebEngineBrowser::GoForward()
{
    if (!m_page->history()->canGoForward())
        throw PlatformError(QStringLiteral("次のページはありません。"));
    m_page->history()->forward();
}

QString WebEngineBrowser::LocationURL() const
{
    return m_page->url().toString();
}

void WebEngineBrowser::OnLoadFinished(bool ok)
{
    m_loading = false;
    ++m_loadSerial;
    if (m_kind == Kind::View) {
        emit NavigateComplete2();
        return;
    }
    TakeSnapshot(ok);
}

void WebEngineBrowser::TakeSnapshot(bool ok)
{
    const quint64 serial = m_loadSerial;
    QPointer<WebEngineBrowser> self(this);
    m_page->runJavaScript(
        kSnapshotScript, QWebEngineScript::ApplicationWorld,
        [self, serial, ok](const QVariant& result) {
            if (!self || serial != self->m_loadSerial)
                return;
            const QVariantMap map = result.toMap();
            PageSnapshot snapshot;
            snapshot.hasForm = map.value(QStringLiteral("hasForm")).toBool();
            snapshot.controlCount = map.value(QStringLiteral("controls")).toInt();
            snapshot.hasMailSend = map.value(QStringLiteral("hasMailSend")).toBool();
            snapshot.text = map.value(QStringLiteral("text")).toString();
            const QString reason = std::exchange(self->m_loadError, {});
            const bool refused = std::exchange(self->m_loadRefused, false);
            self->PageLoaded(ok        ? LoadEnd::Completed
                             : refused ? LoadEnd::Refused
                                       : LoadEnd::Failed,
                             snapshot,
                             reason.isEmpty() ? QStringLiteral("読み込めません") : reason);
        });
}

void WebEngineBrowser::SubmitPress(const QList<FormWrite>& writes)
{
    QString script = QStringLiteral("(function () {\n"
                                    "var form = document.forms[0];\n"
                                    "if (!form) return false;\n");
    for (const FormWrite& write : writes) {
        script += QStringLiteral("if (!form.elements[%1]) return false;\n"
                                 "form.elements[%1].value = %2;\n")
                      .arg(write.index)
                      .arg(JsString(write.value));
    }
    script += kFindSend;
    script += QStringLiteral("if (!send) return false;\n"
                             "send.click();\n"
                             "return true;\n"
                             "})()");
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}
