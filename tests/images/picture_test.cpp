// SPDX-License-Identifier: MIT
// The picture: loading by extension, its errors, keeping the old image, handing out bitmaps; safe saving.
#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff.h"
#include "images/rotate/rotate.h"
#include "images/image_file.h"
#include "images/picture.h"
#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a
        // std::string rather than a literal; the returned pointer becomes the folder's path.
        std::string pattern = (fs::temp_directory_path() / "veltrask-picture-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    // remove_all also deletes every file, hard link and subfolder a test leaves behind, so each
    // test starts from and ends with its own empty folder.
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Truncates any existing file at the path, so the file ends up holding exactly these bytes.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads every byte up to end of file through istreambuf_iterator. A file that cannot be opened
// gives an empty vector rather than an exception.
std::vector<std::uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Row 0's first byte is set to 200 so that later checks can see that pixel bytes, not just the
// size, survived encoding and loading.
std::vector<std::uint8_t> smallBmp(std::int32_t width, std::int32_t height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    bitmap.ScanLine(0)[0] = 200;
    return encodeBmp(bitmap);
}

// Only exceptions of type Error are caught; any other kind propagates and fails the test. "(no
// error)" is returned when nothing is thrown, so a failed comparison shows that the call
// succeeded.
template <typename Error, typename Action>
std::string messageOf(Action&& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// Extensions are matched without their dot and regardless of letter case ("JpEg" is Jpeg), and
// only whole known extensions count. "tifx", "gif" and the empty string give no kind.
TEST(Picture, ExtensionsChooseTheImageClass)
{
    struct Case {
        std::string_view extension;
        std::optional<GraphicKind> want;
    };
    const Case kCases[] = {
        {"bmp", GraphicKind::Bitmap}, {"BMP", GraphicKind::Bitmap}, {"jpg", GraphicKind::Jpeg},
        {"JpEg", GraphicKind::Jpeg},  {"png", GraphicKind::Png},    {"tif", GraphicKind::Tiff},
        {"TIFF", GraphicKind::Tiff},  {"wmf", GraphicKind::Metafile}, {"Emf", GraphicKind::Metafile},
        {"ico", GraphicKind::Icon},   {"gif", std::nullopt},        {"tifx", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : kCases) {
        // The streamed "." plus the extension labels the failing case in the output.
        EXPECT_EQ(graphicKindForExtension(std::string(c.extension)), c.want) << "." << c.extension;
    }
}

// Every failed load, whatever its cause, must leave the picture holding the 3 x 2 bitmap that was
// loaded before it.
TEST(Picture, LoadErrorsKeepTheImageHeldBefore)
{
    TempDir dir;
    writeFile(dir.path() / "good.bmp", smallBmp(3, 2));
    writeFile(dir.path() / "broken.bmp", {'B', 'M', 1, 2, 3});
    writeFile(dir.path() / "map.gif", {'G', 'I', 'F'});
    writeFile(dir.path() / "README", {'x'});
    // The file holds a valid 5 x 4 BMP, so only its name, a leading dot with no extension, can
    // make the load fail.
    writeFile(dir.path() / ".bmp", smallBmp(5, 4));
    // A directory with a known extension passes the extension check and fails only when it is
    // opened.
    fs::create_directory(dir.path() / "folder.png");

    TPicture picture;
    picture.LoadFromFile(dir.path() / "good.bmp");
    // ASSERT ends the test if the first load fails, because every case below compares against this
    // width.
    ASSERT_EQ(picture.Width(), 3);

    struct Case {
        std::string_view name;
        std::string file;
        std::string want;
    };
    // The open errors quote the full path, so the expected texts are built from the temporary
    // folder's path.
    const std::string missing = (dir.path() / "missing.png").string();
    const std::string folder = (dir.path() / "folder.png").string();
    const Case kCases[] = {
        {"unknown extension", "map.gif", "Unknown picture file extension (.gif)"},
        {"no extension", "README", "Unknown picture file extension (.)"},
        {"a hidden file's leading dot is no extension", ".bmp", "Unknown picture file extension (.)"},
        {"missing file", "missing.png", "Cannot open file \"" + missing + "\". No such file or directory"},
        {"a folder", "folder.png", "Cannot open file \"" + folder + "\". Is a directory"},
        {"invalid content", "broken.bmp", "Bitmap image is not valid"},
    };
    for (const Case& c : kCases) {
        const std::string have = messageOf<Exception>([&] { picture.LoadFromFile(dir.path() / c.file); });
        EXPECT_EQ(have, c.want) << c.name;
        // A width other than 3 means the failed load replaced or cleared the held image.
        EXPECT_EQ(picture.Width(), 3) << c.name << ": the image held before is gone";
        EXPECT_EQ(picture.Height(), 2) << c.name;
    }
}

TEST(Picture, MetafilesCannotBecomeBitmaps)
{
    // A standard WMF header (9 words) followed by the end-of-file record.
    const std::vector<std::uint8_t> wmf = {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0,
                                           3, 0, 0, 0, 0, 0};
    TempDir dir;
    writeFile(dir.path() / "plan.wmf", wmf);
    TPicture picture;
    picture.LoadFromFile(dir.path() / "plan.wmf");
    ASSERT_FALSE(picture.Empty());
    // The 2 x 2 target's width is checked after the refused AssignTo, to show that a failed
    // conversion leaves the target untouched.
    TBitmap target = TBitmap::CreateDib(2, 2, 8);
    EXPECT_EQ(messageOf<EConvertError>([&] { picture.AssignTo(target); }), "Cannot assign a TMetafile to a TBitmap");
    EXPECT_EQ(target.Width(), 2);
    // Bitmap() refuses a metafile with the same exception type as AssignTo.
    EXPECT_THROW(picture.Bitmap(), EConvertError);
}

TEST(Picture, BitmapHandsOverTheDecodedImage)
{
    TempDir dir;
    writeFile(dir.path() / "good.BMP", smallBmp(5, 4));
    TPicture picture;
    picture.LoadFromFile(dir.path() / "good.BMP");
    // A default TBitmap receives the decoded image. The checks then expect the BMP's 24-bit format
    // and the byte 200 that smallBmp put in row 0.
    TBitmap copy;
    picture.AssignTo(copy);
    EXPECT_EQ(copy.Width(), 5);
    EXPECT_EQ(copy.GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_EQ(copy.ScanLine(0)[0], 200);
    EXPECT_EQ(picture.Bitmap().Height(), 4);
}

// Keeps every report, and on which thread it came.
class RecordedProgress final : public Progress {
public:
    // One call of advance: the counts it was given and the thread that called it.
    struct Report {
        std::uint64_t done;
        std::uint64_t total;
        std::thread::id thread;
    };
    // Records the thread id so that fault() can require that every report arrived on the thread
    // running the test, also when the work itself uses several threads.
    void advance(std::uint64_t done, std::uint64_t total) noexcept override
    {
        reports.push_back({done, total, std::this_thread::get_id()});
    }
    // What breaks the promise of the interface, or empty.
    std::string fault() const
    {
        // The rules are: at least one report, all on the calling thread, the same total in each,
        // done never above total and never falling, and the last report complete. For example,
        // (0,10) (5,10) (10,10) gives an empty text, while (5,10) (3,10) gives "report 1: have 3
        // of 10".
        if (reports.empty()) {
            return "no report";
        }
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const Report& r = reports[i];
            if (r.thread != std::this_thread::get_id()) {
                return "a report from another thread";
            }
            if (r.total != reports.front().total || r.done > r.total ||
                (i > 0 && r.done < reports[i - 1].done)) {
                return "report " + std::to_string(i) + ": have " + std::to_string(r.done) + " of " + std::to_string(r.total);
            }
        }
        // A sequence that stops short, such as ending at (9,10), breaks the rule that the work
        // reports reaching its end.
        if (reports.back().done != reports.back().total) {
            return "last report: have " + std::to_string(reports.back().done) + ", want all " + std::to_string(reports.back().total);
        }
        return {};
    }
    std::vector<Report> reports;
};

TEST(Progress, ReadersTheTurnAndWritersReportInOrderOnTheCallingThreadUpToTheEnd)
{
    // Each row gets one byte of 255 at pixel x = y, a diagonal line, so the encoders do not see a
    // uniform picture.
    TBitmap picture = TBitmap::CreateDib(700, 500, 24);
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        picture.ScanLine(y)[3 * (y % 700)] = 255;
    }
    TempDir dir;
    // The TIFF cases read sample files from the test data folder: strips, tiles and a file that
    // the case name says takes the full-colour interface.
    const fs::path kTiffs = fs::path(VELTRASK_TEST_DATA_DIR) / "libtiff-pics";
    struct Case {
        std::string_view name;
        std::function<void(Progress&)> work;
    };
    const Case kCases[] = {
        {"BMP reader", [&](Progress& p) { decodeBmp(encodeBmp(picture), &p); }},
        {"PNG reader", [&](Progress& p) { decodePng(encodePng(picture), &p); }},
        {"JPEG reader", [&](Progress& p) { decodeJpeg(encodeJpeg(picture), &p); }},
        {"TIFF reader, strips", [&](Progress& p) { decodeTiff(readFile(kTiffs / "cramps.tif"), &p); }},
        {"TIFF reader, tiles", [&](Progress& p) { decodeTiff(readFile(kTiffs / "cramps-tile.tif"), &p); }},
        {"TIFF reader, full-colour interface", [&](Progress& p) { decodeTiff(readFile(kTiffs / "quad-jpeg.tif"), &p); }},
        {"turn on two threads", [&](Progress& p) {
             TBitmap work = picture;
             TBitmap result;
             TPoint centre;
             // {350, 250} is the middle of the 700 x 500 picture. The options ask for two threads,
             // and the check still requires every report to come on the calling thread.
             RotateBitmap(work, result, {350, 250}, 0.5, centre, {.threads = 2, .progress = &p});
         }},
        {"BMP writer", [&](Progress& p) { saveImageFile(picture, dir.path() / "a.bmp", ImageFileType::Bmp, {.progress = &p}); }},
        {"PNG writer on two threads",
         [&](Progress& p) { saveImageFile(picture, dir.path() / "a.png", ImageFileType::Png, {.threads = 2, .progress = &p}); }},
        {"JPEG writer", [&](Progress& p) { saveImageFile(picture, dir.path() / "a.jpg", ImageFileType::Jpeg, {.progress = &p}); }},
    };
    for (const Case& c : kCases) {
        // A fresh recorder for each case keeps the reports of one piece of work apart from the
        // others.
        RecordedProgress progress;
        c.work(progress);
        EXPECT_EQ(progress.fault(), "") << c.name;
    }
}

TEST(Picture, LargeFileGivesItsReadPagesBackAndStillDecodesWhole)
{
    // 48 MiB of pixels: the reader gives back the pages it has passed on its way, and the
    // picture must still hold every row exactly.
    TBitmap picture = TBitmap::CreateDib(4096, 4096, 24);
    // Each byte is set from its column and row, so every row differs from its neighbours by 7 in
    // each byte. A row read from the wrong place or lost with a released page then shows up as a
    // mismatch. 4096 pixels x 3 bytes x 4096 rows is 48 MiB.
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (std::size_t i = 0; i < picture.StrideBytes(); ++i) {
            row[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(y) * 7);
        }
    }
    TempDir dir;
    writeFile(dir.path() / "map.bmp", encodeBmp(picture));
    TPicture loaded;
    RecordedProgress progress;
    loaded.LoadFromFile(dir.path() / "map.bmp", &progress);
    EXPECT_EQ(progress.fault(), "");
    // The decoded bitmap is reached through Graphic() rather than Bitmap(); the unchanged-file
    // test expects Bitmap() to end the picture's tie to its file.
    const TBitmap& have = loaded.Graphic()->bitmap;
    // Equal image sizes are required first, so the row-by-row memcmp cannot run past the loaded
    // image.
    ASSERT_EQ(have.ImageBytes(), picture.ImageBytes());
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        ASSERT_EQ(std::memcmp(have.ScanLine(y), picture.ScanLine(y), picture.StrideBytes()), 0) << "row " << y;
    }
}

