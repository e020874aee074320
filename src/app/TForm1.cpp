#include "app/TForm1.h"

#include "app/AppTitle.h"
#include "app/ClickLabel.h"
#include "app/ClickListBox.h"
#include "app/Look.h"
#include "app/StartAddress.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {

// Colours of the window's design, taken from the desktop where it has them.
struct Colours {
    QColor buttonFace;
    QColor highlight;
    QColor hotLight;
    QColor gradientActiveCaption{185, 209, 234};
    QColor skyBlue = kSkyBlue;
};

QFont PixelFont(int pixels, bool bold = false)
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* wanted : {"Noto Sans CJK JP", "Noto Sans JP", "IPAPGothic"}) {
            if (families.contains(QLatin1String(wanted)))
                return QString::fromLatin1(wanted);
        }
        return QFont().family();
    }();
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The smallest font a caption is lowered to so that it fits.
constexpr int kSmallestPixels = 11;

// Sets `label`'s font to the largest size from `pixels` down to kSmallestPixels at which its
// text fits `room`; the text is never cut short, the font is made smaller instead.
void FitFont(QLabel* label, int pixels, int room)
{
    QFont font = label->font();
    for (; pixels > kSmallestPixels; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= room)
            break;
    }
    font.setPixelSize(pixels);
    label->setFont(font);
}

// The width of `label` left on screen: it is cut at its parent's right edge.
int VisibleWidth(const QLabel* label)
{
    return qMin(label->contentsRect().width(),
                label->parentWidget()->width() - label->x() - label->contentsRect().x());
}

struct LabelLook {
    int pixels = 11;
    bool bold = false;
    bool white = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    QColor background; // none when invalid
    bool fixedSize = true;
};

ClickLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QString& text,
                      const LabelLook& look)
{
    auto* label = new ClickLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(PixelFont(look.pixels, look.bold));
    label->setAlignment(look.alignment);
    label->setGeometry(geometry);
    if (look.white) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    if (look.background.isValid())
        SetBackground(label, look.background);
    if (look.fixedSize)
        FitFont(label, look.pixels, VisibleWidth(label));
    else
        label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const QString& text,
                        int pixels, bool tabStop)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(PixelFont(pixels));
    button->setGeometry(geometry);
    button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    return button;
}

QPushButton* MakeToolButton(QWidget* parent, const char* name, int left, const QString& text,
                            const QString& icon)
{
    QPushButton* button = MakeButton(parent, name, {left, 0, 120, 40}, text, 11, true);
    button->setIcon(QIcon(icon));
    button->setIconSize({24, 24});
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Rows of a fixed height, as the lists are designed.
class FixedRowHeight : public QStyledItemDelegate {
public:
    FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

ClickListBox* MakeList(QWidget* parent, const char* name, QRect geometry)
{
    auto* list = new ClickListBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setFont(PixelFont(19, true));
    list->setGeometry(geometry);
    list->setCursor(Qt::PointingHandCursor);
    list->setItemDelegate(new FixedRowHeight(23, list));
    list->setUniformItemSizes(true);
    return list;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, const QString& text,
                         int pixels)
{
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setObjectName(QLatin1String(name));
    memo->setFont(PixelFont(pixels));
    memo->setGeometry(geometry);
    return memo;
}

QFrame* MakePanel(QWidget* parent, const char* name, QRect geometry)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setGeometry(geometry);
    return panel;
}

QTimer* MakeTimer(QObject* parent, const char* name)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    // Until the start-up sets them, timers run at one second.
    timer->setInterval(1000);
    timer->start();
    return timer;
}

// Labels are drawn on their parent's surface, beneath every control that has a window of its
// own; among themselves they keep the order in which they were made.
void LowerLabels(const QList<QLabel*>& labels)
{
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        (*it)->lower();
}

} // namespace

