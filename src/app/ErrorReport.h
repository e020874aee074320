#pragma once

#include "app/PlatformError.h"

#include <QString>
#include <functional>
#include <utility>

// The one place that reports an error escaping a handler: an error box with the error text
// and the application title as its caption. Exceptions must not cross Qt's signal dispatch,
// so every handler runs inside Guarded().
namespace ErrorReport {

// Shows the report, unless a box with the same text is still open.
void Show(const QString& text);
// Closes the box showing `text`, if one is open: what it reported is over.
void Withdraw(const QString& text);

// Tests replace the box with a sink so that nothing blocks; an empty function restores it.
// The sink stands for the open box: while it runs, the same text is not reported again.
// `withdrawn` hears what Withdraw is asked to close.
using Sink = std::function<void(const QString&)>;
void SetSink(Sink sink, Sink withdrawn = {});

// Runs body; a PlatformError (or any other exception) ends it and is reported.
template <typename Body> void Guarded(Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (const PlatformError& error) {
        Show(error.message());
    } catch (const std::exception& error) {
        Show(QString::fromUtf8(error.what()));
    }
}

} // namespace ErrorReport
