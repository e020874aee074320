<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>ListLine</name>
    <message>
        <source>【送信中】%1</source>
        <translation>[Sending] %1</translation>
    </message>
    <message>
        <source>【未送信】%1</source>
        <translation>[Not sent] %1</translation>
    </message>
</context>
<context>
    <name>MailPage</name>
    <message>
        <source>メールページが読み込まれていません。</source>
        <translation>The mail page has not loaded.</translation>
    </message>
    <message>
        <source>メールのサーバー（%1）につながりません。つながると、このお知らせは自動で消えます。</source>
        <translation>Cannot reach the mail server (%1). This message goes away by itself when it is back.</translation>
    </message>
    <message>
        <source>メールのページ（%1）が使えません。先生に知らせてください。</source>
        <translation>The mail page (%1) does not work. Please tell your teacher.</translation>
    </message>
    <message>
        <source>メールのサーバーが受け付けませんでした。先生に知らせてください。</source>
        <translation>The mail server did not accept this. Please tell your teacher.</translation>
    </message>
    <message>
        <source>メールのサーバーが受け付けませんでした：%1</source>
        <translation>The mail server did not accept this: %1</translation>
    </message>
    <message>
        <source>メールページにフォームがありません。</source>
        <translation>The mail page has no form.</translation>
    </message>
    <message>
        <source>メールページのフォームに %1 番目の入力欄がありません。</source>
        <translation>The form on the mail page has no field %1.</translation>
    </message>
    <message>
        <source>メールページに MailSend がありません。</source>
        <translation>The mail page has no MailSend button.</translation>
    </message>
    <message>
        <source>%1 秒以内に応答がありません</source>
        <translation>no answer within %1 seconds</translation>
    </message>
