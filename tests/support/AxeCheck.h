#pragma once

#include <QString>

class QWebEnginePage;

// axe-core on a page that has loaded in the real engine: the rules tagged wcag2a, wcag2aa,
// wcag21a, wcag21aa, wcag22aa and best-practice (landmarks, content outside regions, empty table
// headers, ...). It runs in the page's main world from the test's side, so the page's own
// Content-Security-Policy stays exactly as the server sends it.

// What axe found on `page`: empty when nothing; else the page's address and, per rule broken,
// its id, impact and each node (selector, markup, why). When axe could not run, why not.
QString AxeViolations(QWebEnginePage* page);

// For helpers that answer whether a step worked: false, with the report recorded as the running
// test's failure, when axe finds anything.
bool PassesAxe(QWebEnginePage* page, const char* file, int line);
#define AXE_PASSES(page) PassesAxe(page, __FILE__, __LINE__)

// Fails the calling test function with AxeViolations' report when it is not empty.
#define QVERIFY_ACCESSIBLE(page)                                                                   \
    do {                                                                                           \
        const QString axeFound_ = AxeViolations(page);                                             \
        QVERIFY2(axeFound_.isEmpty(), qPrintable(axeFound_));                                      \
    } while (false)
