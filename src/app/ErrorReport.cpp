#include "app/ErrorReport.h"

#include "app/AppTitle.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>

namespace ErrorReport {
namespace {

struct Sinks {
    Sink shown;
    Sink withdrawn;
};

Sinks& CurrentSinks()
{
    static Sinks sinks;
    return sinks;
}

// Texts whose box is open right now (no box while a sink stands for it): a failure repeated by
// a timer while its box is still open is not stacked in a second box.
QHash<QString, QPointer<QMessageBox>>& OpenBoxes()
{
    static QHash<QString, QPointer<QMessageBox>> boxes;
    return boxes;
}

} // namespace

void SetSink(Sink sink, Sink withdrawn)
{
    CurrentSinks() = {std::move(sink), std::move(withdrawn)};
}

void Show(const QString& text)
{
    if (OpenBoxes().contains(text))
        return;
    if (CurrentSinks().shown) {
        OpenBoxes().insert(text, nullptr);
        CurrentSinks().shown(text);
    } else {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
        OpenBoxes().insert(text, &box);
        box.exec();
    }
    OpenBoxes().remove(text);
}

void Withdraw(const QString& text)
{
    if (CurrentSinks().withdrawn)
        CurrentSinks().withdrawn(text);
    if (const QPointer<QMessageBox> box = OpenBoxes().value(text))
        box->done(QMessageBox::Ok);
}

} // namespace ErrorReport