</context>
<context>
    <name>StartAddress</name>
    <message>
        <source>入出力エラー: %1 を開くことができません（%2）</source>
        <translation>Input/output error: cannot open %1 (%2)</translation>
    </message>
    <message>
        <source>入出力エラー: %1 を読むことができません（%2）</source>
        <translation>Input/output error: cannot read %1 (%2)</translation>
    </message>
    <message>
        <source>入出力エラー: %1 を閉じることができません（%2）</source>
        <translation>Input/output error: cannot close %1 (%2)</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Pelirow コンピュータ室内メール</source>
        <translation>Pelirow Computer Room Mail</translation>
    </message>
    <message>
        <source>Pelirow&#x3000;コンピュータ室内メール</source>
        <translation>Pelirow Computer Room Mail</translation>
    </message>
    <message>
        <source>もどる</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>自分のメールアドレス</source>
        <translation>My mail address</translation>
    </message>
    <message>
        <source>メールを受信しました</source>
        <translation>You have new mail</translation>
    </message>
    <message>
        <source>表示</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>←</source>
        <translation>←</translation>
    </message>
    <message>
        <source>→</source>
        <translation>→</translation>
    </message>
    <message>
        <source>Mail</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>i-net</source>
        <translation>Web</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>宛先アドレス%1（▼をクリックして選択）</source>
        <extracomment>%1 is a wide gap that puts the hint over the right end of the field below.</extracomment>
        <translation>Send to%1(click ▼ to choose)</translation>
    </message>
    <message>
        <source>題名</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>本文</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>宛先</source>
        <translation>To</translation>
    </message>
    <message>
        <source>メール</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>メール送信中</source>
        <translation>Sending mail</translation>
    </message>
    <message>
        <source>送信する</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Webページ表示</source>
        <translation>Open link</translation>
    </message>
    <message>
        <source>表示するURL</source>
        <translation>Address to open</translation>
    </message>
    <message>
        <source>ミナセ学習館</source>
        <translation>Minase Study Hall</translation>
    </message>
    <message>
        <source>ページを表示する</source>
        <translation>Open page</translation>
    </message>
    <message>
        <source>新規作成</source>
        <translation>New mail</translation>
    </message>
    <message>
        <source>返信</source>
        <translation>Reply</translation>
    </message>
    <message>
        <source>再編集</source>
        <translation>Edit again</translation>
    </message>
    <message>
        <source>メール受信</source>
        <translation>Get mail</translation>
    </message>
    <message>
        <source>コンピュータ室の中でメールを送ったり読んだりし、学校のWebページを見ます</source>
        <translation>Send and read mail in the computer room, and look at the school&apos;s web pages</translation>
    </message>
    <message>
        <source>画像</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>使われない画像です</source>
        <translation>A picture that is not used</translation>
    </message>
    <message>
        <source>学校の画像</source>
        <translation>Picture of the school</translation>
    </message>
    <message>
        <source>メールの画面からWebページにもどります。Webページの画面では、表示するURLの入力欄を開きます</source>
        <translation>Goes from mail back to the web page. On the web page, opens the box where you type an address</translation>
    </message>
    <message>
        <source>選んだメールを削除します</source>
        <translation>Deletes the mail you chose</translation>
    </message>
    <message>
        <source>その下に、このコンピュータのメールアドレスが出ます</source>
        <translation>This computer&apos;s mail address is shown below</translation>
    </message>
    <message>
        <source>このコンピュータのメールアドレスです。相手はこのアドレスに送ります</source>
        <translation>This computer&apos;s mail address. Others send mail to this address</translation>
    </message>
    <message>
        <source>新しいメールが届いたことのお知らせです。受信Boxを開くと消えます</source>
        <translation>Tells you that new mail has come. It goes away when you open the Inbox</translation>
    </message>
    <message>
        <source>選んだメールを削除</source>
        <translation>Delete the chosen mail</translation>
    </message>
    <message>
        <source>本文の中のWebアドレスを、ふだん使うブラウザで開きます</source>
        <translation>Opens the web address in the message in your usual web browser</translation>
    </message>
    <message>
        <source>空きボタン</source>
        <translation>Empty button</translation>
    </message>
    <message>
        <source>押しても何も起きません</source>
        <translation>Pressing it does nothing</translation>
    </message>
    <message>
        <source>Webページ</source>
        <translation>Web page</translation>
    </message>
    <message>
        <source>学校のはじめのページや、学習のページを表示します</source>
        <translation>Shows the school&apos;s start page and the lesson pages</translation>
    </message>
    <message>
        <source>前のページ</source>
        <translation>Previous page</translation>
    </message>
    <message>
        <source>Webページを1つ前にもどします。前がないときは、いまのページを開きなおします</source>
        <translation>Goes back one web page. If there is none, opens this page again</translation>
    </message>
    <message>
        <source>次のページ</source>
        <translation>Next page</translation>
    </message>
    <message>
        <source>Webページを1つ先に進めます</source>
        <translation>Goes forward one web page</translation>
    </message>
    <message>
        <source>Webページの画面からメールの画面にもどって、メールを受信します。受信Boxでは返信、書いているときは送信と同じです</source>
        <translation>Goes from the web page back to mail and checks for new mail. In the Inbox it replies; while you write, it sends</translation>
    </message>
    <message>
        <source>Webページの画面にします。Webページの画面では、表示するURLの入力欄を開きます</source>
        <translation>Shows the web page. On the web page, opens the box where you type an address</translation>
    </message>
    <message>
        <source>Pelirowを終わります。受け取ったメールは消えます</source>
        <translation>Quits Pelirow. The mail you got will be gone</translation>
    </message>
    <message>
        <source>メールの一覧と本文、メールを書く欄です</source>
        <translation>The mail list, the message, and the boxes for writing mail</translation>
    </message>
    <message>
        <source>宛先アドレス（▼をクリックして選択）</source>
        <translation>Send to (click ▼ to choose)</translation>
    </message>
    <message>
        <source>下の欄に、送る相手のアドレスを入れます</source>
        <translation>Type the address to send to in the box below</translation>
    </message>
    <message>
        <source>右の欄に、メールの題名を入れます</source>
        <translation>Type the title of the mail in the box to the right</translation>
    </message>
    <message>
        <source>下の欄はメールの本文です</source>
        <translation>The box below is the message</translation>
    </message>
    <message>
        <source>選んだメールの差出人か宛先です</source>
        <translation>Who sent the chosen mail, or who it was sent to</translation>
    </message>
    <message>
        <source>いま開いている画面の名前です</source>
        <translation>The name of the screen you are on</translation>
    </message>
    <message>
        <source>メールの送信と受信のお知らせです</source>
        <translation>Tells you when mail is sent or received</translation>
    </message>
    <message>
        <source>書いたメールを送信します。受信Boxでは選んだメールに返信し、送信Boxでは選んだメールを書きなおします</source>
        <translation>Sends the mail you wrote. In the Inbox it replies to the chosen mail; in Sent it lets you write the chosen mail again</translation>
    </message>
    <message>
        <source>送る相手のメールアドレスです。一覧から選ぶか、入力します</source>
        <translation>The mail address to send to. Choose it from the list or type it</translation>
    </message>
    <message>
        <source>メール一覧</source>
        <translation>Mail list</translation>
    </message>
    <message>
        <source>差出人（送信Boxでは宛先）と題名の一覧です。選ぶと本文が出ます。Deleteキーで選んだメールを削除します</source>
        <translation>Who sent each mail (in Sent, who it went to) and its title. Choose one to read it. The Delete key deletes the chosen mail</translation>
    </message>
    <message>
        <source>メールの題名です</source>
        <translation>The title of the mail</translation>
    </message>
    <message>
        <source>メールの本文です。受信Boxと送信Boxでは、選んだメールの本文です</source>
        <translation>The message. In the Inbox and in Sent, the message of the chosen mail</translation>
    </message>
    <message>
        <source>開くWebページのアドレスを入れる画面です</source>
        <translation>The screen where you type the address of a web page to open</translation>
    </message>
    <message>
        <source>下の欄に、開くWebページのアドレスを入れます</source>
        <translation>Type the address of the web page to open in the box below</translation>
    </message>
    <message>
        <source>学習館の名前です</source>
        <translation>The name of the study hall</translation>
    </message>
    <message>
        <source>開くWebページのアドレスです</source>
        <translation>The address of the web page to open</translation>
    </message>
    <message>
        <source>入れたアドレスのWebページを開きます</source>
        <translation>Opens the web page at the address you typed</translation>
    </message>
    <message>
        <source>新しいメールを書きます</source>
        <translation>Starts a new mail</translation>
    </message>
    <message>
        <source>選んだメールに返信します</source>
        <translation>Replies to the chosen mail</translation>
    </message>
    <message>
        <source>送信Boxで選んだメールを、もう一度書きます</source>
        <translation>Writes the mail chosen in Sent again</translation>
    </message>
    <message>
        <source>新しいメールが届いていないか、いま確かめます</source>
        <translation>Checks for new mail now</translation>
    </message>
    <message>
        <source>フォルダ</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>受信Box、送信Box、新規作成から選びます</source>
        <translation>Choose Inbox, Sent or New mail</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <extracomment>A control&apos;s description (%1) followed by its key (%2).</extracomment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>受信Box</source>
        <translation>Inbox</translation>
    </message>
    <message>
        <source>送信Box</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>送信しました</source>
        <translation>Mail sent</translation>
    </message>
    <message>
        <source>差出人</source>
        <translation>From</translation>
    </message>
    <message>
        <source>宛先 </source>
        <translation>To</translation>
    </message>
    <message>
        <source>日時 </source>
        <translation>Date</translation>
    </message>
    <message>
        <source>差出人&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;:&#x3000;件名</source>
        <extracomment>The heading over the mail list&apos;s lines: the colon stands over the lines&apos; colons.</extracomment>
        <translation>From        : Title</translation>
    </message>
    <message>
        <source>宛先&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;:&#x3000;件名</source>
        <translation>To          : Title</translation>
    </message>
    <message>
        <source>日時</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>返信する</source>
        <translation>Reply</translation>
    </message>
    <message>
        <source>再編集する</source>
        <translation>Edit again</translation>
    </message>
    <message>
        <source>メール %1</source>
        <translation>Mail %1</translation>
    </message>
    <message>
        <source>新規作成     自分のメールアドレス=%1</source>
        <translation>New mail     From: %1</translation>
    </message>
    <message>
        <source>差出人 %1</source>
        <translation>From %1</translation>
    </message>
    <message>
        <source>宛先 %1</source>
        <translation>To %1</translation>
    </message>
    <message>
        <source>日時 %1</source>
        <translation>Date %1</translation>
    </message>
    <message>
        <source>会員登録します</source>
        <extracomment>The lesson&apos;s prepared mail, which the pupil may send to the unsafe page or leave.</extracomment>
        <translation>Sign me up</translation>
    </message>
    <message>
        <source>メールを送ります</source>
        <translation>Here is my mail.</translation>
    </message>
    <message>
        <source>送信できませんでした</source>
        <translation>Not sent</translation>
    </message>
    <message>
        <source>%1 あてのメールは送信できませんでした。先生に知らせてください。</source>
        <translation>Your mail to %1 could not be sent. Please tell your teacher.</translation>
    </message>
    <message>
        <source>%1 あてのメールは送信できませんでした：%2</source>
        <extracomment>%1 is the recipient, %2 the school server&apos;s own reason.</extracomment>
        <translation>Your mail to %1 could not be sent: %2</translation>
    </message>
    <message>
        <source>もう一度送る</source>
        <translation>Send again</translation>
    </message>
    <message>
        <source>学校のサーバーにつながりません</source>
        <translation>The school&apos;s server cannot be reached</translation>
    </message>
    <message>
        <source>このページ（%1）を開けませんでした。サーバーにつながると、自動でもう一度開きます。</source>
        <translation>This page (%1) could not be opened. It comes back by itself as soon as the server can be reached.</translation>
    </message>
</context>
<context>
    <name>WebEngineBrowser</name>
    <message>
        <source>前のページはありません。</source>
        <translation>There is no previous page.</translation>
    </message>
    <message>
        <source>次のページはありません。</source>
        <translation>There is no next page.</translation>
    </message>
</context>
<context>
    <name>WebEngineMailPage</name>
    <message>
        <source>読み込めません</source>
        <translation>cannot load</translation>
    </message>
</context>
</TS>
