/*
 * Encodes small synthetic clips with Mp4Writer and checks the results from outside, by having
 * ffprobe describe the file and ffmpeg decode it, so the writer is not judged by its own account
 * alone. The helpers make pixel frames and tones whose position, colour, level or pitch can be
 * computed and compared with what comes back. A typical test creates a temporary folder, appends
 * frames with rising indices and perhaps audio, calls finish(), and lets the writer go out of
 * scope before probing. The remaining tests cover the errors: bad settings, calls out of order and
 * a device that cannot be written.
 */
#include "platform/media/Mp4Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/video/FfmpegTools.h"

using namespace videotest;

namespace {

// A frame with a bright bar whose x position follows the frame index, on a dark blue ground.
std::vector<uint8_t> barFrame(int w, int h, int index) {
    // Rows are packed without padding, so callers pass w * 4 as the row length; the bytes of a
    // pixel are blue, green, red, alpha.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The bar is 11 pixels wide, moves 3 pixels a frame and is cut off at the picture's
            // edges. In a 160-pixel frame, index 10 centres it on x = 30, covering 25 to 35; index
            // 60 wraps round to 180 % 160 = 20.
            const bool bar = std::abs(x - (index * 3) % w) < 6;
            p[0] = bar ? 250 : 90;  // blue
            p[1] = bar ? 250 : 40;
            p[2] = bar ? 250 : 20;
            p[3] = 255;
        }
    }
    return px;
}

// Interleaved stereo at 44,100 Hz: `frames` counts left/right pairs, so the vector holds twice as
// many values. The right channel is the left one negated. Amplitude is a fraction of full scale
// and must stay within 1.0 to fit 16 bits; 0.4 peaks near 13,107.
std::vector<int16_t> sineS16(size_t frames, double hz, double amplitude) {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / 44100.0)));
        s[2 * i] = v;
        s[2 * i + 1] = int16_t(-v);
    }
    return s;
}

// Level of one channel (0 left, 1 right) over the frames from `from` up to but not including `to`.
// The range must not be empty, or the division is by zero, and `to` must not exceed half the
// vector's size.
double rms(const std::vector<float>& interleaved, int channel, size_t from, size_t to) {
    double e = 0.0;
    for (size_t f = from; f < to; ++f) e += double(interleaved[2 * f + channel]) * interleaved[2 * f + channel];
    return std::sqrt(e / double(to - from));
}

// Only the size is set; everything else keeps the writer's defaults, which the tests then override
// one at a time.
Mp4Writer::Settings small(int w, int h) {
    Mp4Writer::Settings s;
    s.width = w;
    s.height = h;
    return s;
}

}  // namespace

