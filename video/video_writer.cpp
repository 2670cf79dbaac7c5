// The video writer. Sections: containers and codecs; the state and its clean-up; opening;
// pictures; sound; finishing.
#include "video/video_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "app/atomic_file.h"

namespace qvn::encode {
namespace {

// ---- Containers and codecs -------------------------------------------------------------------

struct Container {
    // Lower case with the dot, because FindContainer compares it exactly with what LowerExtension
    // returns.
    const char* extension;
    const char* muxer;
    // Looked up by this name in Open. OpenVideo also compares it with "libx264" to choose the
    // private options, so another encoder name takes the libvpx branch.
    const char* video_encoder;
    const char* video_name;  // for messages
    const char* audio_encoder;
    const char* audio_name;
};

// The message for an unknown type in Open spells out these four extensions; a new row needs that
// text changed too.
constexpr Container kContainers[] = {
    {".mp4", "mp4", "libx264", "H.264", "aac", "AAC"},
    {".mov", "mov", "libx264", "H.264", "aac", "AAC"},
    {".mkv", "matroska", "libx264", "H.264", "aac", "AAC"},
    {".webm", "webm", "libvpx-vp9", "VP9", "libopus", "Opus"},
};

// Returns the extension with its dot, ASCII letters lowered: "out/Take.MP4" gives ".mp4", a path
// with no extension gives "".
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "clips.v2/take" the dot is at 5 and
    // the slash at 8, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// The result points into the static table, so it stays valid for the whole run; null means no row
// matches.
const Container* FindContainer(const std::string& path) {
    const std::string extension = LowerExtension(path);
    for (const Container& container : kContainers)
        if (extension == container.extension) return &container;
    return nullptr;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// ---- The state and its clean-up --------------------------------------------------------------

struct Encoder {
    AVCodecContext* codec = nullptr;
    // Belongs to the AVFormatContext and goes with it, which is why ~State does not free it.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    // Counts in ticks of the codec's time base: pictures for the video encoder, samples per
    // channel for the audio encoder.
    int64_t next_pts = 0;
};

}  // namespace

// Everything one recording owns. The pointers start null and are stored here as soon as they are
// allocated, so a failure at any point of Open can simply drop the State.
struct VideoWriter::State {
    VideoSettings settings;
    AtomicFile file;  // the temporary file FFmpeg writes, beside the final one
    AVFormatContext* format = nullptr;
    Encoder video;
    Encoder audio;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;  // converted samples waiting for a whole codec frame
    AVPacket* packet = nullptr;
    bool header_written = false;