TEST(Picture, KnowsWhetherItsFileIsUnchanged)
{
    struct Case {
        std::string_view name;
        std::function<void(TPicture&, const fs::path&)> after;
        std::string_view askedName;
        bool want;
    };
    const Case kCases[] = {
        {"just loaded", [](TPicture&, const fs::path&) {}, "map.bmp", true},
        {"copied into another picture",
         [](TPicture& picture, const fs::path&) {
             // The round trip through a second picture and a Clear() must carry the knowledge of
             // the loaded file back, since the expected answer stays true.
             TPicture other;
             other.Assign(picture);
             picture.Clear();
             picture.Assign(other);
         },
         "map.bmp", true},
        {"asked for under another name of the same file",
         [](TPicture&, const fs::path& path) { fs::create_hard_link(path, path.parent_path() / "link.bmp"); },
         "link.bmp", false},
        {"rewritten at another size",
         [](TPicture&, const fs::path& path) { writeFile(path, smallBmp(6, 4)); }, "map.bmp", false},
        {"same size, touched later",
         [](TPicture&, const fs::path& path) {
             // times[0] is the access time, left as it is by UTIME_OMIT. times[1] sets a fixed
             // modification time that differs from the one the file just got, while the size stays
             // the same.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         "map.bmp", false},
        {"replaced by another file of the same size and time",
         [](TPicture&, const fs::path& path) {
             // The original's modification time is read so that the replacement gets it too. Both
             // files are 5 x 4 BMPs of equal size, so only the file's identity tells them apart.
             struct stat info {};
             ::stat(path.c_str(), &info);
             const fs::path other = path.parent_path() / "other.bmp";
             writeFile(other, smallBmp(5, 4));
             const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
             ::utimensat(AT_FDCWD, other.c_str(), times, 0);
             // rename puts a different file under the same name.
             fs::rename(other, path);
         },
         "map.bmp", false},
        {"deleted", [](TPicture&, const fs::path& path) { fs::remove(path); }, "map.bmp", false},
        {"given a bitmap", [](TPicture& picture, const fs::path&) { picture.AssignBitmap(TBitmap()); }, "map.bmp", false},
        {"handed out as a bitmap", [](TPicture& picture, const fs::path&) { picture.Bitmap(); }, "map.bmp", false},
    };
    for (const Case& c : kCases) {
        // Each case gets its own folder and a freshly loaded picture, so the changes one case
        // makes do not reach the next.
        TempDir dir;
        const fs::path path = dir.path() / "map.bmp";
        writeFile(path, smallBmp(5, 4));
        TPicture picture;
        picture.LoadFromFile(path);
        c.after(picture, path);
        // A failure means the answer differed from want, so "have" is printed as its negation.
        EXPECT_EQ(picture.HoldsUnchangedFile(dir.path() / c.askedName), c.want)
            << c.name << ": have " << !c.want << ", want " << c.want;
    }
}

TEST(SaveImageFile, FailuresLeaveTheTargetAsItWas)
{
    TempDir dir;
    const fs::path target = dir.path() / "result.jpg";
    // Three placeholder bytes that every failed save below must leave exactly as they are.
    writeFile(target, {1, 2, 3});

    // A JPEG over 65500 pixels wide fails in the encoder, before any file is touched.
    const TBitmap tooWide = TBitmap::CreateDib(65501, 1, 24);
    EXPECT_EQ(messageOf<EJPEG>([&] { saveImageFile(tooWide, target, ImageFileType::Jpeg); }), "JPEG error #41");
    EXPECT_EQ(readFile(target), (std::vector<std::uint8_t>{1, 2, 3}));

    // A default TBitmap has nothing to encode and must be refused before the target is replaced.
    const TBitmap empty;
    EXPECT_THROW(saveImageFile(empty, target, ImageFileType::Bmp), Exception);
    EXPECT_EQ(readFile(target), (std::vector<std::uint8_t>{1, 2, 3}));

    const fs::path noFolder = dir.path() / "missing" / "result.bmp";
    // The folder holding the target does not exist, so creating the file fails, and the message
    // quotes the full path.
    EXPECT_EQ(messageOf<EFCreateError>([&] { saveImageFile(tooWide, noFolder, ImageFileType::Bmp); }),
              "Cannot create file \"" + noFolder.string() + "\". No such file or directory");

    // Nothing but the target is left in the folder.
    std::size_t entries = 0;
    // Only result.jpg may remain. Any temporary file a failed save created would raise the count
    // above 1.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(SaveImageFile, ReplacesAnExistingFileWhole)
{
    TempDir dir;
    const fs::path target = dir.path() / "result.bmp";
    // The old file of 100000 bytes is much longer than the new BMP, so reading back exactly
    // encodeBmp(bitmap) shows that no tail of the old content is left.
    writeFile(target, std::vector<std::uint8_t>(100000, 7));
    TBitmap bitmap = TBitmap::CreateDib(3, 3, 24);
    ::chmod(target.c_str(), 0640);
    saveImageFile(bitmap, target, ImageFileType::Bmp);
    EXPECT_EQ(readFile(target), encodeBmp(bitmap));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
}

TEST(WriteWholeFile, StoresTheBytesWholeUnderEveryNameOfTheFile)
{
    // 251 letters plus ".png" make a name of 255 bytes, which leaves no room in the name for any
    // longer temporary name built from it.
    const std::string longName = std::string(251, 'm') + ".png";
    struct Case {
        std::string_view name;
        void (*prepare)(const fs::path& dir);
        std::string target;
        std::size_t bytes;
        std::vector<std::string> wantAt;   // names that then hold the bytes
        // Permission bits expected on every name after commit.
        unsigned wantMode;
    };
    const Case kCases[] = {
        {"a new file gets the mode the umask leaves", [](const fs::path&) {}, "new.bin", 5000, {"new.bin"}, 0640},
        {"a name of 255 bytes is replaced, though its hidden temporary name would be longer",
         [](const fs::path& dir) { writeFile(dir / (std::string(251, 'm') + ".png"), std::vector<std::uint8_t>(10, 1)); },
         longName, 5000, {longName}, 0640},
        {"a file with two names shrinks to the shorter new bytes in place",
         [](const fs::path& dir) {
             writeFile(dir / "map.bin", std::vector<std::uint8_t>(100000, 1));
             fs::create_hard_link(dir / "map.bin", dir / "copy.bin");
         },
         "map.bin", 3, {"map.bin", "copy.bin"}, 0640},
        {"no bytes give an empty file, also in place",
         [](const fs::path& dir) {
             writeFile(dir / "map.bin", std::vector<std::uint8_t>(100, 1));
             fs::create_hard_link(dir / "map.bin", dir / "copy.bin");
         },
         "map.bin", 0, {"map.bin", "copy.bin"}, 0640},
    };
    // With umask 027 in force, the expected 0640 is 0666 with the 027 bits cleared. The old umask
    // is put back after the loop.
    const mode_t umaskBefore = ::umask(027);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        TempDir dir;
        c.prepare(dir.path());
        // Bytes follow i * 7 + 3, so a shifted or truncated copy does not match. A size of 0 gives
        // an empty vector.
        std::vector<std::uint8_t> bytes(c.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        // The bytes are only compared after commit().
        AtomicFileWriter file(dir.path() / c.target);
        file.write(bytes);
        file.commit();
        for (const std::string& name : c.wantAt) {
            const std::vector<std::uint8_t> have = readFile(dir.path() / name);
            EXPECT_TRUE(have == bytes) << name << ": have " << have.size() << " bytes, want " << bytes.size();
            struct stat info {};
            ASSERT_EQ(::stat((dir.path() / name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, c.wantMode) << name;
        }
        // The number of directory entries must equal the names expected to hold the bytes, so no
        // temporary file is left beside them.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())),
                  c.wantAt.size())
            << "nothing is left behind";
    }
    ::umask(umaskBefore);
}

TEST(AtomicFileWriter, PartsOfEverySizeArriveInOrderOnBothPaths)
{
    // More parts than one system call takes, empty ones among them, small ones collected and
    // large ones written from where they lie, mixed with plain writes.
    std::vector<std::vector<std::uint8_t>> pieces;
    for (std::size_t i = 0; i < 2600; ++i) {
        // Every fifth piece is empty. Of the others, multiples of 97 are 300000 bytes and the rest
        // 1 to 2000. For example, i = 5 gives 0, i = 97 gives 300000, i = 1 gives 132, and i = 485
        // gives 0 because the test for 5 comes first.
        const std::size_t size = i % 5 == 0 ? 0 : i % 97 == 0 ? 300000 : 1 + (i * 131) % 2000;
        std::vector<std::uint8_t> piece(size);
        for (std::size_t j = 0; j < size; ++j) {
            piece[j] = static_cast<std::uint8_t>(i + j * 3);
        }
        pieces.push_back(std::move(piece));
    }
    std::vector<std::uint8_t> want;
    for (const std::vector<std::uint8_t>& piece : pieces) {
        want.insert(want.end(), piece.begin(), piece.end());
    }
    // The hard link created for inPlace gives the file a second name, which the trace labels "in
    // place"; without it the trace says "by rename".
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "by rename");
        TempDir dir;
        writeFile(dir.path() / "map.bin", std::vector<std::uint8_t>(10, 1));
        if (inPlace) {
            fs::create_hard_link(dir.path() / "map.bin", dir.path() / "copy.bin");
        }
        AtomicFileWriter file(dir.path() / "map.bin");
        std::vector<std::span<const std::uint8_t>> parts;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            parts.emplace_back(pieces[i]);
            // The parts go out in three writeParts calls, of 1500, 700 and 400 parts, each of the
            // first two followed by an empty plain write, so the order must hold across the two
            // kinds of call.
            if (i == 1499 || i == 2199) {
                file.writeParts(parts);
                parts.clear();
                file.write(std::span<const std::uint8_t>());
            }
        }
        file.writeParts(parts);
        file.commit();
        EXPECT_EQ(readFile(dir.path() / "map.bin"), want);
    }
}

TEST(AtomicFileWriter, BytesOverwrittenLandWhereTheyWereWhetherOnDiskOrStillCollected)
{
    // 3 MiB in pieces: the first bytes reach the file long before the last ones, which are still
    // collected when they are overwritten; one overwrite spans both.
    std::vector<std::uint8_t> want(3 << 20);
    for (std::size_t i = 0; i < want.size(); ++i) {
        want[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "by rename");
        TempDir dir;
        writeFile(dir.path() / "map.tif", std::vector<std::uint8_t>(10, 1));
        if (inPlace) {
            fs::create_hard_link(dir.path() / "map.tif", dir.path() / "copy.tif");
        }
        AtomicFileWriter file(dir.path() / "map.tif");
        std::vector<std::uint8_t> expected = want;
        // 44 pieces of 70000 bytes and a last one of 65728 bytes.
        for (std::size_t start = 0; start < want.size(); start += 70000) {
            file.write(std::span(want).subspan(start, std::min<std::size_t>(70000, want.size() - start)));
        }
        EXPECT_EQ(file.size(), want.size());
        const std::vector<std::uint8_t> patch(300000, 0xAB);
        // The patches go at offset 4 near the start, at size - 300000 ending on the last byte, at
        // size - 600001, and at 2 MiB. The copy in expected is patched the same way.
        for (const std::size_t offset : {std::size_t{4}, want.size() - patch.size(), want.size() - 2 * patch.size() - 1,
                                         std::size_t{2} << 20}) {
            file.overwrite(offset, patch);
            std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        // Offset size - 1 plus 300000 bytes runs past the end and must throw. expected is not
        // patched, so the failed overwrite must leave every byte as it was.
        EXPECT_THROW(file.overwrite(want.size() - 1, patch), EWriteError) << "past the end";
        file.commit();
        EXPECT_TRUE(readFile(dir.path() / "map.tif") == expected);
    }
}

TEST(FileExtension, FollowsTheLastDotOfTheName)
{
    struct Case {
        std::string_view name;
        std::string_view want;
    };
    // Only the last dot of the final name counts. A backslash ends a name ("C:\x.y\plan" gives
    // ""), a colon does not ("c:.bmp" gives ".bmp"), and a trailing dot gives ".".
    const Case kCases[] = {
        {"map.png", ".png"},     {"dir.d/map", ""},   {".hidden", ""},          {"a.b.JpEg", ".JpEg"},
        {"C:\\x.y\\plan", ""},   {"c:.bmp", ".bmp"},  {"plan.", "."},           {"", ""},
        // A dot that begins the file's own name marks a hidden file, also inside a folder: the
        // window, the loader and the sidecars all read "maps/.png" as a name without extension.
        {".png", ""},            {"maps/.png", ""},   {"maps.d/.png.pgw", ".pgw"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(fileExtension(std::string(c.name)), c.want) << c.name;
    }
}

} // namespace
} // namespace veltrask::images
