#pragma once

class TForm1;

// The mail command behind "返信", "再編集", "送信する" and "Mail": what it does follows the
// screen mode, not the button.
//   web page (with or without URL panel) -> mail home, asking for mail
//   inbox -> reply to the selected mail; sent box -> write it again
//   writing -> send, then the inbox
void DoMailAction(TForm1& Form1);

// The mail panel's left label button: in the sent box, on a copy the server did not take,
// "もう一度送る" sends it again; everywhere else it is the mail command.
void lblButtonLeftClick(TForm1& Form1);

// The web command behind "i-net", "もどる" and "ページを表示する":
//   mail home -> web page; web page -> URL panel; URL panel -> open the typed address.
// From a box or from writing: the typed address is opened while the URL panel is still on
// screen (its "ページを表示する"), else the web page is shown.
void DoWebAction(TForm1& Form1);

// A pick in the folder list: the mail in the compose fields is sent first (without a
// recipient that is a poll), then the inbox, the sent box or a new mail is shown.
void ListBox2Click(TForm1& Form1);

// The toolbar's "新規作成": a new mail, without sending what the fields hold.
void BitBtn1Click(TForm1& Form1);

// The start-up tick: on the first tick only, the mail screen replaces the web page.
void Timer4Timer(TForm1& Form1);

// The box slot of the mail list's selected row, counted from the list's own rows; with no
// row selected the slot after the newest listed mail (0 for an empty list).
int SelectedMailSlot(const TForm1& Form1);
