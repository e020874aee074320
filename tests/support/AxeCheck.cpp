/*
 * Loads the axe script into a page, starts its asynchronous run, polls a global on the page until
 * the result appears there as JSON, and turns that JSON into a readable report. An empty report
 * means that no broken rule was listed. A script that is not installed, a run that does not start,
 * a timeout and an error inside axe come back as text through the same string, so callers treat
 * them like findings. PassesAxe wraps this for helpers that return bool.
 */
#include "AxeCheck.h"

#include "PageWait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEnginePage>

namespace {

constexpr int kAxeTimeoutMs = 60000;

// axe.min.js as npm installed it (scripts/setup.sh --tests); empty with `why` when it is missing.
const QString& AxeSource(QString& why)
{
    // Read once, on the first call, and kept for the rest of the process: a file that could not be
    // opened then stays an empty string, and later calls do not try again.
    static const QString source = [] {
        QFile file(QStringLiteral(PELIROW_AXE_SCRIPT));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    if (source.isEmpty())
        why = QStringLiteral("axe-core is not installed at " PELIROW_AXE_SCRIPT
                             " (bash scripts/setup.sh --tests installs it)");
    return source;
}

// Starts axe; its result, a JSON text, lands in window.__pelirowAxe.
const char* const kRunAxe = R"JS(
(function () {
    window.__pelirowAxe = '';
    axe.run(document, {
        runOnly: {type: 'tag',
                  values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice']},
        resultTypes: ['violations']
    }).then(function (result) {
        window.__pelirowAxe = JSON.stringify({
            url: location.href,
            passes: result.passes.length,
            violations: result.violations.map(function (v) {
                return {id: v.id, impact: v.impact, help: v.help,
                        nodes: v.nodes.map(function (n) {
                            return {target: n.target.join(' '), html: n.html,
                                    why: n.failureSummary};
                        })};
            })
        });
    }, function (error) {
        window.__pelirowAxe = JSON.stringify({url: location.href, error: String(error)});
    });
    return true;
})()
)JS";

} // namespace

QString AxeViolations(QWebEnginePage* page)
{
    QString why;
    const QString& source = AxeSource(why);
    if (source.isEmpty())
        return why;
    // A loaded script lives until the page navigates, so a second check on the same page skips
    // this. The appended `;true` makes the evaluation end in a plain boolean instead of the
    // library's own last value.
    if (RunScript(page, QStringLiteral("typeof axe")).toString() != QLatin1String("object"))
        RunScript(page, source + QStringLiteral(";true"));
    // The script returns true before the run is over. If `axe` is undefined it throws instead, and
    // the missing result reads as false.
    if (!RunScript(page, QString::fromLatin1(kRunAxe)).toBool())
        return QStringLiteral("axe did not start on ") + page->url().toString();

    QString json;
    const QDeadlineTimer deadline(kAxeTimeoutMs);
    // The run's promise cannot be returned through runJavaScript, hence the polling. Each poll
    // gets only what is left of the shared deadline, so one that never answers cannot add
    // RunScript's own default timeout on top.
    QTest::qWaitFor(
        [&] {
            json = RunScript(page, QStringLiteral("window.__pelirowAxe || ''"),
                             int(deadline.remainingTime()))
                       .toString();
            return !json.isEmpty();
        },
        kAxeTimeoutMs);
    if (json.isEmpty())
        return QStringLiteral("axe gave no result on ") + page->url().toString();

    const QJsonObject result = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString url = result.value("url").toString();
    // An error result carries no violations; without this check they would read as an empty array
    // and a failed run would pass.
    if (result.contains("error"))
        return QStringLiteral("axe failed on %1: %2").arg(url, result.value("error").toString());
    const QJsonArray violations = result.value("violations").toArray();
    qInfo("axe: %s: %d rules passed, %d broken", qPrintable(url), result.value("passes").toInt(),
          int(violations.size()));
    if (violations.isEmpty())
        return {};
    QString report =
        QStringLiteral("axe found %1 broken rules on %2").arg(violations.size()).arg(url);
    for (const QJsonValue& value : violations) {
        const QJsonObject v = value.toObject();
        report += QStringLiteral("\n  %1 (%2): %3")
                      .arg(v.value("id").toString(), v.value("impact").toString(),
                           v.value("help").toString());
        for (const QJsonValue& node : v.value("nodes").toArray()) {
            const QJsonObject n = node.toObject();
            // A summary of several lines is joined into one, so "a\nb" becomes "a; b". The three
            // values are filled in by a single arg() call, so a %1 inside the page's markup stays
            // as it is.
            report += QStringLiteral("\n    %1  %2\n      %3")
                          .arg(n.value("target").toString(), n.value("html").toString(),
                               n.value("why").toString().replace('\n', QStringLiteral("; ")));
        }
    }
    return report;
}

bool PassesAxe(QWebEnginePage* page, const char* file, int line)
{
    const QString found = AxeViolations(page);
    if (found.isEmpty())
        return true;
    // qFail records the failure but does not leave the calling function, so the caller has to stop
    // on false.
    QTest::qFail(qPrintable(found), file, line);
    return false;
}
