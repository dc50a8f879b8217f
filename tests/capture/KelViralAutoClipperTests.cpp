#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/drawing/TextCase.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <csignal>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "platform/core/DomainError.h"
#include "platform/media/Mp4Writer.h"
#include "tests/video/FfmpegTools.h"

using namespace videotest;
namespace clipper = KelViralAutoClipper9x16V1030;

namespace {

struct Rgb {
    int r, g, b;
};

// A decoded 1080 x 1920 frame addressed bottom-up, as the clip is drawn.
struct Frame {
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const size_t i = (size_t(1919 - y) * 1080 + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

bool near(Rgb p, Rgb want, int tolerance) {
    return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
           std::abs(p.b - want.b) <= tolerance;
}

// Straight colour `c` at alpha `a` over an opaque `under`, in 0..255.
Rgb over(double r, double g, double b, double a, Rgb under) {
    auto mix = [a](double top, int bottom) { return int(std::lround(top * 255 * a + bottom * (1 - a))); };
    return {mix(r, under.r), mix(g, under.g), mix(b, under.b)};
}

const Rgb kBackground{13, 20, 36};  // (0.05, 0.08, 0.14)
const Rgb kBand = over(0.02, 0.04, 0.08, 0.86, kBackground);
const Rgb kProgress{255, 209, 36};  // (1, 0.82, 0.14)

// Last x in row y, from `from` rightward, whose pixel is near `want`; from - 1 when none.
int runEnd(const Frame& f, int y, int from, Rgb want, int tolerance) {
    int last = from - 1;
    for (int x = from; x < 1080; ++x) {
        if (near(f.at(x, y), want, tolerance)) last = x;
        else if (x > last + 3) break;
    }
    return last;
}

// Whether any pixel in rows yFrom..yTo (bottom-up) passes `test`.
template <typename Test>
bool anyInRows(const Frame& f, int yFrom, int yTo, Test test) {
    for (int y = yFrom; y <= yTo; ++y) {
        for (int x = 0; x < 1080; ++x) {
            if (test(f.at(x, y))) return true;
        }
    }
    return false;
}

std::vector<int> keyFrames(const fs::path& file, int* count) {
    const RunResult r = run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=key_frame",
                             "-of", "json", file.string()});
    EXPECT_TRUE(r.ok);
    std::vector<int> keys;
    int index = 0;
    if (r.ok) {
        const nlohmann::json probed = nlohmann::json::parse(r.out);
        for (const auto& frame : probed["frames"]) {
            if (frame["key_frame"] == 1) keys.push_back(index);
            ++index;
        }
    }
    *count = index;
    return keys;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in `folder` other than `keep`: writers' leftovers.
std::vector<std::string> strayFiles(const fs::path& folder, const std::set<std::string>& keep) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (!keep.count(e.path().filename().string())) out.push_back(e.path().filename().string());
    }
    return out;
}

// Points the user folders at a home of our own for the test's process.
struct FakeHome {
    fs::path home;
    explicit FakeHome(const fs::path& root) : home(root / "home") {
        fs::create_directories(home / ".config");
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void videosAt(const std::string& entry) const {
        std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << entry << "\"\n";
    }
};

}  // namespace

TEST(KelViralAutoClipper, FrameCountIsTruncatedAndNeverBelowThirty) {
    struct Case {
        double seconds;
        int64_t fps;
        int64_t frames;
    };
    const Case cases[] = {{3.0, 30, 90}, {0.5, 30, 30}, {2.99, 30, 89}, {0.0, 30, 30},
                          {-4.0, 30, 30}, {10.0, 60, 600}, {1.0, 1, 30}, {2.0 / 3.0, 90, 60}};
    for (const Case& c : cases) {
        EXPECT_EQ(clipper::frameCount(c.seconds, c.fps), c.frames) << c.seconds << " s at " << c.fps;
    }
}

