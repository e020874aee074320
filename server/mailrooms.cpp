/*
 * Holds the rooms in memory with their address lists and undelivered mail, and appends what it
 * alters to `changes`. The main path is press: it admits a send, queues the mail in the
 * recipient's box, confirms the page the press came from and lists what still waits. Delivery
 * therefore takes two steps, since a mail stays in its box until a press brings back the token of
 * a page that listed it. Waiting mails and bytes are totalled per room and for all rooms, and both
 * totals must move together. The restore methods rebuild this state without recording changes.
 */
#include "mailrooms.h"

#include "secrets.h"

#include <algorithm>
#include <array>

namespace pelirow::server {

// addressListText returns this by reference for an unknown room, so it has to outlive the call.
const std::string MailRooms::s_emptyText;

std::vector<std::string> MailRooms::roomNames() const
{
    std::vector<std::string> names;
    names.reserve(m_rooms.size());
    for (const auto& [name, room] : m_rooms)
        names.push_back(name);
    std::sort(names.begin(), names.end(), NaturalLess());
    return names;
}

// The recipient is not part of an entry. The body closes with kEntryEnd instead of kFieldEnd.
void appendMailEntry(std::string& out, const Mail& mail)
{
    appendServedText(out, mail.sender);
    out += kFieldEnd;
    appendServedText(out, mail.dateText);
    out += kFieldEnd;
    appendServedText(out, mail.subject);
    out += kFieldEnd;
    appendServedText(out, mail.body);
    out += kEntryEnd;
}

std::shared_ptr<Mail> makeMail(std::int64_t id, std::string_view sender, std::string_view recipient,
                               std::string_view dateText, std::string_view subject,
                               std::string_view body)
{
    auto mail = std::make_shared<Mail>();
    mail->id = id;
    mail->recipient = std::string(recipient);
    mail->sender = std::string(sender);
    mail->dateText = std::string(dateText);
    mail->subject = std::string(subject);
    mail->body = std::string(body);
    // Served once to know its size on a page; what is kept is the typed text.
    std::string served;
    // The 32 bytes leave room for the separators. This is only a first guess, and the string grows
    // if the served text is longer.
    served.reserve(mail->typedBytes() + 32);
    appendMailEntry(served, *mail);
    // press adds up this size to fill a page, while the limits on waiting mail go by typedBytes.
    mail->servedBytes = served.size();
    return mail;
}

// pageToken is hashed along with the text, so the same words sent under another token give another
// digest and isRepeat does not take them for a repeat.
std::string sendDigest(std::string_view pageToken, std::string_view recipient,
                       std::string_view subject, std::string_view body)
{
    // A fixed key: the digest only tells sends apart.
    static constexpr char kKey[32] = "pelirow send digest";
    // The length is given because a string_view made from the array alone would end at the first
    // zero byte; this way all 32 bytes are the key.
    return framedHash(std::string_view(kKey, sizeof kKey), {pageToken, recipient, subject, body},
                      16);
}

MailRooms::MailRooms(RoomLimits limits) : m_limits(limits)
{
    // The room with the empty name exists from the start: removeRoom refuses to remove it, and
    // forgetRoom puts an empty one back.
    m_rooms[""];
}

void MailRooms::forgetRoom(const std::string& name)
{
    const auto found = m_rooms.find(name);
    if (found == m_rooms.end())
        return;
    // The room's share has to leave the totals before the erase, which destroys the figures it is
    // taken from.
    m_waitingBytes -= found->second.waitingBytes;
    m_waitingMails -= found->second.waitingMails;
    m_rooms.erase(found);
    if (name.empty())
        m_rooms[""];
}

MailRooms::MakeResult MailRooms::makeRoom(const std::string& name, std::vector<Change>* changes)
{
    // Asked before the name is checked, so a room that is already there gives Exists whatever its
    // name looks like. That includes the empty name.
    if (knowsRoom(name))
        return MakeResult::Exists;
    if (!isRoomName(name))
        return MakeResult::BadName;
    // The room with the empty name counts towards this limit too.
    if (m_rooms.size() >= m_limits.rooms)
        return MakeResult::Full;
    m_rooms[name];
    // A null `changes` makes the room without recording it.
    if (changes)
        changes->push_back(RoomMade{name});
    return MakeResult::Made;
}

MailRooms::RemoveResult MailRooms::removeRoom(const std::string& name, std::vector<Change>& changes)
{
    if (name.empty())
        return RemoveResult::RootRoom;
    const auto found = m_rooms.find(name);
    if (found == m_rooms.end())
        return RemoveResult::Unknown;
    // Undelivered mail to anyone but the teacher stops the removal, and nothing has been altered
    // by then.
    for (const auto& [address, box] : found->second.boxes)
        if (!box.undelivered.empty() && address != kTeacherAddress)
            return RemoveResult::MailWaiting;
    // The teacher's own unread mail goes with the room: read, as the room's history keeps it.
    teacherRead(name, changes);
    // No box holds waiting mail any more, so the totals are already right and need no subtraction,
    // unlike in forgetRoom. teacherRead erases at most a box inside the room, so `found` is still
    // valid.
    m_rooms.erase(found);
    changes.push_back(RoomRemoved{name});
    return RemoveResult::Removed;
}

void MailRooms::addFixedAddress(const std::string& roomName, const std::string& address)
{
    Room& r = room(roomName);
    // Marks the address as one that removeAddress refuses to take off.
    r.fixed.insert(address);
    list(r, address);
}

bool MailRooms::list(Room& r, const std::string& address)
{
    // An address listed before changes nothing, so the cached list text stays valid.
    if (!r.addresses.insert(address).second)
        return false;
    // Indexed by how the address looks, so that lookalikeOf can find a listed one it might be
    // mistaken for.
    r.lookKeys.emplace(addressLookKey(address), address);
    r.listDirty = true;
    return true;
}

bool MailRooms::removeAddress(const std::string& roomName, const std::string& address,
                              std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    // The erase in the last condition is the removal itself, so the check for a fixed address has
    // to come before it.
    if (found == m_rooms.end() || found->second.fixed.count(address) != 0 ||
        found->second.addresses.erase(address) == 0)
        return false;
    Room& r = found->second;
    // The key may stand for another listed address that looks the same; it is removed only when it
    // points to this one.
    const auto key = r.lookKeys.find(addressLookKey(address));
    if (key != r.lookKeys.end() && key->second == address)
        r.lookKeys.erase(key);
    r.listDirty = true;
    changes.push_back(AddressRemoved{roomName, address});
    return true;
}

MailRooms::AddResult MailRooms::addAddress(const std::string& roomName, const std::string& address,
                                           std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return AddResult::NoSuchRoom;
    Room& r = found->second;
    // Asked before the limit, so an address already listed gives Listed even when the list is
    // full.
    if (r.addresses.count(address) != 0)
        return AddResult::Listed;
    if (r.addresses.size() >= m_limits.addressesPerRoom)
        return AddResult::Full;
    list(r, address);
    changes.push_back(AddressAdded{roomName, address});
    return AddResult::Added;
}

bool MailRooms::isFixed(const std::string& roomName, const std::string& address) const
{
    const auto found = m_rooms.find(roomName);
    return found != m_rooms.end() && found->second.fixed.count(address) != 0;
}

std::vector<std::string> MailRooms::addresses(const std::string& roomName) const
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return {};
    return {found->second.addresses.begin(), found->second.addresses.end()};
}

