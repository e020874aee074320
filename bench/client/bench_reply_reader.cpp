// Reading a mail page's text: the one-pass reader against one plain scan over the same text
// (counting its "#") and against the step-by-step reading that copies what remains after
// every cut. Pages of 2001 mails with 2 KiB bodies, and smaller ones to show the growth.

#include "ReplyTranscription.h"
#include "bridge/ReplyReader.h"

#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

QString Page(int mails)
{
    QString text = QStringLiteral("お知らせ\n");
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("pc%1#c#").arg(i, 2, 10, QLatin1Char('0'));
    text += QStringLiteral("#WebMailNameEnd#");
    // 2 KiB of body: Japanese and ASCII text, line breaks, an address with a fragment.
    QString body;
    while (body.size() < 1024)
        body += QStringLiteral("今日の宿題は page 12 です。 http://school.example/a#top\r\n");
    body = body.left(1024);
    for (int i = 0; i < mails; ++i)
        text += QStringLiteral("pc%1#c#2026/12/16 10:%2#c#件名 %3#c#")
                    .arg(i % 40 + 1, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i) +
                body + QStringLiteral("#s#");
    return text + QStringLiteral("\n送信しました");
}

void BM_CountNumberSigns(benchmark::State& state)
{
    const QString text = Page(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::count(text.cbegin(), text.cend(), u'#'));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetComplexityN(text.size());
}
BENCHMARK(BM_CountNumberSigns)->Arg(250)->Arg(500)->Arg(1000)->Arg(2001)->Complexity(benchmark::oN);

void BM_ReadReply(benchmark::State& state)
{
    const QString text = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const Reply reply = ReadReply(text);
        benchmark::DoNotOptimize(reply.mails.size());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetComplexityN(text.size());
}
BENCHMARK(BM_ReadReply)->Arg(250)->Arg(500)->Arg(1000)->Arg(2001)->Complexity(benchmark::oN);

void BM_StepByStepReading(benchmark::State& state)
{
    const QString text = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const TranscribedReply reply = TranscribeReply(text);
        benchmark::DoNotOptimize(reply.reply.mails.size());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_StepByStepReading)->Arg(2001)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