TEST(Mp4Writer, WritesInterleavedH264AndAacThatFfprobeReads) {
    TempDir dir;
    const fs::path file = dir.path / "clip.mp4";
    const int w = 160, h = 90, frames = 45;
    const std::vector<int16_t> audio = sineS16(66150, 1000.0, 0.4);  // 1.5 s
    {
        // The inner block destroys the writer before ffprobe opens the file.
        Mp4Writer writer(file, small(w, h));
        size_t audioDone = 0;
        for (int f = 0; f < frames; ++f) {
            const auto px = barFrame(w, h, f);
            writer.appendVideoFrame(px.data(), size_t(w) * 4, f);
            // Audio in chunks of at most 4,096 frames, up to the end of this video frame.
            const size_t until = std::min<size_t>(66150, size_t((f + 1) * 44100 / 30));
            // One video frame lasts 44100 / 30 = 1,470 audio frames, so `until` is 1,470 after
            // frame 0 and 45 * 1,470 = 66,150 after the last, which uses up the tone exactly.
            while (audioDone < until) {
                const size_t n = std::min<size_t>(4096, until - audioDone);
                writer.appendAudio(audio.data() + 2 * audioDone, n);
                audioDone += n;
            }
        }
        writer.finish();
        EXPECT_EQ(writer.videoFramesWritten(), frames);
        EXPECT_EQ(writer.audioFramesWritten(), 66150);
    }
    const nlohmann::json p = probe(file, true);
    const nlohmann::json* v = streamOfType(p, "video");
    const nlohmann::json* a = streamOfType(p, "audio");
    ASSERT_TRUE(v && a) << p.dump();
    EXPECT_EQ((*v)["codec_name"], "h264");
    EXPECT_EQ((*v)["width"], w);
    EXPECT_EQ((*v)["height"], h);
    EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
    EXPECT_EQ((*v)["r_frame_rate"], "30/1");
    EXPECT_EQ((*v)["avg_frame_rate"], "30/1");
    // ffprobe gives this count as a string, and it comes from reading the frames (-count_frames),
    // not from a header field.
    EXPECT_EQ((*v)["nb_read_frames"], std::to_string(frames));
    EXPECT_NEAR(number(*v, "duration"), 1.5, 1e-6);
    EXPECT_EQ((*v)["color_space"], "bt709");
    EXPECT_EQ((*v)["color_transfer"], "bt709");
    EXPECT_EQ((*v)["color_primaries"], "bt709");
    EXPECT_EQ((*v)["color_range"], "tv");
    EXPECT_EQ((*a)["codec_name"], "aac");
    EXPECT_EQ((*a)["sample_rate"], "44100");
    EXPECT_EQ((*a)["channels"], 2);
    // AAC codes blocks of 1,024 samples, about 0.023 s each, so the audio length cannot be held to
    // the video's tight tolerance.
    EXPECT_NEAR(number(*a, "duration"), 1.5, 0.05);
    EXPECT_EQ(p["format"]["format_name"].get<std::string>().find("mp4") != std::string::npos, true);

    // In file order, no packet lags far behind the time already reached: the tracks are interleaved.
    std::vector<std::pair<long long, double>> byPosition;
    // Positions arrive as strings and are turned into integers so that they sort by value; as
    // text, "1000" would come before "999".
    for (const auto& pk : p["packets"]) byPosition.emplace_back(std::stoll(pk["pos"].get<std::string>()),
                                                                number(pk, "dts_time"));
    std::sort(byPosition.begin(), byPosition.end());
    double reached = -1.0, worstLag = 0.0;
    for (const auto& [pos, t] : byPosition) {
        // Lag is how far a packet's time falls behind the latest time seen earlier in the file.
        // Times 0.0, 0.7, 0.1 give 0.6 and would fail; all the video followed by all the audio
        // would give well over a second.
        worstLag = std::max(worstLag, reached - t);
        reached = std::max(reached, t);
    }
    EXPECT_LT(worstLag, 0.5);
}