bool MailRooms::listed(const std::string& roomName, const std::string& address) const
{
    const auto found = m_rooms.find(roomName);
    return found != m_rooms.end() && found->second.addresses.count(address) != 0;
}

std::string MailRooms::lookalikeOf(const std::string& roomName, const std::string& address) const
{
    const auto found = m_rooms.find(roomName);
    // An address that is itself on the list is not reported as a lookalike of another.
    if (found == m_rooms.end() || found->second.addresses.count(address) != 0)
        return {};
    const auto key = found->second.lookKeys.find(addressLookKey(address));
    return key == found->second.lookKeys.end() ? std::string() : key->second;
}

void MailRooms::restoreAddress(const std::string& roomName, const std::string& address)
{
    // A stored name, unlike one of the addresses file, can be taken off the list again.
    list(room(roomName), address);
}

void MailRooms::restoreMail(const std::string& roomName, MailPtr mail)
{
    // press and notice number new mails from the last id, so the counter has to learn of a
    // restored one.
    restoreLastMailId(mail->id);
    addMail(room(roomName), std::move(mail));
}

void MailRooms::restorePendingSend(const std::string& roomName, const std::string& address,
                                   const std::string& token, const std::string& digest)
{
    // An address has one pending send at most; a later one replaces it.
    room(roomName).pendingSends[address] = {token, digest};
}

