// Video streams on FFmpeg.
//
// Sections: log routing · state · opening and the frame index · decoding · conversion ·
// the public operations.
#include "video/video_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "gfx/image.h"

namespace qvn {
namespace {

// ---- Log routing -----------------------------------------------------------------------------

std::thread::id g_log_thread;

// FFmpeg logs from its decoding threads too, and the trace sink belongs to the engine's thread:
// only that thread's lines are passed on.
void LogToTrace(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING || std::this_thread::get_id() != g_log_thread) return;
    static int print_prefix = 1;
    char line[1024];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
    Trace("%s", line);
}

void RouteLogToTrace() {
    static bool routed = false;
    if (routed) return;
    routed = true;
    g_log_thread = std::this_thread::get_id();
    av_log_set_callback(LogToTrace);
}

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

}  // namespace

// ---- State -----------------------------------------------------------------------------------

struct VideoStream::State {
    std::string path;       // as the caller named it, for messages
    std::string disk_path;  // what FFmpeg opens, or empty when it reads `member`
    // A video inside a mounted archive, held whole: FFmpeg seeks freely in it, which a member
    // of a deflated archive could only do by decompressing again from its start.
    std::string member;
    int64_t member_position = 0;
    AVIOContext* member_io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int stream_index = -1;
    int width = 0, height = 0;

    // The frame index: presentation times of every frame in ascending order, the times of the
    // key frames, and where the last frame ends, all in the stream's time base.
    AVRational time_base{0, 1};
    std::vector<int64_t> starts;
    std::vector<int64_t> keys;
    int64_t end = 0;

    // Where the decoder stands: it delivered `last_index` last and goes on from there while
    // `positioned`; after the end of the file or an error it must be repositioned first.
    bool positioned = false;
    int last_index = -1;
    bool decode_failure_reported = false;
    Stats stats;

    // Where frames are converted before they are copied out (see Convert).
    uint8_t* converted = nullptr;
    size_t converted_size = 0;

    ~State() {
        CloseDecoder();
        sws_freeContext(scaler);
        av_free(converted);
    }
    void CloseDecoder() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (member_io) av_freep(&member_io->buffer);
        avio_context_free(&member_io);
        av_frame_free(&frame);
        av_packet_free(&packet);
        positioned = false;
    }
};

namespace {

using State = VideoStream::State;

// ---- Opening and the frame index -------------------------------------------------------------

enum class OpenFailure { kNone, kFile, kDecoder, kLength };

struct OpenResult {
    OpenFailure failure = OpenFailure::kNone;
    std::string reason;
};

int ReadMember(void* opaque, uint8_t* buffer, int size) {
    State& s = *static_cast<State*>(opaque);
    const int64_t left = static_cast<int64_t>(s.member.size()) - s.member_position;
    if (left <= 0) return AVERROR_EOF;
    const int taken = static_cast<int>(std::min<int64_t>(size, left));
    std::memcpy(buffer, s.member.data() + s.member_position, static_cast<size_t>(taken));
    s.member_position += taken;
    return taken;
}

int64_t SeekMember(void* opaque, int64_t offset, int whence) {
    State& s = *static_cast<State*>(opaque);
    const int64_t size = static_cast<int64_t>(s.member.size());
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = s.member_position;
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    s.member_position = target;
    return target;
}

OpenResult OpenDecoder(State& s) {
    AVDictionary* options = nullptr;
    // A data file must never make FFmpeg reach for the network or other protocols.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int result = 0;
    if (s.disk_path.empty()) {
        constexpr int kBufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        s.member_position = 0;
        s.member_io =
            buffer ? avio_alloc_context(buffer, kBufferSize, 0, &s, ReadMember, nullptr, SeekMember)
                   : nullptr;
        s.format = s.member_io ? avformat_alloc_context() : nullptr;
        if (!s.format) {
            av_free(buffer);
            av_dict_free(&options);
            return {OpenFailure::kFile, "out of memory"};
        }
        s.format->pb = s.member_io;
        result = avformat_open_input(&s.format, s.path.c_str(), nullptr, &options);
    } else {
        result = avformat_open_input(&s.format, ("file:" + s.disk_path).c_str(), nullptr, &options);
    }
    av_dict_free(&options);
    if (result < 0) return {OpenFailure::kFile, AvErrorText(result)};
    result = avformat_find_stream_info(s.format, nullptr);
    if (result < 0) return {OpenFailure::kFile, AvErrorText(result)};

    // The first video track; cover art stored as a one-picture track is not a video.
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        AVStream* candidate = s.format->streams[i];
        if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            stream = candidate;
            break;
        }
    }
    if (!stream) return {OpenFailure::kFile, "no video track"};
    s.stream_index = stream->index;
    s.time_base = stream->time_base;
    if (s.time_base.num <= 0 || s.time_base.den <= 0) return {OpenFailure::kLength, "no time base"};

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return {OpenFailure::kDecoder,
                std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id)};
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        return {OpenFailure::kDecoder, "no picture size"};
    s.codec = avcodec_alloc_context3(decoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.frame || !s.packet) return {OpenFailure::kDecoder, "out of memory"};
    result = avcodec_parameters_to_context(s.codec, stream->codecpar);
    if (result < 0) return {OpenFailure::kDecoder, AvErrorText(result)};
    s.codec->thread_count = 0;
    s.codec->pkt_timebase = s.time_base;
    result = avcodec_open2(s.codec, decoder, nullptr);
    if (result < 0) return {OpenFailure::kDecoder, AvErrorText(result)};
    s.width = stream->codecpar->width;
    s.height = stream->codecpar->height;
    s.positioned = false;
    return {};
}

