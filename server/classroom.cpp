/*
 * Joins the state in memory (rooms and their mail, lesson boards, pins, teachers' sessions) to the
 * store. A method that changes something lets those parts alter themselves and append to a vector
 * of Change, then hands that to the store: record() when nobody waits for it, a commit when mail
 * goes along or the answer depends on it. A press runs through checkPress(), the rooms and
 * whenCommitted(), and is answered once its changes are stored. Where servers share a store, a
 * room is reached by lease: reach(), take(), adopt(), then letGo() when it is lost. The store's
 * callbacks are posted back to m_io before they touch this state.
 */
#include "classroom.h"

#include "audit.h"
#include "refusals.h"
#include "text.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <ctime>
#include <memory>
#include <variant>

namespace pelirow::server {

namespace {

// How a send past one of the room's bounds is refused.
const Refusal& sendRefusal(MailRooms::Listing::Refusal refusal)
{
    using R = MailRooms::Listing::Refusal;
    // None shares the fallback with TooFast merely so that there is something to return: press()
    // asks here after it has found the refusal to be other than None.
    switch (refusal) {
    case R::RecipientFull:
        return kRecipientFull;
    case R::RoomFull:
        return kRoomFull;
    case R::ServerFull:
        return kServerFull;
    case R::SpamFull:
        return kSpamFull;
    case R::Paused:
        return kPaused;
    case R::TeacherFull:
        return kTeacherFull;
    case R::TooFast:
    case R::None:
        break;
    }
    return kTooFast;
}

// Null when the text is fine. The result points at one of the two refusals passed in, so these
// have to outlive it. Every problem except TooLong is answered as one of characters.
const Refusal* textRefusal(TextProblem problem, const Refusal& tooLong, const Refusal& characters)
{
    switch (problem) {
    case TextProblem::None:
        return nullptr;
    case TextProblem::TooLong:
        return &tooLong;
    default:
        return &characters;
    }
}

} // namespace

// Whole seconds since the epoch, the unit of the times in changes.h. Leases are timed by
// steady_clock instead, which a change of the system's time does not move.
std::int64_t Classroom::wallClock()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The rooms and pins are built from m_settings, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so m_settings has to be declared
// before them.
Classroom::Classroom(boost::asio::io_context& io, Store& store, Settings settings, Clock clock)
    : m_io(io), m_store(store), m_settings(std::move(settings)), m_clock(std::move(clock)),
      m_rooms(m_settings.limits), m_pins(m_settings.pinIdleSeconds, m_settings.maxNewAddresses,
                                         m_settings.limits.addressesPerRoom)
{
    // The notice may come on another thread and late, so it is posted and carries the epoch of the
    // lease it is about. Without the epoch, a notice about an earlier lease would drop a room
    // taken again since.
    m_store.whenLeaseLost([this](const Store::Lease& lease) {
        boost::asio::post(m_io, [this, lease] { letGo(lease.room, lease.epoch); });
    });
}

// Builds the state in memory anew from what the store holds, and moves parts out of `state`, which
// is spent afterwards. When a room of the settings does not fit, it returns before ids and
// sessions are restored, and recover() then does not resume the store.
Result<> Classroom::restore(StoredState& state)
{
    // Replaced by empty objects, not updated: something memory took in but the store never did has
    // to vanish, or the two would disagree from then on.
    m_rooms = MailRooms(m_settings.limits);
    m_lessons = LessonBoards();
    m_pins = AddressPins(m_settings.pinIdleSeconds, m_settings.maxNewAddresses,
                         m_settings.limits.addressesPerRoom);
    m_roomSchools.clear();
    m_roomLanguages.clear();
    m_browserRooms.clear();
    if (Result<> rooms = restoreRooms(state, nullptr); !rooms)
        return rooms;
    m_rooms.restoreLastMailId(state.lastMailId);
    // m_idBlock is 0 until the store has given this server a block of ids. With a block, new ids
    // must come from it, not from after the last stored id, where they could meet another
    // server's. With a block of 5000, the last mail id is restored as 5000 and lesson ids are
    // reserved from 5001.
    if (m_idBlock != 0) {
        m_rooms.restoreLastMailId(m_idBlock);
        m_lessons.reserveIdsFrom(m_idBlock + 1);
    }
    // Tested for presence, not for its value: a stored 0 means "for ever" and has to replace the
    // setting as well.
    if (state.keepDays)
        m_settings.keepDays = *state.keepDays;
    m_sessions = TeacherSessions(m_settings.sessions);
    m_sessions.restore(std::move(state.sessions), m_clock());
    return {};
}

// Loads rooms and all that hangs on them, the rooms first because the rest refers to them. `only`
// null takes in the whole state; otherwise the settings' addresses and schools are limited to that
// one room, which is how adopt() uses it. It fails when a room of the settings exceeds the limit.
Result<> Classroom::restoreRooms(StoredState& state, const std::string* only)
{
    // A null list of changes tells the rooms to report nothing: this comes from the store and must
    // not be written to it again. m_madeRooms keeps the name so that reach() knows the room
    // exists.
    for (const std::string& room : state.rooms) {
        m_rooms.makeRoom(room, nullptr);
        m_madeRooms.insert(room);
    }
    // A room appears here once for each of its addresses, so makeRoom() meets rooms it has already
    // made; Full is the one result that counts as a failure.
    for (const auto& [room, address] : m_settings.fixedAddresses) {
        if (only && room != *only)
            continue;
        if (m_rooms.makeRoom(room, nullptr) == MailRooms::MakeResult::Full)
            return failure("more than " + std::to_string(m_settings.limits.rooms) +
                           " rooms (see --max-rooms)");
        // An entry with an empty address makes the room alone.
        if (!address.empty())
            m_rooms.addFixedAddress(room, address);
    }
    for (const auto& [room, address] : state.addresses)
        m_rooms.restoreAddress(room, address);
    // The store keeps a mail's fields; the form in which it is served is made again here, as
    // press() makes it for a new one.
    for (const StoredMail& mail : state.undelivered)
        m_rooms.restoreMail(mail.room, makeMail(mail.id, mail.sender, mail.recipient, mail.dateText,
                                                mail.subject, mail.body));
    for (const StoredPage& page : state.openPages)
        m_rooms.restorePage(page.room, page.address, page.token, page.mailIds);
    for (const StoredPendingSend& send : state.pendingSends)
        m_rooms.restorePendingSend(send.room, send.address, send.token, send.digest);
    for (const auto& [room, count] : state.spamMailCounts)
        m_rooms.restoreSpamMailCount(room, count);
    for (const std::string& room : state.pausedRooms)
        m_rooms.pauseSending(room, true, nullptr);

    for (const StoredLessonName& name : state.lessonNames)
        m_lessons.restoreName(name.room, name.key, name.name);
    // The rows are moved out of `state`, as are the archived lessons and the pins below, so
    // `state` cannot be restored from a second time.
    for (StoredLessonRow& row : state.lessonRows)
        m_lessons.restoreRow(row.room, std::move(row.row));
    for (ArchivedLesson& lesson : state.lessons)
        m_lessons.restoreLesson(std::move(lesson));
    for (const std::string& room : state.anonymousRooms)
        m_lessons.restoreAnonymous(room);
    for (const auto& [room, counts] : state.anonymousCounts)
        m_lessons.restoreAnonymousCounts(room, counts);

    for (StoredPin& pin : state.pins)
        m_pins.restorePin(pin.room, pin.address, std::move(pin.pin));
    // merge() keeps an entry that is already there. The stored values land because restore() has
    // cleared the maps, and adopt() has called forget() for the room, beforehand.
    m_roomSchools.merge(state.roomSchools);
    m_roomLanguages.merge(state.roomLanguages);
    m_browserRooms.insert(state.browserRooms.begin(), state.browserRooms.end());
    // Applied last and by assignment, so a school from the settings wins over the stored one at
    // each restore.
    for (const auto& [room, school] : m_settings.fixedSchools)
        if (!only || room == *only)
            m_roomSchools[room] = school;
    return {};
}

// Whether this server may answer for `room`. Not a mere question: a yes also notes the time, and
// renewLeases() offers a room to other servers when that time is too old. Without leases each room
// is served here.
bool Classroom::serves(const std::string& room)
{
    if (!m_store.leased())
        return true;
    const auto held = m_held.find(room);
    if (held == m_held.end())
        return false;
    held->second.served = std::chrono::steady_clock::now();
    return true;
}

// Calls `then` once the room is served here or cannot be: at once when that is already known,
// otherwise after the store has answered. Requests for the same room share one take(), started by
// the first of them.
void Classroom::reach(const std::string& room, bool mayBeNew, std::function<void(Reach)> then)
{
    if (holds(room))
        return then(Reach::Held);
    // A room moves seldom; past this many requests waiting for it, the rest try again.
    constexpr std::size_t kMaxWaitingForRoom = 2000;
    // The lookup creates an empty entry when nobody waits yet. An entry with someone in it means
    // that a take() for the room is under way.
    std::vector<std::function<void(Reach)>>& waiting = m_reaching[room];
    if (waiting.size() >= kMaxWaitingForRoom)
        return then(Reach::Elsewhere);
    // The store knows the rooms made on a teacher's page; the root and the addresses file's
    // rooms are every server's. A name no server has made costs the store nothing.
    const bool everyServers =
        room.empty() ||
        std::any_of(m_settings.fixedAddresses.begin(), m_settings.fixedAddresses.end(),
                    [&](const auto& fixed) { return fixed.first == room; });
    // Answered without the store when four things hold together: the room is not one of every
    // server's, the caller does not expect it to be new, the rooms in memory lack it, and so does
    // m_madeRooms, which renewLeases() refreshes.
    if (!everyServers && !mayBeNew && !m_rooms.knowsRoom(room) && m_madeRooms.count(room) == 0) {
        // Erased only when empty: an earlier caller that allowed a new room may be waiting under
        // this name, and its entry has to stay until take() answers it.
        if (waiting.empty())
            m_reaching.erase(room);
        return then(Reach::NoSuchRoom);
    }
    // From here on `then` belongs to the entry, and take() calls it along with the others.
    waiting.push_back(std::move(then));
    if (waiting.size() > 1)
        return; // being taken
    // A room held elsewhere is asked for again and again for a while: its server hands it over
    // once the balancer no longer sends it there (a restart, a server back after a failure).
    take(room, !everyServers && !mayBeNew,
         std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForRoomMs));
}

