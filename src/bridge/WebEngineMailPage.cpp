/*
 * Drives a Qt WebEngine page by scripts: one script writes the values and clicks the send element,
 * and once a load finishes another reads the page into a PageSnapshot. Script results arrive
 * asynchronously, so PressMade and LoadEnded are emitted from the callbacks. A serial number,
 * raised at each load's end and by Stop, tells a snapshot's callback whether its result is still
 * wanted, while m_stopped swallows the loadFinished that a given-up load may still bring.
 */
#include "bridge/WebEngineMailPage.h"

#include <QPointer>
#include <QRegularExpression>
#include <QVariantMap>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>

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
    var status = document.getElementById('status');
    var formAddress = '';
    try {
        if (form)
            formAddress = new URL(form.getAttribute('action') || '', document.baseURI).href;
    } catch (e) {
    }
    return {
        hasForm: !!form,
        controls: form ? form.elements.length : 0,
        hasMailSend: !!send,
        text: root ? root.innerText : '',
        status: status ? status.innerText : '',
        formAddress: formAddress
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
        // Angle brackets are escaped as well. The test works on UTF-16 units, so a character
        // outside the basic plane becomes two escapes, which JavaScript joins again.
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

WebEngineMailPage::WebEngineMailPage(QWebEngineProfile* profile, QObject* parent)
    : MailPageEngine(parent), m_page(new QWebEnginePage(profile, this))
{
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        ++m_loadSerial;
        if (std::exchange(m_stopped, false))
            return;
        // Failed loads go this way too, since LoadEnded is emitted only from the snapshot's
        // callback.
        TakeSnapshot(ok);
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
                    return;
                // An HTTP error status means that the server answered, which makes the load
                // Refused; with status 403 the reason reads "HTTP 403".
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
}

WebEngineMailPage::~WebEngineMailPage() = default;

void WebEngineMailPage::StartLoad(const QString& address)
{
    // Stop may have left the flag set with no loadFinished to use it up; the end of this load
    // would then be ignored.
    m_stopped = false;
    m_page->load(QUrl::fromUserInput(address));
}

void WebEngineMailPage::Stop()
{
    ++m_loadSerial;
    m_stopped = true;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void WebEngineMailPage::TakeSnapshot(bool ok)
{
    const quint64 serial = m_loadSerial;
    QPointer<WebEngineMailPage> self(this);
    m_page->runJavaScript(
        kSnapshotScript, QWebEngineScript::ApplicationWorld,
        [self, serial, ok](const QVariant& result) {
            // The object may be gone, or the serial moved on: a snapshot taken at 5 is dropped
            // once Stop or another load's end has made it 6.
            if (!self || serial != self->m_loadSerial)
                return;
            const QVariantMap map = result.toMap();
            PageSnapshot snapshot;
            snapshot.hasForm = map.value(QStringLiteral("hasForm")).toBool();
            snapshot.controlCount = map.value(QStringLiteral("controls")).toInt();
            snapshot.hasMailSend = map.value(QStringLiteral("hasMailSend")).toBool();
            snapshot.text = map.value(QStringLiteral("text")).toString();
            // Reduced to one line of at most 200 characters; the page text stays untouched, since
            // ReadReply relies on its exact markers and line breaks.
            snapshot.status = map.value(QStringLiteral("status")).toString().simplified().left(200);
            snapshot.formAddress = map.value(QStringLiteral("formAddress")).toString();
            // Taken only now, for the engine reports the reason after loadFinished; the exchange
            // also resets both values for the next load.
            const QString reason = std::exchange(self->m_loadError, {});
            const bool refused = std::exchange(self->m_loadRefused, false);
            emit self->LoadEnded(ok        ? LoadEnd::Completed
                                 : refused ? LoadEnd::Refused
                                           : LoadEnd::Failed,
                                 snapshot, reason.isEmpty() ? tr("読み込めません") : reason);
        });
}

void WebEngineMailPage::Press(const QList<FormWrite>& writes)
{
    m_stopped = false;
    QString script = QStringLiteral("(function () {\n"
                                    "var form = document.forms[0];\n"
                                    "if (!form) return false;\n");
    for (const FormWrite& write : writes) {
        // A missing control ends the script before the click, so nothing is submitted. Both
        // arguments go in with one arg call, which replaces in a single pass: a "%1" inside a
        // value stays as it is.
        script += QStringLiteral("if (!form.elements[%1]) return false;\n"
                                 "form.elements[%1].value = %2;\n")
                      .arg(QString::number(write.index), JsString(write.value));
    }
    script += kFindSend;
    script += QStringLiteral("if (!send) return false;\n"
                             "send.click();\n"
                             "return true;\n"
                             "})()");
    QPointer<WebEngineMailPage> self(this);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant& made) {
        if (self)
            emit self->PressMade(made.toBool());
    });
}