// Reads every packet of the track once. Frames are named by their presentation times (decode
// times where a container stores no others); packets without data carry no frame.
OpenResult BuildIndex(State& s) {
    int64_t previous = 0;
    int64_t last_duration = 0;
    int64_t latest = std::numeric_limits<int64_t>::min();
    while (av_read_frame(s.format, s.packet) >= 0) {
        const AVPacket& p = *s.packet;
        if (p.stream_index == s.stream_index && p.size > 0) {
            int64_t time = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
            if (time == AV_NOPTS_VALUE)
                time = s.starts.empty() ? 0
                                        : SaturatingAdd(previous, std::max<int64_t>(p.duration, 1));
            previous = time;
            s.starts.push_back(time);
            if (p.flags & AV_PKT_FLAG_KEY) s.keys.push_back(time);
            if (time >= latest) {
                latest = time;
                last_duration = p.duration;
            }
        }
        av_packet_unref(s.packet);
    }
    std::sort(s.starts.begin(), s.starts.end());
    s.starts.erase(std::unique(s.starts.begin(), s.starts.end()), s.starts.end());
    std::sort(s.keys.begin(), s.keys.end());
    s.keys.erase(std::unique(s.keys.begin(), s.keys.end()), s.keys.end());
    if (s.starts.empty()) return {OpenFailure::kLength, "no frames"};

    // The last frame lasts as long as its packet says, else as long as the average frame.
    const size_t count = s.starts.size();
    if (last_duration <= 0 && count >= 2)
        last_duration =
            SaturatingSub(s.starts.back(), s.starts.front()) / static_cast<int64_t>(count - 1);
    if (last_duration <= 0) {
        const AVRational rate = s.format->streams[s.stream_index]->avg_frame_rate;
        const AVRational frame_time =
            rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : AVRational{1, 25};
        last_duration = std::max<int64_t>(av_rescale_q(1, frame_time, s.time_base), 1);
    }
    s.end = SaturatingAdd(s.starts.back(), last_duration);
    return {};
}

// ---- Decoding --------------------------------------------------------------------------------

int FrameAt(const State& s, int64_t time) {
    const auto after = std::upper_bound(s.starts.begin(), s.starts.end(), time);
    return after == s.starts.begin() ? 0 : static_cast<int>(after - s.starts.begin()) - 1;
}

// The frame a key frame at or before frame `index` starts; 0 when there is none.
int KeyFrameBefore(const State& s, int index) {
    const auto after = std::upper_bound(s.keys.begin(), s.keys.end(), s.starts[index]);
    return after == s.keys.begin() ? 0 : FrameAt(s, *(after - 1));
}