// Asks the store for the room and, while it is held elsewhere or the store fails, asks again every
// kAskAgainMs until `until`. `mustExist` makes a room the store does not know an answer of
// NoSuchRoom. The requests stay in m_reaching throughout and are answered together at the end.
void Classroom::take(const std::string& room, bool mustExist,
                     std::chrono::steady_clock::time_point until)
{
    // Copied into the callbacks, this keeps the event loop from running out of work while the
    // store is still busy with the request.
    auto work = boost::asio::make_work_guard(m_io);
    // The time left, for the store to wait at most that long. A repeat may start just after the
    // deadline: 20 ms late gives -20, which is passed as 0.
    const auto asksFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    m_store.takeRoom(
        room, mustExist, std::max<std::int64_t>(asksFor.count(), 0),
        [this, work, room, mustExist, until](Store::Taking taking) {
            // Shared, so that copying the handler does not copy a whole room's state, and so that
            // adopt() can move out of it although the lambda is not mutable.
            auto taken = std::make_shared<Store::Taking>(std::move(taking));
            boost::asio::post(m_io, [this, work, room, mustExist, until, taken] {
                Reach reached = Reach::Failed;
                switch (taken->outcome) {
                case Store::Taking::Outcome::Taken:
                    adopt(room, taken->epoch, taken->firstId, taken->state);
                    reached = Reach::Held;
                    break;
                case Store::Taking::Outcome::HeldElsewhere:
                case Store::Taking::Outcome::Failed: // a connection made again, say
                    // Both outcomes may pass: the holder may hand the room over, or the connection
                    // may come back. So the request ends with one of them only after the deadline.
                    if (std::chrono::steady_clock::now() < until) {
                        // The timer lives in its own handler's capture. Held by this scope alone,
                        // it would be destroyed at the return below and its wait cancelled.
                        auto again = std::make_shared<boost::asio::steady_timer>(
                            m_io, std::chrono::milliseconds(kAskAgainMs));
                        again->async_wait([this, again, room, mustExist,
                                           until](const boost::system::error_code& ec) {
                            if (!ec)
                                take(room, mustExist, until);
                        });
                        // Leaves m_reaching as it is: the requests go on waiting, and new ones
                        // join them without starting a second take().
                        return;
                    }
                    // When time is up, the last outcome decides what the requests are told.
                    reached = taken->outcome == Store::Taking::Outcome::Failed ? Reach::Failed
                                                                               : Reach::Elsewhere;
                    break;
                case Store::Taking::Outcome::NoSuchRoom:
                    // Removed on another server: gone here too.
                    letGo(room);
                    forget(room);
                    reached = Reach::NoSuchRoom;
                    break;
                }
                // Taken out and erased before the first call: a callback may call reach() for the
                // same room again, which would otherwise add to the list being walked or be erased
                // with it.
                std::vector<std::function<void(Reach)>> waiting = std::move(m_reaching[room]);
                m_reaching.erase(room);
                for (auto& then : waiting)
                    then(reached);
            });
        });
}