    ~State() {
        if (format) {
            // avformat_free_context does not close the output, so that comes first. After Finish
            // has closed it, pb is null and this is skipped.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        // For a silent video the audio members are still null, which both free functions accept.
        for (Encoder* e : {&video, &audio}) {
            avcodec_free_context(&e->codec);
            av_frame_free(&e->frame);
        }
        sws_freeContext(scaler);
        swr_free(&resampler);
        if (fifo) av_audio_fifo_free(fifo);
        av_packet_free(&packet);
        // `file` removes an unfinished temporary file after this, once FFmpeg has closed it.
    }
};

VideoWriter::VideoWriter() = default;

// Destroying a writer that was not finished discards the recording.
VideoWriter::~VideoWriter() {
    Abort();
}

// Counts the pictures handed to the encoder. It falls back to 0 once the State is gone, so a
// caller who wants the total reads it before Finish.
int64_t VideoWriter::FramesWritten() const {
    return state_ ? state_->video.next_pts : 0;
}

void VideoWriter::Abort() {
    state_.reset();
}

namespace {

// Sends one frame (null: flush) to an encoder and writes every packet it returns.
int Drain(AVFormatContext* format, Encoder& encoder, AVFrame* frame, AVPacket* packet,
          std::string& why) {
    // The loop below empties the encoder on each successful call, so the encoder has room for this
    // frame and EAGAIN is not expected here.
    int result = avcodec_send_frame(encoder.codec, frame);
    if (result < 0) {
        why = "encoding failed: " + AvError(result);
        return -1;
    }
    for (;;) {
        result = avcodec_receive_packet(encoder.codec, packet);
        // EAGAIN means the encoder wants more input, which is normal while it holds pictures back
        // for lookahead; EOF ends a flush. Both are success.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
        if (result < 0) {
            why = "encoding failed: " + AvError(result);
            return -1;
        }
        // The muxer may have replaced the stream's time base when the header was written. With a
        // codec tick of 1/30 and a stream tick of 1/1000, timestamp 3 becomes 100.
        av_packet_rescale_ts(packet, encoder.codec->time_base, encoder.stream->time_base);
        // The encoder knows nothing of streams; without the index, sound packets would land in
        // stream 0, the video.
        packet->stream_index = encoder.stream->index;
        // Takes over the packet's data and leaves the packet blank, so the same one serves the
        // next turn. It may hold packets back to order both streams by decoding time.
        result = av_interleaved_write_frame(format, packet);
        if (result < 0) {
            why = "write failed: " + AvError(result);
            return -1;
        }
    }
}

// ---- Opening ---------------------------------------------------------------------------------

int OpenVideo(VideoWriter::State& s, const Container& container, const AVCodec* codec,
              std::string& why) {
    const VideoSettings& settings = s.settings;
    // Stored in the State before anything can fail, so the early returns below leak nothing.
    AVCodecContext* c = s.video.codec = avcodec_alloc_context3(codec);
    // The comma expression sets the reason and returns -1 in one statement; Open adds the path to
    // it.
    if (!c) return why = "out of memory", -1;
    // Finds a nearby fraction with terms up to 100000: 25 gives 25/1, 29.97 gives 2997/100.
    const AVRational rate = av_d2q(settings.fps, 100000);
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick lasts one picture, which lets PushFrame use a plain counter as the timestamp.
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    // A key frame every five seconds; closed groups so that a cut at any file's start is clean.
    c->gop_size = std::max(1, static_cast<int>(std::lround(settings.fps * 5.0f)));
    c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // libavcodec encodes on the calling thread unless told otherwise; the encoder's own
    // threads let the next picture render while this one is encoded.
    c->thread_count = 0;
    // The swscale conversion below is BT.601 in the limited range; say so in the stream.
    c->color_range = AVCOL_RANGE_MPEG;
    // Without these tags a player has to guess the matrix, and a wrong guess shifts the colours.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    const std::string crf = std::to_string(settings.crf);
    if (std::strcmp(container.video_encoder, "libx264") == 0) {
        av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
        av_opt_set(c->priv_data, "preset", "medium", 0);
        // No scene-cut key frames that open a group, and no lookahead across a file's start.
        av_opt_set(c->priv_data, "x264-params", "open-gop=0", 0);
    } else {
        // With a nonzero rate, libvpx would treat crf as a quality limit under that rate instead.
        c->bit_rate = 0;  // constant quality
        av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
        av_opt_set(c->priv_data, "row-mt", "1", 0);
        av_opt_set(c->priv_data, "cpu-used", "4", 0);
    }
    // Must be set before avcodec_open2: the encoder then puts its headers in extradata, where
    // containers with this flag expect them, rather than in the packets.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0)
        return why = std::string(container.video_name) +
                     " encoder refused the settings: " + AvError(result),
               -1;
    s.video.stream = avformat_new_stream(s.format, nullptr);
    if (!s.video.stream) return why = "out of memory", -1;
    s.video.stream->time_base = c->time_base;
    s.video.stream->avg_frame_rate = rate;
    // Copies the extradata too, which exists only once the encoder is open.
    avcodec_parameters_from_context(s.video.stream->codecpar, c);

    // One frame is reused for all pictures; its format and size must be set before
    // av_frame_get_buffer can size the planes.
    AVFrame* frame = s.video.frame = av_frame_alloc();
    if (!frame) return why = "out of memory", -1;
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame, 0) < 0) return why = "out of memory", -1;
    // A source size of 0 or less means the pictures arrive at the output size. A source of 3840
    // for a width of 1920 averages two pixels across.
    const int source_width = settings.source_width > 0 ? settings.source_width : settings.width;
    const int source_height = settings.source_height > 0 ? settings.source_height : settings.height;
    // The area filter averages the N x N pixels of a supersampled picture; at the same size it
    // is a plain conversion.
    s.scaler = sws_getContext(source_width, source_height, AV_PIX_FMT_BGR0, c->width, c->height,
                              AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
    if (!s.scaler) return why = "cannot convert the pictures to yuv420p", -1;
    return 0;
}

int OpenAudio(VideoWriter::State& s, const Container& container, const AVCodec* codec,
              std::string& why) {
    const VideoSettings& settings = s.settings;
    AVCodecContext* c = s.audio.codec = avcodec_alloc_context3(codec);
    if (!c) return why = "out of memory", -1;
    // Opus encodes at 48 kHz only; AAC keeps the demo's rate.
    int rate = settings.audio_rate;
    // A null list means the encoder states no limits, and the demo's rate is kept. Otherwise the
    // list ends with 0.
    if (codec->supported_samplerates) {
        int best = codec->supported_samplerates[0];
        for (const int* r = codec->supported_samplerates; *r; ++r) {
            // An exact match wins, and a later 48000 cannot displace it. For 44100 with 96000,
            // 48000, 44100 listed, best goes 96000, 48000, 44100; without 44100 in the list it
            // stays at 48000.
            if (*r == rate) best = rate;
            if (best != rate && *r == 48000) best = 48000;
        }
        rate = best;
    }
    c->sample_rate = rate;
    // The encoder's first listed format, planar or packed; the resampler set up below bridges it
    // from the caller's interleaved floats.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, settings.audio_channels);
    c->bit_rate = 192000;
    // One tick is one sample at the encoder's rate, which can differ from the caller's rate.
    c->time_base = AVRational{1, rate};
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0)
        return why = std::string(container.audio_name) +
                     " encoder refused the settings: " + AvError(result),
               -1;
    s.audio.stream = avformat_new_stream(s.format, nullptr);
    if (!s.audio.stream) return why = "out of memory", -1;
    s.audio.stream->time_base = c->time_base;
    avcodec_parameters_from_context(s.audio.stream->codecpar, c);