void MailRooms::restorePage(const std::string& roomName, const std::string& address,
                            const std::string& token, const std::vector<std::int64_t>& mailIds)
{
    Box& box = room(roomName).boxes[address];
    // The oldest page is dropped at the front, so pages have to be restored in the order they were
    // issued.
    box.openPages.push_back({token, mailIds});
    if (box.openPages.size() > m_limits.openPagesPerAddress)
        box.openPages.pop_front();
}

void MailRooms::addMail(Room& r, MailPtr mail)
{
    r.waitingBytes += mail->typedBytes();
    m_waitingBytes += mail->typedBytes();
    ++r.waitingMails;
    ++m_waitingMails;
    // Counts the teacher's unread mail by sender, which admit needs for the limit per address.
    if (mail->recipient == kTeacherAddress)
        ++r.teacherUnreadFrom[mail->sender];
    auto& undelivered = r.boxes[mail->recipient].undelivered;
    // The box stays sorted by id because confirm, withdraw and teacherRead search it by halving. A
    // new mail goes to the end, but a restored one may fall between others: 7 goes between 5 and
    // 9.
    const auto at = std::upper_bound(undelivered.begin(), undelivered.end(), mail->id,
                                     [](std::int64_t id, const MailPtr& m) { return id < m->id; });
    // The pointer is moved from only here, after the last use of `mail`.
    undelivered.insert(at, std::move(mail));
}

// Undoes the counting of addMail but leaves the mail in its box. Callers erase it afterwards, as
// `mail` refers to the object the box may be the last to hold.
void MailRooms::dropWaiting(Room& r, const Mail& mail)
{
    r.waitingBytes -= mail.typedBytes();
    m_waitingBytes -= mail.typedBytes();
    --r.waitingMails;
    --m_waitingMails;
    if (mail.recipient != kTeacherAddress)
        return;
    const auto sender = r.teacherUnreadFrom.find(mail.sender);
    // A sender whose count reaches zero is removed, so the map holds only senders with unread
    // mail.
    if (sender != r.teacherUnreadFrom.end() && --sender->second == 0)
        r.teacherUnreadFrom.erase(sender);
}

void MailRooms::confirm(const std::string& roomName, Room& r, Box& box, std::string_view token,
                        std::vector<Change>& changes)
{
    const auto page = std::find_if(box.openPages.begin(), box.openPages.end(),
                                   [&](const Page& p) { return p.token == token; });
    // A token that matches no open page of this box confirms nothing.
    if (page == box.openPages.end())
        return;
    std::vector<std::int64_t> delivered;
    // A mail may have left the box since the page was issued, so each id is looked up again. If
    // two open pages both list mail 7, the first one confirmed delivers it and the second finds it
    // gone.
    for (std::int64_t id : page->mailIds) {
        const auto it =
            std::lower_bound(box.undelivered.begin(), box.undelivered.end(), id,
                             [](const MailPtr& m, std::int64_t value) { return m->id < value; });
        if (it != box.undelivered.end() && (*it)->id == id) {
            dropWaiting(r, **it);
            box.undelivered.erase(it);
            delivered.push_back(id);
        }
    }
    // Counted before the list is moved into the change.
    m_deliveries += delivered.size();
    if (!delivered.empty())
        changes.push_back(MailDelivered{std::move(delivered), roomName});
    // Recorded even when no mail was left to deliver. The token is copied into the change before
    // the erase destroys the page.
    changes.push_back(PageDropped{page->token, roomName});
    box.openPages.erase(page);
}