TForm1::TForm1(FormServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_mailPage(std::make_unique<MailPage>(std::move(m_services.WebBrowser2)))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kWindowCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelirow.png")));
    resize(720, 462);
    setMouseTracking(true);
    CreateControls();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls()
{
    Colours colours;
    colours.buttonFace = palette().color(QPalette::Button);
    colours.highlight = palette().color(QPalette::Highlight);
    colours.hotLight = palette().color(QPalette::Link);
    SetBackground(this, colours.buttonFace);
    setFont(PixelFont(11));

    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment centredAcross = Qt::AlignHCenter | Qt::AlignTop;

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(10, 699, 97, 50);
    Image1->hide();
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(30, 699, 281, 38);
    Image2->setPixmap(QPixmap(QStringLiteral(":/icons/banner.png")));
    Image2->setScaledContents(true);
    Image2->hide();
    lblButtonRight = MakeLabel(this, "lblButtonRight", {510, 615, 73, 26}, QStringLiteral("もどる"),
                               {16, true, true, centredAcross, colours.hotLight});
    lblButtonUp = MakeLabel(this, "lblButtonUp", {414, 615, 73, 15}, QStringLiteral("削除"),
                            {11, true, true, centredAcross, colours.hotLight});
    Label1 = MakeLabel(this, "Label1", {8, 415, 98, 13}, QStringLiteral("自分のメールアドレス"),
                       {.pixels = 11, .fixedSize = false});
    lblMyAddress =
        MakeLabel(this, "lblMyAddress", {8, 431, 120, 16}, QStringLiteral("自分のメールアドレス"),
                  {.pixels = 13, .fixedSize = false});
    // A press on a label of the window itself is a press on the window: it drags.
    for (QLabel* label :
         {Image1, Image2, static_cast<QLabel*>(lblButtonRight), static_cast<QLabel*>(lblButtonUp),
          static_cast<QLabel*>(Label1), static_cast<QLabel*>(lblMyAddress)})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    btnUp = MakeButton(this, "btnUp", {133, 544, 75, 33}, {}, 24, false);
    btnCenter =
        MakeButton(this, "btnCenter", {133, 583, 75, 41}, QStringLiteral("表示"), 24, false);
    btnDown = MakeButton(this, "btnDown", {133, 630, 75, 35}, {}, 24, false);

    WebBrowser1 = m_services.WebBrowser1.get();
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    m_webBrowser1View = WebBrowser1->View();
    m_webBrowser1View->setParent(this);
    m_webBrowser1View->setObjectName(QStringLiteral("WebBrowser1"));
    m_webBrowser1View->setGeometry(613, 80, 601, 369);

    btnLeft = MakeButton(this, "btnLeft", {52, 583, 75, 41}, QStringLiteral("←"), 24, false);
    btnRight = MakeButton(this, "btnRight", {214, 583, 75, 41}, QStringLiteral("→"), 24, false);
    btnMail = MakeButton(this, "btnMail", {31, 528, 75, 33}, QStringLiteral("Mail"), 19, false);
    btnNet = MakeButton(this, "btnNet", {236, 528, 75, 33}, QStringLiteral("i-net"), 19, false);
    btnEnd = MakeButton(this, "btnEnd", {236, 648, 75, 33}, QStringLiteral("終了"), 19, false);

    // The mail page is never seen, so it has no place in the window.
    WebBrowser2 = m_mailPage.get();
    WebBrowser2->setObjectName(QStringLiteral("WebBrowser2"));

    // Down to the client area's bottom edge: no strip of the web page beneath shows.
    pnlMail = MakePanel(this, "pnlMail", {120, 40, 600, 422});
    SetBackground(pnlMail, colours.buttonFace);
    lblNewAddress = MakeLabel(pnlMail, "lblNewAddress", {16, 69, 585, 30},
                              QStringLiteral("宛先アドレス") + QString(19, QChar(0x3000)) +
                                  QStringLiteral("（▼をクリックして選択）"),
                              {.pixels = 19});
    lblNewSubject = MakeLabel(pnlMail, "lblNewSubject", {16, 156, 265, 30}, QStringLiteral("題名"),
                              {.pixels = 19});
    lblNewBody = MakeLabel(pnlMail, "lblNewBody", {16, 189, 497, 30}, QStringLiteral("本文"),
                           {.pixels = 19});
    lblMailAddress = MakeLabel(pnlMail, "lblMailAddress", {16, 153, 481, 30},
                               QStringLiteral("宛先"), {.pixels = 19});
    lblMailTitle = MakeLabel(pnlMail, "lblMailTitle", {6, 6, 587, 25}, QStringLiteral("メール"),
                             {.pixels = 19, .bold = true, .background = colours.buttonFace});
    lblMailSend =
        MakeLabel(pnlMail, "lblMailSend", {177, 173, 249, 40}, QStringLiteral("メール送信中"),
                  {19, true, true, centredAcross, colours.highlight});
    lblButtonLeft =
        MakeLabel(pnlMail, "lblButtonLeft", {458, 181, 137, 26}, QStringLiteral("送信する"),
                  {16, true, true, centred, colours.hotLight});
    lblButtonLeft->setCursor(Qt::PointingHandCursor);
    lblButtonCenter =
        MakeLabel(pnlMail, "lblButtonCenter", {458, 147, 137, 28}, QStringLiteral("Webページ表示"),
                  {16, true, true, centred, colours.hotLight});

    ComboBoxMail = new QComboBox(pnlMail);
    ComboBoxMail->setObjectName(QStringLiteral("ComboBoxMail"));
    ComboBoxMail->setEditable(true);
    ComboBoxMail->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxMail->setFont(PixelFont(19));
    ComboBoxMail->setGeometry(60, 97, 325, 31);
    ComboBoxMail->setItemDelegate(new FixedRowHeight(23, ComboBoxMail));
    ListBox1 = MakeList(pnlMail, "ListBox1", {4, 32, 589, 115});
    txtNewSubject = new QLineEdit(QStringLiteral("txtNewSubject"), pnlMail);
    txtNewSubject->setObjectName(QStringLiteral("txtNewSubject"));
    txtNewSubject->setFont(PixelFont(19));
    txtNewSubject->setGeometry(60, 153, 325, 31);
    txtNewBody =
        MakeMemo(pnlMail, "txtNewBody", {4, 213, 589, 204}, QStringLiteral("txtMailBody"), 19);
    LowerLabels({lblNewAddress, lblNewSubject, lblNewBody, lblMailAddress, lblMailTitle,
                 lblMailSend, lblButtonLeft, lblButtonCenter});

    pnlURL = MakePanel(this, "pnlURL", {641, 484, 281, 421});
    SetBackground(pnlURL, colours.gradientActiveCaption);
    lblURL = MakeLabel(pnlURL, "lblURL", {13, 7, 252, 28}, QStringLiteral("表示するURL"),
                       {21, false, false, centredAcross, colours.skyBlue});
    lblURL2 = MakeLabel(pnlURL, "lblURL2", {48, 240, 177, 19}, QStringLiteral("ミナセ学習館"),
                        {.pixels = 16, .background = colours.skyBlue});
    txtURL = MakeMemo(pnlURL, "txtURL", {13, 41, 252, 97}, QStringLiteral("txtURL"), 21);
    btnURL = MakeButton(pnlURL, "btnURL", {48, 160, 169, 41}, QStringLiteral("ページを表示する"),
                        16, true);
    btnURL->setCursor(Qt::PointingHandCursor);
    LowerLabels({lblURL, lblURL2});

    BitBtn1 = MakeToolButton(this, "BitBtn1", 0, QStringLiteral("新規作成"),
                             QStringLiteral(":/icons/new.png"));
    BitBtn2 = MakeToolButton(this, "BitBtn2", 120, QStringLiteral("返信"),
                             QStringLiteral(":/icons/reply.png"));
    BitBtn3 = MakeToolButton(this, "BitBtn3", 240, QStringLiteral("再編集"),
                             QStringLiteral(":/icons/edit.png"));
    BitBtn4 = MakeToolButton(this, "BitBtn4", 360, QStringLiteral("削除"),
                             QStringLiteral(":/icons/delete.png"));
    BitBtn5 = MakeToolButton(this, "BitBtn5", 480, QStringLiteral("メール受信"),
                             QStringLiteral(":/icons/receive.png"));
    BitBtn6 = MakeToolButton(this, "BitBtn6", 600, QStringLiteral("Webページ表示"),
                             QStringLiteral(":/icons/web.png"));
    ListBox2 = MakeList(this, "ListBox2", {0, 40, 120, 369});
    LowerLabels({Image1, Image2, lblButtonRight, lblButtonUp, Label1, lblMyAddress});

    Timer1 = MakeTimer(this, "Timer1");
    Timer2 = MakeTimer(this, "Timer2");
    Timer3 = MakeTimer(this, "Timer3");
    Timer4 = MakeTimer(this, "Timer4");

    QWidget* tabChain[] = {
        m_webBrowser1View, ComboBoxMail, ListBox1, txtNewSubject, txtNewBody, txtURL,  btnURL,
        BitBtn1,           BitBtn2,      BitBtn3,  BitBtn4,       BitBtn5,    BitBtn6, ListBox2};
    for (size_t i = 1; i < std::size(tabChain); ++i)
        setTabOrder(tabChain[i - 1], tabChain[i]);
}

void TForm1::BringButtonsInReach()
{
    constexpr int kMargin = 8;
    int bottom = height();
    for (const QPushButton* button :
         {btnUp, btnCenter, btnDown, btnLeft, btnRight, btnMail, btnNet, btnEnd})
        bottom = std::max(bottom, button->geometry().bottom() + 1 + kMargin);
    resize(width(), bottom);
}

MailBox& TForm1::BoxOf(Box box)
{
    return box == Box::Inbox ? Inbox : SentBox;
}

void TForm1::FormCreate()
{
    pnlURL->hide();
    pnlMail->hide();
    lblMailSend->hide();

    // The web page view and the URL panel cover the content area; sized from the window's
    // outer size, they reach past the client area by the frame's thickness.
    const QSize outer = frameGeometry().size();
    pnlURL->setGeometry(pnlMail->x(), pnlMail->y(), outer.width() - 120, outer.height() - 40);
    m_webBrowser1View->setGeometry(pnlMail->x(), pnlMail->y(), outer.width() - 120,
                                   outer.height() - 40);

    txtNewSubject->clear();
    txtNewBody->clear();

    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn6->setEnabled(false);

    ListBox2->addItems(
        {QStringLiteral("受信Box"), QStringLiteral("送信Box"), QStringLiteral("新規作成")});

    Mode = ScreenMode::W;
    Inbox.Clear();
    SentBox.Clear();

    Timer1->start(25000);
    Timer2->stop();
    Timer3->stop();

    CurrentUrl = ReadStartAddress(QStringLiteral("url.txt"));
    WebBrowser1->Navigate(CurrentUrl);
    if (const std::optional<QString> mailPageUrl = DeriveMailPageUrl(CurrentUrl))
        WebBrowser2->Navigate(*mailPageUrl);
    else
        Timer1->stop();

    MyAddress = AddressFromHostName(m_services.HostName());
    lblMyAddress->setText(MyAddress);
    // The content area covers whatever reaches past its left edge: a long name is set smaller.
    FitFont(lblMyAddress, lblMyAddress->font().pixelSize(), pnlMail->x() - lblMyAddress->x());
    lblMyAddress->adjustSize();

    StartupTick = 0;
    Timer4->start(4000);

    WebBrowser1->SetVisible(true);
}

void TForm1::btnEndClick()
{
    close();
}

bool TForm1::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The rest position of the new-mail shake follows the window on every mouse event,
        // also where the window stands displaced by the shake.
        SavedLeft = x();
        SavedTop = y();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::mousePressEvent(QMouseEvent* event)
{
    // Any bare point of the window drags it, as its title bar does.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void TForm1::ShakeTo(QPoint position)
{
    constexpr qsizetype kRemembered = 8;
    if (m_shakeMoves.size() == kRemembered)
        m_shakeMoves.removeFirst();
    m_shakeMoves.append(position);
    move(position);
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The window system may confirm the shake's moves late, several at once or only the last:
    // a move to a place the shake asked for is the shake's, with every one asked before it.
    const qsizetype shake = m_shakeMoves.indexOf(pos());
    if (shake >= 0) {
        m_shakeMoves.remove(0, shake + 1);
        return;
    }
    m_shakeMoves.clear();
    SavedLeft = x();
    SavedTop = y();
}
