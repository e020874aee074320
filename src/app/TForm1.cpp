#include "app/TForm1.h"

#include "app/Accessible.h"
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
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

// Colours of the window's design, taken from the desktop where it has them.
struct Colours {
    QColor buttonFace;
    QColor highlight;
    QColor hotLight;
    QColor gradientActiveCaption{185, 209, 234};
    QColor skyBlue = kSkyBlue;
};

// The share of the design's font sizes that the window being made keeps: below 1 where the
// screen is too small for the design at the desktop's text size (see TForm1's constructor).
double s_fontFit = 1;

// Sets `font` to the design's `pixels`, shrunk as the window is to fit its screen: in whole
// pixels, rounded down so that a caption fitted to its shrunk room still fits it.
void SetFittedPixels(QFont& font, int pixels)
{
    SetDesignPixels(font,
                    s_fontFit < 1 ? std::max(1, static_cast<int>(pixels * s_fontFit)) : pixels);
}

// The design's font of `pixels` at 96 dpi, in points: it grows with the desktop's text size.
QFont DesignFont(int pixels, bool bold = false)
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
    SetFittedPixels(font, pixels);
    font.setBold(bold);
    return font;
}

// The design's width, and its height down to "終了", the lowest button, and a margin beneath.
constexpr int kDesignWidth = 720;
constexpr int kDesignHeightWithButtons = 648 + 33 + 8;
constexpr int kMyAddressPixels = 13;

// The smallest font a caption is lowered to so that it fits, in pixels of the screen.
constexpr int kSmallestPixels = 11;

// Sets `label`'s font to the largest size from `pixels` (the design's) down to kSmallestPixels
// on the screen at which its text fits `room`; the text is never cut short, the font is made
// smaller instead. Fonts come in whole pixels, so at a scale between whole numbers a caption can
// grow faster than the room around it: on a larger screen it may go below the design's size.
void FitFont(QLabel* label, int pixels, int room)
{
    const double screenPerDesign =
        label->logicalDpiY() / 96.0 * label->devicePixelRatioF() * s_fontFit;
    const int smallest =
        std::min(pixels, static_cast<int>(std::ceil(kSmallestPixels / screenPerDesign - 1e-9)));
    QFont font = label->font();
    for (; pixels > smallest; --pixels) {
        SetFittedPixels(font, pixels);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= room)
            break;
    }
    SetFittedPixels(font, pixels);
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
    label->setFont(DesignFont(look.pixels, look.bold));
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
    button->setFont(DesignFont(pixels));
    button->setGeometry(geometry);
    button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    return button;
}