bool MailRooms::isRepeat(const Room& r, const std::string& own, std::string_view token,
                         const Outgoing& send)
{
    const auto pending = r.pendingSends.find(own);
    // The same digest counts as a repeat only while the reply page has not been seen. A press with
    // the reply page's own token shows that it arrived, so the same text is then a new send.
    return pending != r.pendingSends.end() && pending->second.replyToken != token &&
           pending->second.digest == send.digest;
}

// Returns the first reason to refuse a send. Mail and its totals are left to press; only the send
// windows change here, and the count goes up only for a send that passed every check.
MailRooms::Listing::Refusal MailRooms::admit(Room& r, const std::string& own, const Outgoing& send)
{
    using Refusal = Listing::Refusal;
    if (r.paused)
        return Refusal::Paused;
    if (send.mail) {
        const std::size_t bytes = send.mail->typedBytes();
        const auto box = r.boxes.find(send.mail->recipient);
        // Looked up without creating a box, so a refused send leaves no empty one behind.
        const std::size_t waiting = box == r.boxes.end() ? 0 : box->second.undelivered.size();
        if (send.mail->recipient == kTeacherAddress) {
            // Two limits hold for the teacher's box: one on all its waiting mail and one on the
            // share of this sender, so a single address need not fill it for the others.
            const auto mine = r.teacherUnreadFrom.find(own);
            if (waiting >= m_limits.teacherMailPerRoom ||
                (mine != r.teacherUnreadFrom.end() &&
                 mine->second >= m_limits.teacherMailPerAddress))
                return Refusal::TeacherFull;
        } else if (waiting >= m_limits.waitingMailPerAddress) {
            return Refusal::RecipientFull;
        }
        // A mail may fill the limit exactly: with 900 bytes waiting and a limit of 1000, one of
        // 100 bytes passes and one of 101 is refused.
        if (r.waitingBytes + bytes > m_limits.waitingBytesPerRoom)
            return Refusal::RoomFull;
        if (m_waitingBytes + bytes > m_limits.waitingBytes)
            return Refusal::ServerFull;
    } else if (r.spamMails >= m_limits.spamMailPerRoom) {
        return Refusal::SpamFull;
    }
    // A fixed window a minute long per address. Windows that have ended are dropped once there
    // are more than the room's addresses could hold.
    if (r.sendWindows.size() > 2 * m_limits.addressesPerRoom) {
        for (auto it = r.sendWindows.begin(); it != r.sendWindows.end();)
            it = send.sentAt - it->second.start >= 60 ? r.sendWindows.erase(it) : std::next(it);
    }
    SendWindow& window = r.sendWindows[own];
    // A window that started at 100 still counts a send at 159, and one at 160 starts a new window.
    // A time before the start also opens a new one, or a clock set back would hold the old count
    // until it caught up.
    if (send.sentAt - window.start >= 60 || send.sentAt < window.start)
        window = {send.sentAt, 0};
    if (window.count >= m_limits.sendsPerMinute)
        return Refusal::TooFast;
    ++window.count;
    return Refusal::None;
}

