#pragma once

#include "app/TForm1.h"

#include <QApplication>
#include <QInputMethodEvent>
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
