// Filling the mail list from a full box, and deleting from one.
// Run: build/bench/client/bench_mailbox (offscreen unless QT_QPA_PLATFORM says otherwise).

#include "FormFixture.h"
#include "mailbox/DeleteMail.h"
#include "mailbox/ListLine.h"
#include "mailbox/MailboxViews.h"

#include <QApplication>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

constexpr int kFullBox = MailBox::MailBoxCapacity;

void FillBox(MailBox& box)
{
    box.Clear();
    for (int i = 0; i < kFullBox; ++i)
        box.Store({QStringLiteral("pc%1").arg(i % 40, 2, 10, QLatin1Char('0')),
                   QStringLiteral("2026/12/16 10:%1").arg(i % 60),
                   QStringLiteral("件名 %1 のメール").arg(i),
                   QStringLiteral("本文の一行目 %1\r\n二行目 http://school.example/%1").arg(i)});
}

struct Room {
    Room()
    {
        fixture.CreateStarted();
        fixture.form->show();
        FillBox(fixture.form->Inbox);
    }
    FormFixture fixture;
};

// Made in main() and gone before the application object.
Room* g_room = nullptr;

Room& SharedRoom()
{
    return *g_room;
}

// The list widget alone, with 2001 ready lines: the floor under FillMailList.
void BM_AddReadyLines(benchmark::State& state)
{
    TForm1& form = *SharedRoom().fixture.form;
    QStringList lines;
    for (int slot = form.Inbox.Count() - 1; slot >= 0; --slot)
        lines.append(FormatListLine(form.Inbox[slot]));
    for (auto _ : state) {
        form.ListBox1->clear();
        form.ListBox1->addItems(lines);
    }
}
BENCHMARK(BM_AddReadyLines)->Unit(benchmark::kMillisecond);

void BM_FillMailListFullBox(benchmark::State& state)
{
    TForm1& form = *SharedRoom().fixture.form;
    for (auto _ : state)
        FillMailList(form.ListBox1, form.Inbox);
    benchmark::DoNotOptimize(form.ListBox1->count());
}
BENCHMARK(BM_FillMailListFullBox)->Unit(benchmark::kMillisecond);

// Deletes the mail on `row` of a full inbox shown on screen; the box is restored untimed.
void DeleteFromFullBox(benchmark::State& state, int row)
{
    TForm1& form = *SharedRoom().fixture.form;
    for (auto _ : state) {
        state.PauseTiming();
        FillBox(form.Inbox);
        ShowInbox(form);
        form.ListBox1->SelectRow(row);
        state.ResumeTiming();
        DeleteSelectedMail(form);
    }
}

void BM_DeleteNewestOfFullBox(benchmark::State& state)
{
    DeleteFromFullBox(state, 0);
}
BENCHMARK(BM_DeleteNewestOfFullBox)->Unit(benchmark::kMillisecond);

void BM_DeleteOldestOfFullBox(benchmark::State& state)
{
    DeleteFromFullBox(state, kFullBox - 1);
}
BENCHMARK(BM_DeleteOldestOfFullBox)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        Room room;
        g_room = &room;
        benchmark::RunSpecifiedBenchmarks();
        g_room = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