MailRooms::Listing MailRooms::press(const std::string& roomName, const std::string& own,
                                    std::string_view token, std::vector<Change>& changes,
                                    const Outgoing* send)
{
    Room& r = room(roomName);
    Listing listing;
    if (send) {
        // Has to be asked before the pending send is acknowledged or replaced below. A repeat
        // skips admit, so it uses up none of the limits.
        listing.repeatedSend = isRepeat(r, own, token, *send);
        if (!listing.repeatedSend) {
            listing.refusal = admit(r, own, *send);
            // A refused send ends the press here: no page is confirmed, no address is added and no
            // mail is listed.
            if (listing.refusal != Listing::Refusal::None)
                return listing;
        }
    }
    listing.token = randomToken();

    // The press comes from the reply page of `own`'s last send: that send has arrived.
    const auto pending = r.pendingSends.find(own);
    if (pending != r.pendingSends.end() && pending->second.replyToken == token) {
        r.pendingSends.erase(pending);
        changes.push_back(SendAcknowledged{roomName, own});
    }
    if (send) {
        // A repeat puts no second mail in the box and leaves listing.mailId unset.
        if (!listing.repeatedSend) {
            if (send->mail) {
                // The id is set before addMail, which sorts by it. The mail is in its box before
                // the page is built, so one sent to `own` can already be on this page.
                listing.mailId = ++m_lastMailId;
                send->mail->id = listing.mailId;
                addMail(r, send->mail);
            } else {
                ++r.spamMails;
            }
        }
        // The send made again waits for its new reply page to be acknowledged.
        r.pendingSends[own] = {listing.token, send->digest};
        changes.push_back(SendPending{roomName, own, listing.token, send->digest});
    }

    // Any press that gets this far puts its address on the list, with or without a send. A full
    // list is only reported and does not stop the press.
    if (r.addresses.count(own) == 0) {
        if (r.addresses.size() < m_limits.addressesPerRoom) {
            list(r, own);
            changes.push_back(AddressAdded{roomName, own});
        } else {
            listing.addressListFull = true;
        }
    }

    const auto found = r.boxes.find(own);
    if (found == r.boxes.end())
        return listing;
    Box& box = found->second;
    // Confirmed before the listing below, so the mails this press acknowledges are not shown
    // again.
    if (isTokenText(token))
        confirm(roomName, r, box, token, changes);

    std::size_t bytes = 0;
    std::vector<std::int64_t> ids;
    for (const MailPtr& mail : box.undelivered) {
        // The first mail is taken whatever its size, or one above the byte limit would block the
        // box for good. With a limit of 100 bytes, mails of 60, 30 and 20 give a page of the first
        // two, as the third would make 110.
        if (!listing.mails.empty() && (listing.mails.size() >= kMaxMailsPerPage ||
                                       bytes + mail->servedBytes > kMaxListedBytesPerPage))
            break;
        bytes += mail->servedBytes;
        // The mail is listed but stays in the box until its page is confirmed.
        listing.mails.push_back(mail);
        ids.push_back(mail->id);
    }
    if (!ids.empty()) {
        // Only a page that lists mail needs remembering: confirming any other changes nothing.
        changes.push_back(PageIssued{roomName, own, listing.token, ids});
        // The ids were copied into the change above, so they can be moved here.
        box.openPages.push_back({listing.token, std::move(ids)});
        // Dropping the oldest page forgets only its token. Its mails that are still undelivered
        // remain in the box and are listed again.
        if (box.openPages.size() > m_limits.openPagesPerAddress) {
            changes.push_back(PageDropped{box.openPages.front().token, roomName});
            box.openPages.pop_front();
        }
    } else if (box.openPages.empty()) {
        // No ids means no mail is waiting, since the first one is always listed. With no open page
        // either, the box has nothing left to hold. `box` must not be used after this.
        r.boxes.erase(found);
    }
    return listing;
}

const std::string& MailRooms::addressListText(const std::string& roomName) const
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return s_emptyText;
    const Room& r = found->second;
    // The text is built again only after the list has changed. The returned reference points into
    // the room, so a later call can rewrite what it shows.
    if (r.listDirty) {
        r.listText.clear();
        for (const std::string& address : r.addresses) {
            appendServedText(r.listText, address);
            r.listText += kAddressEnd;
        }
        r.listDirty = false;
    }
    return r.listText;
}