// Both sample kinds arrive as sent: the left channel carries the tone at its level, the right is silent.
TEST(Mp4Writer, AudioOfEitherSampleKindDecodesToTheToneSent) {
    for (bool useFloat : {true, false}) {
        SCOPED_TRACE(useFloat ? "float" : "s16");
        TempDir dir;
        const fs::path file = dir.path / "tone.mp4";
        const size_t frames = 44100;
        std::vector<float> f(frames * 2, 0.0f);
        std::vector<int16_t> s(frames * 2, 0);
        for (size_t i = 0; i < frames; ++i) {
            f[2 * i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
            // Derived from the float tone, so both runs send the same signal and share the
            // expected values below.
            s[2 * i] = int16_t(std::lround(f[2 * i] * 32767.0f));
        }
        {
            Mp4Writer writer(file, small(64, 64));
            const auto px = barFrame(64, 64, 0);
            for (int k = 0; k < 30; ++k) writer.appendVideoFrame(px.data(), 64 * 4, k);
            for (size_t p = 0; p < frames; p += 4096) {
                const size_t n = std::min<size_t>(4096, frames - p);
                if (useFloat) writer.appendAudio(f.data() + 2 * p, n);
                else writer.appendAudio(s.data() + 2 * p, n);
            }
            writer.finish();
        }
        const std::vector<float> decoded = decodeAudio(file);
        const size_t got = decoded.size() / 2;
        // Allows a little more than one AAC block of 1,024 samples. It also has to come first: it
        // stops the test before got - 4410 could wrap below zero.
        ASSERT_NEAR(double(got), double(frames), 1100.0);
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. A tenth of a second is
        // left out at each end, where the codec's start and end would disturb the level.
        EXPECT_NEAR(rms(decoded, 0, 4410, got - 4410), 0.5 / std::sqrt(2.0), 0.02);
        EXPECT_LT(rms(decoded, 1, 4410, got - 4410), 0.01);
        size_t crossings = 0;
        for (size_t i = 4411; i < got - 4410; ++i) crossings += (decoded[2 * (i - 1)] < 0) != (decoded[2 * i] < 0);
        // A sine changes sign twice a period. With 44,100 decoded frames the window is 35,280
        // frames, or 0.8 s, so 440 Hz gives about 704 crossings and 704 / 2 / 0.8 = 440.
        const double hz = double(crossings) / 2.0 / (double(got - 8820) / 44100.0);
        EXPECT_NEAR(hz, 440.0, 5.0);
    }
}

// BGRA goes through the BT.709 matrix the stream is tagged with.
// Whichever conversion: exact, the fast path, or the fast path in bands on several threads.
TEST(Mp4Writer, ColoursSurviveTheBt709Conversion) {
    struct Conversion {
        bool exact;
        int threads;
    };
    for (const Conversion& conversion : {Conversion{true, 1}, Conversion{false, 1}, Conversion{false, 4}}) {
        SCOPED_TRACE(std::string(conversion.exact ? "exact" : "fast") + " on " + std::to_string(conversion.threads));
        TempDir dir;
        const fs::path file = dir.path / "colours.mp4";
        struct Rgb { uint8_t r, g, b; };
        const Rgb colours[] = {{255, 140, 20}, {20, 200, 60}, {40, 60, 230}, {128, 128, 128}};
        const int w = 64, h = 32;
        {
            Mp4Writer::Settings s = small(w, h);
            s.withAudio = false;
            s.exactColorConversion = conversion.exact;
            s.conversionThreads = conversion.threads;
            Mp4Writer writer(file, s);
            int k = 0;
            for (const Rgb& c : colours) {
                std::vector<uint8_t> px(size_t(w) * h * 4);
                for (size_t i = 0; i < px.size(); i += 4) {
                    px[i] = c.b, px[i + 1] = c.g, px[i + 2] = c.r, px[i + 3] = 255;
                }
                // Each colour is held for four frames, with k running on across colours, so that a
                // sample can be taken away from the change.
                for (int rep = 0; rep < 4; ++rep, ++k) writer.appendVideoFrame(px.data(), size_t(w) * 4, k);
            }
            writer.finish();
        }
        const nlohmann::json probed = probe(file);
        EXPECT_NE(streamOfType(probed, "video"), nullptr);
        EXPECT_EQ(streamOfType(probed, "audio"), nullptr);
        for (size_t c = 0; c < std::size(colours); ++c) {
            // The third of a colour's four frames: colour 1 fills frames 4 to 7 and is read at
            // frame 6.
            const std::vector<uint8_t> rgb = decodeFrameRGB(file, int(c * 4 + 2));
            ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
            for (const size_t row : {size_t(1), size_t(h / 2), size_t(h - 2)}) {  // every band
                const size_t at = (row * w + w / 2) * 3;
                // The tolerance leaves room for rounding in the conversions and for lossy coding.
                EXPECT_NEAR(rgb[at], colours[c].r, 6) << c << " row " << row;
                EXPECT_NEAR(rgb[at + 1], colours[c].g, 6) << c << " row " << row;
                EXPECT_NEAR(rgb[at + 2], colours[c].b, 6) << c << " row " << row;
            }
        }
    }
}

// A fragmented file plays up to its last complete fragment however the writer ends: finished,
// or abandoned mid-way (as by a crash); playableSeconds() says how much that is.
TEST(Mp4Writer, FragmentedFilePlaysUpToItsLastFragmentWhenNotFinished) {
    const int w = 96, h = 64, fps = 30;
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "abandoned");
        TempDir dir;
        const fs::path file = dir.path / "fragments.mp4";
        double playable = 0;
        {
            Mp4Writer::Settings s = small(w, h);
            s.framesPerSecond = fps;
            s.fragmentSeconds = 1.0;
            Mp4Writer writer(file, s);
            EXPECT_EQ(writer.playableSeconds(), 0.0);
            const auto tone = sineS16(44100 / fps, 440, 0.3);
            for (int i = 0; i < fps * 3 + 10; ++i) {  // 3.33 s
                writer.appendVideoFrame(barFrame(w, h, i).data(), size_t(w) * 4, i);
                // The tone holds 44100 / 30 = 1,470 stereo frames, one video frame's worth, so
                // both tracks advance together.
                writer.appendAudio(tone.data(), tone.size() / 2);
            }
            if (finish) writer.finish();
            // Read while the writer still exists; in the abandoned case the writer is then
            // destroyed without finish().
            playable = writer.playableSeconds();
        }
        const nlohmann::json probed = probe(file);
        const nlohmann::json* video = streamOfType(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_NE(streamOfType(probed, "audio"), nullptr);
        const double frames = std::stod((*video)["nb_read_frames"].get<std::string>());
        if (finish) {
            EXPECT_NEAR(playable, 3.0 + 10.0 / fps, 1e-6);
            EXPECT_EQ(frames, fps * 3 + 10);
        } else {
            EXPECT_GE(playable, 2.0);  // fragments of about 1 s, less the encoder's delay
            // All 100 frames sent last 3.33 s, so an abandoned file can never claim more than
            // that.
            EXPECT_LT(playable, 3.34);
            // The claim has to agree with the frames ffprobe can actually read, to within one
            // frame.
            EXPECT_NEAR(frames / fps, playable, 1.0 / fps + 1e-6);
        }
    }
}

