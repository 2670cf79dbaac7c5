// The events the studio's windows send each other, and the timeline's view they carry.
//
// An event is a record whose first field points at a 16-byte kind identifier (a GUID in its
// standard byte layout), followed by a payload whose layout depends on the kind. Events are
// built on the sender's stack and live only during Notify: listeners copy what they keep.
// Two kinds are the same when their 16 bytes are equal, whatever the pointers.
#pragma once

#include <array>
#include <cstdint>

namespace qvn::studio {

struct EventKind {
    std::array<uint8_t, 16> bytes;
};

// {d1-d2-d3-d4[0..1]-d4[2..7]} in the standard layout: the first three fields little-endian.
constexpr EventKind MakeEventKind(uint32_t d1, uint16_t d2, uint16_t d3,
                                  std::array<uint8_t, 8> d4) {
    return EventKind{{static_cast<uint8_t>(d1), static_cast<uint8_t>(d1 >> 8),
                      static_cast<uint8_t>(d1 >> 16), static_cast<uint8_t>(d1 >> 24),
                      static_cast<uint8_t>(d2), static_cast<uint8_t>(d2 >> 8),
                      static_cast<uint8_t>(d3), static_cast<uint8_t>(d3 >> 8), d4[0], d4[1], d4[2],
                      d4[3], d4[4], d4[5], d4[6], d4[7]}};
}

inline constexpr EventKind kViewChanged =
    MakeEventKind(0x520BE36B, 0x7F1A, 0x4E5A, {0x9E, 0x94, 0x40, 0x67, 0xBF, 0x8F, 0x14, 0x8A});
inline constexpr EventKind kCursorPicked =
    MakeEventKind(0x731AA572, 0xD272, 0x4485, {0xA2, 0x71, 0x73, 0x70, 0x52, 0x8A, 0x2F, 0xBB});
inline constexpr EventKind kPreviewPainted =
    MakeEventKind(0xDB1AFC1B, 0x3775, 0x40A1, {0xB8, 0x13, 0x2C, 0x5A, 0x7C, 0x0C, 0x97, 0xB1});
inline constexpr EventKind kPreviewPointer =
    MakeEventKind(0xE3A9926B, 0x63E8, 0x4F22, {0x86, 0x4E, 0x5D, 0x02, 0x4C, 0x95, 0xFC, 0x08});
inline constexpr EventKind kTimeScaleChosen =
    MakeEventKind(0x76696302, 0xC030, 0x47CB, {0xB0, 0x4B, 0xAE, 0x57, 0x4A, 0xEF, 0xD1, 0xCA});
inline constexpr EventKind kPanelCommand =
    MakeEventKind(0x25FC235E, 0x104A, 0x4204, {0x84, 0xF9, 0x6D, 0x49, 0x1F, 0xD9, 0x48, 0x36});
inline constexpr EventKind kDebugInfoToggled =
    MakeEventKind(0x824A9E80, 0x968F, 0x4AC1, {0x8D, 0xFC, 0x32, 0x9F, 0xE8, 0xA7, 0x9C, 0x2C});
inline constexpr EventKind kBpmGuideToggled =
    MakeEventKind(0xAC36B308, 0xAED9, 0x47B6, {0x91, 0x74, 0x92, 0xFF, 0x2B, 0x79, 0x97, 0x9F});
inline constexpr EventKind kSoundFlagsChanged =
    MakeEventKind(0x15A2C5AF, 0x5141, 0x4DDA, {0xB9, 0x12, 0xA1, 0x23, 0x66, 0x48, 0x30, 0x4D});
inline constexpr EventKind kStatusText =
    MakeEventKind(0xC6A5600E, 0x32FF, 0x4748, {0xAD, 0x36, 0x1D, 0x2D, 0xCE, 0x08, 0x27, 0x66});
inline constexpr EventKind kScriptChanged =
    MakeEventKind(0xEA713C19, 0xA3FA, 0x43B2, {0x9B, 0xF7, 0xA4, 0xB1, 0x10, 0x5D, 0x7C, 0x43});
inline constexpr EventKind kWorkModified =
    MakeEventKind(0xF37AA9E4, 0xD9B1, 0x48A9, {0xB1, 0x28, 0x83, 0x4B, 0xFE, 0xDC, 0x0D, 0xA3});

bool SameKind(const EventKind* a, const EventKind& b);

// The timeline's view of time, copied whole into events and into the worksheet: eight int32
// values.
struct TimelineView {
    int32_t length = 18000;  // ticks shown in total (the demo's end tick + 500)
    int32_t scroll = 0;      // tick at the left edge
    int32_t scale = 100;     // ticks per 8 pixels
    int32_t cursor = 0;      // the time cursor
    int32_t play_mark = 0;   // the worksheet's red play line
    int32_t guide_on = 0;    // BPM guide shown
    int32_t guide_start = 0;
    int32_t bpm = 100;
};

struct GuiEvent {
    const EventKind* kind;
};

// ViewChanged, CursorPicked.
struct ViewEvent : GuiEvent {
    TimelineView view;
};

// PreviewPointer: in 640 by 480 picture coordinates.
struct PointerEvent : GuiEvent {
    int32_t x;
    int32_t y;
};

// TimeScaleChosen: ticks per 8 pixels. PanelCommand: the command number.
struct ValueEvent : GuiEvent {
    int32_t value;
};

// DebugInfoToggled, BpmGuideToggled.
struct ToggleEvent : GuiEvent {
    uint8_t checked;
};

struct SoundFlagsEvent : GuiEvent {
    uint8_t no_sound;
    uint8_t no_sound_on_stop;
};

struct StatusTextEvent : GuiEvent {
    const char* text;
};

// Panel command numbers.
enum PanelCommandNumber : int32_t {
    kPanelLoad = 0,
    kPanelSave = 1,
    kPanelExportFrames = 2,
    kPanelPlay = 5,
    kPanelPause = 6,
    kPanelStop = 7,
    kPanelInsertEffect = 8,
};

}  // namespace qvn::studio
