/*
 * Encodes BGRA pictures with H.264 and stereo sound with AAC into one MP4 file through FFmpeg. The
 * constructor checks the settings, opens the encoders, then creates the file and writes its
 * header. Each appended picture is converted to yuv420p and encoded at once, while sound collects
 * in a FIFO until it fills an encoder frame; both end in drain(), which hands packets to the
 * muxer. When a fragment length is set, appendVideoFrame() also cuts fragments, and
 * playableSeconds() grows with them. finish() must come last, because it empties both encoders and
 * writes the trailer; destroying the writer without it only releases resources.
 */
#include "platform/media/Mp4Writer.h"

#include <algorithm>
#include <climits>
#include <string>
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

namespace {

// Falls back to the bare number when av_strerror() reports that it has no description for the
// code.
std::string ffmpegReason(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(err, text, sizeof text) < 0) return "error " + std::to_string(err);
    return text;
}

// Throwing is enough to clean up, even from the constructor: the State is already held by a
// unique_ptr, so its destructor releases whatever had been set up by then.
[[noreturn]] void fail(const std::string& what, int err) {
    throw Mp4Writer::Error(what + ": " + ffmpegReason(err));
}

[[noreturn]] void fail(const std::string& what) { throw Mp4Writer::Error(what); }

}  // namespace

// Owns the FFmpeg objects of one output file. Pointers start as null and are filled step by step,
// so a State abandoned halfway through setup can still be destroyed.
struct Mp4Writer::State {
    Settings settings;
    std::filesystem::path path;

    AVFormatContext* format = nullptr;
    // True while format->pb is ours to close; the destructor relies on it.
    bool fileOpen = false;
    bool headerWritten = false;
    bool finished = false;

    AVCodecContext* video = nullptr;
    // Owned by format and released with it, as is audioStream, so the destructor does not free
    // either one.
    AVStream* videoStream = nullptr;
    AVFrame* videoFrame = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* sourceFrame = nullptr;  // the caller's pixels, for threaded conversion
    // Starts at -1 so that 0 is the lowest index accepted for the first picture.
    int64_t lastFrameIndex = -1;
    int64_t videoFrames = 0;

    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* audioFrame = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwrContext* resampler = nullptr;
    // Sample format the current resampler was built for; a different one on the next append makes
    // appendAudio() rebuild it.
    AVSampleFormat resamplerInput = AV_SAMPLE_FMT_NONE;
    std::vector<float> planar;  // left block, then right block, for one append
    // Presentation time of the next audio frame, counted in samples because the audio time base is
    // 1/sample rate.
    int64_t audioPts = 0;
    int64_t audioFrames = 0;

    AVPacket* packet = nullptr;

    double videoEnd = 0;        // end of the last video packet handed to the muxer, seconds
    double playable = 0;        // video seconds in fragments complete on disk
    double lastFragmentAt = 0;  // videoEnd when the last fragment was cut

    // Writes what the muxer holds as one fragment and hands it to the system.
    void flushFragment() {
        // Two flushes are needed, in this order: the first empties the queue that interleaves the
        // two streams, the second makes the muxer write out what it has gathered as a fragment.
        int err = av_interleaved_write_frame(format, nullptr);
        if (err >= 0) err = av_write_frame(format, nullptr);
        if (err >= 0) {
            // Write errors stay recorded in pb->error, so it is read only after the buffered bytes
            // have been pushed out. The playable time moves on only once that check has passed.
            avio_flush(format->pb);
            err = format->pb->error;
        }
        if (err < 0) fail("Could not write to " + path.string(), err);
        playable = videoEnd;
        lastFragmentAt = videoEnd;
    }