// The next frame the codec delivers: 0, AVERROR_EOF at the end of the track, or an error.
// Damaged packets are skipped: the codec may recover at the next one.
int ReceiveFrame(State& s) {
    for (;;) {
        int result = avcodec_receive_frame(s.codec, s.frame);
        if (result == 0) {
            ++s.stats.frames_decoded;
            return 0;
        }
        if (result != AVERROR(EAGAIN)) return result;
        for (;;) {
            if (av_read_frame(s.format, s.packet) < 0) {
                avcodec_send_packet(s.codec, nullptr);  // drain what the codec still holds
                break;
            }
            const bool ours = s.packet->stream_index == s.stream_index;
            if (ours) avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
            if (ours) break;
        }
    }
}

bool SeekTo(State& s, int64_t time) {
    ++s.stats.seeks;
    if (!s.format || av_seek_frame(s.format, s.stream_index, time, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(s.codec);
    return true;
}

// Opens the file again: the way back to the start for containers that cannot seek.
bool Reopen(State& s) {
    ++s.stats.seeks;
    const int stream_index = s.stream_index;
    s.CloseDecoder();
    return OpenDecoder(s).failure == OpenFailure::kNone && s.stream_index == stream_index;
}

// How DecodeFrame reaches its frame, each way tried when the one before it fails: go on from
// where the codec stands, seek to the key frame before the target, seek to the start, open the
// file again.
enum class Approach { kContinue, kKeyFrame, kFromStart, kReopen, kGiveUp };

Approach Next(Approach approach) {
    return static_cast<Approach>(static_cast<int>(approach) + 1);
}

bool Reposition(State& s, Approach approach, int index) {
    switch (approach) {
        case Approach::kKeyFrame:
            return SeekTo(s, s.starts[KeyFrameBefore(s, index)]);
        case Approach::kFromStart:
            return SeekTo(s, s.starts.front());
        case Approach::kReopen:
            return Reopen(s);
        default:
            return false;
    }
}

// ---- Conversion ------------------------------------------------------------------------------

AVPixelFormat DestinationFormat(const Image& image) {
    const PixelFormat& f = image.format;
    if (f == FormatXRGB32 || f == FormatARGB32) return AV_PIX_FMT_BGRA;
    if (f == FormatXBGR32) return AV_PIX_FMT_RGBA;
    if (f == FormatRGB24) return AV_PIX_FMT_RGB24;
    if (f == FormatBGR24) return AV_PIX_FMT_BGR24;
    if (f == FormatRGB565) return AV_PIX_FMT_RGB565LE;
    if (f == FormatRGB555 || f == FormatARGB1555) return AV_PIX_FMT_RGB555LE;
    return AV_PIX_FMT_NONE;
}

// Converts the codec's frame into the destination's layout and pitch, scaled to the track's
// size should a frame come in another. swscale's vector code writes whole blocks of pixels and
// may run up to a block past the end of a row, and so past the end of the picture: it converts
// into a buffer of our own with room to spare, and the rows are copied out from there. A
// destination is often a locked texture whose memory ends where the picture does.
int Convert(State& s, AVPixelFormat target, Image* destination) {
    const AVFrame& f = *s.frame;
    const auto source = static_cast<AVPixelFormat>(f.format);
    if (f.width <= 0 || f.height <= 0 || !f.data[0]) return -1;
    if (!sws_isSupportedInput(source)) {
        if (s.decode_failure_reported) return -1;
        s.decode_failure_reported = true;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
        ErrorBox("Codec is returning %i bpp bitmap. Can't handle that",
                 descriptor ? av_get_bits_per_pixel(descriptor) : 0);
        return -1;
    }
    s.scaler = sws_getCachedContext(s.scaler, f.width, f.height, source, s.width, s.height, target,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.scaler) return -1;
    // Honour the frame's own colour matrix and range (full-range JPEG-style video included).
    int* inverse_table = nullptr;
    int* table = nullptr;
    int source_range = 0, destination_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(s.scaler, &inverse_table, &source_range, &table,
                                 &destination_range, &brightness, &contrast, &saturation) >= 0) {
        // Codecs copy these from the stream as they stand, so a damaged file can hold numbers
        // outside the enumerations: read them as plain numbers, never as enumeration values.
        int colour_space = 0, colour_range = 0;
        static_assert(sizeof f.colorspace == sizeof colour_space &&
                      sizeof f.color_range == sizeof colour_range);
        std::memcpy(&colour_space, &f.colorspace, sizeof colour_space);
        std::memcpy(&colour_range, &f.color_range, sizeof colour_range);
        if (colour_space <= AVCOL_SPC_RGB || colour_space == AVCOL_SPC_UNSPECIFIED ||
            colour_space >= AVCOL_SPC_NB)
            colour_space = SWS_CS_DEFAULT;
        const int* coefficients = sws_getCoefficients(colour_space);
        sws_setColorspaceDetails(s.scaler, coefficients,
                                 colour_range == AVCOL_RANGE_JPEG ? 1 : source_range, table,
                                 destination_range, brightness, contrast, saturation);
    }
    const size_t row_bytes = static_cast<size_t>(s.width) * (destination->format.bitsPerPixel / 8);
    const size_t pitch = ((row_bytes + 63) & ~static_cast<size_t>(63)) + 64;
    const size_t size = pitch * (static_cast<size_t>(s.height) + 2);
    if (size > s.converted_size) {
        av_free(s.converted);
        s.converted = static_cast<uint8_t*>(av_malloc(size));
        s.converted_size = s.converted ? size : 0;
        if (!s.converted) return -1;
    }
    uint8_t* planes[4] = {s.converted, nullptr, nullptr, nullptr};
    const int pitches[4] = {static_cast<int>(pitch), 0, 0, 0};
    if (sws_scale(s.scaler, f.data, f.linesize, 0, f.height, planes, pitches) <= 0) return -1;
    for (int y = 0; y < s.height; ++y)
        std::memcpy(destination->PixelAddress(0, static_cast<uint32_t>(y)),
                    s.converted + pitch * static_cast<size_t>(y), row_bytes);
    return 0;
}

void ReportOpenFailure(const std::string& path, const OpenResult& result) {
    switch (result.failure) {
        case OpenFailure::kFile:
            ErrorBox("AVIStreamOpenFromFile failed for %s: pcFile (%s)", path.c_str(),
                     result.reason.c_str());
            break;
        case OpenFailure::kDecoder:
            ErrorBox("AVIStreamGetFrameOpen failed in 24 and 8 bits for %s: pcFile (%s)",
                     path.c_str(), result.reason.c_str());
            break;
        case OpenFailure::kLength:
            ErrorBox("AVIStreamLength failed for %s: pcFile (%s)", path.c_str(),
                     result.reason.c_str());
            break;
        case OpenFailure::kNone:
            break;
    }
}

}  // namespace

