#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>

// Fills the widget's background with `colour`.
inline void SetBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Gives `label` the height, font and text colour of `source`, as one label button takes the
// look of the one beside it.
inline void TakeLookOf(QLabel* label, const QLabel* source)
{
    label->resize(label->width(), source->height());
    label->setFont(source->font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, source->palette().color(QPalette::WindowText));
    label->setPalette(palette);
}