// Starts serving a room whose lease has just been taken: replaces what memory holds of it by the
// store's state, goes over to the new block of ids, and only then enters the room in m_held and
// tells the store.
void Classroom::adopt(const std::string& room, std::int64_t epoch, std::int64_t firstId,
                      StoredState& state)
{
    // Memory may still hold the room from an earlier lease, while another server has changed it
    // since. That copy has to go before the stored one is loaded.
    forget(room);
    if (Result<> restored = restoreRooms(state, &room); !restored)
        std::fprintf(stderr, "pelirow-server: room '%s': %s\n", room.c_str(),
                     restored.error().c_str());
    // Mails and lessons both draw on this block: with 7000, the rooms take 7000 as the last mail
    // id and the lessons reserve ids from 7001.
    m_idBlock = firstId;
    m_rooms.restoreLastMailId(firstId);
    m_lessons.reserveIdsFrom(firstId + 1);
    // The time served starts as now. Otherwise the next renewal could count the room as idle and
    // offer it away before its first request.
    m_held[room] = {epoch, std::chrono::steady_clock::now()};
    ++m_roomsTaken;
    m_store.leaseTaken(room, epoch);
}

// Drops what memory holds of a room and reports no change: the store's rows stay, as the room may
// live on at another server. The lease in m_held is not touched; that is for letGo().
void Classroom::forget(const std::string& room)
{
    m_rooms.forgetRoom(room);
    m_lessons.forgetRoom(room);
    m_pins.forgetRoom(room);
    m_roomSchools.erase(room);
    m_roomLanguages.erase(room);
    m_browserRooms.erase(room);
}

// Stops serving a room; its contents stay in memory until forget(). An epoch of 0 means whatever
// lease is held, any other has to match: with a room lost at epoch 4 and taken again at 5, a late
// notice for 4 does nothing. Nor does a second call for the same loss.
void Classroom::letGo(const std::string& room, std::int64_t epoch)
{
    const auto held = m_held.find(room);
    if (held == m_held.end() || (epoch != 0 && held->second.epoch != epoch))
        return;
    m_held.erase(held);
    ++m_roomsLetGo;
    m_store.leaseLost(room);
    std::fprintf(stderr, "pelirow-server: room '%s' is no longer served here\n", room.c_str());
}

