#pragma once

#include <QList>
#include <QObject>
#include <QString>

// What is known of the page loaded last, read once right after its load ended. Every page
// operation is checked against it, so a missing form or send element fails at once.
struct PageSnapshot {
    bool hasForm = false;
    int controlCount = 0; // controls of the first form, in document order
    bool hasMailSend = false;
    QString text;        // the whole page's visible text
    QString status;      // what the page says of the press (its element "status"), if anything
    QString formAddress; // where its first form posts, as an absolute address
};

// One value written into control `index` of the page's first form.
struct FormWrite {
    int index = 0;
    QString value;
    friend bool operator==(const FormWrite&, const FormWrite&) = default;
};

// How a load of the mail page ended.
enum class LoadEnd {
    Completed, // the page arrived
    Refused,   // the server answered with an error status: it has seen the press
    Failed,    // no answer: the server or the network is down
};

// What became of a send: the server took it (the page that answers it arrived), refused it
// (an error status; the server has seen it and stored nothing), or it could not be made on the
// mail page that came back.
enum class SendAnswer { Taken, Refused, NotMade };

// The browser engine under the mail page: it loads pages and presses the loaded page's send
// element, and says how each ended. It keeps no protocol of its own (see MailPage).
class MailPageEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts loading `address`; the load ends with LoadEnded.
    virtual void StartLoad(const QString& address) = 0;
    // Writes the values into the loaded page's first form and presses its send element, as
    // one step. PressMade(true) when the press was made, whose reply ends with LoadEnded;
    // PressMade(false) when the page had no such form, control or element: nothing was sent.
    virtual void Press(const QList<FormWrite>& writes) = 0;
    // Gives up the load under way: nothing more is reported of it.
    virtual void Stop() = 0;

signals:
    void PressMade(bool made);
    // A load ended; `reason` says why it was refused or failed.
    void LoadEnded(LoadEnd end, const PageSnapshot& page, const QString& reason);
};
