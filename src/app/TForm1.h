#pragma once

#include "app/SchoolSettings.h"
#include "bridge/Browser.h"
#include "bridge/MailPage.h"
#include "mailbox/MailBox.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

class ClickLabel;
class ClickListBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QUrl;

// What the window needs from outside that tests replace: the web page view, the engine under
// the mail page, the computer name and the desktop's opener of web addresses. Every one is
// given: the desktop's are chosen in one place (DesktopServices).
struct FormServices {
    std::unique_ptr<Browser> WebBrowser1; // the web page view; its View() is placed in the window
    std::unique_ptr<MailPageEngine> WebBrowser2; // the engine of the mail page, never seen
    std::function<QByteArray()> HostName;        // empty when the name cannot be read
    std::function<void(const QUrl&)> OpenUrl;    // hands an address to the desktop's web browser
};

// The sky blue of the URL panel's labels and of the writing screen's title.
inline const QColor kSkyBlue{166, 202, 240};

// Which screen the content area shows.
enum class ScreenMode {
    W,  // web page view
    WM, // web page view with the URL panel
    M,  // mail screen, nothing chosen
    RM, // inbox
    SM, // sent box
    NM, // a mail being written
};

// The one main window. It owns every control, named as the program's operations name them,
// and the program-wide state beside them. What the controls run is connected from outside
// (CreateForm1), which also runs the start-up.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(FormServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in the order of the window description (which is also their stacking order).
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    ClickLabel* lblButtonRight = nullptr;
    ClickLabel* lblButtonUp = nullptr;
    ClickLabel* Label1 = nullptr;
    ClickLabel* lblMyAddress = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnCenter = nullptr;
    QPushButton* btnDown = nullptr;
    Browser* WebBrowser1 = nullptr;
    QPushButton* btnLeft = nullptr;
    QPushButton* btnRight = nullptr;
    QPushButton* btnMail = nullptr;
    QPushButton* btnNet = nullptr;
    QPushButton* btnEnd = nullptr;
    MailPage* WebBrowser2 = nullptr;
    QFrame* pnlMail = nullptr;
    ClickLabel* lblNewAddress = nullptr;
    ClickLabel* lblNewSubject = nullptr;
    ClickLabel* lblNewBody = nullptr;
    ClickLabel* lblMailAddress = nullptr;
    ClickLabel* lblMailTitle = nullptr;
    ClickLabel* lblMailSend = nullptr;
    ClickLabel* lblButtonLeft = nullptr;
    ClickLabel* lblButtonCenter = nullptr;
    QComboBox* ComboBoxMail = nullptr;
    ClickListBox* ListBox1 = nullptr;
    QLineEdit* txtNewSubject = nullptr;
    QPlainTextEdit* txtNewBody = nullptr;
    QFrame* pnlURL = nullptr;
    ClickLabel* lblURL = nullptr;
    ClickLabel* lblURL2 = nullptr;
    QPlainTextEdit* txtURL = nullptr;
    QPushButton* btnURL = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    ClickListBox* ListBox2 = nullptr;
    // Beneath the mail panel: "メールを受信しました" from a new-mail alert until the inbox is
    // shown, seen on every screen and announced to assistive technology.
    ClickLabel* lblNewMail = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* Timer4 = nullptr;

    // The web page view's widget: WebBrowser1's view.
    QWidget* WebBrowser1View() const { return m_webBrowser1View; }

    // A length or place of the design (at 96 dpi) on this window: the design grows with the
    // desktop's text size where Qt does not scale the whole window by itself.
    int Scaled(int designPixels) const;
    QRect Scaled(QRect design) const;
    double Scale() const { return m_scale; }

    // Program-wide state; empty or zero until the start-up sets it.
    QString CurrentUrl;
    QString MyAddress;
    int SavedLeft = 0;
    int SavedTop = 0;
    int StartupTick = 0;
    ScreenMode Mode = ScreenMode::W;
    MailBox Inbox;
    MailBox SentBox;
    QString BodyLink;     // the web address found last in a shown body
    QString LastPageText; // the text of the mail page read last
    int SendNoticeTick = 0;
    int ShakeTick = 0;
    SchoolSettings Settings; // the school's settings file, read by the start-up

    int InboxCount() const { return Inbox.Count(); }
    int SentCount() const { return SentBox.Count(); }
    MailBox& BoxOf(Box box);

    // Hands an address to the desktop's web browser.
    void OpenUrl(const QUrl& url) const { m_services.OpenUrl(url); }

    // The start-up, run once as the last step of creating the window.
    void FormCreate();
    // Grows the window, as it opens, so that every push button placed on it lies inside the
    // client area: at the designed 720 x 462, "Mail", "i-net", the history buttons and "終了"
    // lie below the bottom edge, and the web page view (the lesson) could not be reached again
    // after the start-up tick. The designed positions stay, and so does the content area the
    // start-up sized: the buttons sit on the window's own surface beneath it.
    void BringButtonsInReach();
    void btnEndClick();

    // Moves the window for the new-mail shake. Every other move of the window (the window
    // manager's placement, a drag by the title bar) makes its new place the shake's rest
    // position (SavedLeft, SavedTop), so an undisturbed shake ends where the window stood.
    void ShakeTo(QPoint position);

protected:
    bool event(QEvent* event) override;
    // Tab and Shift+Tab pass over the web page view where the mail panel covers it.
    bool focusNextPrevChild(bool next) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateControls();
    // The accessible name and description of every control.
    void DescribeControls();
    // Keys, none of which changes a caption; a key leaves the focus where it is:
    //   Ctrl+N 新規作成, Ctrl+R 返信, Ctrl+E 再編集, F5 メール受信, Delete on the mail list 削除,
    //   Ctrl+Return the mail panel's command ("送信する", "返信する", "再編集する"),
    //   Alt+Left ←, Alt+Right →, Ctrl+M "Mail", Ctrl+I "i-net".
    void SetShortcuts();

    FormServices m_services;
    std::unique_ptr<MailPage> m_mailPage;
    QWidget* m_webBrowser1View = nullptr;
    QList<QPoint> m_shakeMoves; // places the shake asked for, not yet seen as moves
    double m_scale = 1;         // the design's pixels to the window's
};
