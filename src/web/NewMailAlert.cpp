#include "web/NewMailAlert.h"

#include "app/Accessible.h"
#include "app/ArmTimer.h"
#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/TForm1.h"
#include "mailbox/ListLine.h"
#include "mailbox/MailboxViews.h"

#include <QFrame>

namespace {

constexpr int kAmplitude = 15;
constexpr int kTicks = 32;

// Offsets from the rest position, one phase per tick: up-right, home, down-left, home,
// up-left, home, down-right, home.
constexpr QPoint kPhases[8] = {
    {kAmplitude, -kAmplitude},  {0, 0}, {-kAmplitude, kAmplitude}, {0, 0},
    {-kAmplitude, -kAmplitude}, {0, 0}, {kAmplitude, kAmplitude},  {0, 0}};

// Whether the screen shows the inbox, where new mail belongs: in "RM", and in "M" with the mail
// panel up and "受信Box" highlighted, as the start-up tick leaves it (the inbox laid out, its
// list still empty).
bool InboxOnScreen(const TForm1& Form1)
{
    return Form1.Mode == ScreenMode::RM ||
           (Form1.Mode == ScreenMode::M && !Form1.pnlMail->isHidden() &&
            Form1.ListBox2->SelectedRow() == 0);
}

} // namespace

void StartNewMailAlert(TForm1& Form1)
{
    Form1.ShakeTick = 0;
    ArmTimer(Form1.Timer2, 30);
    // Seen on every screen and heard by a screen reader, whether the window shakes or not.
    Accessible::Announce(Form1.lblNewMail, TForm1::tr("メールを受信しました"));
}

void Timer2Timer(TForm1& Form1)
{
    const int phase = Form1.ShakeTick % 8;
    if (phase == 0) {
        Form1.lblMailSend->setText(TForm1::tr("メールを受信しました"));
        Form1.lblMailSend->show();
    }
    if (Form1.Settings.Shake)
        Form1.ShakeTo(QPoint(Form1.SavedLeft, Form1.SavedTop) + kPhases[phase]);
    ++Form1.ShakeTick;
    if (Form1.ShakeTick < kTicks)
        return;

    Form1.lblMailSend->hide();
    Form1.Timer2->stop();
    if (!InboxOnScreen(Form1))
        return;
    // From here on the inbox is what the screen says it is: its lines can be picked.
    Form1.Mode = ScreenMode::RM;
    Form1.lblNewMail->hide(); // the new mail is on screen
    LayoutInbox(Form1);
    FillMailList(Form1.ListBox1, Form1.Inbox);
    if (Form1.ListBox1->count() == 0)
        return;
    Form1.ListBox1->SelectRow(0);
    ShowSelectedMail(Form1, Box::Inbox);
}
