#pragma once

#include "FormFixture.h"
#include "app/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// What a pupil does with a window's controls, for the tests that drive a real window.

// Typing as a pupil's input method delivers it: the text committed into the field.
inline void Type(QWidget* field, const QString& text)
{
    field->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

inline void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Runs `press` and waits for the mail page it brings.
template <typename Press> bool PressAndWait(TForm1& form, Press press, int timeoutMs = 30000)
{
    QSignalSpy pages(form.WebBrowser2, &MailPage::NavigateComplete2);
    press();
    return pages.wait(timeoutMs) || pages.count() > 0;
}

// Clicks folder `line` of the folder list ("受信箱", "送信箱").
inline void PickFolder(TForm1& form, int line)
{
    const QRect rect = form.ListBox2->visualItemRect(form.ListBox2->item(line));
    QTest::mouseClick(form.ListBox2->viewport(), Qt::LeftButton, {}, rect.center());
}

// A tick of the window's poll timer, and the page it brings.
inline bool Poll(TForm1& form)
{
    return PressAndWait(form, [&] { Tick(form.Timer1); });
}

// Writes a mail through the controls, from "新規作成" on.
inline void Compose(TForm1& form, const QString& to, const QString& subject,
                    const QStringList& lines)
{
    Click(form.BitBtn1);
    form.ComboBoxMail->lineEdit()->clear();
    Type(form.ComboBoxMail->lineEdit(), to);
    Type(form.txtNewSubject, subject);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(form.txtNewBody, Qt::Key_Return);
        Type(form.txtNewBody, lines[i]);
    }
}

// Writes a mail, presses "送信する" and waits for the reply.
inline bool Send(TForm1& form, const QString& to, const QString& subject, const QStringList& lines)
{
    Compose(form, to, subject, lines);
    return PressAndWait(form, [&] { Click(form.lblButtonLeft); });
}
