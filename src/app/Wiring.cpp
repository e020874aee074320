/*
 * Ties the signals of the window's controls, timers and browsers to free functions that take the
 * window, so one operation can serve several controls: DoMailAction runs from BitBtn2, BitBtn3 and
 * btnMail alike. Signals whose arguments the operation needs, and the mail page's outage reports,
 * are connected singly instead of through the shared helper. The connections come before the
 * start-up, so whatever it sets off already finds its operation.
 */
#include "app/Wiring.h"

#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/Commands.h"
#include "app/ErrorReport.h"
#include "bridge/Receiving.h"
#include "bridge/Sending.h"
#include "mailbox/DeleteMail.h"
#include "mailbox/MailboxViews.h"
#include "web/BodyLink.h"
#include "web/NewMailAlert.h"
#include "web/WebPageView.h"

#include <QPushButton>
#include <QTimer>

namespace {

void Connect(TForm1& Form1)
{
    // The inner lambda takes no arguments, so those of a signal, such as the checked flag of
    // clicked, are dropped. Form1 as context object ends the connection when the window is
    // destroyed. An exception must not pass through Qt's signal delivery, hence the guard inside
    // each slot.
    const auto on = [&Form1](auto* sender, auto signal, void (*operation)(TForm1&)) {
        QObject::connect(sender, signal, &Form1, [&Form1, operation] {
            ErrorReport::Guarded([&Form1, operation] { operation(Form1); });
        });
    };
    on(Form1.BitBtn1, &QPushButton::clicked, BitBtn1Click);
    on(Form1.BitBtn2, &QPushButton::clicked, DoMailAction);
    on(Form1.BitBtn3, &QPushButton::clicked, DoMailAction);
    on(Form1.BitBtn4, &QPushButton::clicked, DeleteSelectedMail);
    on(Form1.BitBtn5, &QPushButton::clicked, RequestMail);
    on(Form1.BitBtn6, &QPushButton::clicked, OpenBodyLink);
    on(Form1.ListBox2, &ClickListBox::clicked, ListBox2Click);
    on(Form1.ListBox1, &ClickListBox::clicked, ListBox1Click);
    on(Form1.lblButtonLeft, &ClickLabel::clicked, lblButtonLeftClick);
    on(Form1.lblButtonCenter, &ClickLabel::clicked, OpenBodyLink);
    on(Form1.btnURL, &QPushButton::clicked, DoWebAction);
    on(Form1.btnMail, &QPushButton::clicked, DoMailAction);
    on(Form1.btnNet, &QPushButton::clicked, DoWebAction);
    on(Form1.lblButtonRight, &ClickLabel::clicked, DoWebAction);
    on(Form1.lblButtonUp, &ClickLabel::clicked, DeleteSelectedMail);
    on(Form1.btnUp, &QPushButton::clicked, DeleteSelectedMail);
    on(Form1.btnCenter, &QPushButton::clicked, OpenBodyLink);
    on(Form1.btnLeft, &QPushButton::clicked, GoBackOrReload);
    on(Form1.btnRight, &QPushButton::clicked, btnRightClick);
    QObject::connect(Form1.btnEnd, &QPushButton::clicked, &Form1, &TForm1::btnEndClick);
    on(Form1.Timer1, &QTimer::timeout, Timer1Timer);
    on(Form1.Timer2, &QTimer::timeout, Timer2Timer);
    on(Form1.Timer3, &QTimer::timeout, Timer3Timer);
    on(Form1.Timer4, &QTimer::timeout, Timer4Timer);
    on(Form1.WebBrowser1, &Browser::NavigateComplete2, HandleTrapPage);
    on(Form1.WebBrowser2, &MailPage::NavigateComplete2, WebBrowser2NavigateComplete2);
    QObject::connect(Form1.WebBrowser1, &Browser::LoadFailed, &Form1,
                     [&Form1](const QString& address) {
                         ErrorReport::Guarded([&] { WebBrowser1LoadFailed(Form1, address); });
                     });
    // The report opens a box, which runs an event loop of its own: it is shown once the mail
    // page's state change that raised it has ended.
    QObject::connect(Form1.WebBrowser2, &MailPage::MailPageFailed, &Form1, &ErrorReport::Show,
                     Qt::QueuedConnection);
    // Queued like the failure report, so the two keep their order: a direct call could withdraw a
    // report not yet shown, which would then appear after the recovery.
    QObject::connect(Form1.WebBrowser2, &MailPage::MailPageRecovered, &Form1,
                     &ErrorReport::Withdraw, Qt::QueuedConnection);
    // Runs directly within the mail page's emit, so a taken send is answered before
    // NavigateComplete2 hands over the reply page.
    QObject::connect(Form1.WebBrowser2, &MailPage::SendAnswered, &Form1,
                     [&Form1](int send, SendAnswer answer, const QString& status) {
                         ErrorReport::Guarded([&] { SendAnswered(Form1, send, answer, status); });
                     });
}

} // namespace

std::unique_ptr<TForm1> CreateForm1(FormServices services)
{
    auto form = std::make_unique<TForm1>(std::move(services));
    Connect(*form);
    // A start-up that throws is reported, and the window is still returned.
    ErrorReport::Guarded([&form] { form->FormCreate(); });
    form->BringButtonsInReach();
    return form;
}