    // The FFmpeg free functions used here accept null, so only the format needs a test. The file
    // has to be closed before the context that holds its pb is freed. No trailer is written here.
    ~State() {
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_audio_fifo_free(fifo);
        av_frame_free(&videoFrame);
        av_frame_free(&sourceFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (fileOpen) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) fail("No H.264 encoder (libx264) in this FFmpeg");
        videoStream = avformat_new_stream(format, nullptr);
        video = avcodec_alloc_context3(codec);
        if (!videoStream || !video) fail("Out of memory for the video stream");
        video->width = settings.width;
        video->height = settings.height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one picture, which lets appendVideoFrame() use the frame index directly as
        // the timestamp.
        video->time_base = AVRational{1, settings.framesPerSecond};
        video->framerate = AVRational{settings.framesPerSecond, 1};
        video->sample_aspect_ratio = AVRational{1, 1};
        video->bit_rate = settings.videoBitRate;
        if (settings.keyFrameIntervalFrames > 0) {
            video->gop_size = settings.keyFrameIntervalFrames;
            video->keyint_min = settings.keyFrameIntervalFrames;  // none earlier than asked
            av_opt_set(video->priv_data, "x264-params", "scenecut=0", 0);  // and none at scene changes
        }
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        // MP4 keeps the codec headers in the file header rather than in the packets. The flag must
        // be set before avcodec_open2(), which produces those headers, and the parameters are
        // copied to the stream only afterwards.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video->priv_data, "preset", settings.encoderPreset ? settings.encoderPreset : "fast", 0);
        if (settings.encoderThreads > 0) video->thread_count = settings.encoderThreads;
        if (settings.lookaheadFrames > 0) {
            av_opt_set_int(video->priv_data, "rc-lookahead", settings.lookaheadFrames, 0);
        }
        int err = avcodec_open2(video, codec, nullptr);
        if (err < 0) fail("Could not open the H.264 encoder at " + std::to_string(settings.width) + " x " +
                              std::to_string(settings.height), err);
        err = avcodec_parameters_from_context(videoStream->codecpar, video);
        if (err < 0) fail("Could not describe the video stream", err);
        // Only a wish: the muxer may choose another time base when it writes the header, which is
        // why drain() rescales each packet.
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = video->framerate;

        videoFrame = av_frame_alloc();
        if (!videoFrame) fail("Out of memory for a video frame");
        videoFrame->format = video->pix_fmt;
        videoFrame->width = video->width;
        videoFrame->height = video->height;
        err = av_frame_get_buffer(videoFrame, 0);
        if (err < 0) fail("Could not allocate a video frame", err);

        const int flags = settings.exactColorConversion ? SWS_BICUBIC | SWS_ACCURATE_RND : SWS_BICUBIC;
        // The thread count has to be set as an option before the context is initialised, so this
        // branch builds the scaler by hand instead of calling sws_getContext().
        if (settings.conversionThreads > 1) {
            scaler = sws_alloc_context();
            if (scaler) {
                av_opt_set_int(scaler, "srcw", settings.width, 0);
                av_opt_set_int(scaler, "srch", settings.height, 0);
                av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
                av_opt_set_int(scaler, "dstw", settings.width, 0);
                av_opt_set_int(scaler, "dsth", settings.height, 0);
                av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
                av_opt_set_int(scaler, "sws_flags", flags, 0);
                av_opt_set_int(scaler, "threads", settings.conversionThreads, 0);
                // A failed set-up is turned into a null scaler, so both branches report through
                // the same check below.
                if (sws_init_context(scaler, nullptr, nullptr) < 0) {
                    sws_freeContext(scaler);
                    scaler = nullptr;
                }
            }
            // A non-null sourceFrame is also what tells appendVideoFrame() to take the threaded
            // path. It gets no pixel buffer of its own.
            sourceFrame = av_frame_alloc();
            if (!sourceFrame) fail("Out of memory for a video frame");
        } else {
            scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                                    AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
        }
        if (!scaler) fail("Could not set up the BGRA to yuv420p conversion");
        // Full-range RGB in, limited-range BT.709 YUV out, matching the stream's tags.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 and the first 0 after the tables are the source and destination range flags. Then
        // come brightness 0 and contrast and saturation in 16.16 fixed point, where 1 << 16 is
        // 1.0, so none of the three alters the picture.
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) fail("No AAC encoder in this FFmpeg");
        audioStream = avformat_new_stream(format, nullptr);
        audio = avcodec_alloc_context3(codec);
        if (!audioStream || !audio) fail("Out of memory for the audio stream");
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = settings.audioSampleRateHz;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = settings.audioBitRate;
        audio->time_base = AVRational{1, settings.audioSampleRateHz};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int err = avcodec_open2(audio, codec, nullptr);
        if (err < 0) fail("Could not open the AAC encoder", err);
        err = avcodec_parameters_from_context(audioStream->codecpar, audio);
        if (err < 0) fail("Could not describe the audio stream", err);
        audioStream->time_base = audio->time_base;