std::size_t MailRooms::waitingBytes(const std::string& roomName) const
{
    const auto r = m_rooms.find(roomName);
    return r == m_rooms.end() ? 0 : r->second.waitingBytes;
}

void MailRooms::restoreSpamMailCount(const std::string& roomName, std::size_t count)
{
    if (knowsRoom(roomName))
        room(roomName).spamMails = count;
}

void MailRooms::lessonFiled(const std::string& roomName)
{
    // admit compares this count with its limit, so setting it to zero lets sends without a mail
    // through again.
    if (knowsRoom(roomName))
        room(roomName).spamMails = 0;
}

std::vector<std::shared_ptr<Mail>>
MailRooms::notice(const std::string& roomName, std::vector<std::string> recipients,
                  std::string_view dateText, std::string_view subject, std::string_view body,
                  std::vector<Change>& changes)
{
    std::vector<std::shared_ptr<Mail>> mails;
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return mails;
    Room& r = found->second;
    // An empty list of recipients stands for every address of the room.
    if (recipients.empty())
        recipients.assign(r.addresses.begin(), r.addresses.end());
    // The teacher gets no copy, whether named by the caller or taken from the list.
    std::erase(recipients, std::string(kTeacherAddress));
    std::size_t bytes = 0;
    for (const std::string& to : recipients) {
        // The id stays 0 until the limits have been checked, so a notice that is refused uses up
        // no numbers.
        mails.push_back(makeMail(0, kTeacherAddress, to, dateText, subject, body));
        bytes += mails.back()->typedBytes();
    }
    // The notice goes to all or to none: 30 mails of 200 bytes need 6000 bytes free in the room
    // and on the server. The limits per address and the pause, which admit checks, do not apply to
    // it.
    if (mails.empty() || r.waitingBytes + bytes > m_limits.waitingBytesPerRoom ||
        m_waitingBytes + bytes > m_limits.waitingBytes)
        return {};
    // Pupils reply to the teacher by picking the name from the list.
    const std::string teacher(kTeacherAddress);
    if (list(r, teacher))
        changes.push_back(AddressAdded{roomName, teacher});
    for (const auto& mail : mails) {
        mail->id = ++m_lastMailId;
        // The mails are not recorded in `changes`. The caller gets the same objects back, now with
        // their ids.
        addMail(r, mail);
    }
    return mails;
}

bool MailRooms::listedOnAPage(const std::string& roomName, std::int64_t id) const
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return false;
    for (const auto& [address, box] : found->second.boxes)
        for (const Page& page : box.openPages)
            if (std::find(page.mailIds.begin(), page.mailIds.end(), id) != page.mailIds.end())
                return true;
    return false;
}

MailRooms::WithdrawResult MailRooms::withdraw(const std::string& roomName, std::int64_t id,
                                              std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return WithdrawResult::NotWaiting;
    Room& r = found->second;
    // The id does not tell the recipient, so every box is searched until one holds it.
    for (auto& [address, box] : r.boxes) {
        const auto it =
            std::lower_bound(box.undelivered.begin(), box.undelivered.end(), id,
                             [](const MailPtr& m, std::int64_t value) { return m->id < value; });
        if (it == box.undelivered.end() || (*it)->id != id)
            continue;
        // Asked only once the mail is found waiting. A delivered mail can still stand on another
        // open page, and for that one the answer is NotWaiting.
        if (listedOnAPage(roomName, id))
            return WithdrawResult::Listed;
        dropWaiting(r, **it);
        box.undelivered.erase(it);
        changes.push_back(MailWithdrawn{id, roomName});
        return WithdrawResult::Withdrawn;
    }
    return WithdrawResult::NotWaiting;
}