    AVChannelLayout in_layout{};
    av_channel_layout_default(&in_layout, settings.audio_channels);
    result = swr_alloc_set_opts2(&s.resampler, &c->ch_layout, c->sample_fmt, c->sample_rate,
                                 &in_layout, AV_SAMPLE_FMT_FLT, settings.audio_rate, 0, nullptr);
    // The resampler keeps its own copy of the layout.
    av_channel_layout_uninit(&in_layout);
    if (result < 0 || swr_init(s.resampler) < 0)
        return why = "cannot convert the sound for " + std::string(container.audio_name), -1;
    // 4096 is only the starting size; the queue grows when a write needs more.
    s.fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 4096);
    // Gets no buffers yet, because the last frame may be shorter; EncodeQueuedAudio allocates them
    // for each frame.
    s.audio.frame = av_frame_alloc();
    if (!s.fifo || !s.audio.frame) return why = "out of memory", -1;
    return 0;
}

}  // namespace

// Drops any unfinished recording first. Settings and encoders are checked before the State exists,
// so a refusal there creates no temporary file. Then come the muxer, the encoders with their
// streams, the output and the header, in that order. FFmpeg's log level is changed for the whole
// process.
int VideoWriter::Open(const VideoSettings& settings) {
    Abort();
    error_.clear();
    auto fail = [&](const std::string& why) {
        error_ = "Cannot write " + settings.path + ": " + why;
        state_.reset();
        return -1;
    };
    const Container* container = FindContainer(settings.path);
    if (!container)
        return fail("unknown video type \"" + LowerExtension(settings.path) +
                    "\" (use .mp4, .mov, .mkv or .webm)");
    // yuv420p keeps one chroma sample per 2 x 2 pixels, so 1921 x 1080 is refused.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0)
        return fail("the size must be even for yuv420p, not " + std::to_string(settings.width) +
                    "x" + std::to_string(settings.height));
    // Written as a negation so that NaN is refused as well.
    if (!(settings.fps > 0.0f)) return fail("the frame rate must be above 0");
    // A rate of 0 means a silent video, and the channel count is then ignored.
    if (settings.audio_rate < 0 ||
        (settings.audio_rate > 0 && (settings.audio_channels < 1 || settings.audio_channels > 8)))
        return fail("unsupported sound format");
    const AVCodec* video_codec = avcodec_find_encoder_by_name(container->video_encoder);
    if (!video_codec)
        return fail(std::string("this FFmpeg has no ") + container->video_name + " encoder (" +
                    container->video_encoder + ") for " + container->extension + " files");
    const AVCodec* audio_codec = nullptr;
    if (settings.audio_rate > 0) {
        audio_codec = avcodec_find_encoder_by_name(container->audio_encoder);
        if (!audio_codec)
            return fail(std::string("this FFmpeg has no ") + container->audio_name + " encoder (" +
                        container->audio_encoder + ") for " + container->extension + " files");
    }

    // What goes wrong reaches the user through Error(); the libraries' own chatter stays quiet.
    av_log_set_level(AV_LOG_ERROR);
    state_ = std::make_unique<State>();
    State& s = *state_;
    // Later calls read this copy, so the caller's settings need not outlive Open.
    s.settings = settings;
    // Beside the final file, so that the rename stays on one file system; FFmpeg writes it by
    // name and the AtomicFile flushes and renames it.
    std::string why_not;
    if (!s.file.Open(settings.path, &why_not)) return fail(why_not);
    const std::string& temporary = s.file.TemporaryPath();

    // The muxer is named outright, so the temporary file's name need not have a telling extension.
    int result =
        avformat_alloc_output_context2(&s.format, nullptr, container->muxer, temporary.c_str());
    if (result < 0 || !s.format)
        return fail("no " + std::string(container->muxer) + " muxer: " + AvError(result));
    std::string why;
    // The format context must exist by now: both functions read its flags and add their stream to
    // it. Video goes first and becomes stream 0.
    if (OpenVideo(s, *container, video_codec, why) != 0) return fail(why);
    if (audio_codec && OpenAudio(s, *container, audio_codec, why) != 0) return fail(why);
    s.packet = av_packet_alloc();
    if (!s.packet) return fail("out of memory");
    result = avio_open(&s.format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) return fail(AvError(result));
    // All streams must be in place before this call, which may also change their time bases.
    result = avformat_write_header(s.format, nullptr);
    if (result < 0) return fail(AvError(result));
    s.header_written = true;
    return 0;
}