TEST(KelViralAutoClipper, DurationAndFrameRateOutsideTheirLimitsAreClearErrors) {
    struct Case {
        double seconds;
        int64_t fps;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {NAN, 30, clipper::invalidDurationCode, "Clip duration"},
        {INFINITY, 30, clipper::invalidDurationCode, "Clip duration"},
        {-INFINITY, 30, clipper::invalidDurationCode, "Clip duration"},
        {1e300, 30, clipper::invalidDurationCode, "Clip duration"},
        {3.0, 0, clipper::invalidFrameRateCode, "Frame rate"},
        {3.0, -30, clipper::invalidFrameRateCode, "Frame rate"},
        {3.0, int64_t(1) << 31, clipper::invalidFrameRateCode, "Frame rate"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        try {
            clipper::exportVerticalViralClip("T", "H", "S", std::nullopt, dir.path / "x.mp4", c.seconds, c.fps);
            ADD_FAILURE() << "no error for " << c.seconds << " s at " << c.fps;
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "KestruneClipper");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(KelViralAutoClipper, ReceiptRoundTripsAndNeedsEveryKey) {
    KelViralClipReceiptV1030 r;
    r.outputPath = "/home/u/Videos/KestruneClips/Neon_Rift_Highlight_1.mp4";
    r.frameCount = 89;
    r.durationSeconds = 89.0 / 30.0;
    r.fileSizeBytes = 123456;
    r.gameTitle = "Neon  Rift";
    r.highlightHeadline = "ACE \xE2\x80\x94 1v5";
    const std::string text = StrictJson::dumpCompact(r.toJson());
    EXPECT_EQ(StrictJson::decodeRecord<KelViralClipReceiptV1030>(text), r);

    const StrictJson::Value full = r.toJson();
    std::vector<std::string> keys;
    for (const auto& item : full.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"outputPath", "width", "height", "frameCount", "durationSeconds",
                                              "fileSizeBytes", "gameTitle", "highlightHeadline"}));
    for (const std::string& key : keys) {
        StrictJson::Value missing = full;
        missing.erase(key);
        EXPECT_THROW(KelViralClipReceiptV1030::fromJson(missing), StrictJson::JsonDecodeError) << key;
    }
    StrictJson::Value wrongType = full;
    wrongType["width"] = "1080";
    EXPECT_THROW(KelViralClipReceiptV1030::fromJson(wrongType), StrictJson::JsonDecodeError);
}

TEST(KelViralAutoClipper, DefaultFileNameKeepsEveryBlankAsAnUnderscore) {
    struct Case {
        std::string title;
        std::string name;
    };
    const Case cases[] = {
        {"Neon  Rift", "Neon__Rift_Highlight_1700000000.mp4"},
        {" Dusk tide ", "_Dusk_tide__Highlight_1700000000.mp4"},
        {"../../etc/passwd", "_.._etc_passwd_Highlight_1700000000.mp4"},  // never hidden, never outside
        {".hidden", "hidden_Highlight_1700000000.mp4"},
        {"Bad\xFF\xC3(byte", "Bad\xEF\xBF\xBD\xEF\xBF\xBD(byte_Highlight_1700000000.mp4"},  // replaced, not kept
        {"a\\b:c*d?e\"f<g>h|i\tj", "a_b_c_d_e_f_g_h_i_j_Highlight_1700000000.mp4"},
        {"Caf\xC3\xA9 Kill", "Caf\xC3\xA9_Kill_Highlight_1700000000.mp4"},
        {"", "_Highlight_1700000000.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(clipper::defaultFileName(c.title, 1700000000), c.name) << c.title;

    // A very long title is cut at a whole character so the name stays within a file name's limit.
    std::string longTitle;
    for (int i = 0; i < 120; ++i) longTitle += "\xC3\xA9";  // 240 bytes
    const std::string name = clipper::defaultFileName(longTitle, 1700000000);
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.find("\xC3_"), std::string::npos);
    EXPECT_EQ(name.substr(name.size() - 25), "_Highlight_1700000000.mp4");
}

TEST(KelViralAutoClipper, ThreeSecondClipIsTheMovieTheReceiptDescribes) {
    TempDir dir;
    const fs::path out = dir.path / "nested" / "clip.mp4";  // the folder is made
    const auto receipt = clipper::exportVerticalViralClip("Neon Rift", "TRIPLE KILL", "x3 STREAK", std::nullopt, out);
    EXPECT_EQ(receipt.outputPath, out.string());
    EXPECT_EQ(receipt.width, 1080);
    EXPECT_EQ(receipt.height, 1920);
    EXPECT_EQ(receipt.frameCount, 90);
    EXPECT_EQ(receipt.durationSeconds, 3.0);
    EXPECT_EQ(receipt.fileSizeBytes, int64_t(fs::file_size(out)));
    EXPECT_EQ(receipt.gameTitle, "Neon Rift");
    EXPECT_EQ(receipt.highlightHeadline, "TRIPLE KILL");
    EXPECT_EQ(strayFiles(out.parent_path(), {"clip.mp4"}), std::vector<std::string>{});

    const nlohmann::json p = probe(out);
    const nlohmann::json* v = streamOfType(p, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(streamOfType(p, "audio"), nullptr);
    EXPECT_EQ(p["streams"].size(), 1u);
    EXPECT_EQ((*v)["codec_name"], "h264");
    EXPECT_EQ((*v)["width"], 1080);
    EXPECT_EQ((*v)["height"], 1920);
    EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
    EXPECT_EQ((*v)["color_space"], "bt709");
    EXPECT_EQ((*v)["r_frame_rate"], "30/1");
    EXPECT_EQ((*v)["nb_read_frames"], "90");
    EXPECT_NEAR(number(*v, "duration"), 3.0, 1e-6);
    // 6.5 Mbit/s on average; a simple scene may come in well under it.
    EXPECT_LT(number(*v, "bit_rate"), 6'500'000 * 1.3);
    int frames = 0;
    EXPECT_EQ(keyFrames(out, &frames), (std::vector<int>{0, 30, 60}));
    EXPECT_EQ(frames, 90);

    const Frame first{decodeFrameRGB(out, 0)}, middle{decodeFrameRGB(out, 45)}, last{decodeFrameRGB(out, 89)};
    ASSERT_EQ(first.rgb.size(), 1080u * 1920 * 3);
    ASSERT_EQ(middle.rgb.size(), first.rgb.size());
    ASSERT_EQ(last.rgb.size(), first.rgb.size());
    for (const Frame* f : {&first, &last}) {
        EXPECT_TRUE(near(f->at(1000, 1900), kBand, 6));  // top band, clear of the texts
        EXPECT_TRUE(near(f->at(1000, 40), kBand, 6));    // bottom band
        EXPECT_TRUE(near(f->at(1050, 1000), kBackground, 6));  // beside the scene
        EXPECT_TRUE(near(f->at(540, 1629), over(0.18, 0.9, 1, 0.95, kBackground), 12));  // accent line
        EXPECT_TRUE(near(f->at(80, 1816), over(1, 0.25, 0.28, 1, kBackground), 12));     // live dot
        EXPECT_TRUE(near(f->at(1050, 1629), kBackground, 8));  // the accent line ends at 1032
    }
    // Progress bar: empty on the first frame, 968 wide on the last, about half way in the middle.
    EXPECT_EQ(runEnd(first, 93, 56, kProgress, 20), 55);
    EXPECT_NEAR(runEnd(last, 93, 56, kProgress, 20), 1023, 2);
    EXPECT_NEAR(runEnd(middle, 93, 56, kProgress, 20), 56 + 968.0 * 45 / 89, 3);
    // The scene's bar grows from 240.8 to 842.8 wide (from x = 110 plus the shake).
    const Rgb sceneBlock{23, 41, 71};  // (0.09, 0.16, 0.28)
    const Rgb sceneBar = over(0.14, 0.86, 0.98, 0.92, sceneBlock);
    EXPECT_NEAR(runEnd(first, 495, 112, sceneBar, 16), 110 + 240.8, 3);
    EXPECT_NEAR(runEnd(last, 495, 112, sceneBar, 16), 110 + 842.8, 3);
    EXPECT_TRUE(near(first.at(80, 1000), sceneBlock, 8));
    // The round sun: (420, 880) + 120 at t = 0, so its centre is at (540, 1120).
    EXPECT_TRUE(near(first.at(540, 1120), over(1, 0.78, 0.14, 0.96, sceneBlock), 12));

    // The texts' colours in their rows: title (upper-cased) in cyan, headline white, badge gold.
    EXPECT_TRUE(anyInRows(first, 1808, 1834, [](Rgb p) { return p.r < 110 && p.g > 200 && p.b > 220; }));
    EXPECT_TRUE(anyInRows(first, 1712, 1750, [](Rgb p) { return p.r > 235 && p.g > 235 && p.b > 235; }));
    EXPECT_TRUE(anyInRows(first, 152, 184, [](Rgb p) { return p.r > 225 && p.g > 185 && p.b < 110; }));
    EXPECT_FALSE(anyInRows(first, 1840, 1919, [](Rgb p) { return p.g > 200; }));  // nothing above the title
}

TEST(KelViralAutoClipper, SceneShakesWithTheDecayingWobble) {
    // Drawn straight into memory: the block's left and bottom edges, to a fraction of a pixel, follow
    // (60 + sx, 360 + sy) with sx = sin(90t) 16 e and sy = cos(74t) 12 e, e = exp(-14 |t - 0.35|).
    drawing::BgraBitmap frame(clipper::frameWidth, clipper::frameHeight);
    drawing::Canvas canvas(frame);
    const int n = 90;
    auto shake = [](double t) {
        const double e = std::exp(-14 * std::fabs(t - 0.35));
        return std::pair<double, double>{std::sin(90 * t) * 16 * e, std::cos(74 * t) * 12 * e};
    };
    // Coverage of the block in one pixel, from its blue byte between the background's (beside the
    // block) and the block's own (clear of the sun and the bar).
    auto blue = [&](int x, int yUp) { return double(frame.row(1919 - yUp)[x * 4]); };
    auto cover = [&](int x, int yUp) {
        return std::clamp((blue(x, yUp) - blue(1050, 1000)) / (blue(950, 1000) - blue(1050, 1000)), 0.0, 1.0);
    };
    int largest = 0;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(shake(double(i) / (n - 1)).first) > std::fabs(shake(double(largest) / (n - 1)).first)) largest = i;
    }
    EXPECT_NEAR(double(largest) / (n - 1), 0.35, 0.05);  // the wobble peaks about a third in
    for (int i : {0, largest, 45, n - 1}) {
        const double t = double(i) / (n - 1);
        const auto [sx, sy] = shake(t);
        clipper::drawFrame(canvas, i, n, "", "", "", nullptr);
        double left = 0, bottom = 0;
        for (int x = 0; x < 200; ++x) left += 1 - cover(x, 1000);
        for (int y = 290; y < 450; ++y) bottom += 1 - cover(1000, y);
        EXPECT_NEAR(left, 60 + sx, 0.1) << "frame " << i;
        EXPECT_NEAR(290 + bottom, 360 + sy, 0.1) << "frame " << i;
        if (i == 0) {
            EXPECT_NEAR(sy, 0.089, 0.001);
        }
        if (i == largest) {
            EXPECT_GT(std::fabs(sx), 8);
        }
    }
}

TEST(KelViralAutoClipper, PictureWithoutRowsIsDrawnZeroHighInPlaceOfTheScene) {
    drawing::BgraBitmap frame(clipper::frameWidth, clipper::frameHeight);
    drawing::Canvas canvas(frame);
    const uint8_t pixel[4] = {255, 255, 255, 255};
    for (const drawing::ImageView empty : {drawing::ImageView{pixel, 1, 0, 4}, drawing::ImageView{pixel, 0, 0, 4}}) {
        clipper::drawFrame(canvas, 10, 90, "T", "H", "S", &empty);
        // The background (0.05, 0.08, 0.14) everywhere between the bands: neither picture nor scene.
        for (const auto& [x, y] : {std::pair{540, 960}, std::pair{80, 1000}, std::pair{540, 1120}, std::pair{200, 500}}) {
            const uint8_t* p = frame.row(1919 - y) + x * 4;
            EXPECT_NEAR(p[0], 36, 1) << x << ", " << y;
            EXPECT_NEAR(p[1], 20, 1) << x << ", " << y;
            EXPECT_NEAR(p[2], 13, 1) << x << ", " << y;
        }
    }
}

TEST(KelViralAutoClipper, GamePictureIsDrawnUprightAndZoomsIn) {
    // 540 x 960: the left quarter red; the right part blue in the upper half, green in the lower.
    drawing::BgraBitmap picture(540, 960);
    for (int row = 0; row < 960; ++row) {
        for (int x = 0; x < 540; ++x) {
            uint8_t* p = picture.row(row) + x * 4;
            const bool red = x < 135;
            const bool upper = row < 480;
            p[0] = red ? 0 : upper ? 255 : 0;
            p[1] = red ? 0 : upper ? 0 : 255;
            p[2] = red ? 255 : 0;
            p[3] = 255;
        }
    }
    TempDir dir;
    const fs::path out = dir.path / "picture.mp4";
    clipper::exportVerticalViralClip("Neon Rift", "ACE", "5 KILLS", picture.view(), out, 1.0, 30);
    const Frame first{decodeFrameRGB(out, 0)}, last{decodeFrameRGB(out, 29)};
    ASSERT_EQ(first.rgb.size(), 1080u * 1920 * 3);
    ASSERT_EQ(last.rgb.size(), first.rgb.size());
    EXPECT_TRUE(near(first.at(800, 1300), {0, 0, 255}, 16));  // upper half stays up
    EXPECT_TRUE(near(first.at(800, 600), {0, 255, 0}, 16));
    // The red quarter ends at (1080 - dw) / 2 + dw / 4 plus the shake: 264.6 first, 243 last.
    auto redEnd = [](const Frame& f) { return runEnd(f, 960, 0, {255, 0, 0}, 40); };
    EXPECT_NEAR(redEnd(first), 264.6, 3);
    EXPECT_NEAR(redEnd(last), 243.0, 3);
    // Bands and bar are drawn over the picture.
    EXPECT_TRUE(near(first.at(1000, 1900), over(0.02, 0.04, 0.08, 0.86, {0, 0, 255}), 10));
    EXPECT_NEAR(runEnd(last, 93, 56, kProgress, 20), 1023, 2);
}

TEST(KelViralAutoClipper, DefaultNamesGoToTheClipsFolderAndNeverCollide) {
    TempDir dir;
    FakeHome home(dir.path);
    home.videosAt("$HOME/My Videos");
    const fs::path folder = home.home / "My Videos" / "KestruneClips";
    EXPECT_EQ(clipper::defaultClipsDirectory(), folder);
    EXPECT_TRUE(fs::is_directory(folder));

    // Files of earlier clips under the names of this second and the next few stay as they are.
    const std::string title = "Neon  Rift";
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    std::set<std::string> earlier;
    for (int64_t s = now; s < now + 6; ++s) {
        const std::string name = clipper::defaultFileName(title, s);
        std::ofstream(folder / name) << "earlier clip";
        earlier.insert(name);
    }
    const auto receipt = clipper::exportVerticalViralClip(title, "ACE", "", std::nullopt, std::nullopt, 1.0, 30);
    const fs::path made(receipt.outputPath);
    EXPECT_EQ(made.parent_path(), folder);
    EXPECT_EQ(earlier.count(made.filename().string()), 0u);
    const std::string stem = made.stem().string();
    EXPECT_EQ(stem.substr(0, 22), "Neon__Rift_Highlight_1");
    EXPECT_EQ(stem.substr(stem.size() - 2), "_2");
    EXPECT_EQ(receipt.gameTitle, title);
    for (const std::string& name : earlier) EXPECT_EQ(readAll(folder / name), "earlier clip") << name;
    EXPECT_EQ(probe(made)["streams"].size(), 1u);

    // Two exports at once with the same title get two files.
    std::string a, b;
    std::thread other([&] { a = clipper::exportVerticalViralClip("Duo", "", "", std::nullopt, std::nullopt, 0, 30).outputPath; });
    b = clipper::exportVerticalViralClip("Duo", "", "", std::nullopt, std::nullopt, 0, 30).outputPath;
    other.join();
    EXPECT_NE(a, b);
    EXPECT_EQ(probe(a)["streams"].size(), 1u);
    EXPECT_EQ(probe(b)["streams"].size(), 1u);
}

TEST(KelViralAutoClipper, ExistingFileIsReplacedOnlyByACompleteClip) {
    TempDir dir;
    const fs::path out = dir.path / "clip.mp4";
    std::ofstream(out) << "the earlier clip";

    // A writer that fails part way (the file-size limit stops it after the first 256 KiB) ends the
    // export with its error; the earlier file is untouched and nothing is left behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 << 10, 256 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 1;
        try {
            clipper::exportVerticalViralClip("T", "H", "S", std::nullopt, out, 20.0, 30);
        } catch (const Mp4Writer::Error& e) {
            status = std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another text, 3: another error";
    EXPECT_EQ(readAll(out), "the earlier clip");
    EXPECT_EQ(strayFiles(dir.path, {"clip.mp4"}), std::vector<std::string>{});

    const auto receipt = clipper::exportVerticalViralClip("T", "H", "S", std::nullopt, out, 1.0, 30);
    EXPECT_EQ(probe(out)["streams"].size(), 1u);
    EXPECT_EQ(receipt.fileSizeBytes, int64_t(fs::file_size(out)));
    EXPECT_EQ(strayFiles(dir.path, {"clip.mp4"}), std::vector<std::string>{});
}

TEST(KelViralAutoClipper, FolderThatCannotBeMadeGivesTheFileSystemError) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "not a folder";
    try {
        clipper::exportVerticalViralClip("T", "H", "S", std::nullopt, dir.path / "file" / "clip.mp4");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::not_a_directory)) << e.what();
    }
    // The default folder too: the videos folder lies under a file.
    FakeHome home(dir.path);
    home.videosAt((dir.path / "file" / "Videos").string());
    EXPECT_EQ(clipper::defaultClipsDirectory(), dir.path / "file" / "Videos" / "KestruneClips");  // never fails
    try {
        clipper::exportVerticalViralClip("T", "H", "S", std::nullopt, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::not_a_directory)) << e.what();
    }
}

