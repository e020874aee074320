// Any page text: the reader ends, cuts nothing that is not there, and agrees with the
// step-by-step reading wherever that reading finds every marker it looks for.

#include "ReplyTranscription.h"
#include "bridge/ReplyReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Reply reply = ReadReply(text);

    qsizetype taken = 0;
    for (const QString& address : reply.addresses) {
        if (address.isEmpty() || address.contains(QLatin1String("#c#")))
            std::abort();
        taken += address.size() + 3;
    }
    for (const MailRecord& mail : reply.mails) {
        if (mail.Party.contains(QLatin1String("#c#")) || mail.Date.contains(QLatin1String("#c#")) ||
            mail.Subject.contains(QLatin1String("#c#")) || mail.Body.contains(QLatin1String("#s#")))
            std::abort();
        taken += mail.Party.size() + mail.Date.size() + mail.Subject.size() + mail.Body.size() + 12;
    }
    if (taken > text.size())
        std::abort();

    const TranscribedReply steps = TranscribeReply(text);
    if (steps.complete &&
        (reply.addresses != steps.reply.addresses || reply.mails != steps.reply.mails))
        std::abort();
    return 0;
}
