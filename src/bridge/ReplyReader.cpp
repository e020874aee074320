/*
 * Cuts the page text into addresses and mails by searching for literal markers. The search works
 * on views into the caller's text; only the pieces that enter the Reply are copied, so the result
 * does not depend on that text living on.
 */
#include "bridge/ReplyReader.h"

namespace {

constexpr QStringView kNameEnd = u"#WebMailNameEnd#";
constexpr QStringView kFieldEnd = u"#c#";
constexpr QStringView kEntryEnd = u"#s#";

// Every marker begins with '#': hop from '#' to '#' (a vectorised search), comparing the
// marker only there. Returns the index of the first `marker` at or after `from`, or -1.
qsizetype Find(QStringView text, QStringView marker, qsizetype from)
{
    while ((from = text.indexOf(u'#', from)) >= 0) {
        if (text.sliced(from).startsWith(marker))
            return from;
        // Only one character is skipped after a mismatch: in "x##c#" the '#' at 1 fails and the
        // marker is found at 2.
        ++from;
    }
    return -1;
}

} // namespace

Reply ReadReply(QStringView text)
{
    Reply reply;
    const qsizetype nameEnd = Find(text, kNameEnd, 0);
    if (nameEnd < 0)
        return reply;

    const QStringView addresses = text.first(nameEnd);
    for (qsizetype pos = 0;;) {
        const qsizetype end = Find(addresses, kFieldEnd, pos);
        // Covers both a missing marker (-1) and an empty address (end equals pos).
        if (end <= pos)
            break;
        reply.addresses.append(addresses.sliced(pos, end - pos).toString());
        pos = end + kFieldEnd.size();
    }

    const QStringView mails = text.sliced(nameEnd + kNameEnd.size());
    for (qsizetype pos = 0; pos < mails.size() && !mails.sliced(pos).startsWith(kEntryEnd);) {
        qsizetype cuts[4];
        qsizetype from = pos;
        bool complete = true;
        for (int field = 0; field < 4 && complete; ++field) {
            cuts[field] = Find(mails, field < 3 ? kFieldEnd : kEntryEnd, from);
            complete = cuts[field] >= 0;
            from = cuts[field] + 3;
        }
        if (!complete)
            break;
        const auto piece = [&](qsizetype begin, qsizetype end) {
            return mails.sliced(begin, end - begin).toString();
        };
        // For "A#c#D#c#S#c#B#s#" the cuts are 1, 5, 9 and 13, and pos moves on to 16.
        reply.mails.append({piece(pos, cuts[0]), piece(cuts[0] + 3, cuts[1]),
                            piece(cuts[1] + 3, cuts[2]), piece(cuts[2] + 3, cuts[3])});
        pos = cuts[3] + kEntryEnd.size();
    }
    return reply;
}
