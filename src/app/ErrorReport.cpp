#include "app/ErrorReport.h"

#include "app/AppTitle.h"

#include <QMessageBox>
#include <QSet>

namespace ErrorReport {
namespace {

Sink& CurrentSink()
{
    static Sink sink;
    return sink;
}

// Texts whose box is open right now: a failure repeated by a timer while its box is still
// open is not stacked in a second box.
QSet<QString>& OpenTexts()
{
    static QSet<QString> texts;
    return texts;
}

} // namespace

void SetSink(Sink sink)
{
    CurrentSink() = std::move(sink);
}

void Show(const QString& text)
{
    if (OpenTexts().contains(text))
        return;
    OpenTexts().insert(text);
    if (CurrentSink()) {
        CurrentSink()(text);
    } else {
        QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
        box.exec();
    }
    OpenTexts().remove(text);
}

} // namespace ErrorReport