        // The size is just a starting capacity, since the FIFO grows when more is written. An
        // encoder without a fixed frame size gets 1024, the same fallback as in
        // encodeAudioFromFifo().
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, audio->frame_size > 0 ? audio->frame_size : 1024);
        audioFrame = av_frame_alloc();
        if (!fifo || !audioFrame) fail("Out of memory for audio buffers");
    }

    // Writes every packet the encoder has ready (all of them once it was flushed).
    void drain(AVCodecContext* codec, AVStream* stream, const char* what) {
        for (;;) {
            int err = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input first; EOF means it was flushed and has
            // nothing left. Both are normal ends of the loop.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) fail(std::string("The ") + what + " encoder failed", err);
            if (packet->duration == 0 && codec == video) packet->duration = 1;
            // Must run before the rescaling below, while times still count pictures: at 30 frames
            // per second, pts 59 with duration 1 gives 60 / 30 = 2.0 s. The maximum is kept
            // because packets come in decoding order, so pts can step backwards.
            if (codec == video) {
                videoEnd = std::max(videoEnd, double(packet->pts + packet->duration) / settings.framesPerSecond);
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            err = av_interleaved_write_frame(format, packet);  // takes the packet's data
            if (err < 0) fail("Could not write " + std::string(what) + " to " + path.string(), err);
        }
    }

    // A null frame tells the encoder that the stream has ended, and drain() then collects
    // everything it still held. Draining after every send also keeps the encoder's output from
    // filling up and blocking the next send.
    void encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, const char* what) {
        int err = avcodec_send_frame(codec, frame);
        if (err < 0) fail(std::string("The ") + what + " encoder refused a frame", err);
        drain(codec, stream, what);
    }

    // Encodes whole encoder frames from the FIFO; with `all`, the short rest too.
    void encodeAudioFromFifo(bool all) {
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        const bool shortLastFrame = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        while (av_audio_fifo_size(fifo) >= frameSize || (all && av_audio_fifo_size(fifo) > 0)) {
            const int available = av_audio_fifo_size(fifo);
            const int take = available < frameSize ? available : frameSize;
            // The encoder may still hold the previous buffer, so each round drops our reference
            // and allocates a new one. Unreferencing also resets the format, rate and layout,
            // which is why they are set again.
            av_frame_unref(audioFrame);
            audioFrame->format = AV_SAMPLE_FMT_FLTP;
            audioFrame->sample_rate = audio->sample_rate;
            int err = av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
            if (err < 0) fail("Could not describe an audio frame", err);
            audioFrame->nb_samples = (take < frameSize && !shortLastFrame) ? frameSize : take;
            err = av_frame_get_buffer(audioFrame, 0);
            if (err < 0) fail("Could not allocate an audio frame", err);
            // The whole frame is silenced first and the read then overwrites its start, so 452
            // real samples leave 572 silent ones at the end.
            if (audioFrame->nb_samples > take) {
                av_samples_set_silence(audioFrame->extended_data, 0, audioFrame->nb_samples, 2, AV_SAMPLE_FMT_FLTP);
            }
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->extended_data), take) != take) {
                fail("Could not read buffered audio");
            }
            audioFrame->pts = audioPts;
            // Advances by the padded length, so timestamps stay in step with what the encoder
            // received.
            audioPts += audioFrame->nb_samples;
            encode(audio, audioStream, audioFrame, "AAC");
        }
    }

    // Shared by both public overloads. `frames` counts left/right pairs, so the buffer must hold
    // twice as many samples.
    void appendAudio(const void* interleaved, size_t frames, AVSampleFormat inputFormat) {
        if (!audio) fail("This file has no audio track");
        if (finished) fail("The file is already finished");
        if (frames == 0) return;
        // Keeps the count within the int that swr_convert() takes, with room for the two channels.
        if (frames > INT_MAX / 2) fail("Too many audio frames in one piece");
        // Input and output rates are equal, so this changes only the sample type and splits the
        // channels. It is kept between calls and rebuilt when the caller switches between float
        // and 16-bit input.
        if (!resampler || resamplerInput != inputFormat) {
            swr_free(&resampler);
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, 2);
            int err = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, audio->sample_rate, &stereo,
                                          inputFormat, audio->sample_rate, 0, nullptr);
            if (err >= 0) err = swr_init(resampler);
            if (err < 0) fail("Could not set up the audio sample conversion", err);
            resamplerInput = inputFormat;
        }
        planar.resize(frames * 2);
        // For 3 frames the vector holds L0 L1 L2 R0 R1 R2, and the second pointer starts at
        // element 3.
        uint8_t* out[2] = {reinterpret_cast<uint8_t*>(planar.data()),
                           reinterpret_cast<uint8_t*>(planar.data() + frames)};
        const uint8_t* in[1] = {static_cast<const uint8_t*>(interleaved)};
        const int converted = swr_convert(resampler, out, static_cast<int>(frames), in, static_cast<int>(frames));
        if (converted < 0) fail("Could not convert audio samples", converted);
        void* planes[2] = {out[0], out[1]};
        if (av_audio_fifo_write(fifo, planes, converted) != converted) fail("Could not buffer audio samples");
        audioFrames += converted;
        encodeAudioFromFifo(false);
    }
};