// Titles in any script draw their glyphs from installed fonts: Japanese, Greek and a colour emoji
// each leave ink where they stand in the decoded frame, the emoji in its own colours.
TEST(KelViralAutoClipper, TitleGlyphsOfEveryScriptDrawInk) {
    const std::string kanji = "\xE6\x9D\xB1\xE4\xBA\xAC";                         // 東京
    const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";  // Ελλάδα
    const std::string emoji = "\xF0\x9F\x8E\x89";                                 // party popper
    const std::string title = kanji + " " + greek + " " + emoji;
    drawing::BgraBitmap scratch(16, 16);
    drawing::Canvas measure(scratch);
    EXPECT_EQ(measure.missingGlyphs(drawing::upperCased(title)), 0);
    EXPECT_GT(measure.missingGlyphs("\xF4\x8F\xBF\xBD"), 0) << "U+10FFFD, which no font has, counts as missing";

    TempDir dir;
    const fs::path out = dir.path / "scripts.mp4";
    clipper::exportVerticalViralClip(title, "H", "S", std::nullopt, out, 1.0, 30);
    const Frame f{decodeFrameRGB(out, 0)};
    ASSERT_EQ(f.rgb.size(), 1080u * 1920 * 3);
    const Rgb band = f.at(1040, 1860);  // the top band where no text is

    // Each piece's span on the title's baseline at (114, 1806), 40 points, upper-cased as drawn.
    struct Piece {
        std::string text, before;
        bool colour;
    };
    const Piece pieces[] = {{kanji, "", false}, {greek, kanji + " ", false}, {emoji, kanji + " " + greek + " ", true}};
    for (const Piece& p : pieces) {
        const double x0 = 114 + measure.measureText(drawing::upperCased(p.before), 40).width;
        const double x1 = x0 + measure.measureText(drawing::upperCased(p.text), 40).width;
        ASSERT_GT(x1 - x0, 20) << p.text;
        int ink = 0, coloured = 0;
        for (int y = 1798; y < 1806 + 40; ++y) {
            for (int x = int(x0) + 1; x < int(x1) - 1; ++x) {
                const Rgb c = f.at(x, y);
                if (!near(c, band, 60)) ++ink;
                if (c.r > 150 && c.b < 110) ++coloured;  // warm colours; the title itself is cyan
            }
        }
        EXPECT_GT(ink, 60) << p.text;
        if (p.colour) EXPECT_GT(coloured, 40) << "the emoji in colour";
        else EXPECT_EQ(coloured, 0) << p.text;
    }
}

