#pragma once

#include <QListWidget>

// A list that reports the user's picks: `clicked` after every click on a line (also on the
// line already selected), after every change of line by the keyboard and on Enter, Return or
// Space, which pick the line with the focus. Lines selected by the program raise nothing.
class ClickListBox : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    // The selected line, or -1.
    int SelectedRow() const;
    // Selects `row` (-1: none) from the program, without `clicked`.
    void SelectRow(int row);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
