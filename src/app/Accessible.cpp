/*
 * Supplies Qt with accessible interfaces for click labels and the main window, and raises the
 * events that make a notice heard. Qt calls the factory with an object's class name; a null answer
 * makes it go on to the base class and in the end to its own interfaces. A button's press action
 * ends in ClickLabel::Press, so it reaches the same signal as a mouse click.
 */
#include "app/Accessible.h"

#include "app/ClickLabel.h"

#include <QAccessibleWidget>
#include <mutex>

namespace {

// A ClickLabel read by its caption, in the role it was made with.
class LabelAccessible : public QAccessibleWidget {
public:
    LabelAccessible(ClickLabel* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins; the caption stands in only while none is set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() == QAccessible::Button)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override
    {
        if (role() == QAccessible::Button && action == pressAction())
            label()->Press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    ClickLabel* label() const { return static_cast<ClickLabel*>(widget()); }
};

QAccessibleInterface* Interface(const QString& className, QObject* object)
{
    if (className == QLatin1String("ClickLabel")) {
        auto* label = static_cast<ClickLabel*>(object);
        switch (label->AccessibleRole()) {
        case ClickLabel::Role::Button:
            return new LabelAccessible(label, QAccessible::Button);
        case ClickLabel::Role::Notice:
            return new LabelAccessible(label, QAccessible::Notification);
        case ClickLabel::Role::Text:
            return nullptr; // Qt's own label
        }
    }
    // The main window is a plain widget, which Qt would report as a filler.
    if (className == QLatin1String("TForm1"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

namespace Accessible {

void Install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(Interface); });
}

void Announce(ClickLabel* notice, const QString& text)
{
    // The text is set before the events go out, so a screen reader that asks for the name on
    // hearing them gets the new one.
    notice->setText(text);
    // isHidden() is the label's own flag, while isVisible() also needs its parents on screen. A
    // label that is not hidden itself but sits in a hidden window gets only the alert.
    if (notice->isHidden()) {
        notice->show(); // tells assistive technology by itself
    } else if (notice->isVisible()) {
        QAccessibleEvent shown(notice, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    QAccessibleEvent alert(notice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace Accessible