// Renews the leases held here, offers idle rooms to other servers and fetches a new block of ids
// in time. One renewal runs at a time; a call during it does nothing.
void Classroom::renewLeases()
{
    if (!m_store.leased() || m_renewing)
        return;
    // Mail and lesson ids count from the same start, so the one further along tells how much is
    // used: a block from 10000 with last mail id 10400 and next lesson id 10007 gives 400.
    m_renewing = true;
    // A fresh block once half of this one is given.
    const std::int64_t used = std::max(m_rooms.lastMailId(), m_lessons.nextLessonId()) - m_idBlock;
    const bool newBlock = m_idBlock == 0 || used > kIdBlockSize / 2;
    // Rooms not served for this long are handed over when another server asks for them.
    constexpr std::chrono::milliseconds kIdle(1000);
    // Each goes with its epoch, so that the offer concerns this lease and not a later one of the
    // same room.
    std::vector<Store::Lease> idle;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [room, held] : m_held)
        if (now - held.served >= kIdle)
            idle.push_back({room, held.epoch});
    auto work = boost::asio::make_work_guard(m_io);
    m_store.renewLeases(newBlock, std::move(idle), [this, work](Store::Renewal renewal) {
        auto renewed = std::make_shared<Store::Renewal>(std::move(renewal));
        boost::asio::post(m_io, [this, work, renewed] {
            // Cleared before the result is looked at, so that a failed renewal does not block the
            // next.
            m_renewing = false;
            if (!renewed->ok)
                return; // the commits' fences keep every room safe meanwhile
            // 0 means that no new block came; the present one stays in use.
            if (renewed->firstId != 0) {
                m_idBlock = renewed->firstId;
                m_rooms.restoreLastMailId(m_idBlock);
                m_lessons.reserveIdsFrom(m_idBlock + 1);
            }
            // Replaced as a whole, not added to: rooms removed on another server have to drop out,
            // so that reach() answers for them without asking the store.
            m_madeRooms = std::set<std::string>(renewed->rooms.begin(), renewed->rooms.end());
            // Collected first, because letGo() erases from m_held, which must not happen while the
            // loop walks it.
            std::vector<std::string> gone;
            for (const auto& [room, held] : m_held)
                if (std::none_of(renewed->held.begin(), renewed->held.end(),
                                 [&](const Store::Lease& l) {
                                     // The name alone is not enough: under another epoch the room
                                     // has been taken anew, and the lease noted here is over.
                                     return l.room == room && l.epoch == held.epoch;
                                 }))
                    gone.push_back(room);
            for (const std::string& room : gone)
                letGo(room);
        });
    });
}

// After the store has failed, has it read back what it holds and rebuilds memory from that. Does
// nothing while a recovery is running, while the server is stopping or when the store has not
// failed.
void Classroom::recover(bool stopping)
{
    if (m_recovering || stopping || !m_store.failed())
        return;
    m_recovering = true;
    m_store.recover([this](bool ok, StoredState state) {
        boost::asio::post(m_io, [this, ok, state = std::move(state)]() mutable {
            // Cleared first, so that a later call can try again whichever way this attempt ends.
            m_recovering = false;
            if (!ok)
                return;
            if (const Result<> restored = restore(state); !restored) {
                std::fprintf(stderr, "pelirow-server: store: %s\n", restored.error().c_str());
                return;
            }
            // Only after memory agrees with the store again: resumed earlier, the store would take
            // changes based on state it never held.
            m_store.resume();
            std::fprintf(stderr, "pelirow-server: store: writes work again; presses are taken\n");
        });
    });
}

// Stores changes and mails in one commit, then calls `then` in a later turn of the event loop,
// never from inside this call. On false, memory already holds the changes that were not stored;
// nothing is undone here, and recover() is what brings the two together again.
void Classroom::whenCommitted(std::vector<Change> changes, std::vector<NewMail> mails,
                              std::function<void(bool committed)> then)
{
    // The answer comes back to this thread; until then the event loop has work to wait for.
    auto work = boost::asio::make_work_guard(m_io);
    m_store.commit(std::move(changes), std::move(mails),
                   [this, work, then = std::move(then)](bool committed) {
                       boost::asio::post(m_io, [work, then, committed] { then(committed); });
                   });
}

void Classroom::afterStored(std::function<void(bool stored)> then)
{
    // Jobs are committed in order: once this empty one is, everything before it is.
    whenCommitted({}, {}, std::move(then));
}

namespace {

// Why `address` cannot be a computer's own name, or null: invalid, reserved or posing as one.
const Refusal* ownAddressRefusal(std::string_view address)
{
    if (checkAddress(address) != AddressProblem::None)
        return &kOwnInvalid;
    // These two names are barred as a computer's own but not as recipients: checkPress() lets a
    // press send to either.
    if (address == kSpamAddress || address == kTeacherAddress)
        return &kOwnReserved;
    if (posesAs(address, kTeacherAddress) || posesAs(address, kSpamAddress))
        return &kOwnLooksReserved;
    return nullptr;
}

} // namespace

// Null when the press may go on. More than a check: it pins the address to the computer, names the
// computer on the board, and may rewrite press.to. These effects come before the recipient and the
// text are looked at, so they stay even when the mail is then refused.
const Refusal* Classroom::checkPress(Press& press)
{
    const std::string& own = press.own;
    if (const Refusal* refusal = ownAddressRefusal(own))
        return refusal;
    // Before the claim, so that a name resembling a listed one never gets a pin.
    if (!m_rooms.lookalikeOf(press.room, own).empty())
        return &kOwnLooksLikeAnother;
    // An address belongs to the computer that uses it: a press from another computer reads,
    // registers and confirms nothing.
    std::vector<Change> changes;
    const AddressPins::ClaimResult claim =
        m_pins.claim(press.room, own, press.computer, m_clock(), changes);
    // Pinned is a first or renewed claim, Accepted one that agrees with the pin. On the other
    // results the board must not show the computer under an address it does not have.
    const bool claimed =
        claim == AddressPins::ClaimResult::Pinned || claim == AddressPins::ClaimResult::Accepted;
    // The board shows each computer under the address it presses as.
    if (claimed && !press.computer.cookie.empty())
        m_lessons.nameComputer(press.room, computerKey(press.computer), own, changes);
    // Recorded before the result is acted on, because a refusal below would return without it.
    m_store.record(std::move(changes));
    switch (claim) {
    case AddressPins::ClaimResult::Pinned:
    case AddressPins::ClaimResult::Accepted:
        break;
    case AddressPins::ClaimResult::Refused:
        return &kAddressHeld;
    case AddressPins::ClaimResult::TooManyNew:
        return &kTooManyNewAddresses;
    case AddressPins::ClaimResult::RoomFull:
        return &kListFull;
    }
    // Without a recipient the press just reads; what follows concerns sending.
    if (press.to.empty())
        return nullptr;

    if (checkAddress(press.to) != AddressProblem::None)
        return &kRecipientInvalid;
    if (posesAs(press.to, kTeacherAddress) || posesAs(press.to, kSpamAddress))
        return &kRecipientLooksReserved;
    // Typed in another form of a listed name (full-width, say), it means that name.
    if (std::string listed = m_rooms.lookalikeOf(press.room, press.to); !listed.empty())
        press.to = std::move(listed);
    // Mail goes to the room's listed names (also those not seen today), the teacher, the
    // lesson's address or the sender: to any other it would wait for ever.
    if (press.to != kTeacherAddress && press.to != kSpamAddress && press.to != press.own &&
        !m_rooms.listed(press.room, press.to))
        return &kRecipientUnknown;
    // Reached by sends alone, so mail can still be read when the disk is nearly full.
    if (m_store.lowOnSpace())
        return &kDiskFull;
    if (const Refusal* refusal =
            textRefusal(checkSubject(press.subject), kSubjectTooLong, kSubjectCharacters))
        return refusal;
    return textRefusal(checkBody(press.body), kBodyTooLong, kBodyCharacters);
}

