/*
 * Records which classroom computers reached which lesson step, then turns that record into boards,
 * archived lessons, counts and CSV text. A step enters through record(), which derives a row key
 * and either replaces a row on the room's board or, in an anonymous room, passes to count() and
 * the room's tally. Recording, naming, archiving and clearing append Change entries in the order
 * they take effect, while the restore methods and forgetRoom() report nothing. Rooms own their
 * boards, names and lessons; m_lessons indexes the same lessons by id across rooms, so the two are
 * always updated together. archive() empties the board that record() fills.
 */
#include "lesson.h"

#include "mailrooms.h"
#include "secrets.h"
#include "text.h"

#include <algorithm>
#include <ctime>

namespace pelirow::server {
namespace {

constexpr std::string_view kAddressKeyPrefix = "address:";
// Rows that stand for a name, never a record's key: a token has no ':', an address key another
// prefix.
constexpr std::string_view kNameKeyPrefix = "name:";

// Space, control bytes and DEL fail the range test. Bytes from 0x80 up fail too, whether char is
// signed (they are negative) or unsigned (they exceed 0x7E), so non-ASCII text never becomes part
// of a key.
bool isNetworkAddressText(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxNetworkAddressBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Characters that break a line or reorder the text around them where a label is shown.
bool isLayoutControl(char32_t cp)
{
    return isDirectionControl(cp) || cp == 0x2028 || cp == 0x2029;
}

// Covers path separators, wildcards and other characters that file systems reserve, and the quote
// and semicolon that would end or split a file name given in a header. Control and layout
// characters are included because they could disguise how the name reads.
bool isUnsafeInFileName(char32_t cp)
{
    switch (cp) {
    case '/':
    case '\\':
    case '"':
    case ';':
    case ':':
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return isControlCharacter(cp) || isLayoutControl(cp);
    }
}

// Holds views, not copies: the text they point into must outlive this object, so callers build new
// strings from it before letting go of the source.
struct MailText {
    std::string_view subject;
    std::string_view body;
    std::size_t bytes() const { return subject.size() + body.size(); }
};

// What the board keeps of a mail's text, given `free` bytes of its budget.
MailText fitMailText(std::string_view subject, std::string_view body, std::size_t free)
{
    MailText kept;
    // The subject is served first and the body gets what is left. With 10 bytes free, a 4-byte
    // subject leaves 6 for the body. Because the subject is already cut to `free`, the subtraction
    // on the next line cannot wrap below zero.
    kept.subject = cutBytes(cutChars(subject, kMaxSubjectChars), free);
    kept.body = cutBytes(cutBytes(body, kMaxBodyBytes), free - kept.subject.size());
    return kept;
}

// A row within the per-mail bounds and the budget left; the same row when it already is.
LessonRowPtr fitRow(LessonRowPtr row, std::size_t& free)
{
    const MailText kept = fitMailText(row->subject, row->body, free);
    // `free` is passed by reference, so a caller that fits several rows in a loop spends one
    // shared budget on them and earlier rows get their text first.
    free -= kept.bytes();
    // Cutting only shortens text from its end, so equal sizes mean equal text and the shared row
    // can be handed back without a copy.
    if (kept.subject.size() == row->subject.size() && kept.body.size() == row->body.size())
        return row;
    // Other holders may share the row, so the shortened text goes into a copy. The views in `kept`
    // still point into the old row, which `row` keeps alive until the return.
    auto cut = std::make_shared<LessonRow>(*row);
    cut->subject = std::string(kept.subject);
    cut->body = std::string(kept.body);
    return cut;
}

// The key breaks ties between rows with the same first time, which makes the order total and
// repeatable. A row without steps has time 0 and sorts ahead of the others.
bool boardOrder(const LessonRowPtr& a, const LessonRowPtr& b)
{
    const std::int64_t ta = a->firstStepAt();
    const std::int64_t tb = b->firstStepAt();
    return ta != tb ? ta < tb : a->key < b->key;
}

// Builds both spellings of a name in one pass. The part "5%é" becomes "5%é" in `utf8` and "5__" in
// `ascii`, one underscore per replaced character rather than per byte.
void appendFileNamePart(std::string& utf8, std::string& ascii, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = decodeUtf8At(text, i, cp);
        if (length == 0 || isUnsafeInFileName(cp)) {
            utf8 += '_';
            ascii += '_';
            // A length of 0 marks bytes that do not decode. Moving on by at least one byte keeps
            // the loop from standing still on them.
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        utf8.append(text.substr(i, length));
        ascii += cp < 0x80 && cp != '%' ? static_cast<char>(cp) : '_';
        i += length;
    }
}

} // namespace

// The cookie wins because it tells apart computers that share one network address; the address is
// the fallback when no usable cookie came with the request.
std::string computerKey(const Computer& computer)
{
    if (isComputerCookieText(computer.cookie))
        return computer.cookie;
    if (isNetworkAddressText(computer.networkAddress))
        return std::string(kAddressKeyPrefix) + computer.networkAddress;
    return {};
}

bool isComputerKey(std::string_view key)
{
    // A bare token is the cookie of an earlier release, still the key of its rows.
    if (isTokenText(key) || isComputerCookieText(key))
        return true;
    // The first substr() clamps on a short key and just fails to match. The second runs only after
    // the prefix matched, so its start position is within the key.
    return key.substr(0, kAddressKeyPrefix.size()) == kAddressKeyPrefix &&
           isNetworkAddressText(key.substr(kAddressKeyPrefix.size()));
}

std::string shownComputer(Language language, const LessonRow& row)
{
    if (!row.name.empty())
        return row.name;
    // A cookie key falls through to the general text below, so its value does not reach the page
    // or the CSV.
    const std::string_view key = row.key;
    if (key.starts_with(kAddressKeyPrefix))
        return tr(language, "lesson.no-name-address",
                  {{"address", key.substr(kAddressKeyPrefix.size())}});
    return std::string(tr(language, "lesson.no-name"));
}

std::string nameKey(std::string_view name)
{
    return std::string(kNameKeyPrefix) + std::string(name);
}

// Steps may be reached in a different order than the enum lists them, so all slots are compared.
// Times {0, 50, 20, 0} give 20; the zeros are skipped, or they would win as the smallest.
std::int64_t LessonRow::firstStepAt() const
{
    std::int64_t first = 0;
    for (std::int64_t at : firstAt) {
        if (at != 0 && (first == 0 || at < first))
            first = at;
    }
    return first;
}

// The number of computers is the number of rows, so a listed name that took no step yet adds to
// `computers` but to none of the step counts.
LessonCounts countRows(const std::vector<LessonRowPtr>& rows)
{
    LessonCounts counts;
    counts.computers = rows.size();
    for (const LessonRowPtr& row : rows) {
        for (std::size_t i = 0; i < kLessonStepCount; ++i) {
            if (row->firstAt[i] != 0)
                ++counts.steps[i];
        }
    }
    return counts;
}

LabelProblem checkLessonLabel(std::string_view label)
{
    // This must come before the loop: on valid UTF-8 a decode always yields a length above 0, and
    // without that guarantee the loop might never advance.
    if (!isValidUtf8(label))
        return LabelProblem::BadCharacter;
    std::size_t chars = 0;
    bool blank = true;
    for (std::size_t i = 0; i < label.size(); ++chars) {
        char32_t cp = 0;
        i += decodeUtf8At(label, i, cp);
        if (isControlCharacter(cp) || isLayoutControl(cp))
            return LabelProblem::BadCharacter;
        // U+3000 is the ideographic space, which looks as empty as an ASCII one.
        if (cp != ' ' && cp != 0x3000)
            blank = false;
    }
    // Blank is tested before length, so 41 spaces are reported as Empty while 41 letters are
    // TooLong. An empty label never enters the loop and is Empty as well.
    if (blank)
        return LabelProblem::Empty;
    return chars > kMaxLessonLabelChars ? LabelProblem::TooLong : LabelProblem::None;
}

// Looks up without creating, unlike m_rooms[name], so the const queries leave no empty room behind
// for a name nobody has used.
const LessonBoards::Room* LessonBoards::findRoom(const std::string& name) const
{
    const auto found = m_rooms.find(name);
    return found == m_rooms.end() ? nullptr : &found->second;
}

LessonBoards::RecordResult LessonBoards::record(const std::string& roomName,
                                                const Computer& computer, LessonStep step,
                                                std::int64_t now, std::vector<Change>& changes,
                                                std::string_view subject, std::string_view body)
{
    const std::string key = computerKey(computer);
    if (key.empty())
        return RecordResult::NotAComputer;
    // The room comes into being here, after the key check, so a request without a usable key does
    // not create one.
    Room& r = m_rooms[roomName];
    if (r.anonymous)
        return count(roomName, r, key, computer.networkAddress, step, changes);
    const auto found = r.board.find(key);
    const LessonRow* old = found == r.board.end() ? nullptr : found->second.get();
    // Both limits apply to new rows alone. A computer that already stands on the board can go on
    // recording steps when the board or its address is full.
    if (old == nullptr && r.board.size() >= kMaxLessonRowsPerRoom)
        return RecordResult::BoardFull;
    if (old == nullptr && r.rowsFrom[computer.networkAddress] >= kMaxLessonRowsPerNetworkAddress)
        return RecordResult::TooManyFromAddress;

    const std::size_t i = stepIndex(step);
    const bool first = old == nullptr || old->firstAt[i] == 0;
    const bool isMail = step == LessonStep::SentMail;
    const std::size_t oldText = old == nullptr ? 0 : old->subject.size() + old->body.size();
    MailText kept;
    // The text this row already holds is handed back before the new mail is fitted, because it is
    // about to be replaced. On a board filled to 4194304 bytes, a row holding 1000 of them may
    // still take a new mail of up to 1000 bytes.
    if (isMail)
        kept = fitMailText(subject, body, kMaxBoardTextBytes - (r.boardTextBytes - oldText));
    // Nothing would change, so no Change is reported. A repeated mail with different text goes on:
    // it replaces the text, keeps the first time and still returns Repeated.
    if (!first && (!isMail || (kept.subject == old->subject && kept.body == old->body)))
        return RecordResult::Repeated;

    // Rows are shared with change records and archived lessons, so an update is made on a copy
    // that then takes the old row's place on the board.
    auto row = old == nullptr ? std::make_shared<LessonRow>() : std::make_shared<LessonRow>(*old);
    if (old == nullptr) {
        row->key = key;
        // The name may have been learnt before this computer took its first step, in which case
        // nameComputer() found no row to put it on.
        row->name = nameOf(roomName, key);
        ++r.rowsFrom[computer.networkAddress];
    }
    if (first)
        row->firstAt[i] = std::max<std::int64_t>(now, 1); // 0 means "not yet"
    if (isMail) {
        row->subject = std::string(kept.subject);
        row->body = std::string(kept.body);
        // Swaps the old text's share for the new one, which keeps boardTextBytes equal to the sum
        // over the board's rows. The budget arithmetic relies on that sum never exceeding
        // kMaxBoardTextBytes.
        r.boardTextBytes = r.boardTextBytes - oldText + kept.bytes();
    }
    r.board[key] = row;
    changes.push_back(StepRecorded{roomName, row});
    return first ? RecordResult::Recorded : RecordResult::Repeated;
}

std::optional<std::size_t> LessonBoards::Tally::find(const std::string& id) const
{
    const auto found = computerOf.find(id);
    return found == computerOf.end() ? std::nullopt : std::optional(found->second);
}

// The two numbers must differ and both must have an entry in stepsOf; callers check the first.
// With steps 0101 for `from` and 0110 for `into`, the shared third bit was counted twice, so that
// step's count drops by one and `into` ends as 0111.
void LessonBoards::Tally::merge(std::size_t from, std::size_t into)
{
    const std::uint8_t fromSteps = stepsOf[from];
    std::uint8_t& intoSteps = stepsOf[into];
    for (std::size_t i = 0; i < kLessonStepCount; ++i)
        if ((fromSteps & intoSteps & (1u << i)) != 0)
            --counts.steps[i];
    --counts.computers;
    intoSteps |= fromSteps;
    // Erasing from an unordered_map leaves references to its other elements valid, so `intoSteps`
    // survives this, and `fromSteps` was copied beforehand.
    stepsOf.erase(from);
    // Several hashes can lead to one computer, a key for each cookie it had and its name, so the
    // whole map is searched and redirected. A hash left on `from` would point at a number without
    // steps.
    for (auto& [id, computer] : computerOf)
        if (computer == from)
            computer = into;
}

std::string LessonBoards::tallyId(std::string_view keyOrName)
{
    // Made once per process and never stored: what the hashes stood for cannot be found again
    // from anything the server keeps.
    if (m_tallyKey.empty())
        m_tallyKey = randomHex(32);
    return keyedHash(m_tallyKey, keyOrName, 16);
}

LessonBoards::RecordResult LessonBoards::count(const std::string& roomName, Room& r,
                                               const std::string& key,
                                               const std::string& networkAddress, LessonStep step,
                                               std::vector<Change>& changes)
{
    Tally& t = r.tally;
    // Kept for comparison at the end, since a merge can change the counts even when the step
    // itself is a repeat.
    const LessonCounts before = t.counts;
    // The computer, if it was counted: under its key, or under its name (its program started
    // again with a new cookie), which makes the two one computer.
    const std::string name = nameOf(roomName, key);
    const std::string byKey = tallyId(key);
    // An unnamed computer gets no name hash. Hashing the empty name would give all unnamed
    // computers the same id and fold them into one.
    const std::string byName = name.empty() ? std::string() : tallyId(nameKey(name));
    std::optional<std::size_t> computer = t.find(byKey);
    // When key and name lead to different numbers, the number found by name survives and takes
    // over the key's steps.
    if (const std::optional<std::size_t> named = byName.empty() ? std::nullopt : t.find(byName)) {
        if (computer && *computer != *named)
            t.merge(*computer, *named);
        computer = named;
    }
    // Reached only when neither key nor name was found, so no merge has happened and the early
    // returns below leave the counts as they were, with nothing to report.
    if (!computer) {
        // The limit is tested against the counts, not the size of the maps, because restored
        // counts come without the computers behind them.
        if (t.counts.computers >= kMaxLessonRowsPerRoom)
            return RecordResult::BoardFull;
        if (r.rowsFrom[networkAddress] >= kMaxLessonRowsPerNetworkAddress)
            return RecordResult::TooManyFromAddress;
        computer = t.nextComputer++;
        ++t.counts.computers;
        ++r.rowsFrom[networkAddress];
    }
    // Both hashes are written again on a repeat too, so that a new cookie or a name learnt since
    // the last step leads to this computer from now on.
    t.computerOf[byKey] = *computer;
    if (!byName.empty())
        t.computerOf[byName] = *computer;
    std::uint8_t& steps = t.stepsOf[*computer];
    const auto bit = static_cast<std::uint8_t>(1u << stepIndex(step));
    const bool first = (steps & bit) == 0;
    if (first) {
        steps |= bit;
        ++t.counts.steps[stepIndex(step)];
    }
    // The change carries a fresh copy of the counts, so later steps do not alter what was already
    // reported.
    if (t.counts != before)
        changes.push_back(
            AnonymousCounted{roomName, std::make_shared<const LessonCounts>(t.counts)});
    return first ? RecordResult::Recorded : RecordResult::Repeated;
}

// Called after a computer in an anonymous room is named. If key and name were counted as two
// computers, they become one and the lower counts are reported; if only the key was counted, the
// name is tied to it. If only the name was counted, nothing is done here, and the next count()
// finds that computer by its name.
void LessonBoards::join(const std::string& roomName, Room& r, const std::string& key,
                        const std::string& name, std::vector<Change>& changes)
{
    Tally& t = r.tally;
    const std::string byKey = tallyId(key);
    const std::string byName = tallyId(nameKey(name));
    const std::optional<std::size_t> computer = t.find(byKey);
    const std::optional<std::size_t> named = t.find(byName);
    if (computer && named && *computer != *named) {
        t.merge(*computer, *named);
        changes.push_back(
            AnonymousCounted{roomName, std::make_shared<const LessonCounts>(t.counts)});
    } else if (computer && !named) {
        t.computerOf[byName] = *computer;
    }
}

// A null `changes` means the forgetting is not to be reported, as for anonymous rooms and at
// restore.
void LessonBoards::setName(const std::string& roomName, Room& r, const std::string& key,
                           const std::string& name, std::vector<Change>* changes)
{
    auto entry = r.names.find(key);
    if (entry == r.names.end()) {
        // Only a key not yet known can push another out. With 1000 names held, renaming one of
        // them evicts nobody, while a 1001st computer evicts the entry with the lowest order
        // number.
        if (r.names.size() >= kMaxNamedComputersPerRoom) {
            const auto oldest =
                std::min_element(r.names.begin(), r.names.end(), [](const auto& a, const auto& b) {
                    return a.second.order < b.second.order;
                });
            if (changes != nullptr)
                changes->push_back(NameForgotten{roomName, oldest->first});
            r.names.erase(oldest);
        }
        entry = r.names.emplace(key, Name{}).first;
    }
    // Each naming takes a new order number, so a renamed computer moves to the back of the queue
    // for being forgotten.
    entry->second = {name, m_nextNameOrder++};
}

LessonBoards::NameResult LessonBoards::nameComputer(const std::string& roomName,
                                                    const std::string& key, const std::string& name,
                                                    std::vector<Change>& changes)
{
    if (!isComputerKey(key))
        return NameResult::NotAComputer;
    if (checkAddress(name) != AddressProblem::None)
        return NameResult::BadName;
    Room& r = m_rooms[roomName];
    // The same name again returns before setName(), so it writes no change and leaves the entry's
    // order number alone.
    if (const auto known = r.names.find(key); known != r.names.end() && known->second.name == name)
        return NameResult::Unchanged;
    if (r.anonymous) {
        // Kept in memory alone, where it tells the counts that two keys are one computer.
        setName(roomName, r, key, name, nullptr);
        join(roomName, r, key, name, changes);
        return NameResult::Named;
    }
    // An eviction is reported first and the new name afterwards, so whoever applies the changes in
    // order has room for it.
    setName(roomName, r, key, name, &changes);

    LessonRowPtr named;
    if (const auto found = r.board.find(key); found != r.board.end()) {
        // The row is replaced by a renamed copy, since archived lessons and earlier changes may
        // still hold the old one. Without a row on the board, `named` stays null in the change.
        auto row = std::make_shared<LessonRow>(*found->second);
        row->name = name;
        found->second = row;
        named = std::move(row);
    }
    changes.push_back(ComputerNamed{roomName, key, name, named});
    return NameResult::Named;
}

bool LessonBoards::removeRow(const std::string& roomName, const std::string& key,
                             std::vector<Change>& changes)
{
    const auto r = m_rooms.find(roomName);
    if (r == m_rooms.end())
        return false;
    // The keys are collected first, because erasing from the board while walking over it would
    // invalidate the loop's iterator. One name can match several records, one for each cookie its
    // computer had.
    std::vector<std::string> keys;
    if (key.starts_with(kNameKeyPrefix)) {
        const std::string_view name = std::string_view(key).substr(kNameKeyPrefix.size());
        for (const auto& [recordKey, row] : r->second.board)
            if (row->name == name)
                keys.push_back(recordKey);
    } else if (r->second.board.count(key) != 0) {
        keys.push_back(key);
    }
    for (const std::string& recordKey : keys) {
        const auto found = r->second.board.find(recordKey);
        // The text size is read before the erase that releases the row.
        r->second.boardTextBytes -= found->second->subject.size() + found->second->body.size();
        r->second.board.erase(found);
        changes.push_back(RowRemoved{roomName, recordKey});
    }
    return !keys.empty();
}

void LessonBoards::dropLessonsBefore(std::int64_t before, std::vector<Change>& changes)
{
    for (auto& [name, r] : m_rooms) {
        // The predicate also reports the lesson and removes it from m_lessons, so the room's list
        // and the index lose it together. A lesson archived exactly at `before` stays.
        std::erase_if(r.lessons, [&](const ArchivedLessonPtr& lesson) {
            if (lesson->archivedAt >= before)
                return false;
            changes.push_back(LessonDropped{lesson->room, lesson->id});
            m_lessons.erase(lesson->id);
            return true;
        });
    }
}

void LessonBoards::clearRoom(const std::string& roomName, std::vector<Change>& changes)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return;
    Room& r = found->second;
    // One removal is reported for each row while the keys are still there to be read. Names and
    // the anonymous setting are left untouched.
    for (const auto& [key, row] : r.board)
        changes.push_back(RowRemoved{roomName, key});
    r.board.clear();
    r.rowsFrom.clear();
    r.boardTextBytes = 0;
    // Zeroed counts are reported only if there was something to reset, so clearing an empty board
    // adds no change.
    if (r.tally.counts.computers != 0)
        changes.push_back(AnonymousCounted{roomName, std::make_shared<const LessonCounts>()});
    r.tally = Tally();
    for (const ArchivedLessonPtr& lesson : r.lessons) {
        changes.push_back(LessonDropped{roomName, lesson->id});
        m_lessons.erase(lesson->id);
    }
    r.lessons.clear();
}

LessonBoards::AnonymityResult LessonBoards::setAnonymous(const std::string& roomName,
                                                         bool anonymous,
                                                         std::vector<Change>& changes)
{
    Room& r = m_rooms[roomName];
    if (r.anonymous == anonymous)
        return AnonymityResult::Unchanged;
    if (!r.board.empty() || r.tally.counts.computers != 0)
        return AnonymityResult::BoardNotEmpty;
    r.anonymous = anonymous;
    r.tally = Tally();
    // The board is empty here, but addresses may still carry numbers from rows removed one by one;
    // the new mode starts its limits from zero.
    r.rowsFrom.clear();
    changes.push_back(LessonAnonymitySet{roomName, anonymous});
    // The names in the order they were named, as the store keeps them.
    std::vector<std::pair<std::uint64_t, std::string>> named;
    named.reserve(r.names.size());
    for (const auto& [key, name] : r.names)
        named.emplace_back(name.order, key);
    // The map of names has no useful order of its own, so the pairs are sorted by order number.
    // Replayed in this order, a later restore gives the names the same relative age and evicts the
    // same ones first.
    std::sort(named.begin(), named.end());
    for (const auto& [order, key] : named) {
        if (anonymous)
            changes.push_back(NameForgotten{roomName, key});
        else
            changes.push_back(ComputerNamed{roomName, key, r.names[key].name, nullptr});
    }
    return AnonymityResult::Set;
}

bool LessonBoards::anonymous(const std::string& roomName) const
{
    const Room* r = findRoom(roomName);
    return r != nullptr && r->anonymous;
}

void LessonBoards::addLesson(Room& r, ArchivedLessonPtr lesson, std::vector<Change>* changes)
{
    // Keeps the next id above every lesson held, so a new lesson cannot take the id of a restored
    // one. Restoring id 7 makes the next one at least 8.
    m_nextLessonId = std::max(m_nextLessonId, lesson->id + 1);
    m_lessons[lesson->id] = lesson;
    // A newly filed lesson has the highest id and lands at the end. Restored ones may come in any
    // order and are put where the list stays ascending, which lets its front be the oldest.
    const auto at =
        std::upper_bound(r.lessons.begin(), r.lessons.end(), lesson->id,
                         [](std::int64_t id, const ArchivedLessonPtr& l) { return id < l->id; });
    r.lessons.insert(at, std::move(lesson));
    if (r.lessons.size() > kMaxArchivedLessonsPerRoom) {
        const ArchivedLessonPtr& oldest = r.lessons.front();
        if (changes != nullptr)
            changes->push_back(LessonDropped{oldest->room, oldest->id});
        // `oldest` refers to the list's front element, so the index entry goes first and
        // pop_front() last.
        m_lessons.erase(oldest->id);
        r.lessons.pop_front();
    }
}

LessonBoards::ArchiveResult LessonBoards::archive(const std::string& roomName,
                                                  const std::string& label, std::int64_t now,
                                                  std::vector<Change>& changes,
                                                  const std::vector<std::string>& listed)
{
    ArchiveResult result;
    // The label is judged before the board is looked at, so a bad label is reported even for an
    // empty or unknown room.
    result.labelProblem = checkLessonLabel(label);
    if (result.labelProblem != LabelProblem::None) {
        result.outcome = ArchiveResult::Outcome::BadLabel;
        return result;
    }
    const auto found = m_rooms.find(roomName);
    // The result still holds its default outcome, EmptyBoard, here and in the return below.
    if (found == m_rooms.end())
        return result;
    Room& r = found->second;
    if (r.anonymous ? r.tally.counts.computers == 0 : r.board.empty())
        return result;

    auto lesson = std::make_shared<ArchivedLesson>();
    // An id is taken only once the lesson is sure to be filed, so a refused attempt uses none up.
    lesson->id = m_nextLessonId++;
    lesson->room = roomName;
    lesson->label = label;
    lesson->archivedAt = now;
    lesson->anonymous = r.anonymous;
    if (r.anonymous) {
        lesson->counts = r.tally.counts;
        r.tally = Tally(); // which computers were counted is forgotten with the board
    } else {
        // Must run before the board is cleared below, since it reads the room's records. Listed
        // names without a step are filed too and count among the computers.
        lesson->rows = board(roomName, listed);
        lesson->counts = countRows(lesson->rows);
    }
    r.board.clear();
    r.rowsFrom.clear();
    r.boardTextBytes = 0;

    result.outcome = ArchiveResult::Outcome::Archived;
    result.lesson = lesson;
    // The new lesson is reported before addLesson() may report that the oldest one was dropped to
    // make room.
    changes.push_back(LessonArchived{lesson});
    addLesson(r, std::move(lesson), &changes);
    return result;
}

std::vector<LessonRowPtr> LessonBoards::rows(const std::string& roomName) const
{
    std::vector<LessonRowPtr> out;
    if (const Room* r = findRoom(roomName)) {
        out.reserve(r->board.size());
        for (const auto& [key, row] : r->board)
            out.push_back(row);
        std::sort(out.begin(), out.end(), boardOrder);
    }
    return out;
}

std::vector<LessonRowPtr> LessonBoards::board(const std::string& roomName,
                                              const std::vector<std::string>& listed) const
{
    if (anonymous(roomName))
        return {};
    std::map<std::string, std::shared_ptr<LessonRow>, NaturalLess> named;
    // Finds or starts the row of a name. These rows are built anew for each call, so they can be
    // filled in place without touching the shared records.
    const auto rowOf = [&named](const std::string& name) -> LessonRow& {
        auto& row = named[name];
        if (!row) {
            row = std::make_shared<LessonRow>();
            row->key = nameKey(name);
            row->name = name;
        }
        return *row;
    };
    for (const std::string& name : listed)
        if (name != kTeacherAddress)
            rowOf(name);
    std::vector<LessonRowPtr> unnamed;
    std::map<std::string, std::int64_t> textSentAt; // of the record whose mail a row shows
    if (const Room* r = findRoom(roomName)) {
        for (const auto& [key, record] : r->board) {
            if (record->name.empty()) {
                unnamed.push_back(record);
                continue;
            }
            LessonRow& row = rowOf(record->name);
            for (std::size_t i = 0; i < kLessonStepCount; ++i) {
                const std::int64_t at = record->firstAt[i];
                // Merges records of one name by the earliest time of each step. If one record
                // opened the offer at 100 and another at 250, the row shows 100.
                if (at != 0 && (row.firstAt[i] == 0 || at < row.firstAt[i]))
                    row.firstAt[i] = at;
            }
            const std::int64_t sentAt = record->at(LessonStep::SentMail);
            // The times compared are those stored for the records' SentMail step. Of records with
            // 100 and 250 the second supplies subject and body, though the row's step time stays
            // 100. On equal times the record with the later key wins, as the board is walked in
            // key order.
            if (sentAt != 0 && sentAt >= textSentAt[record->name]) {
                textSentAt[record->name] = sentAt;
                row.subject = record->subject;
                row.body = record->body;
            }
        }
    }
    std::sort(unnamed.begin(), unnamed.end(), boardOrder);
    std::vector<LessonRowPtr> out;
    out.reserve(named.size() + unnamed.size());
    // Only the pointers are moved out; the map is not used again after this.
    for (auto& [name, row] : named)
        out.push_back(std::move(row));
    out.insert(out.end(), unnamed.begin(), unnamed.end());
    return out;
}

LessonCounts LessonBoards::counts(const std::string& roomName,
                                  const std::vector<std::string>& listed) const
{
    if (const Room* r = findRoom(roomName); r != nullptr && r->anonymous)
        return r->tally.counts;
    // The board is built afresh to be counted, so a computer with several records under one name
    // counts once.
    return countRows(board(roomName, listed));
}

std::string LessonBoards::nameOf(const std::string& roomName, const std::string& key) const
{
    const Room* r = findRoom(roomName);
    if (r == nullptr)
        return {};
    const auto found = r->names.find(key);
    return found == r->names.end() ? std::string() : found->second.name;
}

std::vector<ArchivedLessonPtr> LessonBoards::history(const std::string& roomName) const
{
    const Room* r = findRoom(roomName);
    if (r == nullptr)
        return {};
    // The list is kept by ascending id, so walking it backwards gives the newest first.
    return {r->lessons.rbegin(), r->lessons.rend()};
}

std::vector<LessonLabelGroup> LessonBoards::history() const
{
    std::map<std::string, std::vector<ArchivedLessonPtr>, NaturalLess> byLabel;
    for (const auto& [id, lesson] : m_lessons)
        byLabel[lesson->label].push_back(lesson);
    std::vector<LessonLabelGroup> groups;
    groups.reserve(byLabel.size());
    for (auto& [label, lessons] : byLabel) {
        // The index has no order by id, so each group is sorted after it is filled.
        std::sort(
            lessons.begin(), lessons.end(),
            [](const ArchivedLessonPtr& a, const ArchivedLessonPtr& b) { return a->id > b->id; });
        groups.push_back({label, std::move(lessons)});
    }
    return groups;
}

ArchivedLessonPtr LessonBoards::archived(std::int64_t id) const
{
    const auto found = m_lessons.find(id);
    return found == m_lessons.end() ? nullptr : found->second;
}

void LessonBoards::forgetRoom(const std::string& roomName)
{
    const auto found = m_rooms.find(roomName);
    if (found == m_rooms.end())
        return;
    // The index shares these lessons, so their entries must go before the room that lists them;
    // otherwise archived() would still find them.
    for (const ArchivedLessonPtr& lesson : found->second.lessons)
        m_lessons.erase(lesson->id);
    m_rooms.erase(found);
}

void LessonBoards::restoreName(const std::string& roomName, const std::string& key,
                               const std::string& name)
{
    if (!isComputerKey(key) || checkAddress(name) != AddressProblem::None)
        return;
    setName(roomName, m_rooms[roomName], key, name, nullptr);
}

void LessonBoards::restoreRow(const std::string& roomName, LessonRow row)
{
    if (!isComputerKey(row.key))
        return;
    Room& r = m_rooms[roomName];
    const auto found = r.board.find(row.key);
    if (found == r.board.end() && r.board.size() >= kMaxLessonRowsPerRoom)
        return;
    // A row restored twice replaces the earlier one, whose text is given back first so that it is
    // not counted against the budget as well.
    if (found != r.board.end()) {
        r.boardTextBytes -= found->second->subject.size() + found->second->body.size();
        r.board.erase(found);
    }
    std::size_t free = kMaxBoardTextBytes - r.boardTextBytes;
    // fitRow() lowers `free` by what it kept, and the total is worked back from that. With 300
    // bytes free, a row with no subject and 500 bytes of ASCII body keeps 300 of them, and the
    // board stands at its limit.
    LessonRowPtr kept = fitRow(std::make_shared<LessonRow>(std::move(row)), free);
    r.boardTextBytes = kMaxBoardTextBytes - free;
    r.board.emplace(kept->key, std::move(kept));
}

void LessonBoards::restoreLesson(ArchivedLesson lesson)
{
    // The first lesson restored under an id stays. Ids start at 1, so zero and negative ones are
    // refused.
    if (m_lessons.count(lesson.id) != 0 || lesson.id <= 0)
        return;
    std::vector<LessonRowPtr>& rows = lesson.rows;
    if (lesson.anonymous) {
        rows.clear();
    } else {
        // Null entries have to go first, since fitRow() and countRows() read through each pointer.
        std::erase_if(rows, [](const LessonRowPtr& row) { return row == nullptr; });
        if (rows.size() > kMaxLessonRowsPerRoom)
            rows.resize(kMaxLessonRowsPerRoom);
        // An archived lesson has a text budget of its own, separate from that of the room's
        // current board.
        std::size_t free = kMaxBoardTextBytes;
        for (LessonRowPtr& row : rows)
            row = fitRow(std::move(row), free);
        lesson.counts = countRows(rows);
    }
    Room& r = m_rooms[lesson.room];
    addLesson(r, std::make_shared<ArchivedLesson>(std::move(lesson)), nullptr);
}

void LessonBoards::restoreAnonymous(const std::string& roomName)
{
    m_rooms[roomName].anonymous = true;
}

// Sets the numbers without adding computers to the tally, so the limit on computers holds after a
// restart although none of them can be recognised.
void LessonBoards::restoreAnonymousCounts(const std::string& roomName, const LessonCounts& counts)
{
    m_rooms[roomName].tally.counts = counts;
}

std::string csvCell(std::string_view text)
{
    static constexpr std::string_view kFormulaStarts[] = {
        "=",
        "+",
        "-",
        "@",
        "\t",
        "\r",
        "\xEF\xBC\x9D", // U+FF1D FULLWIDTH EQUALS SIGN
        "\xEF\xBC\x8B", // U+FF0B FULLWIDTH PLUS SIGN
        "\xEF\xBC\x8D", // U+FF0D FULLWIDTH HYPHEN-MINUS
        "\xEF\xBC\xA0", // U+FF20 FULLWIDTH COMMERCIAL AT
    };
    std::string out;
    out.reserve(text.size() + 4);
    out += '"';
    // Only the start of the text matters here: =1+1 comes out as "'=1+1" while 1+1 gets no
    // apostrophe.
    if (std::any_of(std::begin(kFormulaStarts), std::end(kFormulaStarts),
                    [text](std::string_view start) { return text.starts_with(start); }))
        out += '\'';
    // A quote inside the cell is doubled so that it does not end the cell: say "hi" is written as
    // "say ""hi""".
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string lessonTimeText(std::int64_t when)
{
    return when == 0 ? std::string() : localTimeText(when, "%Y-%m-%d %H:%M:%S");
}

std::string lessonCsv(Language language, const std::vector<LessonRowPtr>& rows)
{
    // These three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding.
    std::string out = "\xEF\xBB\xBF";
    const auto appendLine = [&out](std::initializer_list<std::string_view> cells) {
        bool firstCell = true;
        for (std::string_view cell : cells) {
            if (!firstCell)
                out += ',';
            firstCell = false;
            out += csvCell(cell);
        }
        out += "\r\n";
    };
    // The columns must stay in the same order as the cells appended for each row below.
    appendLine({tr(language, "common.computer"), tr(language, "step.offer"),
                tr(language, "step.trap"), tr(language, "step.mail-column"),
                tr(language, "step.told"), tr(language, "common.subject"),
                tr(language, "common.body")});
    for (const LessonRowPtr& row : rows) {
        // The time texts and the shown name are temporaries that the cell list only views. They
        // live until the end of this statement, so appendLine() must use them at once and not keep
        // the views.
        appendLine({shownComputer(language, *row), lessonTimeText(row->at(LessonStep::OpenedOffer)),
                    lessonTimeText(row->at(LessonStep::FollowedTrap)),
                    lessonTimeText(row->at(LessonStep::SentMail)),
                    lessonTimeText(row->at(LessonStep::Recognised)), row->subject, row->body});
    }
    return out;
}

std::string lessonCountsCsv(Language language, const LessonCounts& counts)
{
    std::string out = "\xEF\xBB\xBF";
    out += csvCell(tr(language, "csv.taking-part"));
    // These headings must follow the order of LessonStep, because the numbers below are written by
    // step index.
    for (const std::string_view step : {"step.offer", "step.trap", "step.mail-column", "step.told"})
        out += "," + csvCell(tr(language, step));
    out += "\r\n";
    out += csvCell(std::to_string(counts.computers));
    for (std::size_t count : counts.steps)
        out += "," + csvCell(std::to_string(count));
    out += "\r\n";
    return out;
}

CsvFileName csvFileName(std::string_view room, std::string_view label, std::int64_t when)
{
    CsvFileName name{"lesson-", "lesson-"};
    appendFileNamePart(name.utf8, name.ascii, room.empty() ? std::string_view("root") : room);
    if (!label.empty()) {
        name.utf8 += '-';
        name.ascii += '-';
        appendFileNamePart(name.utf8, name.ascii, label);
    }
    // The date consists of digits and hyphens, so it needs no replacing and is the same in both
    // spellings. Room 7b with label A/B gives lesson-7b-A_B- followed by the date.
    const std::string tail = "-" + localTimeText(when, "%Y-%m-%d") + ".csv";
    name.utf8 += tail;
    name.ascii += tail;
    return name;
}

} // namespace pelirow::server