// Rows further apart than width * 4 bytes are read row by row.
TEST(Mp4Writer, ReadsPaddedRows) {
    TempDir dir;
    const fs::path file = dir.path / "padded.mp4";
    const int w = 32, h = 16;
    // 32 * 4 + 64 = 192 bytes from row to row. A reader that assumed 128 would take row 1 from the
    // padding, and black pixels would show up in the flat colour checked below.
    const size_t stride = w * 4 + 64;
    std::vector<uint8_t> px(stride * h, 0);  // padding stays black
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[y * stride + x * 4];
            p[0] = 30, p[1] = 220, p[2] = 230, p[3] = 255;
        }
    }
    {
        Mp4Writer::Settings s = small(w, h);
        s.withAudio = false;
        Mp4Writer writer(file, s);
        writer.appendVideoFrame(px.data(), stride, 0);
        writer.finish();
    }
    const std::vector<uint8_t> rgb = decodeFrameRGB(file, 0);
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_NEAR(rgb[i], 230, 8) << i;
        ASSERT_NEAR(rgb[i + 1], 220, 8) << i;
        ASSERT_NEAR(rgb[i + 2], 30, 8) << i;
    }
}

// Each case breaks one rule and looks for a telling fragment of the message, so an error raised
// for another reason does not pass.
TEST(Mp4Writer, RefusesWhatItCannotWriteWithAClearText) {
    TempDir dir;
    // Returns the error's text, or a placeholder that contains none of the fragments searched for,
    // so a missing error fails the check as well. Exceptions of other types escape and fail the
    // test.
    auto message = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const Mp4Writer::Error& e) {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_NE(message([&] { Mp4Writer(dir.path / "odd.mp4", small(31, 20)); }).find("even"), std::string::npos);
    const fs::path missing = dir.path / "no-such-folder" / "x.mp4";
    EXPECT_NE(message([&] { Mp4Writer(missing, small(32, 20)); }).find(missing.string()), std::string::npos);

    Mp4Writer writer(dir.path / "order.mp4", small(32, 20));
    const auto px = barFrame(32, 20, 0);
    EXPECT_NE(message([&] { writer.finish(); }).find("No video frame"), std::string::npos);

    Mp4Writer second(dir.path / "second.mp4", small(32, 20));
    // Numbering may start above zero; it is repeating index 3 that is refused next.
    second.appendVideoFrame(px.data(), 32 * 4, 3);
    EXPECT_NE(message([&] { second.appendVideoFrame(px.data(), 32 * 4, 3); }).find("comes after"), std::string::npos);
    // Index 4 would be acceptable here, so only the row length is wrong: 124 bytes where 32 pixels
    // need 128.
    EXPECT_NE(message([&] { second.appendVideoFrame(px.data(), 31 * 4, 4); }).find("Row length"), std::string::npos);
    Mp4Writer::Settings silent = small(32, 20);
    silent.withAudio = false;
    Mp4Writer third(dir.path / "third.mp4", silent);
    const int16_t samples[4] = {0, 0, 0, 0};
    EXPECT_NE(message([&] { third.appendAudio(samples, 2); }).find("no audio"), std::string::npos);
}

