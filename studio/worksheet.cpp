// The worksheet window. Sections: life of the window · rows and view · layout (the hit list) ·
// painting · pointer · menus · flows · undo.
#include "studio/worksheet.h"

#include <QAction>
#include <QActionGroup>
#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diagnostics.h"
#include "app/text.h"
#include "runtime/effect.h"
#include "studio/effect_dialogs.h"
#include "studio/snapping.h"
#include "studio/timeline_math.h"
#include "studio/user_dialogs.h"

namespace qvn::studio {

namespace {

// Size of the buffers handed to the effects' own dialogs. The last byte is kept for the
// terminator, so a text has at most 1023 bytes.
constexpr int kTextBuffer = 1024;
constexpr int kScrollBarWidth = 16;
constexpr int kWheelRows = 3;

const QColor kEvenRow(255, 240, 240);
const QColor kOddRow(255, 250, 250);
const QColor kBeatLine(100, 100, 224);
const QColor kCursorLine(0, 255, 0);
const QColor kPlayLine(255, 0, 0);
const QColor kBarShadow(128, 0, 0);
const QColor kBarLight(255, 128, 128);
const QColor kBarRed(255, 0, 0);
const QColor kHandleFill(224, 224, 224);
const QColor kHandleEdge(192, 192, 192);
const QColor kDiamondFill(224, 224, 0);
const QColor kDiamondEdge(162, 162, 0);

// `x` is the left edge, and the handle extends 8 pixels to the right of it. The points start at
// the bottom left so that the first two edges, which DrawShape outlines, are the lit left and
// top-left ones.
QPolygon Handle(int x, int y) {
    return QPolygon({QPoint(x, y + 15), QPoint(x, y + 5), QPoint(x + 4, y + 3),
                     QPoint(x + 8, y + 5), QPoint(x + 8, y + 15)});
}

// Centred on `x`, unlike a handle, with 5 pixels to each side. Layout and PaintRow both build
// their shapes here, so what can be hit and what is drawn stay the same.
QPolygon Diamond(int x, int y) {
    return QPolygon(
        {QPoint(x, y + 15), QPoint(x - 5, y + 10), QPoint(x, y + 5), QPoint(x + 5, y + 10)});
}

// A filled shape whose first two edges are outlined.
void DrawShape(QPainter& painter, const QPolygon& shape, const QColor& fill, const QColor& edge) {
    // Filled without a pen, since a pen would outline all the edges; the two wanted ones are then
    // drawn as separate lines.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(shape);
    painter.setPen(edge);
    painter.drawLine(shape.point(0), shape.point(1));
    painter.drawLine(shape.point(1), shape.point(2));
}

// Whether a shape from x1 to x2 (handles and diamonds reach 8 pixels beyond) shows in the time
// area: rows of thousands of items are laid out and painted only where they can be seen.
bool Overlaps(int x1, int x2, int width) {
    // The margin of 8 keeps shapes that are partly in view. At a width of 640, an item at x 645 is
    // kept because 637 is below 640, while one at 648 is dropped.
    return x2 + 8 >= 139 && x1 - 8 < width;
}

}  // namespace

// The command numbers do not run in step with the layers: layer 9 is 124, layer 10 is 131 and
// layer 11 is 126. A table is therefore needed, and adding an offset to the layer would be wrong.
// A layer out of range gives -1.
int LayerCommand(int layer) {
    static constexpr int kCommands[kLayerCount] = {114, 115, 116, 117, 118, 119, 120, 121,
                                                   122, 124, 131, 126, 127, 128, 129, 130};
    return layer >= 0 && layer < kLayerCount ? kCommands[layer] : -1;
}

// ---- Life of the window ----------------------------------------------------------------------

WorksheetWindow::~WorksheetWindow() {
    Close();
}

int WorksheetWindow::Open(GuiWindow* parent) {
    if (CreateHandle("Worksheet", parent) != 0) return -1;
    scroll_bar_ = new QScrollBar(Qt::Vertical, handle_);
    scroll_bar_->setObjectName(QStringLiteral("WorksheetScroll"));
    QObject::connect(scroll_bar_, &QScrollBar::actionTriggered, handle_, [this](int) {
        // The bar has applied the action to its position already.
        ScrollTo(scroll_bar_->sliderPosition());
    });
    QFont font(QStringLiteral("Trebuchet MS"));
    font.setPixelSize(12);
    handle_->setFont(font);
    // Without tracking, Qt reports moves only while a button is down, and Hover would never be
    // called to fill the status line.
    handle_->setMouseTracking(true);
    // Qt no longer clears the background before a paint, so Paint has to cover the whole area
    // itself, including the space below the last row.
    handle_->setAttribute(Qt::WA_OpaquePaintEvent);
    Resize(640, 400);
    created_ = true;
    first_row_ = 0;
    RefreshScrollRange();
    Show();
    return 0;
}

int WorksheetWindow::Close() {
    // The pointer is cleared first so that anything run while the handle closes finds no bar,
    // rather than one about to be deleted. The other functions test it for null.
    scroll_bar_ = nullptr;  // deleted with the handle
    hits_.clear();
    item_drag_ = row_drag_ = false;
    return GuiWindow::Close();
}

MessageResult WorksheetWindow::OnMessage(GuiMessage& message) {
    switch (message.kind) {
        case MessageKind::kPaint:
            if (message.painter) Paint(*message.painter);
            return MessageResult::kHandled;
        case MessageKind::kSize:
            // The bar is placed before Layout runs, and the page size is refreshed in between.
            // There may be no bar yet while the handle is being created, hence the test.
            if (scroll_bar_)
                scroll_bar_->setGeometry(std::max(0, message.width - kScrollBarWidth), 0,
                                         kScrollBarWidth, message.height);
            RefreshScrollRange();
            Layout();
            Repaint();
            return MessageResult::kDefault;
        case MessageKind::kButtonPress:
            if (message.button == kLeftButton) OnLeftPress(message.x, message.y);
            if (message.button == kRightButton) OnRightPress(message.x, message.y);
            return MessageResult::kHandled;
        case MessageKind::kPointerMove:
            // The modifier keys are noted only here, on a move. Snapped and DragBar read these
            // copies, so pressing Shift or Ctrl takes effect at the next move of the pointer.
            shift_held_ = message.shift;
            control_held_ = message.control;
            OnPointerMove(message.x, message.y, (message.buttons & kLeftButton) != 0);
            return MessageResult::kHandled;
        case MessageKind::kButtonRelease:
            if (message.button == kLeftButton) OnLeftRelease();
            return MessageResult::kHandled;
        case MessageKind::kDoubleClick:
            if (message.button == kLeftButton) OnDoubleClick(message.x, message.y);
            return MessageResult::kHandled;
        case MessageKind::kWheel: {
            if (message.control && zoom_) {
                // A wheel notch is 120 units, and smaller steps are saved up. Three steps of 50
                // give 50, 100 and 150: one notch on the third, with 30 left over. The remainder
                // keeps its sign, so turning back first uses up what was saved.
                zoom_rest_ += message.wheel_delta;
                const int notches = zoom_rest_ / 120;
                zoom_rest_ -= notches * 120;
                if (notches != 0) zoom_(message.x - kNameColumn, notches);
                return MessageResult::kHandled;
            }
            // Touchpads send small steps: they add up to whole rows.
            wheel_rest_ += message.wheel_delta * kWheelRows;
            // One notch gives 120 * 3 = 360 units and so 3 rows. A touchpad step of 20 gives 60,
            // so the second such step moves one row. A positive delta scrolls towards the first
            // row, which is why the rows are subtracted.
            const int rows = wheel_rest_ / 120;
            wheel_rest_ -= rows * 120;
            if (rows != 0) ScrollTo(first_row_ - rows);
        }
            return MessageResult::kHandled;
        default:
            return MessageResult::kDefault;
    }
}

void WorksheetWindow::SetEffectRunner(std::function<int(const std::function<int()>&)> runner) {
    editor_.SetEffectRunner(std::move(runner));
}

void WorksheetWindow::SetMenuRunner(std::function<void(QMenu&)> runner) {
    menu_runner_ = std::move(runner);
}

// ---- Rows and view ---------------------------------------------------------------------------

void WorksheetWindow::SetView(const TimelineView& view) {
    view_ = view;
    // The item positions depend on the view's scroll and scale, so the hit list is stale as soon
    // as the view changes.
    Layout();
    Repaint();
}

void WorksheetWindow::SetProjectLoaded(bool loaded) {
    project_loaded_ = loaded;
    Repaint();
}

void WorksheetWindow::SetRows(EffectRows* rows, ScriptPlayer* player) {
    // Row and item indices belong to the old rows, so they are dropped before the editor is bound
    // to the new ones. The scroll range follows the binding because it counts the new rows, and
    // Layout comes after both.
    ForgetRowReferences();
    editor_.Bind(rows, player);
    first_row_ = 0;
    RefreshScrollRange();
    Layout();
    Repaint();
}

void WorksheetWindow::ForgetProject() {
    project_loaded_ = false;
    // Binding to null keeps later paints and pointer events away from rows that are about to be
    // destroyed.
    SetRows(nullptr, nullptr);
}

// A row index kept anywhere would name another row once rows go or move.
void WorksheetWindow::ForgetRowReferences() {
    selected_row_ = -1;
    current_hit_ = HitRegion{};
    picked_ = Pick{};
    picked_by_right_press_ = false;
    item_drag_ = false;
    row_drag_ = false;
}

// Every 8 pixels stand for one step of `scale` ticks. With a scale of 10 and a scroll of 100, a
// point 20 pixels into the time area gives 100 + 2 * 10 = 120. A point left of the area can give
// less than the scroll, even a negative tick, so callers that store the result must allow for
// that.
int WorksheetWindow::TickAt(int x) const {
    const int scale = std::max(1, view_.scale);
    return view_.scroll + ((x - kNameColumn) / 8) * scale;
}

// The reverse of TickAt to within one step: at scale 10 and scroll 100, ticks 120 to 129 all land
// 16 pixels into the time area. The difference is taken in 64 bits so that extreme ticks cannot
// overflow.
int WorksheetWindow::XOf(int tick) const {
    const int scale = std::max(1, view_.scale);
    const int64_t steps = (static_cast<int64_t>(tick) - view_.scroll) / scale;
    // Far off-screen positions are pinned so that shapes built from them stay in int range.
    return static_cast<int>(std::clamp<int64_t>(kNameColumn + steps * 8, -100000, 100000));
}

// A hidden bar takes no room. Layout and Paint both measure with this function, so that their
// clipping agrees.
int WorksheetWindow::DrawWidth() const {
    if (!handle_) return 0;
    const int bar = scroll_bar_ && scroll_bar_->isVisible() ? scroll_bar_->width() : 0;
    return std::max(0, handle_->width() - bar);
}

void WorksheetWindow::RefreshScrollRange() {
    const int height = handle_ ? handle_->height() : 0;
    // Only whole rows count as a page; one cut off at the bottom does not.
    page_rows_ = height / kRowHeight;
    const int count = Rows() ? static_cast<int>(Rows()->size()) : 0;
    // After rows were removed the first visible row may no longer exist. It falls back to the last
    // row, or to 0 when there are none.
    if (first_row_ > std::max(0, count - 1)) first_row_ = std::max(0, count - 1);
    if (!scroll_bar_) return;
    scroll_bar_->setRange(0, std::max(0, count - 1));
    scroll_bar_->setPageStep(std::max(1, page_rows_));
    // setValue does not emit actionTriggered, the signal Open connects to, so setting the bar from
    // here does not call ScrollTo again.
    scroll_bar_->setValue(first_row_);
}

void WorksheetWindow::ScrollTo(int first_row) {
    const int count = Rows() ? static_cast<int>(Rows()->size()) : 0;
    // With fewer rows than a page the list simply shows from the first row.
    first_row_ = std::max(0, std::min(first_row, count - page_rows_));
    if (scroll_bar_) scroll_bar_->setValue(first_row_);
    Layout();
    Repaint();
}

// ---- Layout: the hit list --------------------------------------------------------------------

// Rebuilt after every change, so that a pointer event never looks at the places of a state
// that has gone (a repaint is only a request). Records follow the paint order.
void WorksheetWindow::Layout() {
    // The old records are cleared even when there is nothing to lay out, so no hit can name a row
    // of a project that has gone.
    hits_.clear();
    const EffectRows* rows = Rows();
    if (!rows || !handle_) return;
    const int width = DrawWidth();
    const int height = handle_->height();
    for (int r = first_row_, visible = 0; r < static_cast<int>(rows->size()); ++r, ++visible) {
        const int y = visible * kRowHeight;
        if (y >= height) break;
        const EffectRow& row = *(*rows)[static_cast<size_t>(r)];
        const QRegion time_area(kNameColumn, y, std::max(0, width - kNameColumn), kRowHeight);
        // Regions are clipped to the time area, as the painting is. A handle partly scrolled under
        // the name column can then be grabbed only where it shows, and a press on a name always
        // reaches the row.
        const auto add = [&](int kind, int item, const QRegion& region) {
            hits_.push_back({kind, r, item, region.intersected(time_area)});
        };
        ForEachRange(row.items, [&](int start, int stop) {
            if (start < 0) {  // a stop without a start: its handle alone
                const int x = XOf(row.items[static_cast<size_t>(stop)].tick);
                if (Overlaps(x, x, width)) add(kHitItem, stop, QRegion(Handle(x, y)));
                return;
            }
            const auto [x1, x2] = RangeEnds(row, start, stop);
            if (!Overlaps(x1, x2, width)) return;
            add(kHitItem, start, QRegion(Handle(x1, y)));
            if (stop >= 0) add(kHitItem, stop, QRegion(Handle(x2, y)));
            // Nine pixels from y + 6, the same band that PaintRow fills with its four stripes. A
            // range whose ends share a position has a bar of width 0, which cannot be hit, leaving
            // only its handles.
            add(kHitBar, start, QRegion(x1, y + 6, std::max(0, x2 - x1), 9));
        });
        for (size_t i = 0; i < row.items.size(); ++i)
            if (row.items[i].command->GetKind() == CommandKind::kCommand)
                if (const int x = XOf(row.items[i].tick); Overlaps(x, x, width))
                    add(kHitItem, static_cast<int>(i), QRegion(Diamond(x, y), Qt::WindingFill));
        // The row's own record covers the name column as well and is not clipped. Its item is -1,
        // as it stands for no item.
        hits_.push_back({kHitRow, r, -1, QRegion(0, y, width, kRowHeight)});
    }
}

// A start without a stop runs to the end of the timeline.
std::pair<int, int> WorksheetWindow::RangeEnds(const EffectRow& row, int start, int stop) const {
    // The end is never left of the start, even when a range without a stop begins beyond the end
    // of the timeline, so the painted width cannot be negative.
    const int x1 = XOf(row.items[static_cast<size_t>(start)].tick);
    const int x2 = stop >= 0 ? XOf(row.items[static_cast<size_t>(stop)].tick)
                             : std::max(x1, XOf(view_.length));
    return {x1, x2};
}

// `wanted_kind` is tested as a bit mask, and the first match wins. The pointer leads into `hits_`
// and is valid only until the next Layout, so a hit that has to last is copied.
const HitRegion* WorksheetWindow::HitAt(int wanted_kind, int x, int y) const {
    for (const HitRegion& hit : hits_)
        if ((hit.kind & wanted_kind) && hit.region.contains(QPoint(x, y))) return &hit;
    return nullptr;
}

// Finds the record of one exact item again after a rebuild, or null when that item was not laid
// out, as when its row is out of view.
const HitRegion* WorksheetWindow::FindHit(int kind, int row, int item) const {
    for (const HitRegion& hit : hits_)
        if (hit.kind == kind && hit.row == row && hit.item == item) return &hit;
    return nullptr;
}

// ---- Painting --------------------------------------------------------------------------------

void WorksheetWindow::Repaint() {
    if (handle_) handle_->update();
}

void WorksheetWindow::Paint(QPainter& painter) {
    // Laid out again so that the hit list matches exactly what this paint shows.
    Layout();
    const int width = DrawWidth();
    const int height = handle_->height();
    painter.setRenderHint(QPainter::Antialiasing, false);
    int visible = 0;
    if (const EffectRows* rows = Rows()) {
        for (size_t r = static_cast<size_t>(first_row_); r < rows->size(); ++r, ++visible) {
            const int y = visible * kRowHeight;
            if (y >= height) break;
            const EffectRow& row = *(*rows)[r];
            painter.fillRect(0, y, width, kRowHeight, visible % 2 ? kOddRow : kEvenRow);
            painter.fillRect(0, y, width, 1, Qt::black);
            const char* name = row.instance ? row.instance->GetInstanceName() : "";
            const int layer = row.instance ? row.instance->GetLayer() : 0;
            painter.setPen(Qt::black);
            painter.drawText(QRect(2, y + 2, width, kRowHeight - 2), Qt::AlignLeft | Qt::AlignTop,
                             QString::fromUtf8(FormatText("%s (Layer %i)", name, layer).c_str()));
            // The clip keeps handles and diamonds from spilling over the names. It is lifted again
            // before the marks of a dragged row, which span the full width.
            painter.save();
            painter.setClipRect(kNameColumn, y, std::max(0, width - kNameColumn), kRowHeight);
            PaintRow(painter, row, static_cast<int>(r), y);
            if (!row.loaded)
                painter.fillRect(kNameColumn, y, std::max(0, width - kNameColumn), kRowHeight,
                                 QBrush(Qt::black, Qt::BDiagPattern));
            painter.restore();
            // Black bands at the top and bottom edge mark the row being dragged by its name.
            if (row_drag_ && static_cast<int>(r) == selected_row_) {
                painter.fillRect(0, y, width, 2, Qt::black);
                painter.fillRect(0, y + 17, width, 3, Qt::black);
            }
        }
    }
    // `visible` carries on from the last real row, so the stripes keep alternating down the empty
    // part. The extra 1 covers a row cut off at the bottom.
    for (; visible < height / kRowHeight + 1; ++visible) {
        const int y = visible * kRowHeight;
        painter.fillRect(0, y, width, kRowHeight, visible % 2 ? kOddRow : kEvenRow);
        painter.fillRect(0, y, width, 1, Qt::black);
    }
    // From here on things are drawn over the rows: the edge of the name column, the guide, then
    // the cursor and the play mark. Where the last two share a position, the play mark is drawn
    // later and covers the cursor.
    painter.fillRect(kNameColumn, 0, 1, height, Qt::black);
    PaintGuide(painter);
    for (const auto& [tick, colour] :
         {std::pair{view_.cursor, kCursorLine}, std::pair{view_.play_mark, kPlayLine}}) {
        const int x = XOf(tick);
        if (x >= kNameColumn && x < width) painter.fillRect(x, 0, 1, height, colour);
    }
    if (!project_loaded_)
        painter.fillRect(0, 0, width, height, QBrush(Qt::black, Qt::BDiagPattern));
}

// The geometry repeats that of Layout: same shapes, same culling, same bar. A change to one needs
// the same change in the other, or clicks will miss what is seen. The caller has set the clip to
// the time area.
void WorksheetWindow::PaintRow(QPainter& painter, const EffectRow& row, int row_index, int y) {
    const int width = DrawWidth();
    ForEachRange(row.items, [&](int start, int stop) {
        if (start < 0) {  // a stop without a start: its handle alone
            const int x = XOf(row.items[static_cast<size_t>(stop)].tick);
            if (Overlaps(x, x, width)) DrawShape(painter, Handle(x, y), kHandleFill, kHandleEdge);
            return;
        }
        const auto [x1, x2] = RangeEnds(row, start, stop);
        if (!Overlaps(x1, x2, width)) return;
        // Four stripes make the raised bar: 1 pixel of black, 1 light, 6 red and 1 dark, together
        // 9. The handles are drawn afterwards so that they lie on top of its ends.
        painter.fillRect(x1, y + 6, x2 - x1, 1, Qt::black);
        painter.fillRect(x1, y + 7, x2 - x1, 1, kBarLight);
        painter.fillRect(x1, y + 8, x2 - x1, 6, kBarRed);
        painter.fillRect(x1, y + 14, x2 - x1, 1, kBarShadow);
        DrawShape(painter, Handle(x1, y), kHandleFill, kHandleEdge);
        if (stop >= 0) DrawShape(painter, Handle(x2, y), kHandleFill, kHandleEdge);
    });
    // Commands come after all ranges, so a diamond inside a range is not hidden by the bar.
    for (const RowItem& item : row.items)
        if (item.command->GetKind() == CommandKind::kCommand)
            if (const int x = XOf(item.tick); Overlaps(x, x, width))
                DrawShape(painter, Diamond(x, y), kDiamondFill, kDiamondEdge);
    // The picked item, which Delete and Copy act on, is outlined.
    if (picked_.row == row_index && picked_.item >= 0 &&
        static_cast<size_t>(picked_.item) < row.items.size()) {
        // The index was checked against the row just above, since the picked item is only
        // remembered by position and the row may have become shorter.
        const RowItem& item = row.items[static_cast<size_t>(picked_.item)];
        const QPolygon shape = item.command->GetKind() == CommandKind::kCommand
                                   ? Diamond(XOf(item.tick), y)
                                   : Handle(XOf(item.tick), y);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(shape);
    }
}

void WorksheetWindow::PaintGuide(QPainter& painter) {
    // Below 1 BPM a beat would be infinitely long or run backwards.
    if (!view_.guide_on || view_.bpm < 1) return;
    const int width = DrawWidth();
    const int height = handle_->height();
    const int scale = std::max(1, view_.scale);
    // A minute has 6000 ticks of 1/100 s, so 120 BPM gives a beat of 50 ticks. It stays a double
    // because most tempos do not divide evenly: at 130 BPM a beat is about 46.15 ticks, and
    // rounding it would make the lines drift.
    const double beat = 6000.0 / view_.bpm;
    const double right_tick = TickAt(width);
    // A start left of the view is moved on by whole beats, which keeps the phase. With a start of
    // 10, a beat of 50 and a scroll of 200, ceil(190 / 50) = 4 beats lead to 210.
    double t = view_.guide_start;
    // The first beat at or after the left edge.
    if (t < view_.scroll) t += std::ceil((view_.scroll - t) / beat) * beat;
    // A value no position can have, so the first beat is not taken for a repeat of an earlier
    // line.
    int last_x = std::numeric_limits<int>::min();
    while (t < right_tick) {
        const int x = XOf(static_cast<int>(std::trunc(t)));
        if (x >= kNameColumn && x != last_x) painter.fillRect(x, 0, 1, height, kBeatLine);
        last_x = x;
        // Beats shorter than a scale step share a position: go straight to the next step.
        const double next_step =
            view_.scroll + (std::floor((std::trunc(t) - view_.scroll) / scale) + 1.0) * scale;
        // With a scale of 100, a scroll of 0 and a beat of 30, the line after t = 0 needs tick
        // 100: ceil(100 / 30) = 4 beats give 120. The loop thus runs about once per visible step
        // rather than once per beat. The minimum of one beat guarantees progress if rounding
        // yields 0.
        t += beat < scale ? std::max(1.0, std::ceil((next_step - t) / beat)) * beat : beat;
    }
}

// ---- Pointer ---------------------------------------------------------------------------------

void WorksheetWindow::OnLeftPress(int x, int y) {
    if (!item_drag_) {
        // Handles and diamonds are tried before bars, because they lie on top of them: a press at
        // the end of a bar takes hold of the end and not of the whole range.
        const HitRegion* hit = HitAt(kHitItem, x, y);
        if (!hit) hit = HitAt(kHitBar, x, y);
        if (hit) {
            Trace("Widget %i pointed\n", hit->item);
            pointer_tick_ = TickAt(x);
            press_x_ = x;
            item_drag_ = true;
            // Copied, since the record itself disappears at the next Layout while the drag goes
            // on.
            current_hit_ = *hit;
            press_tick_ = pointer_tick_;
            drag_started_ = false;
            carried_.clear();
            // The range's ticks at the press are kept because DragBar measures from them
            // throughout the drag. A range without a partner has -1 as its stop.
            if (const EffectRow* pressed = Row(hit->row);
                pressed && hit->item >= 0 &&
                static_cast<size_t>(hit->item) < pressed->items.size()) {
                press_start_ = pressed->items[static_cast<size_t>(hit->item)].tick;
                // Only a bar takes the commands within its range along; dragging a handle changes
                // one end. The set is fixed at the press, so commands the range passes over on its
                // way are not swept up.
                if (hit->kind == kHitBar)
                    carried_ = CommandsInRange(pressed->items, static_cast<size_t>(hit->item));
                const int partner = PartnerOf(pressed->items, static_cast<size_t>(hit->item));
                press_stop_ = partner >= 0 ? pressed->items[static_cast<size_t>(partner)].tick : -1;
            }
            picked_ = {hit->row, hit->item};
            picked_by_right_press_ = false;
            const EffectRow* row = Row(hit->row);
            // An item in a row that is not loaded can be picked but not dragged.
            if (!row || !row->loaded) item_drag_ = false;
            Repaint();
        } else if (x >= kNameColumn && picked_.row >= 0) {
            picked_ = Pick{};  // a click beside every item picks nothing
            Repaint();
        }
    }
    if (!row_drag_) {
        const HitRegion* row = HitAt(kHitRow, x, y);
        // A row is dragged by its name only. A press in the time area hits the row's record too,
        // but must leave the row where it is.
        if (row && x < kNameColumn) {
            Trace("Drag effect\n");
            selected_row_ = row->row;
            row_drag_ = true;
            // Nothing has moved yet, so the work is not marked as modified.
            Changed(false);
        }
    }
}

// Called on each release and on each move without the button, so it does nothing unless a row drag
// is under way.
void WorksheetWindow::EndRowDrag() {
    if (!row_drag_) return;
    row_drag_ = false;
    editor_.EndEdit();
    Changed(false);
}

void WorksheetWindow::OnPointerMove(int x, int y, bool left_down) {
    // A move without the button ends a drag too, which covers a release that never reached this
    // window. Only then is the pointer treated as hovering.
    if (!left_down) {
        if (item_drag_) editor_.EndEdit();
        item_drag_ = false;
        EndRowDrag();
        Hover(x, y);
        return;
    }
    if (!Rows()) return;
    if (item_drag_) {
        // A click that wobbles a pixel or two is no drag.
        if (!drag_started_ && std::abs(x - press_x_) < kDragThreshold) return;
        // Stays set until the next press, so once a drag is under way the pointer can return close
        // to where it began and still move the item.
        drag_started_ = true;
        // Looked up anew at each move, because every step of a drag rebuilds the hit list and may
        // change the item's index. DragItem and DragBar keep `current_hit_` up to date for this.
        const HitRegion* hit = FindHit(current_hit_.kind, current_hit_.row, current_hit_.item);
        if (!hit) return;
        if (hit->kind == kHitItem) DragItem(x);
        if (hit->kind == kHitBar) DragBar(x);
    } else if (row_drag_) {
        DragRow(x, y);
    }
}

void WorksheetWindow::OnLeftRelease() {
    if (item_drag_) editor_.EndEdit();
    item_drag_ = false;
    EndRowDrag();
}

void WorksheetWindow::Hover(int x, int y) {
    // An item shows its script line. Elsewhere on a row the effect's load parameters are shown,
    // and outside the rows the status line is emptied.
    if (const HitRegion* item = HitAt(kHitItem, x, y)) {
        const EffectRow* row = Row(item->row);
        std::string line;
        if (row && item->item >= 0 && static_cast<size_t>(item->item) < row->items.size())
            line = row->items[static_cast<size_t>(item->item)].command->FormatLine();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        current_hit_ = *item;
        SendStatus(line.c_str());
    } else if (const HitRegion* row = HitAt(kHitRow, x, y)) {
        const EffectRow* effect = Row(row->row);
        // Only the item is cleared, so that the last hovered one is no longer named.
        current_hit_.item = -1;
        SendStatus(effect ? effect->parameters.c_str() : "");
    } else {
        SendStatus("");
    }
}

void WorksheetWindow::SendStatus(const char* text) {
    const StatusTextEvent status{{&kStatusText}, text};
    Send(status);
}

// Ticks in row order, neither sorted nor rid of duplicates; rows that are not loaded are included.
std::vector<int> WorksheetWindow::ItemTicks() const {
    std::vector<int> ticks;
    if (!Rows()) return ticks;
    for (const auto& row : *Rows())
        for (const RowItem& item : row->items) ticks.push_back(item.tick);
    return ticks;
}

// Guide beats and detected beats are filtered by `radius` here, while the cursor and the items are
// added at any distance, so the caller must still apply the radius. A skip index of -1 leaves
// nothing out.
std::vector<int> WorksheetWindow::MarksNear(int tick, int radius, int row, int skip_a,
                                            int skip_b) const {
    std::vector<int> marks = GuideBeatsNear(view_, tick, radius);
    marks.push_back(view_.cursor);
    for (const int beat : beat_marks_)
        if (std::abs(beat - tick) <= radius) marks.push_back(beat);
    if (!Rows()) return marks;
    for (size_t r = 0; r < Rows()->size(); ++r) {
        const auto& items = (*Rows())[r]->items;
        for (size_t i = 0; i < items.size(); ++i) {
            // The dragged items are left out of the marks: otherwise they would snap to where they
            // already are and stick there. The same index in another row is a different item and
            // stays in.
            const bool dragged = static_cast<int>(r) == row &&
                                 (static_cast<int>(i) == skip_a || static_cast<int>(i) == skip_b);
            if (!dragged) marks.push_back(items[i].tick);
        }
    }
    return marks;
}

int WorksheetWindow::Snapped(int tick, int row, int skip_a, int skip_b) const {
    if (shift_held_ || !snapping_) return tick;
    // The radius is derived from the scale, so the pull in ticks follows the zoom.
    const int radius = SnapRadiusTicks(view_.scale);
    return SnapTick(tick, MarksNear(tick, radius, row, skip_a, skip_b), radius);
}

void WorksheetWindow::DragItem(int x) {
    // The partner is not skipped, so one end of a range can snap to the other.
    const int tick = Snapped(TickAt(x), current_hit_.row, current_hit_.item, -1);
    const std::optional<size_t> moved = editor_.DragItem(current_hit_.row, current_hit_.item, tick);
    if (!moved) return;
    // The move can change the item's place in the row. The new index has to be stored before the
    // next pointer move, or FindHit would look for another item.
    current_hit_.item = static_cast<int>(*moved);
    picked_ = {current_hit_.row, current_hit_.item};
    Trace("Widget update: %i %i\n", Row(current_hit_.row)->items[*moved].tick, current_hit_.item);
    ShowDraggedTime();
    Changed(true);
}

void WorksheetWindow::DragBar(int x) {
    const EffectRow* row = Row(current_hit_.row);
    if (!row || current_hit_.item < 0 ||
        static_cast<size_t>(current_hit_.item) >= row->items.size())
        return;
    const int f = TickAt(x);
    Trace("iTick: %i iCurrent: %i\n", f, pointer_tick_);
    const size_t index = static_cast<size_t>(current_hit_.item);
    const int partner = PartnerOf(row->items, index);
    // The distance is measured from the press and not from the last move, so snapping never adds
    // up. A range from 80 to 180 pressed at 100, with the pointer now at 130, is wanted at 110 to
    // 210.
    const int moved = f - press_tick_;
    const int to_start = press_start_ + moved;
    const int to_stop = press_stop_ >= 0 ? press_stop_ + moved : -1;
    int shift = 0;
    if (!shift_held_ && snapping_) {
        const int radius = SnapRadiusTicks(view_.scale);
        // Marks are collected around both ends, so either can snap, and both ends are skipped so
        // that the range does not snap to itself.
        std::vector<int> marks =
            MarksNear(to_start, radius, current_hit_.row, current_hit_.item, partner);
        if (to_stop >= 0) {
            const std::vector<int> more =
                MarksNear(to_stop, radius, current_hit_.row, current_hit_.item, partner);
            marks.insert(marks.end(), more.begin(), more.end());
        }
        shift = SnapSpanShift(to_start, to_stop, marks, radius);
    }
    // What is still missing from the item's present place. With a wanted start of 110, a snap of
    // -2 and the item at 80, delta is 28. If the pointer goes on to 131 and the snap becomes -3,
    // the target is 108 again and delta is 0.
    const int delta = to_start + shift - row->items[index].tick;
    if (delta == 0) return;
    // Ctrl leaves the range's commands where they are.
    static const std::vector<const ScriptCommand*> kNone;
    const std::optional<size_t> start = editor_.DragRange(current_hit_.row, current_hit_.item,
                                                          delta, control_held_ ? kNone : carried_);
    // A refused step leaves the drag as it was. The next move is measured from the press again, so
    // the range can catch up once there is room.
    if (!start) {
        Trace("Cant move\n");
        return;
    }
    pointer_tick_ = f;
    current_hit_.item = static_cast<int>(*start);
    picked_ = {current_hit_.row, current_hit_.item};
    ShowDraggedTime();
    Changed(true);
}

void WorksheetWindow::ShowDraggedTime() {
    const EffectRow* row = Row(current_hit_.row);
    if (!row || current_hit_.item < 0 ||
        static_cast<size_t>(current_hit_.item) >= row->items.size())
        return;
    // Read after the move, so the time shown is the snapped one and not the pointer's.
    const RowItem& item = row->items[static_cast<size_t>(current_hit_.item)];
    std::string line = item.command->FormatLine();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    SendStatus((TimeText(item.tick) + "  " + line).c_str());
}

void WorksheetWindow::DragRow(int x, int y) {
    const HitRegion* target = HitAt(kHitRow, x, y);
    // Nothing happens when the pointer is outside the rows or the editor does not move the row.
    if (!target || !editor_.MoveRow(selected_row_, target->row)) return;
    // The selection travels with the row, so the next step moves the same effect and the black
    // bands stay on it.
    selected_row_ = target->row;
    // Items are addressed through their row: a stale row index would name another row.
    current_hit_ = HitRegion{};
    picked_ = Pick{};
    Trace("Dragging effect...\n");
    // The saved script lists the instances in row order.
    Changed(true);
}

void WorksheetWindow::OnDoubleClick(int x, int y) {
    Trace("Dbl click\n");
    if (!project_loaded_) return;
    const HitRegion* hit = HitAt(kHitItem, x, y);
    const EffectRow* row = hit ? Row(hit->row) : nullptr;
    if (row && hit->item >= 0 && static_cast<size_t>(hit->item) < row->items.size() &&
        row->items[static_cast<size_t>(hit->item)].command->GetKind() == CommandKind::kCommand) {
        // Any item drag is ended before the dialog opens, so that moves after it closes do not
        // pull the item along.
        item_drag_ = false;
        // NewCommand works on the selected row, and passing the item's index makes it edit that
        // command instead of adding one.
        selected_row_ = hit->row;
        NewCommand(hit->item);
        return;
    }
    if (HitAt(kHitRow, x, y)) Trace("Dbl click for effect reloading\n");
}

void WorksheetWindow::OnRightPress(int x, int y) {
    if (!project_loaded_ || item_drag_ || row_drag_) return;
    const HitRegion* row = HitAt(kHitRow, x, y);
    selected_row_ = row ? row->row : -1;
    // This is the tick at which New Range, New Command and Paste will place their items. TickAt
    // can be negative left of the time area, hence the lower bound of 0.
    pointer_tick_ = std::max(0, TickAt(x));
    // Cleared before the hit test, so that Copy and Delete are offered only for an item under this
    // very press.
    picked_by_right_press_ = false;
    const bool worksheet_menu = x > kNameColumn - 1;
    if (worksheet_menu) {
        const HitRegion* hit = HitAt(kHitItem, x, y);
        if (!hit) hit = HitAt(kHitBar, x, y);
        if (hit) {
            press_x_ = x;
            current_hit_ = *hit;
            picked_ = {hit->row, hit->item};
            picked_by_right_press_ = true;
        }
        const EffectRow* selected = Row(selected_row_);
        // An effect that is not loaded gets no worksheet menu. A right press on its name still
        // opens the effect menu, where it can be reloaded or removed.
        if (selected && !selected->loaded) return;
    }
    Layout();
    Repaint();
    std::unique_ptr<QMenu> menu = worksheet_menu ? BuildWorksheetMenu() : BuildEffectMenu();
    // A runner set through SetMenuRunner takes the place of the blocking popup. The menu is
    // destroyed when this function returns, so a runner must not keep it.
    if (menu_runner_)
        menu_runner_(*menu);
    else
        menu->exec(QCursor::pos());
}

// ---- Menus -----------------------------------------------------------------------------------

namespace {

QAction* AddCommand(QMenu& menu, const char* text, int command, bool enabled) {
    QAction* action = menu.addAction(QString::fromUtf8(text));
    // The command number serves as the object name, "114" for layer 0 for instance, so an action
    // can be found without relying on its text.
    action->setObjectName(QString::number(command));
    action->setEnabled(enabled);
    return action;
}

}  // namespace

std::unique_ptr<QMenu> WorksheetWindow::BuildEffectMenu() {
    auto menu = std::make_unique<QMenu>(QStringLiteral("Effect Command"), handle_);
    // Without a row under the pointer this is null, and only Insert Effect is enabled.
    const EffectRow* row = Row(selected_row_);
    const auto connect = [this](QAction* action, int command) {
        QObject::connect(action, &QAction::triggered, [this, command] { RunCommand(command); });
    };
    connect(AddCommand(*menu, "Insert Effect", kCommandInsertEffect, true), kCommandInsertEffect);
    connect(AddCommand(*menu, "Reload", kCommandReload, row != nullptr), kCommandReload);
    QMenu* layers = menu->addMenu(QStringLiteral("Layer"));
    layers->setObjectName(QStringLiteral("Layer"));
    layers->setEnabled(row != nullptr);
    for (int layer = 0; layer < kLayerCount; ++layer) {
        const std::string text = layer == 8 ? "8 (postfx)" : std::to_string(layer);
        QAction* action = AddCommand(*layers, text.c_str(), LayerCommand(layer), row != nullptr);
        action->setCheckable(true);
        action->setChecked(row && row->instance && row->instance->GetLayer() == layer);
        // Layer actions go straight to ChangeLayer; RunCommand accepts their numbers as well and
        // ends in the same place.
        QObject::connect(action, &QAction::triggered, [this, layer] { ChangeLayer(layer); });
    }
    connect(AddCommand(*menu, "Remove Effect", kCommandRemoveEffect, row != nullptr),
            kCommandRemoveEffect);
    return menu;
}

std::unique_ptr<QMenu> WorksheetWindow::BuildWorksheetMenu() {
    auto menu = std::make_unique<QMenu>(QStringLiteral("Worksheet Command"), handle_);
    const EffectRow* row = Row(selected_row_);
    // Copy and Delete act on the item this right press picked, never on one picked before.
    const bool picked = picked_by_right_press_ && row && picked_.row == selected_row_ &&
                        picked_.item >= 0 && static_cast<size_t>(picked_.item) < row->items.size();
    // Only a command can be copied, while Delete also accepts the ends of a range.
    const bool command_picked =
        picked &&
        row->items[static_cast<size_t>(picked_.item)].command->GetKind() == CommandKind::kCommand;
    const bool can_paste = editor_.CanPaste(selected_row_);
    const struct {
        const char* text;
        int command;
        bool enabled;
    } items[] = {
        {"New Range", kCommandNewRange, true},
        {"New Command", kCommandNewCommand, true},
        {"New Command Array", kCommandNewCommandArray, true},
        {"Copy", kCommandCopy, command_picked},
        {"Paste", kCommandPaste, can_paste},
        {"Delete", kCommandDelete, picked},
    };
    for (const auto& item : items) {
        QAction* action = AddCommand(*menu, item.text, item.command, item.enabled);
        // Copied into a local because the action is triggered after this function has returned and
        // its table is gone.
        const int command = item.command;
        QObject::connect(action, &QAction::triggered, [this, command] { RunCommand(command); });
    }
    return menu;
}

void WorksheetWindow::RunCommand(int command) {
    // Layer commands are found by searching the table, since their numbers are not contiguous.
    // Numbers that are not known are ignored.
    for (int layer = 0; layer < kLayerCount; ++layer)
        if (command == LayerCommand(layer)) return ChangeLayer(layer);
    switch (command) {
        case kCommandInsertEffect:
            return InsertEffect();
        case kCommandReload:
            return ReloadEffect();
        case kCommandRemoveEffect:
            return RemoveEffect();
        case kCommandNewRange:
            return NewRange();
        case kCommandNewCommand:
            return NewCommand(-1);
        case kCommandNewCommandArray:
            return NewCommandArray();
        case kCommandCopy:
            return CopyCommand();
        case kCommandPaste:
            return PasteCommand();
        case kCommandDelete:
            // An item picked with the left button is not deleted through the menu command;
            // DeletePickedItem is the way for that.
            if (picked_by_right_press_) DeleteItem(picked_.row, picked_.item);
            return;
        default:
            return;
    }
}

// ---- Flows -----------------------------------------------------------------------------------

void WorksheetWindow::Edited(const EditResult& result, bool modified) {
    // The message and the edit are handled independently, so a result that carries both is
    // reported and also applied. Without an edit nothing is sent or redrawn.
    if (!result.message.empty()) ErrorBox("%s", result.message.c_str());
    if (result.edited) Changed(modified);
}

// The common end of each change. The scroll range is refreshed before Layout because the number of
// rows may have fallen, and Layout starts from `first_row_`. With `modified` false the script is
// announced as changed without marking the work as unsaved.
void WorksheetWindow::Changed(bool modified) {
    if (modified) {
        const GuiEvent event{&kWorkModified};
        Send(event);
    }
    RefreshScrollRange();
    const GuiEvent changed{&kScriptChanged};
    Send(changed);
    Layout();
    Repaint();
}

void WorksheetWindow::NewRange() {
    Edited(editor_.NewRange(selected_row_, pointer_tick_), true);
}

void WorksheetWindow::NewCommand(int item) {
    const int row_index = selected_row_;
    EffectRow* row = Row(row_index);
    if (!row || !row->instance) return;
    std::vector<char> buffer(kTextBuffer, '\0');
    const ScriptCommand* editing = nullptr;
    if (item >= 0) {
        if (static_cast<size_t>(item) >= row->items.size()) return;
        editing = row->items[static_cast<size_t>(item)].command.get();
        const std::string text = editing->GetText();
        // At most 1023 bytes are copied into the zeroed buffer, so a terminator remains. A longer
        // text reaches the dialog cut off.
        text.copy(buffer.data(), buffer.size() - 1);
        // An edited command stays at its own tick, wherever the double click landed on its
        // diamond.
        pointer_tick_ = row->items[static_cast<size_t>(item)].tick;
    }
    // Anything but 0 means that no command was chosen, and the script is left alone.
    if (row->instance->ChooseCommand(buffer.data(), kTextBuffer) != 0) return;
    buffer.back() = '\0';
    // The rows may have changed while the picker was open.
    if (Row(row_index) != row ||
        (editing && (static_cast<size_t>(item) >= row->items.size() ||
                     row->items[static_cast<size_t>(item)].command.get() != editing)))
        return;
    const EditResult result = editor_.AddCommand(row_index, pointer_tick_, buffer.data(), item);
    // Replacing a command can change the order of the items, so the picked index may no longer
    // mean the same one.
    if (result.edited && editing) picked_ = Pick{};
    Edited(result, true);
}

void WorksheetWindow::NewCommandArray() {
    const int row_index = selected_row_;
    EffectRow* row = Row(row_index);
    if (!row || !row->instance || !dialogs_) return;
    std::vector<char> buffer(kTextBuffer, '\0');
    if (row->instance->ChooseCommand(buffer.data(), kTextBuffer) != 0) return;
    buffer.back() = '\0';
    // Refused before the count is asked for: the user would type it in vain.
    if (const std::string problem = CommandTextProblem(buffer.data()); !problem.empty()) {
        ErrorBox("%s", problem.c_str());
        return;
    }
    const std::optional<CommandArrayTexts> texts = dialogs_->ChooseCommandArray();
    // Checked once after both dialogs: either could have let the rows change, and the row pointer
    // must not be used if they did.
    if (!texts || Row(row_index) != row) return;
    Edited(editor_.AddCommandArray(row_index, pointer_tick_, buffer.data(), texts->count,
                                   texts->period),
           true);
}

void WorksheetWindow::CopyCommand() {
    // The picked index counts within its own row, so it must not be applied to another selected
    // row.
    if (picked_.row != selected_row_) return;
    editor_.Copy(selected_row_, picked_.item);
}

void WorksheetWindow::PasteCommand() {
    // A pasted command is saved like any other: closing must ask before losing it.
    Edited(editor_.Paste(selected_row_, pointer_tick_), true);
}

void WorksheetWindow::DeleteItem(int row_index, int item) {
    EffectRow* row = Row(row_index);
    if (!row || item < 0 || static_cast<size_t>(item) >= row->items.size() || !dialogs_) return;
    const RowItem& doomed = row->items[static_cast<size_t>(item)];
    const ScriptCommand* chosen = doomed.command.get();
    // The question names what goes: the line at its time, and a range marker's partner.
    std::string what = chosen->FormatLine();
    while (!what.empty() && what.back() == '\n') what.pop_back();
    what += " at " + TimeText(doomed.tick);
    // A command, or a range end without its counterpart, has no partner, and the question then
    // names one line only.
    const int partner = PartnerOf(row->items, static_cast<size_t>(item));
    if (partner >= 0) {
        const RowItem& other = row->items[static_cast<size_t>(partner)];
        std::string line = other.command->FormatLine();
        while (!line.empty() && line.back() == '\n') line.pop_back();
        what += " and its " + line + " at " + TimeText(other.tick);
    }
    if (dialogs_->Ask("Delete", "Delete " + what + "?", QuestionKind::kYesNo,
                      QuestionIcon::kWarning) != Answer::kYes)
        return;
    // The command's address is compared, not just the index: if something else has moved to this
    // position while the question was open, it must not be deleted in its place.
    if (Row(row_index) != row || static_cast<size_t>(item) >= row->items.size() ||
        row->items[static_cast<size_t>(item)].command.get() != chosen)
        return;
    const EditResult result = editor_.DeleteItem(row_index, item);
    // Deleting shifts the items behind it, so the pick, the hit and the drag are all dropped
    // before Edited sends events that could make use of them.
    if (result.edited) {
        picked_ = Pick{};
        picked_by_right_press_ = false;
        current_hit_ = HitRegion{};
        item_drag_ = false;
    }
    Edited(result, true);
}

void WorksheetWindow::DeletePickedItem() {
    // Takes the item picked with either button. It is refused during a drag, whose stored indices
    // would otherwise point to the wrong items.
    if (!project_loaded_ || item_drag_ || row_drag_) return;
    DeleteItem(picked_.row, picked_.item);
}

void WorksheetWindow::ReloadEffect() {
    const int row_index = selected_row_;
    EffectRow* row = Row(row_index);
    if (!row || !row->instance) return;
    std::vector<char> buffer(kTextBuffer, '\0');
    // The dialog starts from the parameters the effect has now, so the user can change a part of
    // them.
    row->parameters.copy(buffer.data(), buffer.size() - 1);
    if (row->instance->ChooseLoadParameters(buffer.data(), kTextBuffer) != 0) return;
    buffer.back() = '\0';
    if (Row(row_index) != row) return;
    Edited(editor_.Reload(row_index, buffer.data()), true);
}

void WorksheetWindow::RemoveEffect() {
    const int row_index = selected_row_;
    EffectRow* row = Row(row_index);
    if (!row || !dialogs_) return;
    // Copied as a string before the question is shown, so the text does not depend on the instance
    // while the dialog is open.
    const std::string name = row->instance ? row->instance->GetInstanceName() : "";
    if (dialogs_->Ask("Remove Effect",
                      "Remove the effect " + name + " with its " +
                          std::to_string(row->items.size()) + " items?",
                      QuestionKind::kYesNo, QuestionIcon::kWarning) != Answer::kYes)
        return;
    if (Row(row_index) != row) return;
    const EditResult result = editor_.RemoveEffect(row_index);
    // Every index into the rows after this one has moved.
    if (result.edited) ForgetRowReferences();
    Edited(result, true);
}

void WorksheetWindow::ChangeLayer(int layer) {
    // The layer is saved with the script (FXLAYER): closing must ask before losing it.
    Edited(editor_.SetLayer(selected_row_, layer), true);
}

void WorksheetWindow::InsertEffect() {
    if (!editor_.Bound() || !dialogs_) return;
    const std::optional<EffectChoice> choice = dialogs_->ChooseEffect();
    if (!choice || !choice->factory) return;
    // The instance is created before it belongs to any row, because its own dialog asks for the
    // parameters. On each early return below, the local `effect` goes out of scope and the rows
    // have not changed.
    NewEffect effect = editor_.CreateEffect(*choice->factory, choice->name);
    if (!effect.instance) {
        if (!effect.refusal.empty()) ErrorBox("%s", effect.refusal.c_str());
        return;
    }
    std::vector<char> buffer(kTextBuffer, '\0');
    if (effect.instance->ChooseLoadParameters(buffer.data(), kTextBuffer) != 0) return;
    buffer.back() = '\0';
    if (const std::string problem = ParametersProblem(buffer.data()); !problem.empty()) {
        // The instance is released before the message is shown, so it does not live on while the
        // box is open.
        effect.instance.reset();
        ErrorBox("%s", problem.c_str());
        return;
    }
    // The modified event is sent here, ahead of the insertion, so Edited is given false in order
    // not to send it a second time.
    const GuiEvent modified{&kWorkModified};
    Send(modified);
    Edited(editor_.InsertEffect(std::move(effect), buffer.data()), false);
}

// ---- Undo ------------------------------------------------------------------------------------

bool WorksheetWindow::Undo() {
    // Refused during a drag: stepping back could replace the rows that the drag refers to by index
    // and by command pointer.
    if (item_drag_ || row_drag_) return false;
    return Restore(editor_.Undo());
}

bool WorksheetWindow::Redo() {
    if (item_drag_ || row_drag_) return false;
    return Restore(editor_.Redo());
}

// Like any edit, a step back or forth rebuilds the playing script at once.
bool WorksheetWindow::Restore(const EditResult& result) {
    if (!result.edited) return false;
    // Indices are dropped before the message box, since paint and pointer events can arrive while
    // it is open and would apply them to the restored rows.
    ForgetRowReferences();
    if (!result.message.empty()) ErrorBox("%s", result.message.c_str());
    Changed(true);
    return true;
}

}  // namespace qvn::studio