// The steps depend on their order: settings are checked before FFmpeg sees them, the encoders open
// before the file is created so that their failure leaves an existing file untouched, and both
// streams must exist before the header is written.
Mp4Writer::Mp4Writer(const std::filesystem::path& path, const Settings& settings) : s_(std::make_unique<State>()) {
    // FFmpeg's progress chatter goes to stderr otherwise; failures reach the caller as Error texts.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    s_->settings = settings;
    s_->path = path;
    // yuv420p stores colour at half the width and height, hence the even sizes.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2) {
        fail("Video size must be positive and even, not " + std::to_string(settings.width) + " x " +
             std::to_string(settings.height));
    }
    if (settings.framesPerSecond <= 0) fail("Frame rate must be positive");
    if (settings.keyFrameIntervalFrames < 0) fail("Key-frame interval must not be negative");
    if (settings.withAudio && settings.audioSampleRateHz <= 0) fail("Audio sample rate must be positive");
    // Written as a negated comparison so that NaN is refused as well.
    if (!(settings.fragmentSeconds >= 0) || settings.fragmentSeconds > 3600) fail("Fragment length must be 0 to 3600 s");

    int err = avformat_alloc_output_context2(&s_->format, nullptr, "mp4", path.c_str());
    if (err < 0 || !s_->format) fail("Could not set up an MP4 file", err < 0 ? err : AVERROR(ENOMEM));
    s_->packet = av_packet_alloc();
    if (!s_->packet) fail("Out of memory for packets");
    s_->openVideo();
    if (settings.withAudio) s_->openAudio();

    err = avio_open(&s_->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) fail("Could not create " + path.string(), err);
    s_->fileOpen = true;
    AVDictionary* options = nullptr;
    // frag_custom makes the muxer cut only when told to, and empty_moov puts an index without
    // samples at the start. With a length of 0 the file is an ordinary MP4 whose index is written
    // by finish().
    if (settings.fragmentSeconds > 0) {
        // Fragments are cut here (flushFragment), so the writer knows what is safely on disk.
        av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    }
    err = avformat_write_header(s_->format, &options);
    // Freed before the error check, because fail() would otherwise skip it;
    // avformat_write_header() leaves unused options in the dictionary.
    av_dict_free(&options);
    if (err < 0) fail("Could not write the MP4 header to " + path.string(), err);
    s_->headerWritten = true;
}

Mp4Writer::~Mp4Writer() = default;

// Looks up the same two encoder names that openVideo() and openAudio() ask for, so a caller can
// test for them before creating a writer.
bool Mp4Writer::encodersAvailable() {
    return avcodec_find_encoder_by_name("libx264") != nullptr && avcodec_find_encoder_by_name("aac") != nullptr;
}

