#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

// The design gives font sizes in pixels at 96 dpi; fonts are set in points (a pixel is 3/4 of
// a point there): the same size at 96 dpi, larger with the desktop's text size.
constexpr double kPointsPerDesignPixel = 72.0 / 96.0;

inline void SetDesignPixels(QFont& font, int pixels)
{
    font.setPointSizeF(pixels * kPointsPerDesignPixel);
}

// The design's pixel size of a font set by SetDesignPixels.
inline int DesignPixels(const QFont& font)
{
    return qRound(font.pointSizeF() / kPointsPerDesignPixel);
}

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
