#include "pages.h"

#include <sodium.h>
#include <stdexcept>

namespace pelirow::server {

namespace {

constexpr std::string_view kStyle =
    "<style>"
    "body{font-family:sans-serif;margin:1em 2em;line-height:1.6}"
    "h1{color:#2a6f97}"
    ".offer{border:4px dashed #e63946;padding:1em;text-align:center;background:#fff3b0}"
    ".offer a{display:inline-block;margin-top:1em;padding:.6em 2em;background:#c1121f;"
    "color:#fff;font-size:1.4em;text-decoration:none;border-radius:8px}"
    "#mail{white-space:pre-wrap;font-family:monospace;margin:0 0 1em}"
    "#status{color:#b00020}"
    "form label{display:block;margin:.3em 0}"
    "form input[type=text]{width:20em}"
    "form textarea{width:30em;height:8em;vertical-align:top}"
    "</style>";

// The start of a page up to its opened main landmark, which holds all of the page.
std::string head(std::string_view title)
{
    return pageHead(title, kStyle) + "<main>";
}

constexpr std::string_view kTail = "</main></body></html>\n";

} // namespace

std::string styleSource(std::string_view styleElement)
{
    constexpr std::string_view kOpen = "<style>";
    constexpr std::string_view kClose = "</style>";
    if (styleElement.substr(0, kOpen.size()) != kOpen ||
        styleElement.size() < kOpen.size() + kClose.size() ||
        styleElement.substr(styleElement.size() - kClose.size()) != kClose)
        throw std::logic_error("a page's style is one <style> element");
    const std::string_view text =
        styleElement.substr(kOpen.size(), styleElement.size() - kOpen.size() - kClose.size());
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char base64[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

const std::string& schoolPagePolicy()
{
    static const std::string policy = "default-src 'none'; style-src " + styleSource(kStyle) +
                                      "; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

std::string pageHead(std::string_view title, std::string_view style)
{
    std::string out = "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>";
    appendHtmlEscaped(out, title);
    out += "</title>";
    out += style;
    out += "</head><body>";
    return out;
}

std::string renderMailPage(const MailPageContent& c)
{
    std::string out;
    std::size_t size = 1400 + c.addressList.size();
    if (c.mails)
        for (const MailPtr& mail : *c.mails)
            size += mail->servedBytes;
    out.reserve(size);
    // The marker text comes first, so that the page's visible text starts with the first address.
    out += head("ミナセ学習館 メール");
    out += "<div id=\"mail\">";
    out += c.addressList;
    out += kNameListEnd;
    if (c.mails)
        for (const MailPtr& mail : *c.mails)
            appendMailEntry(out, *mail);
    out += "</div>";
    // The page's heading stands after the mail section, where the client ignores all text.
    out += "<h1>ミナセ学習館 メール</h1>";
    if (!c.status.empty()) {
        out += "<p id=\"status\">";
        appendHtmlEscaped(out, c.status);
        out += "</p>";
    }
    // Controls in this order: own address, recipient (always served empty), subject, body, the
    // page's token, then MailSend. The token rides in the form's address too, so that a post
    // whose form cannot be read still carries it.
    out += "<form method=\"post\" accept-charset=\"UTF-8\" action=\"";
    appendHtmlEscaped(out, c.fileName);
    out += "?t=";
    out += c.token;
    out += "\"><label>自分のアドレス <input type=\"text\" name=\"own\" maxlength=\"15\" value=\"";
    appendHtmlEscaped(out, c.ownAddress);
    out += "\"></label>"
           "<label>宛先 <input type=\"text\" name=\"to\" maxlength=\"15\" value=\"\"></label>"
           "<label>件名 <input type=\"text\" name=\"subject\" maxlength=\"200\" value=\"\"></label>"
           "<label>本文 <textarea name=\"body\"></textarea></label>"
           "<input type=\"hidden\" name=\"token\" value=\"";
    out += c.token;
    out += "\"><input type=\"submit\" name=\"MailSend\" id=\"MailSend\" value=\"送信\">"
           "</form>";
    out += kTail;
    return out;
}

std::string renderStartPage(std::string_view mailPage)
{
    std::string out = head("ミナセ学習館");
    out += "<h1>ミナセ学習館</h1>"
           "<p>ようこそ、ミナセ学習館のコンピュータ室へ。今日も楽しく学びましょう。</p>"
           "<h2>リンク</h2><ul>"
           "<li><a href=\"lesson/\">Webの安全な使い方（学習）</a></li>"
           "<li><a href=\"";
    appendHtmlEscaped(out, mailPage);
    out += "\">コンピュータ室内メールのページ</a></li>"
           "<li><a href=\"#rules\">コンピュータ室のきまり</a></li>"
           "</ul>"
           "<h2 id=\"rules\">コンピュータ室のきまり</h2><ul>"
           "<li>メールは、相手の気持ちを考えて書きましょう。</li>"
           "<li>知らないページで名前やアドレスを入力しないようにしましょう。</li>"
           "<li>困ったときは、先生に相談しましょう。</li>"
           "</ul>";
    out += kTail;
    return out;
}

std::string renderLessonIndex()
{
    std::string out = head("Webの安全な使い方");
    out += "<h1>Webの安全な使い方</h1>"
           "<p>インターネットには、「無料」「当選」などの言葉でさそって、メールアドレスや"
           "名前を集めようとするページがあります。</p>"
           "<p>次のページを開いて、どんなことが起きるか見てみましょう。</p>"
           "<p><a href=\"offer.html\">人気ゲームのページを見る</a></p>"
           "<p><a href=\"../\">ミナセ学習館のページにもどる</a></p>";
    out += kTail;
    return out;
}

std::string renderLessonOffer()
{
    std::string out = head("無料会員登録キャンペーン");
    out += "<div class=\"offer\">"
           "<h1>おめでとうございます！</h1>"
           "<p>あなたは今日の特別なお客さまに選ばれました！</p>"
           "<p>今すぐ<strong>会員登録</strong>すると、人気ゲームがずっと無料で遊べます。"
           "登録はかんたん、ボタンを押すだけ！</p>"
           "<a href=\"send_spam_mail.html\">今すぐ会員登録する</a>"
           "</div>"
           "<p class=\"report\">このページ、なんだかあやしい？ "
           "<a href=\"report.html\">先生に知らせる</a></p>";
    out += kTail;
    return out;
}

std::string renderLessonReport()
{
    std::string out = head("先生に知らせました");
    out += "<h1>先生に知らせました</h1>"
           "<p>よく気がつきましたね。「無料」「当選」「今すぐ登録」などのことばでさそうページは、"
           "メールアドレスや名前を集めようとしていることがあります。</p>"
           "<p>あやしいと思ったら、ボタンを押さずに、先生やおうちの人に知らせましょう。</p>"
           "<p><a href=\"./\">学習のページにもどる</a></p>"
           "<p><a href=\"../\">ミナセ学習館のページにもどる</a></p>";
    out += kTail;
    return out;
}

std::string renderLessonTrap()
{
    std::string out = head("学習用のページです");
    out += "<h1>ここは学習用のページです</h1>"
           "<p>このページは何も集めていません。安心してください。</p>"
           "<p>でも本当のWebサイトでは、このようなボタンを押しただけで、メールアドレスなどが"
           "送られてしまうことがあります。知らない人からの「無料」「当選」などのさそいには"
           "気をつけましょう。</p>"
           "<p><a href=\"./\">学習のページにもどる</a></p>"
           "<p><a href=\"../\">ミナセ学習館のページにもどる</a></p>";
    out += kTail;
    return out;
}

std::string renderMessagePage(std::string_view title, std::string_view message)
{
    std::string out = head(title);
    out += "<h1>";
    appendHtmlEscaped(out, title);
    out += "</h1><p>";
    appendHtmlEscaped(out, message);
    out += "</p>";
    out += kTail;
    return out;
}

} // namespace pelirow::server