// A device that refuses every write (a full disk): the failure surfaces as an error, never as a file.
TEST(Mp4Writer, FullDiskIsAnError) {
    // On Linux this device accepts being opened but fails each write with "no space left".
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    bool failed = false;
    try {
        // The whole sequence sits in one try block because the test does not fix which call
        // reports the failure, only that one does and that its text names the path.
        Mp4Writer writer("/dev/full", small(64, 64));
        const auto px = barFrame(64, 64, 0);
        for (int k = 0; k < 30; ++k) writer.appendVideoFrame(px.data(), 64 * 4, k);
        const std::vector<int16_t> audio = sineS16(44100, 440.0, 0.5);
        writer.appendAudio(audio.data(), 44100);
        writer.finish();
    } catch (const Mp4Writer::Error& e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(failed);
}

TEST(Mp4Writer, VideoOnlyFileKeepsTheKeyFrameInterval) {
    TempDir dir;
    const fs::path file = dir.path / "video-only.mp4";
    const int w = 160, h = 90, frames = 45;
    Mp4Writer::Settings s = small(w, h);
    s.withAudio = false;
    s.keyFrameIntervalFrames = 10;
    {
        Mp4Writer writer(file, s);
        for (int f = 0; f < frames; ++f) {
            const auto px = barFrame(w, h, f);
            writer.appendVideoFrame(px.data(), size_t(w) * 4, f);
        }
        writer.finish();
        // Eight floats are four stereo frames; a video-only writer must refuse them.
        EXPECT_THROW(writer.appendAudio(std::vector<float>(8).data(), 4), Mp4Writer::Error);
    }
    const nlohmann::json p = probe(file);
    EXPECT_EQ(streamOfType(p, "audio"), nullptr);
    ASSERT_NE(streamOfType(p, "video"), nullptr);
    // probe() does not list individual frames, so ffprobe is run directly for the key-frame flag
    // of each video frame.
    const RunResult r = run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=key_frame",
                             "-of", "json", file.string()});
    ASSERT_TRUE(r.ok);
    std::vector<int> keys;
    int index = 0;
    const nlohmann::json probed = nlohmann::json::parse(r.out);
    for (const auto& frame : probed["frames"]) {
        if (frame["key_frame"] == 1) keys.push_back(index);
        ++index;
    }
    EXPECT_EQ(index, frames);
    // With an interval of 10, the 45 frames start a new group at every tenth index, the last at
    // 40.
    EXPECT_EQ(keys, (std::vector<int>{0, 10, 20, 30, 40}));

    // The same settings have just produced a good file, so the negative interval is the only thing
    // left to refuse.
    s.keyFrameIntervalFrames = -1;
    EXPECT_THROW(Mp4Writer(dir.path / "bad.mp4", s), Mp4Writer::Error);
}