// Carries out one press and calls `done` once: at once when it is refused or changes nothing,
// otherwise after the commit. `press` is taken by value, since checkPress() may rewrite its
// recipient and the work after the commit needs a copy of its own.
void Classroom::press(Press press, std::function<void(Pressed)> done)
{
    Pressed pressed;
    // While what is in memory is being made again from the store, nothing is read or changed.
    if (m_store.failed())
        pressed.refusal = &kStoreFailed;
    else
        pressed.refusal = checkPress(press);
    if (pressed.refusal)
        return done(std::move(pressed));

    // Filled by the branches below and stored in one commit, so that a page and the mail it
    // confirms or sends are written together.
    std::vector<Change> changes;
    std::vector<NewMail> mails;
    std::function<void()> afterCommit;
    if (press.to.empty()) {
        pressed.listing = m_rooms.press(press.room, press.own, press.token, changes);
        pressed.note = "poll";
    } else {
        // Read once, so that the date shown in the mail and both sentAt values agree.
        const std::int64_t now = m_clock();
        NewMail mail;
        mail.room = press.room;
        mail.sender = press.own;
        mail.recipient = press.to;
        mail.dateText = mailDateText(static_cast<std::time_t>(now));
        mail.sentAt = now;
        mail.subject = press.subject;
        mail.body = press.body;
        // Mail to spam_Mail is for the lesson's board and the store; no served form is made of it.
        const bool toSpam = press.to == kSpamAddress;
        // The served form of the mail is made here, once; the rooms give it its id.
        MailRooms::Outgoing outgoing;
        // Made from the page's token and the mail's contents: the same form sent again from the
        // same page gives the same digest, by which the rooms can tell a repeat from a new mail.
        // It uses the recipient as checkPress() left it.
        outgoing.digest = sendDigest(press.token, press.to, press.subject, press.body);
        outgoing.sentAt = now;
        if (!toSpam)
            outgoing.mail =
                makeMail(0, press.own, press.to, mail.dateText, press.subject, press.body);
        pressed.listing = m_rooms.press(press.room, press.own, press.token, changes, &outgoing);
        if (pressed.listing.refusal != MailRooms::Listing::Refusal::None) {
            pressed.refusal = &sendRefusal(pressed.listing.refusal);
            return done(std::move(pressed));
        }
        pressed.sent = true;
        // An anonymous lesson stores no mail to spam_Mail, nor that this address sent one: the
        // mail is not stored, its send waiting for the reply page is kept in memory alone (a
        // send made again is still known until a restart) and one stored before it is deleted,
        // and the log says "send" as for any other.
        const bool anonymousLesson = toSpam && m_lessons.anonymous(press.room);
        if (anonymousLesson) {
            // Exchanged in place, so the order of the changes stays as it was. The new value
            // copies room and address before the assignment destroys the SendPending that
            // `pending` points to.
            for (Change& change : changes)
                if (const auto* pending = std::get_if<SendPending>(&change))
                    change = SendAcknowledged{pending->room, pending->address};
        }
        pressed.note = toSpam && !anonymousLesson ? "send to spam_Mail" : "send";
        if (pressed.listing.repeatedSend) {
            // Its reply was lost: it is answered as it was the first time, and stored once.
            pressed.note = "send made again";
        } else {
            // The rooms have given the id by now; it has to be set before the mail is moved into
            // the commit.
            mail.id = pressed.listing.mailId;
            if (!anonymousLesson)
                mails.push_back(std::move(mail));
            if (toSpam) {
                // A mail to spam_Mail is the lesson's last step; its text goes on the teacher's
                // board. The pupil's first one is answered by the teacher's explanation; in an
                // anonymous lesson it is not, for that mail would record who sent one (the trap
                // page explains it as well).
                afterCommit = [this, press] {
                    // The result decides about the explanation: a step that is not newly recorded
                    // sends none, so a second mail to spam_Mail is not answered again. Anonymity
                    // is asked at this moment, after the commit, not as it stood when the press
                    // came in.
                    if (recordStep(press.room, press.computer, LessonStep::SentMail, press.subject,
                                   press.body) &&
                        !m_lessons.anonymous(press.room))
                        explainLesson(press.room, press.own);
                };
            }
        }
    }
    if (changes.empty() && mails.empty())
        return done(std::move(pressed));
    // The answer waits behind a shared pointer, so that the callback can be copied and can still
    // move the answer out at the end.
    auto waiting = std::make_shared<Pressed>(std::move(pressed));
    whenCommitted(std::move(changes), std::move(mails),
                  [this, room = press.room, waiting, afterCommit = std::move(afterCommit),
                   done = std::move(done)](bool committed) {
                      if (!committed) {
                          Pressed refused;
                          // The prepared answer is discarded, since it may list mail under a page
                          // the store does not know. A room still held here means that the store
                          // failed; one no longer held has gone to another server, where the press
                          // has to be made.
                          refused.refusal = holds(room) ? &kStoreFailed : &kRoomElsewhere;
                          return done(std::move(refused));
                      }
                      try {
                          if (afterCommit)
                              afterCommit();
                      } catch (...) {
                          // The mail is stored; only the lesson's record of it is missing.
                      }
                      done(std::move(*waiting));
                  });
}

