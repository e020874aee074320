#pragma once

#include <QString>
#include <vector>

// One stored mail. In the inbox `Party` is the sender, in the sent box the recipient; `Date`
// is shown as it was given and never interpreted.
struct MailRecord {
    QString Party;
    QString Date;
    QString Subject;
    QString Body;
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
