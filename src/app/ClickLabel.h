#pragma once

#include <QLabel>

// A label that takes clicks: `clicked` on the release of the left button over it.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