// True when the step is newly on the board, which press() uses to send the explanation once. A
// room the server does not know is ignored. The change is recorded without waiting for it.
bool Classroom::recordStep(const std::string& room, const Computer& computer, LessonStep step,
                           std::string_view subject, std::string_view body)
{
    // Nothing is recorded while the store is being recovered.
    if (!m_rooms.knowsRoom(room) || m_store.failed())
        return false;
    std::vector<Change> changes;
    const auto result = m_lessons.record(room, computer, step, m_clock(), changes, subject, body);
    m_store.record(std::move(changes));
    return result == LessonBoards::RecordResult::Recorded;
}

void Classroom::explainLesson(const std::string& room, const std::string& address)
{
    const std::int64_t now = m_clock();
    std::vector<Change> changes;
    // The teacher's answer to a pupil's first mail to spam_Mail: the lesson's explanation, in
    // the room's language.
    const Language language = languageOf(room);
    // The same way a teacher's own notice goes out, with this one address as recipient.
    const auto mails = m_rooms.notice(room, {address}, mailDateText(static_cast<std::time_t>(now)),
                                      tr(language, "lesson-end.subject"),
                                      tr(language, "lesson-end.body"), changes);
    // Without a mail there is nothing to store, and the changes are dropped. The empty callback
    // means that nobody waits: the pupil's press has been stored already.
    if (!mails.empty())
        m_store.commit(std::move(changes), noticeMails(room, mails, now), {});
}

MailRooms::MakeResult Classroom::makeRoom(const std::string& room, const std::string& school)
{
    std::vector<Change> changes;
    const MailRooms::MakeResult made = m_rooms.makeRoom(room, &changes);
    // Only a room made just now gets the school: asking for one that exists leaves its school
    // alone. The school's change follows the room's in the list, and the store applies them in
    // that order.
    if (made == MailRooms::MakeResult::Made)
        putRoomSchool(room, school, changes);
    m_store.record(std::move(changes));
    return made;
}

// Empty when the room belongs to no school. putRoomSchool() keeps no empty entries, so there is
// one way to say "none".
std::string Classroom::schoolOf(const std::string& room) const
{
    const auto it = m_roomSchools.find(room);
    return it == m_roomSchools.end() ? std::string() : it->second;
}

void Classroom::setRoomSchool(const std::string& room, const std::string& school)
{
    std::vector<Change> changes;
    putRoomSchool(room, school, changes);
    m_store.record(std::move(changes));
}

// Appends to the caller's list instead of recording, so that makeRoom() can store the room and its
// school together. A school that is already set makes no change.
void Classroom::putRoomSchool(const std::string& room, const std::string& school,
                              std::vector<Change>& changes)
{
    if (schoolOf(room) == school)
        return;
    if (school.empty())
        m_roomSchools.erase(room);
    else
        m_roomSchools[room] = school;
    changes.push_back(RoomSchoolSet{room, school});
}

// A room without an entry speaks Japanese.
Language Classroom::languageOf(const std::string& room) const
{
    const auto it = m_roomLanguages.find(room);
    return it == m_roomLanguages.end() ? Language::Japanese : it->second;
}

void Classroom::setRoomLanguage(const std::string& room, Language language)
{
    // Compared with the effective language: choosing Japanese for a room that never had a choice
    // stores nothing.
    if (languageOf(room) == language)
        return;
    m_roomLanguages[room] = language;
    m_store.record({RoomLanguageSet{room, language}});
}

void Classroom::setCountsBrowsers(const std::string& room, bool counted)
{
    // Recorded on a real switch alone, so pressing the same choice twice writes nothing.
    if (countsBrowsers(room) == counted)
        return;
    if (counted)
        m_browserRooms.insert(room);
    else
        m_browserRooms.erase(room);
    m_store.record({RoomBrowsersCounted{room, counted}});
}

MailRooms::RemoveResult Classroom::removeRoom(const std::string& room)
{
    std::vector<Change> changes;
    const MailRooms::RemoveResult removed = m_rooms.removeRoom(room, changes);
    // A room that could not be removed keeps its setting. For a removed one it has to go, or a
    // later room of the same name would start out counting browsers.
    if (removed == MailRooms::RemoveResult::Removed)
        m_browserRooms.erase(room);
    m_store.record(std::move(changes));
    return removed;
}

void Classroom::pauseSending(const std::string& room, bool paused)
{
    std::vector<Change> changes;
    // With a list given, the switch is reported for the store; restoreRooms() passes null for the
    // same call, as it comes from there.
    m_rooms.pauseSending(room, paused, &changes);
    m_store.record(std::move(changes));
}

// Frees the address from its computer without touching the room's list: the name stays, and the
// next claim may pin it.
void Classroom::releaseAddress(const std::string& room, const std::string& address)
{
    std::vector<Change> changes;
    m_pins.release(room, address, changes);
    m_store.record(std::move(changes));
}

