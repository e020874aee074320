/*
 * Turns mouse releases and keys on a list into one signal, emitted only from the two event
 * handlers. By then the selection is up to date, so a slot can read SelectedRow().
 */
#include "app/ClickListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>

int ClickListBox::SelectedRow() const
{
    const QList<QListWidgetItem*> items = selectedItems();
    return items.isEmpty() ? -1 : row(items.first());
}

void ClickListBox::SelectRow(int row)
{
    // Clearing the selection alone would leave the current row, which Enter could still pick; with
    // row -1 keyPressEvent ignores that key.
    if (row < 0) {
        clearSelection();
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(row);
}

void ClickListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()))
        emit clicked();
}

void ClickListBox::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool pickKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                         event->key() == Qt::Key_Space;
    if (pickKey && modifiers == Qt::NoModifier) {
        // The keyboard's click: picks the line with the focus, also the one already selected.
        event->accept();
        if (currentRow() < 0 || event->isAutoRepeat())
            return;
        setCurrentRow(currentRow(), QItemSelectionModel::ClearAndSelect);
        emit clicked();
        return;
    }
    // Down from row 0 to row 1 emits; Down on the last row changes nothing and stays silent.
    const int before = SelectedRow();
    QListWidget::keyPressEvent(event);
    if (SelectedRow() != before)
        emit clicked();
}
