#pragma once

#include "bridge/ReplyReader.h"

// The reading of a mail page's text step by step as first written down, copying what remains
// after every cut. Kept as the yardstick for ReadReply: both must agree on every page whose
// entries hold all their markers, and the benchmark compares their speed. `complete` says
// whether every entry that was read had all its markers.
struct TranscribedReply {
    Reply reply;
    bool complete = true;
};

inline TranscribedReply TranscribeReply(const QString& t)
{
    // 1-based position of x in s, 0 when absent; "the first n units"; "s from unit k on".
    const auto position = [](const QString& s, const QString& x) { return s.indexOf(x) + 1; };
    const auto first = [](const QString& s, qsizetype n) { return n <= 0 ? QString() : s.left(n); };
    const auto from = [](const QString& s, qsizetype k) {
        return k > s.size() ? QString() : s.mid(k - 1);
    };

    TranscribedReply out;
    const qsizetype e = position(t, "#WebMailNameEnd#");
    if (e == 0)
        return out; // a page without the end marker has neither addresses nor mail
    QString a = first(t, e - 1);
    QString m = from(t, e + 16);
    for (qsizetype c; (c = position(a, "#c#")) > 1;) {
        out.reply.addresses.append(first(a, c - 1));
        a = from(a, c + 3);
    }
    while (position(m, "#s#") > 1) {
        MailRecord mail;
        for (QString* field : {&mail.Party, &mail.Date, &mail.Subject}) {
            const qsizetype c = position(m, "#c#");
            out.complete = out.complete && c > 0;
            *field = first(m, c - 1);
            m = from(m, c + 3);
        }
        const qsizetype s = position(m, "#s#");
        out.complete = out.complete && s > 0;
        mail.Body = first(m, s - 1);
        m = from(m, s + 3);
        out.reply.mails.append(mail);
    }
    return out;
}
