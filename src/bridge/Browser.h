#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

// What is known of the page loaded last, read once right after its load completed. Every
// page operation is checked against it, so a missing form or send element fails at once.
struct PageSnapshot {
    bool hasForm = false;
    int controlCount = 0; // controls of the first form, in document order
    bool hasMailSend = false;
    QString text; // the whole page's visible text
};

// One value written into control `index` of the page's first form.
struct FormWrite {
    int index = 0;
    QString value;
    friend bool operator==(const FormWrite&, const FormWrite&) = default;
};

// An embedded web browser as the window uses it: the visible web page view and the hidden
// mail page.
//
// On the mail page, values written to the form reach the page together with the press of its
// `MailSend` element, and the reply is read when its load completes:
//  - One press at a time. A poll (a press that writes control 0 only) asked for while a
//    press is under way is dropped, for the pending reply brings the mail; a send is queued
//    and made, with its values, on the page that loads next.
//  - A failed load, or a page that is no mail page, is not read as a reply. The next press
//    reopens the mail page address and is made on it; a send whose submission failed is
//    made again then. MailPageFailed reports the first failure of each outage.
//  - A press the server refuses (an error status) is not made again: the server has seen it.
//  - Before any mail page address was opened, a press fails at once (PlatformError), as does
//    the write of a control that the loaded page does not have.
// How a load of the mail page ended.
enum class LoadEnd {
    Completed, // the page arrived
    Refused,   // the server answered with an error status: it has seen the press
    Failed,    // no answer: the server or the network is down
};

class Browser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The widget that shows the page, or nullptr for a browser that is never seen.
    virtual QWidget* View() = 0;

    // Starts loading `address`; the load ends with NavigateComplete2. On the mail page the
    // address is remembered, to reopen it after a failure.
    void Navigate(const QString& address);
    // One step in the history; throws PlatformError when there is none.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    // Address of the loaded top-level page.
    virtual QString LocationURL() const = 0;

    // The browser's own flag, apart from whether its view is on screen: writing false never
    // takes the view off the screen.
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

    // Sets the value of control `index` of the first form. The value reaches the page with
    // the next ClickMailSend, together with every other value written to this page. A write
    // that fails drops the values written to this page so far.
    void SetFormValue(int index, const QString& value);
    // Presses the element whose name or id is `MailSend`: the form is submitted and the reply
    // loads, ending with NavigateComplete2.
    void ClickMailSend();
    // The whole page's visible text; throws PlatformError while no page has been read.
    QString InnerText() const;

signals:
    // A load completed (for the mail page: a page that is a mail page, ready to be read).
    void NavigateComplete2();
    // The mail page could not be had; `message` names the address and the reason.
    void MailPageFailed(const QString& message);

protected:
    virtual void StartLoad(const QString& address) = 0;
    // Makes the writes and the press on the loaded page, as one step.
    virtual void SubmitPress(const QList<FormWrite>& writes) = 0;
    // A load of the mail page ended. `reason` says why it was refused or failed.
    void PageLoaded(LoadEnd end, const PageSnapshot& page, const QString& reason = {});

private:
    enum class State {
        Empty,   // nothing opened yet
        Loading, // the mail page address is being opened
        Ready,   // a mail page is loaded (its press may be under way)
        Broken,  // the last load failed or brought no mail page
    };

    bool Recoverable() const { return !m_address.isEmpty(); }
    void RequireControl(int index) const;
    void Press(QList<FormWrite> writes);
    void Report(const QString& message);

    bool m_visible = false;
    QString m_address;
    State m_state = State::Empty;
    bool m_hasSnapshot = false;
    PageSnapshot m_snapshot;
    QList<FormWrite> m_writes; // written to the loaded page, not yet pressed
    bool m_pressUnderWay = false;
    QList<FormWrite> m_pressWrites; // the writes of the press under way
    QList<QList<FormWrite>> m_queuedSends;
    QList<FormWrite> m_pendingPoll; // a poll waiting for the page being opened
    bool m_outageReported = false;
};
