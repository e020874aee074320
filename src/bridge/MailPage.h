#pragma once

#include "bridge/MailPageEngine.h"

#include <QTimer>
#include <memory>

// The hidden mail page, as the receiving and sending operations use it.
//
// Values written to the form reach the page together with the press of its `MailSend`
// element, and the reply is read when its load completes:
//  - One press at a time. A poll (a press that writes control 0 only) asked for while a
//    press is under way is dropped, for the pending reply brings the mail; a send is queued
//    and made, with its values, on the page that loads next.
//  - A failed load, or a page that is no mail page, is not read as a reply. The next press
//    reopens the mail page address and is made on it; a send whose submission failed is
//    made again then.
//  - A press the server refuses (an error status) is not made again: the server has seen it.
//  - Every send is numbered when it is asked for and answered once, by SendAnswered, in the
//    order the sends were asked for: taken, refused or not made. A send that meets an outage
//    waits for its answer until the page is back.
//  - A load that has not ended within the deadline is given up and ends as a failed one.
//  - MailPageFailed reports the first failure of each outage, in words a pupil reads (the
//    engine's own reason goes to the log), and only once the page's state is consistent
//    again, so whatever its receiver runs meets one press at a time. MailPageRecovered takes
//    the report back when a mail page is read again.
//  - Before any mail page address was opened, a press fails at once (PlatformError), as does
//    the write of a control that the loaded page does not have.
class MailPage : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultDeadlineMs = 60000;

    explicit MailPage(std::unique_ptr<MailPageEngine> engine, QObject* parent = nullptr);
    ~MailPage() override;

    // Starts loading `address`, the mail page address, and remembers it to reopen it after a
    // failure. The load ends with NavigateComplete2 or a report.
    void Navigate(const QString& address);

    // Sets the value of control `index` of the first form. The value reaches the page with
    // the next ClickMailSend, together with every other value written to this page. A write
    // that fails drops the values written to this page so far.
    void SetFormValue(int index, const QString& value);
    // Presses the element whose name or id is `MailSend`: the form is submitted and the reply
    // loads, ending with NavigateComplete2. Returns the number of the send when the press
    // carries one (a value written beyond control 0), which SendAnswered names; 0 for a poll.
    int ClickMailSend();
    // The whole page's visible text; throws PlatformError while no page has been read.
    QString InnerText() const;

    // How long a load (an opening or a press) may take before it is given up.
    void SetDeadline(int milliseconds) { m_deadline.setInterval(milliseconds); }
    // The deadline of the load under way has passed; run by its timer.
    void DeadlinePassed();
    // Whether a load is under way.
    bool Loading() const { return m_state == State::Opening || m_state == State::Pressing; }
    // How many sends are still waiting for their answer: queued or under way.
    int SendsWaiting() const;

signals:
    // A mail page completed loading and is ready to be read.
    void NavigateComplete2();
    // The mail page could not be had; `message` says so to the pupil.
    void MailPageFailed(const QString& message);
    // The outage reported by `message` is over: a mail page was read again.
    void MailPageRecovered(const QString& message);
    // The send numbered `send` got its answer; `status` is the server's own reason for a
    // refusal (its status text, possibly empty). Raised once the page's state is consistent.
    void SendAnswered(int send, SendAnswer answer, const QString& status);

private:
    enum class State {
        Empty,    // nothing opened yet
        Opening,  // the mail page address is being opened
        Ready,    // a mail page is loaded and no press is under way
        Pressing, // a press was made on the loaded page; its reply is loading
        Broken,   // the last load failed or brought no mail page; no load is under way
    };

    // The values of one press; `send` numbers a send, 0 for a poll.
    struct Press {
        QList<FormWrite> writes;
        int send = 0;
    };

    bool Recoverable() const { return !m_address.isEmpty(); }
    void RequireControl(int index) const;
    void Open();
    void MakePress(Press press);
    void PressAnswered(bool made);
    void LoadAnswered(LoadEnd end, const PageSnapshot& page, const QString& reason);
    // Makes the queued send, or else the poll waiting for the page, on the loaded page.
    void PressWaiting();
    // A failure report for the current outage: empty when this outage was reported already.
    QString Report(const QString& message);

    std::unique_ptr<MailPageEngine> m_engine;
    QTimer m_deadline;
    QString m_address;
    // Where the page that arrived last is opened again after an outage: its form's address,
    // which carries that page's token, so that the press after the outage still confirms what
    // that page listed (the pupil has filed it). Empty: the mail page address.
    QString m_resumeAddress;
    State m_state = State::Empty;
    bool m_hasSnapshot = false;
    PageSnapshot m_snapshot;
    QList<FormWrite> m_writes; // written to the loaded page, not yet pressed
    Press m_press;             // the press under way
    QList<Press> m_queuedSends;
    int m_lastSend = 0;             // the number given to the latest send
    QList<FormWrite> m_pendingPoll; // a poll waiting for the page being opened
    QString m_reported;             // the report of the outage under way; empty when none was made
};
