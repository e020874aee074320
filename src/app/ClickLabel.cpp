#include "app/ClickLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

void ClickLabel::SetRole(Role role)
{
    m_role = role;
    // Tab only: a click on the label leaves the focus where the pupil was typing.
    setFocusPolicy(role == Role::Button ? Qt::TabFocus : Qt::NoFocus);
}

void ClickLabel::Press()
{
    if (isEnabled())
        emit clicked();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ClickLabel::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool pressKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                          event->key() == Qt::Key_Space;
    if (m_role != Role::Button || !pressKey || modifiers != Qt::NoModifier) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        Press();
}

void ClickLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (m_role != Role::Button || !hasFocus())
        return;
    // The focus in the label's own text colour, which stands out against its background.
    QPainter painter(this);
    constexpr int kWidth = 2;
    painter.setPen(QPen(palette().color(foregroundRole()), kWidth));
    painter.drawRect(rect().adjusted(kWidth / 2, kWidth / 2, -kWidth / 2 - 1, -kWidth / 2 - 1));
}