void MailRooms::clearMail(const std::string& roomName, std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return;
    Room& r = found->second;
    // The room's figures are taken off the totals before they are set to zero. The address list,
    // the pause and the send windows stay as they are.
    m_waitingBytes -= r.waitingBytes;
    r.waitingBytes = 0;
    m_waitingMails -= r.waitingMails;
    r.waitingMails = 0;
    r.spamMails = 0;
    r.teacherUnreadFrom.clear();
    // The open pages go with the boxes, so a token issued earlier confirms nothing afterwards.
    r.boxes.clear();
    r.pendingSends.clear();
    changes.push_back(RoomMailCleared{roomName});
}

bool MailRooms::sendingPaused(const std::string& roomName) const
{
    const auto r = m_rooms.find(roomName);
    return r != m_rooms.end() && r->second.paused;
}

bool MailRooms::pauseSending(const std::string& roomName, bool paused, std::vector<Change>* changes)
{
    const auto r = m_rooms.find(roomName);
    // An unknown room and a state already set both give false, and nothing is recorded.
    if (r == m_rooms.end() || r->second.paused == paused)
        return false;
    r->second.paused = paused;
    // Both branches are converted to Change because the two structs have no common type for the
    // conditional operator.
    if (changes)
        changes->push_back(paused ? Change(SendingPaused{roomName})
                                  : Change(SendingResumed{roomName}));
    return true;
}

// Delivers one mail to the teacher directly, without a page to confirm. An id that is not waiting
// in the teacher's box gives false and changes nothing, so a second call for the same mail is
// harmless.
bool MailRooms::teacherRead(const std::string& roomName, std::int64_t id,
                            std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return false;
    Room& r = found->second;
    const auto box = r.boxes.find(std::string(kTeacherAddress));
    if (box == r.boxes.end())
        return false;
    auto& undelivered = box->second.undelivered;
    const auto it =
        std::lower_bound(undelivered.begin(), undelivered.end(), id,
                         [](const MailPtr& m, std::int64_t value) { return m->id < value; });
    if (it == undelivered.end() || (*it)->id != id)
        return false;
    dropWaiting(r, **it);
    undelivered.erase(it);
    // As in press, a box is kept while it holds mail or an open page.
    if (undelivered.empty() && box->second.openPages.empty())
        r.boxes.erase(box);
    ++m_deliveries;
    changes.push_back(MailDelivered{{id}, roomName});
    return true;
}

bool MailRooms::unreadByTeacher(const std::string& roomName, std::int64_t id) const
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return false;
    const auto box = found->second.boxes.find(std::string(kTeacherAddress));
    if (box == found->second.boxes.end())
        return false;
    const auto& undelivered = box->second.undelivered;
    const auto it =
        std::lower_bound(undelivered.begin(), undelivered.end(), id,
                         [](const MailPtr& m, std::int64_t value) { return m->id < value; });
    return it != undelivered.end() && (*it)->id == id;
}

std::size_t MailRooms::teacherRead(const std::string& roomName, std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return 0;
    Room& r = found->second;
    const auto box = r.boxes.find(std::string(kTeacherAddress));
    if (box == r.boxes.end())
        return 0;
    std::vector<std::int64_t> read;
    for (const MailPtr& mail : box->second.undelivered) {
        // Only the counts change inside the loop; the box goes as a whole afterwards, since
        // erasing mails here would invalidate the iteration.
        dropWaiting(r, *mail);
        read.push_back(mail->id);
    }
    r.boxes.erase(box);
    m_deliveries += read.size();
    // The ids are copied, not moved, because their number is still returned below.
    if (!read.empty())
        changes.push_back(MailDelivered{read, roomName});
    return read.size();
}

std::size_t MailRooms::undeliveredCount(const std::string& roomName,
                                        const std::string& address) const
{
    // An unknown room and an address without a box both count as 0, and neither is created by
    // asking.
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return 0;
    const auto b = r->second.boxes.find(address);
    return b == r->second.boxes.end() ? 0 : b->second.undelivered.size();
}

} // namespace pelirow::server
