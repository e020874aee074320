#pragma once

#include <QString>
#include <vector>

// How far a copy in the sent box got. A received mail, and a record made without saying, is
// Sent.
enum class Delivery {
    Sent,    // the server took it
    Sending, // asked for, no answer yet (the server may be down): it is made when the page is back
    NotSent, // refused, or never made: the pupil can send it again
};

// One stored mail. In the inbox `Party` is the sender, in the sent box the recipient; `Date`
// is shown as it was given and never interpreted.
struct MailRecord {
    QString Party;
    QString Date;
    QString Subject;
    QString Body;
    Delivery State = Delivery::Sent;
    int Send = 0; // while Sending: the mail page's number of the send it waits for
    friend bool operator==(const MailRecord&, const MailRecord&) = default;
};

// The two boxes of the program.
enum class Box { Inbox, SentBox };

// A box of mails in the order they were stored: slot 0 holds the oldest, slot Count() - 1 the
// newest, with no gaps. Room for MailBoxCapacity mails is made at the start; a full box grows
// instead of losing a mail.
class MailBox {
public:
    static constexpr int MailBoxCapacity = 2001;

    MailBox() { m_slots.reserve(MailBoxCapacity); }

    int Count() const { return static_cast<int>(m_slots.size()); }
    // The mail in `slot`; a slot that holds no mail reads as an empty record.
    const MailRecord& operator[](int slot) const
    {
        static const MailRecord empty;
        return slot >= 0 && slot < Count() ? m_slots[static_cast<size_t>(slot)] : empty;
    }

    // Stores a mail after the newest one.
    void Store(MailRecord mail) { m_slots.push_back(std::move(mail)); }
    // Sets how far the mail in `slot` got; a slot that holds no mail is left alone.
    void SetDelivery(int slot, Delivery state, int send = 0)
    {
        if (slot >= 0 && slot < Count()) {
            m_slots[static_cast<size_t>(slot)].State = state;
            m_slots[static_cast<size_t>(slot)].Send = send;
        }
    }
    // The slot of the copy that waits for send number `send`; -1 when none does (it was
    // deleted).
    int SlotOfSend(int send) const
    {
        for (int slot = Count() - 1; slot >= 0; --slot) {
            const MailRecord& mail = m_slots[static_cast<size_t>(slot)];
            if (mail.State == Delivery::Sending && mail.Send == send)
                return slot;
        }
        return -1;
    }
    // Removes the mail in `slot`; the newer ones keep their order and move one slot forward.
    // A slot that holds no mail is left alone.
    void Remove(int slot)
    {
        if (slot >= 0 && slot < Count())
            m_slots.erase(m_slots.begin() + slot);
    }
    void Clear() { m_slots.clear(); }

private:
    std::vector<MailRecord> m_slots;
};
