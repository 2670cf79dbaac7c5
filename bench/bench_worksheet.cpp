// The worksheet's hot paths on a large project (64 effects, 2000 items each): what every edit
// costs before the preview renders again (the merge into the playing script, the undo
// snapshot), what a save costs (the script text), and painting and dragging in the window.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_worksheet
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/effect.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "studio/project_files.h"
#include "studio/worksheet.h"
#include "studio/worksheet_history.h"

namespace {

using namespace qvn;
using namespace qvn::studio;

constexpr int kRows = 64;
constexpr int kItemsPerRow = 2000;

class NamedEffect final : public Effect {
  public:
    explicit NamedEffect(const std::string& name) { SetInstanceName(name.c_str()); }
    const char* GetName() override { return "IMAGE"; }
    const char* GetDescription() override { return "a named effect"; }
};

// Ranges of 2 s every 5 s with two commands inside each.
struct Project {
    std::vector<std::unique_ptr<NamedEffect>> effects;
    EffectRows rows;
    Project() {
        for (int r = 0; r < kRows; ++r) {
            effects.push_back(std::make_unique<NamedEffect>("EFFECT" + std::to_string(r)));
            auto row = std::make_unique<EffectRow>();
            row->instance = effects.back().get();
            row->loaded = true;
            row->parameters = "1 1 picture";
            const char* name = row->instance->GetInstanceName();
            for (int i = 0; i < kItemsPerRow / 4; ++i) {
                const int start = i * 500 + r;
                InsertItem(row->items, MakeItem(CommandKind::kStart, name, nullptr, start));
                InsertItem(row->items,
                           MakeItem(CommandKind::kCommand, name, "FADEIN 0.5", start + 10));
                InsertItem(row->items,
                           MakeItem(CommandKind::kCommand, name, "FADEOUT 0.5", start + 150));
                InsertItem(row->items, MakeItem(CommandKind::kStop, name, nullptr, start + 200));
            }
            rows.push_back(std::move(row));
        }
    }
};

Project& SharedProject() {
    static Project project;
    return project;
}

void BM_MergeScript(benchmark::State& state) {
    Project& project = SharedProject();
    for (auto _ : state) {
        CommandList merged;
        benchmark::DoNotOptimize(MergeScript(project.rows, merged, false));
    }
    state.SetItemsProcessed(state.iterations() * kRows * kItemsPerRow);
}
BENCHMARK(BM_MergeScript)->Unit(benchmark::kMillisecond);

// What the studio does after every edit: the merge, moved into the player (arg 0), against
// copying every merged command once more (arg 1, as the studio once did).
void BM_RebuildPlayingScript(benchmark::State& state) {
    Project& project = SharedProject();
    ScriptPlayer player;
    for (auto _ : state) {
        player.ClearCommands();
        CommandList merged;
        MergeScript(project.rows, merged, false);
        if (state.range(0) == 0) {
            for (ScriptCommand* c = merged.Release(); c;) {
                ScriptCommand* next = c->next;
                player.AppendCommand(c);
                c = next;
            }
        } else {
            for (const ScriptCommand* c = merged.Head(); c; c = c->next)
                player.AppendCommand(c->Clone());
        }
    }
    player.ClearCommands();
}
BENCHMARK(BM_RebuildPlayingScript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FormatProjectScript(benchmark::State& state) {
    Project& project = SharedProject();
    std::string text;
    for (auto _ : state) benchmark::DoNotOptimize(FormatProjectScript(project.rows, text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FormatProjectScript)->Unit(benchmark::kMillisecond);

// One undo step: the snapshot at the start of an edit and the comparison at its end.
void BM_UndoStep(benchmark::State& state) {
    Project& project = SharedProject();
    for (auto _ : state) {
        EditHistory history;
        history.Begin(project.rows);
        history.End(project.rows);
        benchmark::DoNotOptimize(history.CanUndo());
    }
}
BENCHMARK(BM_UndoStep)->Unit(benchmark::kMillisecond);

void BM_MoveItemInALongRow(benchmark::State& state) {
    // A row of its own: the shared project stays as the window benchmarks expect it.
    std::vector<RowItem> items;
    for (const RowItem& item : SharedProject().rows[0]->items)
        items.push_back(
            MakeItem(item.command->GetKind(), "EFFECT0", item.command->GetText(), item.tick));
    size_t index = 1;  // a command: it travels the whole row
    int tick = 0;
    for (auto _ : state) {
        tick = (tick + 997) % (kItemsPerRow / 4 * 500);
        index = MoveItem(items, index, tick);
    }
}
BENCHMARK(BM_MoveItemInALongRow);

struct Window {
    WorksheetWindow sheet;
    Window() {
        sheet.Open(nullptr);
        sheet.Resize(1008, 400);
        sheet.SetRows(&SharedProject().rows, nullptr);
        sheet.SetProjectLoaded(true);
        TimelineView view;
        view.scale = 10;
        view.guide_on = 1;
        view.bpm = 140;
        sheet.SetView(view);
    }
};

void BM_WorksheetPaint(benchmark::State& state) {
    Window window;
    QWidget* widget = window.sheet.GetHandle();
    for (auto _ : state) benchmark::DoNotOptimize(widget->grab());
}
BENCHMARK(BM_WorksheetPaint)->Unit(benchmark::kMillisecond);

// A handle drag: each move re-sorts the item, lays the rows out again and sends its events.
void BM_WorksheetDragMove(benchmark::State& state) {
    Window window;
    QWidget* widget = window.sheet.GetHandle();
    const auto send = [widget](QEvent::Type type, int x, Qt::MouseButtons held) {
        const QPointF at(x, 10);
        QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    // The first diamond of row 0 (tick 10, x 147).
    send(QEvent::MouseButtonPress, 147, Qt::LeftButton);
    int x = 147;
    for (auto _ : state) {
        x = x == 147 ? 155 : 147;
        send(QEvent::MouseMove, x, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, x, Qt::NoButton);
}
BENCHMARK(BM_WorksheetDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