// A killed export leaves nothing under the clip's name (nor any other visible file), and the
// temporary it left is cleared by the next export.
TEST(KelViralAutoClipper, AKilledExportLeavesNoFileUnderItsName) {
    TempDir dir;
    FakeHome home(dir.path);
    home.videosAt("$HOME/Videos");
    const fs::path folder = clipper::defaultClipsDirectory();
    auto visible = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
        }
        return names;
    };
    auto hiddenBytes = [&] {
        uintmax_t bytes = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string()[0] == '.') bytes += fs::file_size(e.path(), ec);
        }
        return bytes;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            clipper::exportVerticalViralClip("Long Run", "H", "S", std::nullopt, std::nullopt, 60.0, 30);
        } catch (...) {
        }
        ::_exit(0);
    }
    // Until the movie is well under way; meanwhile its name is never taken.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool named = false;
    while (hiddenBytes() < 200'000 && std::chrono::steady_clock::now() < limit) {
        if (!visible().empty()) named = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the export ended before it was killed";
    EXPECT_FALSE(named) << "a file stood under a clip name during the export";
    EXPECT_EQ(visible(), std::vector<std::string>{});
    EXPECT_GT(hiddenBytes(), 0u);

    const auto receipt = clipper::exportVerticalViralClip("Long Run", "H", "S", std::nullopt, std::nullopt, 1.0, 30);
    EXPECT_EQ(visible(), std::vector<std::string>{fs::path(receipt.outputPath).filename().string()});
    EXPECT_EQ(hiddenBytes(), 0u) << "the killed export's temporary is cleared";
}