// ---- The public operations -------------------------------------------------------------------

int InitVideoStreams() {
    RouteLogToTrace();
    return 0;
}

VideoStream::VideoStream() = default;
VideoStream::~VideoStream() = default;
VideoStream::VideoStream(VideoStream&&) noexcept = default;
VideoStream& VideoStream::operator=(VideoStream&&) noexcept = default;

int VideoStream::Open(std::string_view path) {
    Close();
    RouteLogToTrace();
    auto state = std::make_unique<State>();
    state->path = std::string(path);
    state->disk_path = ResolveDiskPath(path);
    OpenResult result;
    std::error_code ignored;
    if (!state->disk_path.empty() && std::filesystem::is_regular_file(state->disk_path, ignored)) {
        NoteDiskRead(state->disk_path);
    } else {
        state->disk_path.clear();
        if (ReadWholeFile(path, state->member) != FileReadStatus::kOk || state->member.empty())
            result = {OpenFailure::kFile, "no such file"};
    }
    if (result.failure == OpenFailure::kNone) result = OpenDecoder(*state);
    if (result.failure == OpenFailure::kNone) result = BuildIndex(*state);
    if (result.failure != OpenFailure::kNone) {
        ReportOpenFailure(state->path, result);
        return -1;
    }
    state_ = std::move(state);
    return 0;
}

void VideoStream::Close() {
    state_.reset();
}

bool VideoStream::IsOpen() const {
    return state_ != nullptr;
}