// ---- Pictures --------------------------------------------------------------------------------

int VideoWriter::PushFrame(const uint8_t* bgra, int pitch) {
    if (!state_) return -1;
    State& s = *state_;
    // Unlike the ones in Open and Finish, this keeps the State: the writer stays open until the
    // caller ends it.
    auto fail = [&](const std::string& why) {
        error_ = "Cannot write " + s.settings.path + ": " + why;
        return -1;
    };
    AVFrame* frame = s.video.frame;
    // The encoder may still hold the previous picture's buffers.
    if (av_frame_make_writable(frame) < 0) return fail("out of memory");
    // BGR0 is a single packed plane whose fourth byte is ignored; the pitch is in bytes and may
    // exceed four times the width.
    const uint8_t* const source[4] = {bgra, nullptr, nullptr, nullptr};
    const int strides[4] = {pitch, 0, 0, 0};
    // The height counts source rows, not output rows: the whole picture is passed as one slice
    // starting at row 0.
    const int source_height =
        s.settings.source_height > 0 ? s.settings.source_height : s.settings.height;
    sws_scale(s.scaler, source, strides, 0, source_height, frame->data, frame->linesize);
    // Picture k is shown at k / fps seconds; at 25 fps picture 50 comes at 2 s.
    frame->pts = s.video.next_pts++;
    std::string why;
    if (Drain(s.format, s.video, frame, s.packet, why) != 0) return fail(why);
    return 0;
}

// ---- Sound -----------------------------------------------------------------------------------

namespace {

// Encodes whole codec frames from the queue; with `all`, also the last short one.
int EncodeQueuedAudio(VideoWriter::State& s, bool all, std::string& why) {
    AVCodecContext* c = s.audio.codec;
    // A frame size of 0 means the encoder takes any length, so 1024 is used.
    const int frame_size = c->frame_size > 0 ? c->frame_size : 1024;
    // With 8192 samples queued and a frame size of 960, eight frames take 7680 and 512 wait for
    // the next call.
    while (av_audio_fifo_size(s.fifo) >= frame_size || (all && av_audio_fifo_size(s.fifo) > 0)) {
        const int count = std::min(frame_size, av_audio_fifo_size(s.fifo));
        AVFrame* frame = s.audio.frame;
        // Clears the fields along with the buffers, so all are set again. Fresh buffers are needed
        // because the encoder may still hold the last ones.
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = c->sample_fmt;
        frame->sample_rate = c->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) return why = "out of memory", -1;
        // Planar formats use one pointer per channel; frame->data has eight, which the channel
        // limit in Open respects.
        av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(frame->data), count);
        frame->pts = s.audio.next_pts;
        s.audio.next_pts += count;
        if (Drain(s.format, s.audio, frame, s.packet, why) != 0) return -1;
    }
    return 0;
}