void Mp4Writer::appendVideoFrame(const uint8_t* bgra, size_t strideBytes, int64_t frameIndex) {
    State& s = *s_;
    if (s.finished) fail("The file is already finished");
    if (!bgra) fail("No pixels for video frame " + std::to_string(frameIndex));
    // BGRA takes 4 bytes a pixel, so a 1920 pixel row needs at least 7680 bytes; longer rows are
    // allowed and the excess is skipped. The upper limit is there because FFmpeg keeps row lengths
    // as int.
    if (strideBytes < size_t(s.settings.width) * 4 || strideBytes > size_t(INT_MAX)) {
        fail("Row length " + std::to_string(strideBytes) + " does not fit a " + std::to_string(s.settings.width) +
             " pixel wide frame");
    }
    // Indices must rise but may leave gaps: 0, 1, 5 is accepted, and picture 1 then stays on
    // screen until the time of 5.
    if (frameIndex <= s.lastFrameIndex) {
        fail("Video frame " + std::to_string(frameIndex) + " comes after frame " + std::to_string(s.lastFrameIndex));
    }
    // The encoder may still refer to the buffer of the previous picture; this gives the frame a
    // new one in that case, so the conversion does not overwrite pixels still in use.
    int err = av_frame_make_writable(s.videoFrame);
    if (err < 0) fail("Could not prepare a video frame", err);
    if (s.sourceFrame) {
        // Bands of rows on the converter's threads. The caller's pixels are lent, not copied.
        AVFrame* src = s.sourceFrame;
        av_frame_unref(src);
        src->format = AV_PIX_FMT_BGRA;
        src->width = s.settings.width;
        src->height = s.settings.height;
        src->data[0] = const_cast<uint8_t*>(bgra);
        src->linesize[0] = static_cast<int>(strideBytes);
        // sws_scale_frame() works with reference-counted frames, so the caller's memory is wrapped
        // in a buffer whose free callback does nothing. The pixels need to stay valid only for the
        // duration of this call.
        src->buf[0] = av_buffer_create(src->data[0], strideBytes * size_t(s.settings.height), [](void*, uint8_t*) {},
                                       nullptr, AV_BUFFER_FLAG_READONLY);
        if (!src->buf[0]) fail("Out of memory for a video frame");
        err = sws_scale_frame(s.scaler, s.videoFrame, src);
        // Comes before the error check so that the borrowed pointer is dropped on failure too.
        av_frame_unref(src);
        if (err < 0) fail("Could not convert video frame " + std::to_string(frameIndex), err);
    } else {
        const uint8_t* src[1] = {bgra};
        const int srcStride[1] = {static_cast<int>(strideBytes)};
        sws_scale(s.scaler, src, srcStride, 0, s.settings.height, s.videoFrame->data, s.videoFrame->linesize);
    }
    s.videoFrame->pts = frameIndex;
    // Leaves the choice of picture type to the encoder.
    s.videoFrame->pict_type = AV_PICTURE_TYPE_NONE;
    s.encode(s.video, s.videoStream, s.videoFrame, "H.264");
    s.lastFrameIndex = frameIndex;
    ++s.videoFrames;
    // Measured in packets that reached the muxer, not in pictures appended. The encoder may hold
    // pictures back, so a fragment can be cut some pictures later than the appended time suggests.
    if (s.settings.fragmentSeconds > 0 && s.videoEnd - s.lastFragmentAt >= s.settings.fragmentSeconds) {
        s.flushFragment();
    }
}

void Mp4Writer::appendAudio(const float* interleaved, size_t frames) {
    s_->appendAudio(interleaved, frames, AV_SAMPLE_FMT_FLT);
}

void Mp4Writer::appendAudio(const int16_t* interleaved, size_t frames) {
    s_->appendAudio(interleaved, frames, AV_SAMPLE_FMT_S16);
}

void Mp4Writer::finish() {
    State& s = *s_;
    if (s.finished) fail("The file is already finished");
    // Set before any work, so a finish() that fails cannot be repeated and later appends are
    // refused.
    s.finished = true;
    if (s.videoFrames == 0) fail("No video frame was written");
    // Both encoders must be emptied before the trailer. For sound, the rest of the FIFO goes in
    // first, since the encoder takes no more frames once it has been flushed.
    s.encode(s.video, s.videoStream, nullptr, "H.264");
    if (s.audio) {
        s.encodeAudioFromFifo(true);
        s.encode(s.audio, s.audioStream, nullptr, "AAC");
    }
    int err = av_interleaved_write_frame(s.format, nullptr);
    if (err < 0) fail("Could not write to " + s.path.string(), err);
    err = av_write_trailer(s.format);
    if (err < 0) fail("Could not finish " + s.path.string(), err);
    // Catches write errors recorded by the output that the calls above did not return.
    if (s.format->pb->error < 0) fail("Could not write " + s.path.string(), s.format->pb->error);
    // Cleared before closing, so that the destructor does not close the file again if
    // avio_closep() reports an error.
    s.fileOpen = false;
    err = avio_closep(&s.format->pb);
    if (err < 0) fail("Could not close " + s.path.string(), err);
    // The full length counts as playable only after the file has been closed without error.
    s.playable = s.videoEnd;
}

// Stays 0 until the first fragment is cut, or until finish() succeeds when fragments are off.
double Mp4Writer::playableSeconds() const { return s_->playable; }

// Counts pictures the encoder accepted, including any it has not yet turned into packets. The
// audio count likewise covers samples per channel still waiting in the FIFO, but no padding.
int64_t Mp4Writer::videoFramesWritten() const { return s_->videoFrames; }
int64_t Mp4Writer::audioFramesWritten() const { return s_->audioFrames; }