int VideoStream::Width() const {
    return state_ ? state_->width : 0;
}

int VideoStream::Height() const {
    return state_ ? state_->height : 0;
}

int VideoStream::Length() const {
    return state_ ? static_cast<int>(
                        std::min<size_t>(state_->starts.size(), std::numeric_limits<int>::max()))
                  : 0;
}

VideoStream::Stats VideoStream::GetStats() const {
    return state_ ? state_->stats : Stats{};
}

float VideoStream::Duration() const {
    if (!state_) return 0.0f;
    const State& s = *state_;
    const int64_t span = SaturatingSub(s.end, s.starts.front());
    const int64_t milliseconds = av_rescale_rnd(span, static_cast<int64_t>(s.time_base.num) * 1000,
                                                s.time_base.den, AV_ROUND_DOWN);
    return static_cast<float>(milliseconds) * 0.001f;
}

int VideoStream::TimeToFrame(float seconds) const {
    if (!state_) return 0;
    const State& s = *state_;
    // A negative time, NaN (a stream of no duration looped) and anything before the first frame
    // all show the first frame.
    if (!(seconds > 0.0f)) return 0;
    const float milliseconds = std::trunc(seconds * 1000.0f);
    if (milliseconds >= 9.0e18f) return Length() - 1;
    const int64_t ticks =
        av_rescale_rnd(static_cast<int64_t>(milliseconds), s.time_base.den,
                       static_cast<int64_t>(s.time_base.num) * 1000, AV_ROUND_DOWN);
    return FrameAt(s, SaturatingAdd(s.starts.front(), ticks));
}

int VideoStream::DecodeFrame(int index, Image* destination) {
    if (!state_) return -1;
    State& s = *state_;
    if (index < 0 || index >= Length() || !destination || !destination->pixels) return -1;
    const AVPixelFormat target = DestinationFormat(*destination);
    if (target == AV_PIX_FMT_NONE || destination->width < static_cast<uint32_t>(s.width) ||
        destination->height < static_cast<uint32_t>(s.height))
        return -1;
    ++s.stats.decode_calls;

    const bool near_ahead = s.last_index < index &&
                            (index - s.last_index <= 1 || KeyFrameBefore(s, index) <= s.last_index);
    Approach approach = s.positioned && near_ahead ? Approach::kContinue : Approach::kKeyFrame;
    bool repositioned = false;
    int result = 0;
    for (;;) {
        if (approach != Approach::kContinue && !repositioned) {
            if (approach == Approach::kGiveUp) break;
            if (!Reposition(s, approach, index)) {
                approach = Next(approach);
                continue;
            }
            repositioned = true;
            s.positioned = true;
            s.last_index = -1;
        }
        result = ReceiveFrame(s);
        if (result != 0) {
            // The end of the track before the frame: try the next way. A codec error is worth
            // one more try from another key frame, but it would only come back from the start
            // or a fresh file, and each of those decodes the damaged part again.
            s.positioned = false;
            if (approach == Approach::kReopen) break;
            if (result != AVERROR_EOF && approach >= Approach::kKeyFrame) break;
            approach = Next(approach);
            repositioned = false;
            continue;
        }
        const bool first_after_seek = repositioned && s.last_index == -1;
        const int64_t time = s.frame->best_effort_timestamp;
        const int delivered = time == AV_NOPTS_VALUE ? s.last_index + 1 : FrameAt(s, time);
        if (delivered < index) {
            s.last_index = delivered;
            continue;
        }
        if (delivered > index && first_after_seek && approach != Approach::kReopen) {
            // The seek landed after the frame: start further back.
            approach = Next(approach);
            repositioned = false;
            continue;
        }
        // The frame itself, or the first one after it when it cannot be decoded on its own.
        s.last_index = delivered;
        return Convert(s, target, destination);
    }
    if (!s.decode_failure_reported) {
        s.decode_failure_reported = true;
        ErrorBox(
            "Error decoding frame %i of %s: %s", index, s.path.c_str(),
            result == AVERROR_EOF ? "the frame is not in the file" : AvErrorText(result).c_str());
    }
    return -1;
}

}  // namespace qvn
