/*
 * Draws test pictures from a function of frame and pixel, converts them to the encoder's pixel
 * format and muxes the encoded packets into a file. WriteClip runs the whole sequence: open the
 * encoder, write the header, send frames one by one while draining packets, flush, write the
 * trailer. Writer holds the FFmpeg objects throughout, so any early return with an error text
 * still releases them.
 */
#include "video/tests/video_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace qvn::testing {

// Red steps by 16 per frame and wraps at 256, so it tells 16 successive frames apart: frame 0 has
// 40, frame 3 has 88, frame 14 has 8. Flipping blue's lowest bit where it equals red makes swapped
// channels show at every pixel.
uint32_t GradientPattern(int frame, int x, int y) {
    const uint32_t red = static_cast<uint32_t>(40 + 16 * frame) & 0xFF;
    const uint32_t green = static_cast<uint32_t>(x * 7) & 0xFF;
    const uint32_t blue = static_cast<uint32_t>(y * 5 + 3) & 0xFF;
    return 0xFF000000u | red << 16 | green << 8 | (blue == red ? blue ^ 1 : blue);
}

// Red rises and blue falls by 12 per frame, and the colours repeat after 20 frames. Frame 3 is red
// 36, green 100, blue 204.
uint32_t FlatPattern(int frame, int, int) {
    const uint32_t red = static_cast<uint32_t>(frame * 12 % 240);
    return 0xFF000000u | red << 16 | 100u << 8 | (240 - red);
}

namespace {

struct Writer {
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* source = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    ~Writer() {
        // avformat_free_context does not close the file, so this must come first, while `output`
        // is still valid.
        if (output && output->pb) avio_closep(&output->pb);
        avformat_free_context(output);
        avcodec_free_context(&encoder);
        av_frame_free(&source);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
    }
    // Writes out the packets that are ready. EAGAIN means the encoder wants another frame and EOF
    // that a flush is complete; both are normal ends and give an empty string.
    std::string Drain() {
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
            if (result < 0) return "receive_packet";
            // The muxer may choose another time base when the header is written. With 1/10 in the
            // encoder and 1/1000 in the stream, frame 3 goes from 3 to 300.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's reference and leaves it blank for the next receive.
            if (av_interleaved_write_frame(output, packet) < 0) return "write_frame";
        }
    }
};

}  // namespace

std::string WriteClip(const std::string& path, const ClipSettings& settings,
                      const ClipPattern& pattern) {
    Writer w;
    if (avformat_alloc_output_context2(&w.output, nullptr, nullptr, path.c_str()) < 0)
        return "no container for " + path;
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!codec) return "no encoder " + settings.codec;
    const AVPixelFormat format = av_get_pix_fmt(settings.pixel_format.c_str());
    w.encoder = avcodec_alloc_context3(codec);
    w.encoder->width = settings.width;
    w.encoder->height = settings.height;
    w.encoder->time_base = {1, settings.fps};
    w.encoder->framerate = {settings.fps, 1};
    w.encoder->pix_fmt = format;
    w.encoder->gop_size = settings.gop;
    w.encoder->max_b_frames = settings.b_frames;
    w.encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // The quality is given in lambda units, hence the factor; it works together with the QSCALE
    // flag.
    w.encoder->global_quality = FF_QP2LAMBDA * settings.quantiser;
    // Such containers store the codec's headers once in the file header. The flag has to be set
    // before the encoder opens.
    if (w.output->oformat->flags & AVFMT_GLOBALHEADER)
        w.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.encoder, codec, nullptr) < 0)
        return "cannot open encoder " + settings.codec + " for " + settings.pixel_format;
    w.stream = avformat_new_stream(w.output, nullptr);
    avcodec_parameters_from_context(w.stream->codecpar, w.encoder);
    w.stream->time_base = w.encoder->time_base;
    w.stream->avg_frame_rate = {settings.fps, 1};
    if (avio_open(&w.output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot write " + path;
    if (avformat_write_header(w.output, nullptr) < 0) return "write_header";

    w.source = av_frame_alloc();
    // On a little-endian machine BGRA bytes read as a uint32 are 0xAARRGGBB, the form patterns
    // return, so pixels are stored without conversion.
    w.source->format = AV_PIX_FMT_BGRA;
    w.source->width = settings.width;
    w.source->height = settings.height;
    w.frame = av_frame_alloc();
    w.frame->format = format;
    w.frame->width = settings.width;
    w.frame->height = settings.height;
    w.packet = av_packet_alloc();
    if (av_frame_get_buffer(w.source, 0) < 0 || av_frame_get_buffer(w.frame, 0) < 0)
        return "frame buffers";
    w.scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width,
                              settings.height, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!w.scaler) return "no conversion to " + settings.pixel_format;
    for (int i = 0; i < settings.frames; ++i) {
        // The encoder may still hold a reference to the frame sent before. This gives the frame a
        // buffer of its own in that case, so drawing does not alter a picture waiting to be
        // encoded.
        av_frame_make_writable(w.source);
        av_frame_make_writable(w.frame);
        for (int y = 0; y < settings.height; ++y) {
            // Rows can be padded, so they are found by linesize, not by width.
            auto* row = reinterpret_cast<uint32_t*>(w.source->data[0] + static_cast<ptrdiff_t>(y) *
                                                                            w.source->linesize[0]);
            for (int x = 0; x < settings.width; ++x) row[x] = pattern(i, x, y);
        }
        sws_scale(w.scaler, w.source->data, w.source->linesize, 0, settings.height, w.frame->data,
                  w.frame->linesize);
        // Counted in units of the encoder's time base, 1 / fps.
        w.frame->pts = i;
        if (avcodec_send_frame(w.encoder, w.frame) < 0) return "send_frame";
        if (std::string error = w.Drain(); !error.empty()) return error;
    }
    // A null frame starts the flush. Without it, pictures the encoder holds back, as it does with
    // B-frames, would be lost.
    avcodec_send_frame(w.encoder, nullptr);
    if (std::string error = w.Drain(); !error.empty()) return error;
    if (av_write_trailer(w.output) < 0) return "write_trailer";
    return {};
}

}  // namespace qvn::testing
