#pragma once

#include <QLabel>

// A label that takes clicks: `clicked` on the release of the left button over it. What it is
// for the keyboard and for assistive technology is its role:
//   Text    says something; read as text.
//   Button  acts as a button: reached by Tab (its focus drawn as a frame), pressed by Enter,
//           Return or Space and by assistive technology, which is told it is a button.
//   Notice  a notice that assistive technology announces each time it is shown (Announce).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    enum class Role { Text, Button, Notice };

    using QLabel::QLabel;

    // Set while the label is made: the accessible interface, made the first time assistive
    // technology asks, keeps the role it was made with.
    void SetRole(Role role);
    Role AccessibleRole() const { return m_role; }

    // What a click does: `clicked`, unless the label is disabled.
    void Press();

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_role = Role::Text;
};