// Pins the address to the computer the teacher chose. When the pins refuse, nothing is recorded.
bool Classroom::giveAddress(const std::string& room, const std::string& address,
                            const std::string& computer)
{
    std::vector<Change> changes;
    if (!m_pins.giveTo(room, address, computer, m_clock(), changes))
        return false;
    m_store.record(std::move(changes));
    return true;
}

Classroom::NameChange Classroom::removeAddress(const std::string& room, const std::string& address)
{
    // A name from the settings would be back at the next restore, so it is refused here instead of
    // seeming to be removed.
    if (m_rooms.isFixed(room, address))
        return NameChange::FromFile;
    // The pin goes first, then the name.
    std::vector<Change> changes;
    m_pins.remove(room, address, changes);
    const bool removed = m_rooms.removeAddress(room, address, changes);
    m_store.record(std::move(changes));
    return removed ? NameChange::Done : NameChange::NotListed;
}

namespace {

// Whether a teacher may list `address`: a name a computer could take as its own.
bool listable(std::string_view address)
{
    return ownAddressRefusal(address) == nullptr;
}

Classroom::NameChange nameChangeOf(MailRooms::AddResult added)
{
    switch (added) {
    case MailRooms::AddResult::Added:
        return Classroom::NameChange::Done;
    case MailRooms::AddResult::Listed:
        return Classroom::NameChange::Listed;
    case MailRooms::AddResult::Full:
        return Classroom::NameChange::Full;
    // A room that does not exist is told to the teacher as NotListed.
    case MailRooms::AddResult::NoSuchRoom:
        break;
    }
    return Classroom::NameChange::NotListed;
}

} // namespace

// BadName covers three cases: a malformed name, a reserved or posing one, and one that resembles a
// listed name.
Classroom::NameChange Classroom::addAddress(const std::string& room, const std::string& address)
{
    if (!listable(address) || !m_rooms.lookalikeOf(room, address).empty())
        return NameChange::BadName;
    std::vector<Change> changes;
    const MailRooms::AddResult added = m_rooms.addAddress(room, address, changes);
    m_store.record(std::move(changes));
    return nameChangeOf(added);
}

// Makes every check before the first change, because the results of the removal and the addition
// at the end are not looked at. The teacher's address counts as not listed here: it cannot be
// renamed.
Classroom::NameChange Classroom::renameAddress(const std::string& room, const std::string& address,
                                               const std::string& to)
{
    if (!m_rooms.listed(room, address) || address == kTeacherAddress)
        return NameChange::NotListed;
    if (m_rooms.isFixed(room, address))
        return NameChange::FromFile;
    if (!listable(to))
        return NameChange::BadName;
    if (m_rooms.listed(room, to))
        return NameChange::Listed;
    // A new name that looks like another listed name than the one it replaces.
    if (const std::string like = m_rooms.lookalikeOf(room, to); !like.empty() && like != address)
        return NameChange::BadName;
    // Waiting mail is addressed to the old name; with that name gone, no computer could fetch it.
    if (m_rooms.undeliveredCount(room, address) != 0)
        return NameChange::MailWaiting;
    // The old name goes with its pin; the new one is free for the first computer that uses it.
    std::vector<Change> changes;
    // Removed before the new name is added, so a rename also fits into a room whose list is full.
    m_pins.remove(room, address, changes);
    m_rooms.removeAddress(room, address, changes);
    m_rooms.addAddress(room, to, changes);
    m_store.record(std::move(changes));
    return NameChange::Done;
}

MailRooms::WithdrawResult Classroom::withdraw(const std::string& room, std::int64_t mailId)
{
    std::vector<Change> changes;
    const MailRooms::WithdrawResult result = m_rooms.withdraw(room, mailId, changes);
    m_store.record(std::move(changes));
    return result;
}

// Sends a teacher's notice to one listed name, or, with `to` empty, to the recipients
// MailRooms::notice() takes for an empty list. The name has to match exactly; it is not adapted as
// in checkPress(). Sent says that the mails are in memory and handed to the store, not that they
// are stored.
Classroom::Notice Classroom::notice(const std::string& room, const std::string& to,
                                    const std::string& subject, const std::string& body)
{
    std::vector<std::string> recipients;
    if (!to.empty()) {
        if (!m_rooms.listed(room, to) || to == kTeacherAddress)
            return {Notice::Outcome::UnknownRecipient};
        recipients.push_back(to);
    }
    if (checkSubject(subject) != TextProblem::None || checkBody(body) != TextProblem::None)
        return {Notice::Outcome::BadText};
    const std::int64_t now = m_clock();
    std::vector<Change> changes;
    const auto mails =
        m_rooms.notice(room, std::move(recipients), mailDateText(static_cast<std::time_t>(now)),
                       subject, body, changes);
    // No mail came of it, so the collected changes are dropped as well.
    if (mails.empty())
        return {Notice::Outcome::Refused};
    m_store.commit(std::move(changes), noticeMails(room, mails, now), {});
    return {Notice::Outcome::Sent, mails.size()};
}

bool Classroom::teacherRead(const std::string& room, std::int64_t id)
{
    std::vector<Change> changes;
    if (!m_rooms.teacherRead(room, id, changes))
        return false;
    m_store.record(std::move(changes));
    return true;
}

// Empties the mail and the lesson's board in one record, so the store gets both together.
void Classroom::clearRoom(const std::string& room)
{
    std::vector<Change> changes;
    m_rooms.clearMail(room, changes);
    m_lessons.clearRoom(room, changes);
    m_store.record(std::move(changes));
}