QPushButton* MakeToolButton(QWidget* parent, const char* name, QRect geometry, const QString& text,
                            const QString& icon, int iconSize)
{
    QPushButton* button = MakeButton(parent, name, geometry, text, 11, true);
    // The pictures are drawn for the design's size; an icon never draws a picture larger than
    // it is, so on a larger layout it is enlarged first.
    QPixmap picture(icon);
    if (picture.width() < iconSize)
        picture = picture.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    button->setIcon(QIcon(picture));
    button->setIconSize({iconSize, iconSize});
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

ClickListBox* MakeList(QWidget* parent, const char* name, QRect geometry, int rowHeight)
{
    auto* list = new ClickListBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setFont(DesignFont(19, true));
    list->setGeometry(geometry);
    list->setCursor(Qt::PointingHandCursor);
    list->setItemDelegate(new FixedRowHeight(rowHeight, list));
    list->setUniformItemSizes(true);
    return list;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, const QString& text,
                         int pixels)
{
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setObjectName(QLatin1String(name));
    memo->setFont(DesignFont(pixels));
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
    Accessible::Install();
    // The design is for 96 dpi. A desktop that sets another text size without scaling the
    // whole window (Qt's scale factor does that by itself) changes the fonts, and the layout
    // follows them.
    m_scale = logicalDpiY() / 96.0;
    // The window never opens larger than its screen leaves room for, frame included: on a
    // screen too small for the design at this size (1024 x 768 at 125 %, say) the design is
    // made smaller as a whole, fonts with it, so every control stays in reach.
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        const int frame = style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                          2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // In steps of 1/40, at which the design's places (multiples of its 40 pixel grid of
        // toolbar, panel and window edges) stay whole pixels, so that panels meet the edges.
        const double fit =
            std::floor(40 * std::min((room.width() - 2) / double(kDesignWidth),
                                     (room.height() - frame) / double(kDesignHeightWithButtons))) /
            40;
        if (fit > 0 && fit < m_scale) {
            s_fontFit = fit / m_scale;
            m_scale = fit;
        } else {
            s_fontFit = 1;
        }
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(WindowCaption());
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelirow.png")));
    resize(Scaled(720), Scaled(462));
    setMouseTracking(true);
    CreateControls();
    DescribeControls();
    SetShortcuts();
}

TForm1::~TForm1() = default;

int TForm1::Scaled(int designPixels) const
{
    // Up, never down: a font's size is rounded to whole pixels, and a box rounded down could
    // lose the last row of its letters.
    return static_cast<int>(std::ceil(designPixels * m_scale - 1e-9));
}

QRect TForm1::Scaled(QRect design) const
{
    // Each part up on its own: a box never ends up smaller than its text, though between whole
    // scales two controls that meet in the design may overlap by a pixel.
    return {Scaled(design.x()), Scaled(design.y()), Scaled(design.width()),
            Scaled(design.height())};
}

void TForm1::CreateControls()
{
    Colours colours;
    colours.buttonFace = palette().color(QPalette::Button);
    colours.highlight = palette().color(QPalette::Highlight);
    colours.hotLight = palette().color(QPalette::Link);
    SetBackground(this, colours.buttonFace);
    setFont(DesignFont(11));

    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment centredAcross = Qt::AlignHCenter | Qt::AlignTop;
    const int rowHeight = Scaled(23);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(Scaled({10, 699, 97, 50}));
    Image1->hide();
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(Scaled({30, 699, 281, 38}));
    Image2->setPixmap(QPixmap(QStringLiteral(":/icons/banner.png")));
    Image2->setScaledContents(true);
    Image2->hide();
    lblButtonRight = MakeLabel(this, "lblButtonRight", Scaled({510, 615, 73, 26}), tr("もどる"),
                               {16, true, true, centredAcross, colours.hotLight});
    lblButtonUp = MakeLabel(this, "lblButtonUp", Scaled({414, 615, 73, 15}), tr("削除"),
                            {11, true, true, centredAcross, colours.hotLight});
    Label1 = MakeLabel(this, "Label1", Scaled({8, 415, 98, 13}), tr("自分のメールアドレス"),
                       {.pixels = 11, .fixedSize = false});
    lblMyAddress =
        MakeLabel(this, "lblMyAddress", Scaled({8, 431, 120, 16}), tr("自分のメールアドレス"),
                  {.pixels = kMyAddressPixels, .fixedSize = false});
    // Fonts come in whole pixels, so the caption may grow a little faster than the column
    // beneath the folder list: it is set smaller where it would reach under the content area.
    FitFont(Label1, 11, Scaled(120) - Label1->x());
    Label1->adjustSize();
    // Beneath the mail panel, where it is seen on every screen: new mail is told here until
    // the inbox is shown, and announced to assistive technology.
    lblNewMail =
        MakeLabel(this, "lblNewMail", Scaled({414, 528, 249, 40}), tr("メールを受信しました"),
                  {19, true, true, centred, colours.highlight});
    lblNewMail->SetRole(ClickLabel::Role::Notice);
    lblNewMail->hide();
    // A press on a label of the window itself is a press on the window: it drags.
    for (QLabel* label : {Image1, Image2, static_cast<QLabel*>(lblButtonRight),
                          static_cast<QLabel*>(lblButtonUp), static_cast<QLabel*>(Label1),
                          static_cast<QLabel*>(lblMyAddress), static_cast<QLabel*>(lblNewMail)})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    btnUp = MakeButton(this, "btnUp", Scaled({133, 544, 75, 33}), {}, 24, false);
    btnCenter = MakeButton(this, "btnCenter", Scaled({133, 583, 75, 41}), tr("表示"), 24, false);
    btnDown = MakeButton(this, "btnDown", Scaled({133, 630, 75, 35}), {}, 24, false);

    WebBrowser1 = m_services.WebBrowser1.get();
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    m_webBrowser1View = WebBrowser1->View();
    m_webBrowser1View->setParent(this);
    m_webBrowser1View->setObjectName(QStringLiteral("WebBrowser1"));
    m_webBrowser1View->setGeometry(Scaled({613, 80, 601, 369}));

    btnLeft = MakeButton(this, "btnLeft", Scaled({52, 583, 75, 41}), tr("←"), 24, false);
    btnRight = MakeButton(this, "btnRight", Scaled({214, 583, 75, 41}), tr("→"), 24, false);
    btnMail = MakeButton(this, "btnMail", Scaled({31, 528, 75, 33}), tr("Mail"), 19, false);
    btnNet = MakeButton(this, "btnNet", Scaled({236, 528, 75, 33}), tr("i-net"), 19, false);
    btnEnd = MakeButton(this, "btnEnd", Scaled({236, 648, 75, 33}), tr("終了"), 19, false);

    // The mail page is never seen, so it has no place in the window.
    WebBrowser2 = m_mailPage.get();
    WebBrowser2->setObjectName(QStringLiteral("WebBrowser2"));

    // Down to the client area's bottom edge: no strip of the web page beneath shows.
    pnlMail = MakePanel(this, "pnlMail", Scaled({120, 40, 600, 422}));
    SetBackground(pnlMail, colours.buttonFace);
    lblNewAddress =
        MakeLabel(pnlMail, "lblNewAddress", Scaled({16, 69, 585, 30}),
                  //: %1 is a wide gap that puts the hint over the right end of the field below.
                  tr("宛先アドレス%1（▼をクリックして選択）").arg(QString(19, QChar(0x3000))),
                  {.pixels = 19});
    lblNewSubject =
        MakeLabel(pnlMail, "lblNewSubject", Scaled({16, 156, 265, 30}), tr("題名"), {.pixels = 19});
    lblNewBody =
        MakeLabel(pnlMail, "lblNewBody", Scaled({16, 189, 497, 30}), tr("本文"), {.pixels = 19});
    lblMailAddress = MakeLabel(pnlMail, "lblMailAddress", Scaled({16, 153, 481, 30}), tr("宛先"),
                               {.pixels = 19});
    lblMailTitle = MakeLabel(pnlMail, "lblMailTitle", Scaled({6, 6, 587, 25}), tr("メール"),
                             {.pixels = 19, .bold = true, .background = colours.buttonFace});
    lblMailSend = MakeLabel(pnlMail, "lblMailSend", Scaled({177, 173, 249, 40}), tr("メール送信中"),
                            {19, true, true, centredAcross, colours.highlight});
    lblButtonLeft = MakeLabel(pnlMail, "lblButtonLeft", Scaled({458, 181, 137, 26}), tr("送信する"),
                              {16, true, true, centred, colours.hotLight});
    lblButtonLeft->setCursor(Qt::PointingHandCursor);
    lblButtonCenter = MakeLabel(pnlMail, "lblButtonCenter", Scaled({458, 147, 137, 28}),
                                tr("Webページ表示"), {16, true, true, centred, colours.hotLight});

    ComboBoxMail = new QComboBox(pnlMail);
    ComboBoxMail->setObjectName(QStringLiteral("ComboBoxMail"));
    ComboBoxMail->setEditable(true);
    ComboBoxMail->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxMail->setFont(DesignFont(19));
    ComboBoxMail->setGeometry(Scaled({60, 97, 325, 31}));
    ComboBoxMail->setItemDelegate(new FixedRowHeight(rowHeight, ComboBoxMail));
    ListBox1 = MakeList(pnlMail, "ListBox1", Scaled({4, 32, 589, 115}), rowHeight);
    txtNewSubject = new QLineEdit(QStringLiteral("txtNewSubject"), pnlMail);
    txtNewSubject->setObjectName(QStringLiteral("txtNewSubject"));
    txtNewSubject->setFont(DesignFont(19));
    txtNewSubject->setGeometry(Scaled({60, 153, 325, 31}));
    txtNewBody = MakeMemo(pnlMail, "txtNewBody", Scaled({4, 213, 589, 204}),
                          QStringLiteral("txtMailBody"), 19);
    LowerLabels({lblNewAddress, lblNewSubject, lblNewBody, lblMailAddress, lblMailTitle,
                 lblMailSend, lblButtonLeft, lblButtonCenter});

    pnlURL = MakePanel(this, "pnlURL", Scaled({641, 484, 281, 421}));
    SetBackground(pnlURL, colours.gradientActiveCaption);
    lblURL = MakeLabel(pnlURL, "lblURL", Scaled({13, 7, 252, 28}), tr("表示するURL"),
                       {21, false, false, centredAcross, colours.skyBlue});
    lblURL2 = MakeLabel(pnlURL, "lblURL2", Scaled({48, 240, 177, 19}), tr("ミナセ学習館"),
                        {.pixels = 16, .background = colours.skyBlue});
    txtURL = MakeMemo(pnlURL, "txtURL", Scaled({13, 41, 252, 97}), QStringLiteral("txtURL"), 21);
    btnURL =
        MakeButton(pnlURL, "btnURL", Scaled({48, 160, 169, 41}), tr("ページを表示する"), 16, true);
    btnURL->setCursor(Qt::PointingHandCursor);
    LowerLabels({lblURL, lblURL2});

    const int iconSize = Scaled(24);
    const auto toolButton = [&](const char* name, int left, const QString& text, const char* icon) {
        return MakeToolButton(this, name, Scaled({left, 0, 120, 40}), text,
                              QString::fromLatin1(icon), iconSize);
    };
    BitBtn1 = toolButton("BitBtn1", 0, tr("新規作成"), ":/icons/new.png");
    BitBtn2 = toolButton("BitBtn2", 120, tr("返信"), ":/icons/reply.png");
    BitBtn3 = toolButton("BitBtn3", 240, tr("再編集"), ":/icons/edit.png");
    BitBtn4 = toolButton("BitBtn4", 360, tr("削除"), ":/icons/delete.png");
    BitBtn5 = toolButton("BitBtn5", 480, tr("メール受信"), ":/icons/receive.png");
    BitBtn6 = toolButton("BitBtn6", 600, tr("Webページ表示"), ":/icons/web.png");
    ListBox2 = MakeList(this, "ListBox2", Scaled({0, 40, 120, 369}), rowHeight);
    LowerLabels({Image1, Image2, lblButtonRight, lblButtonUp, Label1, lblMyAddress, lblNewMail});

    // The labels that act as buttons: reached by Tab and pressed by the keyboard, too.
    for (ClickLabel* button : {lblButtonRight, lblButtonUp, lblButtonLeft, lblButtonCenter})
        button->SetRole(ClickLabel::Role::Button);
    // The memos move the focus on Tab, as the address and subject fields do; a tab character
    // is never part of an address or a mail a pupil writes.
    txtNewBody->setTabChangesFocus(true);
    txtURL->setTabChangesFocus(true);

    Timer1 = MakeTimer(this, "Timer1");
    Timer2 = MakeTimer(this, "Timer2");
    Timer3 = MakeTimer(this, "Timer3");
    Timer4 = MakeTimer(this, "Timer4");

    // The panels' controls in their own order, then the label buttons that act on the mail
    // screen (the window's own two after the panel's), the URL panel, the toolbar and the
    // folder list. Controls not on screen are passed over.
    QWidget* tabChain[] = {
        m_webBrowser1View, ComboBoxMail, ListBox1,       txtNewSubject, txtNewBody, lblButtonLeft,
        lblButtonCenter,   lblButtonUp,  lblButtonRight, txtURL,        btnURL,     BitBtn1,
        BitBtn2,           BitBtn3,      BitBtn4,        BitBtn5,       BitBtn6,    ListBox2};
    for (size_t i = 1; i < std::size(tabChain); ++i)
        setTabOrder(tabChain[i - 1], tabChain[i]);
}

void TForm1::DescribeControls()
{
    // What assistive technology says of each control: a name where the control shows no text
    // of its own (or where its text is spaced out), else the shown text is the name and
    // follows it; and what the control does.
    struct Described {
        QWidget* control;
        const char* name; // nullptr: the control's own text
        const char* description;
    };
    const Described described[] = {
        {this, nullptr,
         QT_TR_NOOP("コンピュータ室の中でメールを送ったり読んだりし、学校のWebページを見ます")},
        {Image1, QT_TR_NOOP("画像"), QT_TR_NOOP("使われない画像です")},
        {Image2, QT_TR_NOOP("学校の画像"), QT_TR_NOOP("使われない画像です")},
        {lblButtonRight, nullptr,
         QT_TR_NOOP("メールの画面からWebページにもどります。Webページの画面では、表示するURLの入力"
                    "欄を開きま"
                    "す")},
        {lblButtonUp, nullptr, QT_TR_NOOP("選んだメールを削除します")},
        {Label1, nullptr, QT_TR_NOOP("その下に、このコンピュータのメールアドレスが出ます")},
        {lblMyAddress, nullptr,
         QT_TR_NOOP("このコンピュータのメールアドレスです。相手はこのアドレスに送ります")},
        {lblNewMail, nullptr,
         QT_TR_NOOP("新しいメールが届いたことのお知らせです。受信Boxを開くと消えます")},
        {btnUp, QT_TR_NOOP("選んだメールを削除"), QT_TR_NOOP("選んだメールを削除します")},
        {btnCenter, nullptr, QT_TR_NOOP("本文の中のWebアドレスを、ふだん使うブラウザで開きます")},
        {btnDown, QT_TR_NOOP("空きボタン"), QT_TR_NOOP("押しても何も起きません")},
        {m_webBrowser1View, QT_TR_NOOP("Webページ"),
         QT_TR_NOOP("学校のはじめのページや、学習のページを表示します")},
        {btnLeft, QT_TR_NOOP("前のページ"),
         QT_TR_NOOP("Webページを1つ前にもどします。前がないときは、いまのページを開きなおします")},
        {btnRight, QT_TR_NOOP("次のページ"), QT_TR_NOOP("Webページを1つ先に進めます")},
        {btnMail, nullptr,
         QT_TR_NOOP(
             "Webページの画面からメールの画面にもどって、メールを受信します。受信Boxでは返信、"
             "書いているときは送信と同じです")},
        {btnNet, nullptr,
         QT_TR_NOOP("Webページの画面にします。Webページの画面では、表示するURLの入力欄を開きます")},
        {btnEnd, nullptr, QT_TR_NOOP("Pelirowを終わります。受け取ったメールは消えます")},
        {pnlMail, QT_TR_NOOP("メール"), QT_TR_NOOP("メールの一覧と本文、メールを書く欄です")},
        {lblNewAddress, QT_TR_NOOP("宛先アドレス（▼をクリックして選択）"),
         QT_TR_NOOP("下の欄に、送る相手のアドレスを入れます")},
        {lblNewSubject, nullptr, QT_TR_NOOP("右の欄に、メールの題名を入れます")},
        {lblNewBody, nullptr, QT_TR_NOOP("下の欄はメールの本文です")},
        {lblMailAddress, nullptr, QT_TR_NOOP("選んだメールの差出人か宛先です")},
        {lblMailTitle, nullptr, QT_TR_NOOP("いま開いている画面の名前です")},
        {lblMailSend, nullptr, QT_TR_NOOP("メールの送信と受信のお知らせです")},
        {lblButtonLeft, nullptr,
         QT_TR_NOOP(
             "書いたメールを送信します。受信Boxでは選んだメールに返信し、送信Boxでは選んだメールを"
             "書きなおします")},
        {lblButtonCenter, nullptr,
         QT_TR_NOOP("本文の中のWebアドレスを、ふだん使うブラウザで開きます")},
        {ComboBoxMail, QT_TR_NOOP("宛先"),
         QT_TR_NOOP("送る相手のメールアドレスです。一覧から選ぶか、入力します")},
        {ListBox1, QT_TR_NOOP("メール一覧"),
         QT_TR_NOOP("差出人（送信Boxでは宛先）と題名の一覧です。選ぶと本文が出ます。Deleteキーで選"
                    "んだメールを"
                    "削除します")},
        {txtNewSubject, QT_TR_NOOP("題名"), QT_TR_NOOP("メールの題名です")},
        {txtNewBody, QT_TR_NOOP("本文"),
         QT_TR_NOOP("メールの本文です。受信Boxと送信Boxでは、選んだメールの本文です")},
        {pnlURL, QT_TR_NOOP("表示するURL"), QT_TR_NOOP("開くWebページのアドレスを入れる画面です")},
        {lblURL, nullptr, QT_TR_NOOP("下の欄に、開くWebページのアドレスを入れます")},
        {lblURL2, nullptr, QT_TR_NOOP("学習館の名前です")},
        {txtURL, QT_TR_NOOP("表示するURL"), QT_TR_NOOP("開くWebページのアドレスです")},
        {btnURL, nullptr, QT_TR_NOOP("入れたアドレスのWebページを開きます")},
        {BitBtn1, nullptr, QT_TR_NOOP("新しいメールを書きます")},
        {BitBtn2, nullptr, QT_TR_NOOP("選んだメールに返信します")},
        {BitBtn3, nullptr, QT_TR_NOOP("送信Boxで選んだメールを、もう一度書きます")},
        {BitBtn4, nullptr, QT_TR_NOOP("選んだメールを削除します")},
        {BitBtn5, nullptr, QT_TR_NOOP("新しいメールが届いていないか、いま確かめます")},
        {BitBtn6, nullptr, QT_TR_NOOP("本文の中のWebアドレスを、ふだん使うブラウザで開きます")},
        {ListBox2, QT_TR_NOOP("フォルダ"), QT_TR_NOOP("受信Box、送信Box、新規作成から選びます")},
    };
    for (const Described& d : described) {
        if (d.name)
            d.control->setAccessibleName(tr(d.name));
        d.control->setAccessibleDescription(tr(d.description));
    }
}

void TForm1::SetShortcuts()
{
    // Keys for what the keyboard cannot reach by Tab (the buttons beneath the mail panel are
    // no tab stops) and for the commands of every mail program. A key belongs to its control:
    // it acts only while the control is shown and enabled, so it never does what a click could
    // not, and it leaves the focus where the pupil was typing. Assistive technology reads it
    // at the end of the control's description.
    const auto key = [](QWidget* control, const QKeySequence& keys, auto press) {
        auto* shortcut = new QShortcut(keys, control);
        connect(shortcut, &QShortcut::activated, control, press);
        //: A control's description (%1) followed by its key (%2).
        control->setAccessibleDescription(
            tr("%1（%2）")
                .arg(control->accessibleDescription(), keys.toString(QKeySequence::NativeText)));
    };
    const auto click = [&key](QPushButton* button, const QKeySequence& keys) {
        key(button, keys, [button] { button->click(); });
    };
    click(BitBtn1, QKeySequence(Qt::CTRL | Qt::Key_N));
    click(BitBtn2, QKeySequence(Qt::CTRL | Qt::Key_R));
    click(BitBtn3, QKeySequence(Qt::CTRL | Qt::Key_E));
    click(BitBtn5, QKeySequence(Qt::Key_F5));
    click(btnLeft, QKeySequence(Qt::ALT | Qt::Key_Left));
    click(btnRight, QKeySequence(Qt::ALT | Qt::Key_Right));
    click(btnMail, QKeySequence(Qt::CTRL | Qt::Key_M));
    click(btnNet, QKeySequence(Qt::CTRL | Qt::Key_I));
    key(lblButtonLeft, QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { lblButtonLeft->Press(); });
    // Delete on the mail list deletes its selected mail; in a text field it deletes text.
    auto* deleteMail = new QShortcut(QKeySequence::Delete, ListBox1);
    deleteMail->setContext(Qt::WidgetShortcut);
    connect(deleteMail, &QShortcut::activated, BitBtn4, &QPushButton::click);
}

void TForm1::BringButtonsInReach()
{
    const int margin = Scaled(8);
    int bottom = height();
    for (const QPushButton* button :
         {btnUp, btnCenter, btnDown, btnLeft, btnRight, btnMail, btnNet, btnEnd})
        bottom = std::max(bottom, button->geometry().bottom() + 1 + margin);
    resize(width(), bottom);
}

MailBox& TForm1::BoxOf(Box box)
{
    return box == Box::Inbox ? Inbox : SentBox;
}

void TForm1::FormCreate()
{
    // Read before url.txt, whose failure ends the start-up: a bad line leaves its default and
    // a note for the school's IT person, never a box for the pupil.
    const SchoolSettingsReading settings = ReadSchoolSettings(kSchoolSettingsFile);
    Settings = settings.settings;
    for (const QString& note : settings.notes)
        qWarning("%s", qUtf8Printable(note));

    pnlURL->hide();
    pnlMail->hide();
    lblMailSend->hide();

    // The web page view and the URL panel cover the content area; sized from the window's
    // outer size, they reach past the client area by the frame's thickness.
    const QSize outer = frameGeometry().size();
    const QSize content(outer.width() - pnlMail->x(), outer.height() - pnlMail->y());
    pnlURL->setGeometry({pnlMail->pos(), content});
    m_webBrowser1View->setGeometry({pnlMail->pos(), content});

    txtNewSubject->clear();
    txtNewBody->clear();

    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn6->setEnabled(false);

    ListBox2->addItems({tr("受信Box"), tr("送信Box"), tr("新規作成")});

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
    FitFont(lblMyAddress, kMyAddressPixels, pnlMail->x() - lblMyAddress->x());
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

bool TForm1::focusNextPrevChild(bool next)
{
    const auto covered = [this](const QWidget* focus) {
        return focus && !pnlMail->isHidden() &&
               (focus == m_webBrowser1View || m_webBrowser1View->isAncestorOf(focus));
    };
    // The view and what it holds are a few steps of the chain at most; the bound keeps a chain
    // of nothing else from turning for ever.
    for (int step = 0; step < 8; ++step) {
        if (!QWidget::focusNextPrevChild(next))
            return false;
        if (!covered(focusWidget()))
            return true;
    }
    return true;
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
