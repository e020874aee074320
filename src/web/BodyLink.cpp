/*
 * Searches the body box for a web address, keeps it in Form1.BodyLink and offers or withdraws the
 * commands for it. OpenBodyLink uses the stored address without searching again, so DetectBodyLink
 * has to run after each change of the body.
 */
#include "web/BodyLink.h"

#include "app/ClickLabel.h"
#include "app/Look.h"
#include "app/MemoText.h"
#include "app/TForm1.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

std::optional<QString> FindBodyLink(const QString& body)
{
    const QByteArray bytes = body.toUtf8();
    const qsizetype start = bytes.indexOf("http://");
    if (start < 0)
        return std::nullopt;
    qsizetype end = start;
    // A multi-byte character ends the run whether char is signed or not: its bytes read as
    // negative or as above 0x7E. An ideographic full stop, for one, stops it at byte 0xE3.
    while (end < bytes.size() && bytes[end] >= 0x2D && bytes[end] <= 0x7E)
        ++end;
    return QString::fromLatin1(bytes.mid(start, end - start));
}

void DetectBodyLink(TForm1& Form1)
{
    // Shown in both outcomes; a caller that wants it hidden must do so afterwards.
    Form1.lblButtonUp->show();
    const std::optional<QString> link = FindBodyLink(MemoText(Form1.txtNewBody));
    if (!link) {
        // The address of an earlier mail stays, for the commands that are never disabled.
        TakeLookOf(Form1.lblButtonUp, Form1.lblButtonLeft);
        Form1.lblButtonCenter->hide();
        Form1.BitBtn6->setEnabled(false);
        return;
    }
    Form1.BodyLink = *link;
    TakeLookOf(Form1.lblButtonUp, Form1.lblButtonCenter);
    Form1.lblButtonCenter->show();
    Form1.BitBtn6->setEnabled(true);
}

void OpenBodyLink(TForm1& Form1)
{
    if (Form1.BodyLink.isEmpty())
        return;
    Form1.OpenUrl(QUrl(Form1.BodyLink));
}