LessonBoards::ArchiveResult Classroom::archiveLesson(const std::string& room,
                                                     const std::string& label)
{
    std::vector<Change> changes;
    LessonBoards::ArchiveResult result =
        m_lessons.archive(room, label, m_clock(), changes, m_rooms.addresses(room));
    m_store.record(std::move(changes));
    // With any other outcome the lesson is still on the board, and its mail to spam_Mail still
    // counts for the room.
    if (result.outcome == LessonBoards::ArchiveResult::Outcome::Archived)
        m_rooms.lessonFiled(room); // its mail to spam_Mail went with it
    return result;
}

// Switches the room's lesson to anonymous or back; the boards decide whether it may be done now.
// Switching back files no mail away.
LessonBoards::AnonymityResult Classroom::setAnonymous(const std::string& room, bool anonymous)
{
    std::vector<Change> changes;
    const LessonBoards::AnonymityResult result = m_lessons.setAnonymous(room, anonymous, changes);
    m_store.record(std::move(changes));
    // The room's mail to spam_Mail that no lesson holds went with the switch (LessonAnonymitySet).
    if (result == LessonBoards::AnonymityResult::Set && anonymous)
        m_rooms.lessonFiled(room);
    return result;
}

bool Classroom::removeRow(const std::string& room, const std::string& key)
{
    std::vector<Change> changes;
    const bool removed = m_lessons.removeRow(room, key, changes);
    m_store.record(std::move(changes));
    return removed;
}

// Takes 0 (for ever) to 3650 days and applies the new period at once: what is too old under it
// goes in the same record, after the setting itself.
bool Classroom::setKeepDays(std::int64_t days)
{
    if (days < 0 || days > 3650)
        return false;
    m_settings.keepDays = static_cast<int>(days);
    std::vector<Change> changes{KeepDaysSet{m_settings.keepDays}};
    expireOld(changes);
    m_store.record(std::move(changes));
    return true;
}

void Classroom::expireOld()
{
    std::vector<Change> changes;
    expireOld(changes);
    m_store.record(std::move(changes));
}

// Appends what is past its time. Sessions expire whatever keepDays says; mail, lessons and the
// audit trail only when it is above 0. With 30 days, `before` lies 2,592,000 seconds back. Each
// run that gets this far leaves an audit row, even when no lesson went.
void Classroom::expireOld(std::vector<Change>& changes)
{
    const std::int64_t now = m_clock();
    changes.push_back(SessionsExpired{now - m_settings.sessions.absoluteSeconds});
    if (m_settings.keepDays <= 0)
        return;
    const std::int64_t before = now - std::int64_t(m_settings.keepDays) * 24 * 3600;
    const std::size_t lessonsBefore = changes.size();
    changes.push_back(MailExpired{before});
    m_lessons.dropLessonsBefore(before, changes);
    // Counts the changes dropLessonsBefore() added, one per lesson, less the MailExpired pushed
    // before them. From setKeepDays() the list starts with 2, so lessonsBefore is 2; MailExpired
    // and three lessons make 6, and 6 - 2 - 1 = 3. Another change pushed in between would be
    // counted as a lesson.
    const std::size_t lessons = changes.size() - lessonsBefore - 1;
    changes.push_back(AuditExpired{before});
    changes.push_back(
        Audited{{0,
                 now,
                 {},
                 {},
                 {},
                 {},
                 auditText("retention", {{"before", localTimeText(before, "%Y-%m-%d %H:%M")},
                                         {"lessons", std::to_string(lessons)}})}});
}

TeacherSessions::Opened Classroom::openSession(const std::string& account)
{
    std::vector<Change> changes;
    TeacherSessions::Opened opened = m_sessions.open(account, m_clock(), changes);
    recordSessions(std::move(changes));
    return opened;
}

// Looks a teacher up by the cookie. With leases several servers share the sessions, so the store's
// row is read first: a session ended on another server must not live on here.
std::optional<TeacherSessions::Found> Classroom::findSession(std::string_view cookieToken)
{
    std::vector<Change> changes;
    if (m_store.leased() && m_sessionSource) {
        // The store's row is the session; an unreadable store leaves what memory holds.
        const std::string hash = tokenHash(cookieToken);
        // Two kinds of nothing: a failed read skips the refresh, while a read that found no row
        // passes an empty optional on, so that memory learns the session is gone.
        if (Result<std::optional<TeacherSession>> stored = m_sessionSource(hash); stored)
            m_sessions.refresh(hash, std::move(*stored), m_clock());
    }
    std::optional<TeacherSessions::Found> found = m_sessions.find(cookieToken, m_clock(), changes);
    recordSessions(std::move(changes));
    return found;
}

void Classroom::endSession(std::string_view cookieToken)
{
    std::vector<Change> changes;
    m_sessions.end(cookieToken, changes);
    recordSessions(std::move(changes));
}

// Ends the account's sessions on all its browsers and returns how many there were.
std::size_t Classroom::endSessions(const std::string& account)
{
    std::vector<Change> changes;
    const std::size_t ended = m_sessions.endAll(account, changes);
    recordSessions(std::move(changes));
    return ended;
}

void Classroom::recordSessions(std::vector<Change> changes)
{
    // While the store is being recovered its state is made again from what it holds; a session
    // change lost then costs a sign-in at most.
    if (!changes.empty() && writable())
        m_store.record(std::move(changes));
}

// Writes a row of the audit trail. The school is copied into it as it stands now, so a room given
// to another school later leaves its earlier rows with the former one. Without a room, the row
// belongs to the account's own school.
void Classroom::audit(const Account& who, const std::string& room, const std::string& what)
{
    const std::string school = room.empty() ? who.school : schoolOf(room);
    m_store.record(
        {Audited{{0, m_clock(), who.name, std::string(roleName(who.role)), school, room, what}}});
}

} // namespace pelirow::server
