/*
 * Turns asynchronous page calls into blocking ones by running the event loop until a callback or
 * signal arrives or time runs out. A script that times out yields an invalid QVariant, which
 * callers read as an empty string or false.
 */
#include "PageWait.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

QVariant RunScript(QWebEnginePage* page, const QString& script, int timeoutMs)
{
    // Shared with the callback, which may still run after a timeout has ended this function.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    QTest::qWaitFor([&] { return result->has_value(); }, timeoutMs);
    return result->value_or(QVariant());
}

bool WaitForLoad(QWebEnginePage* page, const std::function<bool(const QUrl&)>& wanted,
                 int timeoutMs)
{
    QSignalSpy loads(page, &QWebEnginePage::loadFinished);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Counted before the checks: if a load finishes while RunScript runs the event loop, the
        // count differs and the checks repeat at once instead of waiting for a signal already
        // gone. The address is tested again after the script because the page may have moved on
        // meanwhile.
        const qsizetype seen = loads.count();
        const int left = int(deadline.remainingTime());
        if (wanted(page->url()) &&
            RunScript(page, QStringLiteral("document.readyState"), left).toString() ==
                QLatin1String("complete") &&
            wanted(page->url()))
            return true;
        if (loads.count() == seen)
            loads.wait(int(deadline.remainingTime()));
    }
    return false;
}

bool ClickLink(QWebEnginePage* page, const QString& hrefPart)
{
    // JSON quoting keeps quotes and backslashes in hrefPart from breaking the script; the value
    // travels in a one-element array, hence the [0] below.
    const QString part = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{hrefPart}).toJson(QJsonDocument::Compact));
    return RunScript(page,
                     QStringLiteral("(function (part) {"
                                    "  var link = Array.from(document.links)"
                                    "      .find(function (a) { return a.href.includes(part); });"
                                    "  if (!link) return false;"
                                    "  link.click();"
                                    "  return true;"
                                    "})(%1[0])")
                         .arg(part))
        .toBool();
}
