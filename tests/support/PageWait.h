#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWebEnginePage;

// Waits for the real engine's events instead of for time: tests act on a page only once it has
// loaded, and a step that cannot work fails at once.

// Runs `script` in the page's main world and returns its result.
QVariant RunScript(QWebEnginePage* page, const QString& script, int timeoutMs = 30000);

// Waits until the page has completely loaded an address that `wanted` accepts.
bool WaitForLoad(QWebEnginePage* page, const std::function<bool(const QUrl&)>& wanted,
                 int timeoutMs = 30000);

// Clicks the first link of the loaded page whose address holds `hrefPart`; false at once when
// the page has no such link.
bool ClickLink(QWebEnginePage* page, const QString& hrefPart);