// Converts `frames` input sample frames (null: what the resampler still holds) into the queue.
int Convert(VideoWriter::State& s, const float* interleaved, int frames, std::string& why) {
    // An upper bound that includes samples held from earlier calls. With no input, 0 means nothing
    // is left to flush.
    const int capacity = swr_get_out_samples(s.resampler, frames);
    if (capacity < 0) return why = "sound conversion failed", -1;
    if (capacity == 0) return 0;
    uint8_t** converted = nullptr;
    AVCodecContext* c = s.audio.codec;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, c->ch_layout.nb_channels, capacity,
                                           c->sample_fmt, 0) < 0)
        return why = "out of memory", -1;
    // Interleaved sound is one plane, hence one pointer whatever the channel count.
    const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
    const int produced =
        swr_convert(s.resampler, converted, capacity, interleaved ? input : nullptr, frames);
    int result = 0;
    if (produced < 0) {
        why = "sound conversion failed";
        result = -1;
    } else if (produced > 0 && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted),
                                                   produced) < produced) {
        why = "out of memory";
        result = -1;
    }
    // The samples of all channels share one block that starts at converted[0]; the pointer array
    // is a second allocation and must go last.
    av_freep(&converted[0]);
    av_freep(&converted);
    return result;
}

}  // namespace

int VideoWriter::PushAudio(const float* interleaved, int64_t frames) {
    if (!state_) return -1;
    State& s = *state_;
    // Sound pushed to a silent video is ignored and counts as success.
    if (!s.audio.codec || frames <= 0) return 0;
    std::string why;
    // Keeps each count within an int and the conversion buffer small: 20000 frames go as 8192,
    // 8192 and 3616.
    constexpr int64_t kChunk = 8192;
    for (int64_t done = 0; done < frames; done += kChunk) {
        const int count = static_cast<int>(std::min(kChunk, frames - done));
        // `done` counts sample frames, so the offset is scaled by the channels: in stereo the
        // second chunk starts at float 16384. Encoding after each chunk keeps the queue short.
        if (Convert(s, interleaved + done * s.settings.audio_channels, count, why) != 0 ||
            EncodeQueuedAudio(s, false, why) != 0) {
            error_ = "Cannot write " + s.settings.path + ": " + why;
            return -1;
        }
    }
    return 0;
}

// ---- Finishing -------------------------------------------------------------------------------

int VideoWriter::Finish() {
    if (!state_) return -1;
    State& s = *state_;
    // Ends the recording: dropping the State discards the temporary file, so Finish cannot be
    // retried.
    auto fail = [&](const std::string& why) {
        error_ = "Cannot write " + s.settings.path + ": " + why;
        state_.reset();
        return -1;
    };
    std::string why;
    // The null frame makes the encoder deliver the pictures it held back; it accepts no more after
    // that.
    if (Drain(s.format, s.video, nullptr, s.packet, why) != 0) return fail(why);
    if (s.audio.codec) {
        // The order follows the samples: the resampler's tail goes into the queue, the queue with
        // its short last frame into the encoder, then the encoder is flushed. Any other order
        // would lose the end of the sound.
        if (Convert(s, nullptr, 0, why) != 0 || EncodeQueuedAudio(s, true, why) != 0 ||
            Drain(s.format, s.audio, nullptr, s.packet, why) != 0)
            return fail(why);
    }
    // Writes the packets still held for interleaving and the container's closing data, so both
    // encoders must be flushed by now.
    int result = av_write_trailer(s.format);
    if (result < 0) return fail("write failed: " + AvError(result));
    // Buffered bytes reach the disk only now: a full disk often shows here first.
    avio_flush(s.format->pb);
    // Read before closing, because avio_closep frees the context that holds the error.
    const int pending = s.format->pb->error;
    result = avio_closep(&s.format->pb);
    if (pending < 0) return fail("write failed: " + AvError(pending));
    if (result < 0) return fail("write failed: " + AvError(result));
    // Flushed before the rename, so a crash never leaves an empty video in place of the file.
    std::string why_not;
    // FFmpeg's handle is closed by now, so the file is complete when it takes its final name.
    if (!s.file.Commit(&why_not)) return fail(why_not);
    state_.reset();
    return 0;
}

}  // namespace qvn::encode
