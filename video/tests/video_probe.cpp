/*
 * Opens a media file, notes the properties of its best video and audio streams, then decodes it to
 * the end. Packets go to the decoder of their stream, and one shared lambda turns the decoded
 * frames into a picture count, one kept RGB picture and mono samples. Video is required and sound
 * is optional. After the last packet both decoders are flushed, so the counts include frames they
 * had held back.
 */
#include "video/tests/video_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qvn::testing {
namespace {

// A null `codec` marks a stream that was not found; the read and flush loops skip it.
struct Decoder {
    AVCodecContext* codec = nullptr;
    int stream = -1;
};

// Negative on failure. Without a stream of this type it returns before allocating, leaving `codec`
// null and `stream` negative, which matches no packet's index.
int OpenDecoder(AVFormatContext* format, AVMediaType type, Decoder& decoder) {
    decoder.stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (decoder.stream < 0) return -1;
    const AVCodecParameters* parameters = format->streams[decoder.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    decoder.codec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder.codec, parameters);
    return avcodec_open2(decoder.codec, codec, nullptr);
}

}  // namespace

VideoProbe ProbeVideo(const std::string& path, int picture_frame) {
    VideoProbe probe;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        probe.error = "cannot open " + path;
        return probe;
    }
    avformat_find_stream_info(format, nullptr);
    Decoder video, audio;
    if (OpenDecoder(format, AVMEDIA_TYPE_VIDEO, video) < 0) {
        probe.error = "no video stream in " + path;
        avformat_close_input(&format);
        return probe;
    }
    const AVStream* video_stream = format->streams[video.stream];
    probe.video_codec = avcodec_get_name(video_stream->codecpar->codec_id);
    probe.width = video_stream->codecpar->width;
    probe.height = video_stream->codecpar->height;
    probe.fps = av_q2d(video_stream->avg_frame_rate);
    // A file without sound keeps the empty audio fields and is still a success.
    if (OpenDecoder(format, AVMEDIA_TYPE_AUDIO, audio) == 0) {
        probe.audio_codec = avcodec_get_name(audio.codec->codec_id);
        probe.audio_rate = audio.codec->sample_rate;
        probe.audio_channels = audio.codec->ch_layout.nb_channels;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready, into the one frame object both decoders share. The
    // decoder's address tells pictures from sound.
    auto receive = [&](Decoder& decoder) {
        while (avcodec_receive_frame(decoder.codec, frame) == 0) {
            if (&decoder == &video) {
                if (probe.frames == 0) probe.first_is_key = frame->key_frame != 0;
                // `frames` is the index of the current picture until it is incremented below. The
                // default of -1 matches none, so no picture is kept.
                if (probe.frames == picture_frame) {
                    probe.picture.resize(static_cast<size_t>(frame->width) * frame->height * 3);
                    SwsContext* sws = sws_getContext(frame->width, frame->height,
                                                     static_cast<AVPixelFormat>(frame->format),
                                                     frame->width, frame->height, AV_PIX_FMT_RGB24,
                                                     SWS_POINT, nullptr, nullptr, nullptr);
                    uint8_t* planes[4] = {probe.picture.data(), nullptr, nullptr, nullptr};
                    // Rows are packed without padding: 32 pixels take 96 bytes.
                    int strides[4] = {frame->width * 3, 0, 0, 0};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    sws_freeContext(sws);
                }
                ++probe.frames;
            } else {
                const int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Planar sound has one array per channel; packed sound interleaves them in the
                    // first, so sample 2 of channel 1 in stereo is at 2 * 2 + 1 = 5. Both are read
                    // as floats. Dividing by the channel count keeps the mix within the range of
                    // its inputs.
                    float sum = 0.0f;
                    for (int c = 0; c < channels; ++c)
                        sum +=
                            av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))
                                ? reinterpret_cast<const float*>(frame->extended_data[c])[i]
                                : reinterpret_cast<const float*>(frame->data[0])[i * channels + c];
                    probe.mono.push_back(sum / static_cast<float>(channels));
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // Packets of other streams, such as subtitles or a second sound track, get no decoder and
        // are dropped.
        Decoder* decoder = packet->stream_index == video.stream   ? &video
                           : packet->stream_index == audio.stream ? &audio
                                                                  : nullptr;
        if (decoder && decoder->codec) {
            avcodec_send_packet(decoder->codec, packet);
            receive(*decoder);
        }
        // The packet is reused, so its data is released each round, whether it was decoded or not.
        av_packet_unref(packet);
    }
    for (Decoder* decoder : {&video, &audio}) {
        if (!decoder->codec) continue;
        // A null packet tells the decoder that input has ended, and it then hands out the frames
        // it kept for reordering. This has to precede freeing it.
        avcodec_send_packet(decoder->codec, nullptr);
        receive(*decoder);
        avcodec_free_context(&decoder->codec);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    // Set only here, so every earlier return leaves it false with `error` filled.
    probe.ok = true;
    return probe;
}

}  // namespace qvn::testing
