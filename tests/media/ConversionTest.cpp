/*
 * Tests MediaStore::convert and FFmpeg::run by pointing FFmpeg either at the system ffmpeg or at a
 * generated bash script. The script logs each run's arguments to runs.log and then does a chosen
 * body. recordedRuns reads that log back as one entry per run and masks the random part-file name.
 * Each test can then compare the exact ladder of argument lists with the lists built by
 * streamCopy, soundReencode and transcode. Teardown clears the executable and stall-timeout
 * overrides, so each test sets the executable it needs before converting.
 */
#include "MediaTestSupport.h"

#include "media/CacheNames.h"
#include "media/FFmpeg.h"
#include "media/MediaStore.h"
#include "platform/av/AvAsset.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Tests that need a working conversion use this path directly or wrap it in a script body, so they
// assume ffmpeg is installed here.
const QString realFFmpeg = QStringLiteral("/usr/bin/ffmpeg");

// A stand-in for ffmpeg: records each run's arguments (one per line, after a "begin" line and
// before an "end" line) and then does `body` with the arguments in "$@".
QString fakeFFmpeg(const QString &folder, const QString &body) {
    // The script is always named ffmpeg in the given folder, so a second call with the same folder
    // replaces the earlier script, while runs.log keeps growing.
    const QString path = folder + "/ffmpeg";
    QFile file(path);
    // Callers pass the result straight to FFmpeg, so a failed write shows up as an empty
    // executable path.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The multi-argument arg() fills %1 and %2 in one pass, so markers inside the folder or body
    // are not expanded again. printf's %s is not an arg() marker. rc keeps the body's status so
    // the script exits with it rather than with echo's. For example, "(exit 1)" logs begin, the
    // arguments and end, then exits 1. A body that uses exec never returns, so its run has no
    // "end" line.
    file.write(QString("#!/bin/bash\n"
                       "log='%1/runs.log'\n"
                       "{ echo begin; printf '%s\\n' \"$@\"; } >> \"$log\"\n"
                       "%2\n"
                       "rc=$?\n"
                       "echo end >> \"$log\"\n"
                       "exit $rc\n")
                   .arg(folder, body)
                   .toUtf8());
    file.close();
    // Without the owner-execute bit the script could not be started.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// The split at "-y" lets tests compare the conversion arguments exactly while checking the fixed
// leading options separately.
struct RecordedRun {
    QStringList prefix;    // everything before "-y"
    QStringList arguments; // from "-y" on, the output name replaced by OUTPUT
};

// A log that doesn't exist yet reads as no lines; empty lines are dropped, so an empty argument
// would vanish from the record.
QList<QString> logLines(const QString &folder) {
    QFile file(folder + "/runs.log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QList<RecordedRun> recordedRuns(const QString &folder, const QString &output) {
    // The part file sits beside the output: its stem, a random word, ".part.mov".
    QString stem = output;
    // Drops the four-character extension: "/c/abc.mov" becomes "/c/abc", and the pattern then
    // matches a part name such as "/c/abc.x7k2.part.mov" but not "/c/abc.mov" itself.
    stem.chop(4);
    const QRegularExpression partName("^" + QRegularExpression::escape(stem) +
                                      "\\.[0-9a-z]+\\.part\\.mov$");
    QList<RecordedRun> runs;
    bool inArguments = false;
    // Each "begin" opens a new run, so a run killed before its "end" is still counted. Lines
    // before the first "begin" have no run to join and are ignored.
    for (const QString &line : logLines(folder)) {
        if (line == "begin") {
            runs.append(RecordedRun{});
            inArguments = false;
        } else if (line != "end" && !runs.isEmpty()) {
            // Once "-y" is seen the flag stays set, so "-y" and every later line go to arguments.
            inArguments = inArguments || line == "-y";
            const QString argument = partName.match(line).hasMatch() ? "OUTPUT" : line;
            (inArguments ? runs.last().arguments : runs.last().prefix) << argument;
        }
    }
    return runs;
}

// The source reaches ffmpeg as a local file only.
QStringList input(const QString &source) {
    // Every expected run opens the source through this prefix, which limits input protocols to
    // file and formats to the store's list and names the source as a file: URL.
    return {"-protocol_whitelist",           "file", "-format_whitelist",
            MediaStore::conversionFormats(), "-i",   "file:" + source};
}
// The trailing "?" on each map lets a file without video or without sound still convert; the
// optional tag goes after "-c copy".
QStringList streamCopy(const QString &source, const QStringList &tag) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy"} + tag +
           QStringList{"OUTPUT"};
}
// Video is still copied but the sound is encoded to AAC at 256k; the tag goes between the video
// copy and the sound options.
QStringList soundReencode(const QString &source, const QStringList &tag) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map", "0:V:0?", "-map", "0:a:0?", "-c:v", "copy"} + tag +
           QStringList{"-c:a", "aac", "-b:a", "256k", "OUTPUT"};
}
// Last rung: H.264 video in yuv420p plus AAC sound, with no tag.
QStringList transcode(const QString &source) {
    return QStringList{"-y"} + input(source) +
           QStringList{"-map",    "0:V:0?",   "-map", "0:a:0?", "-c:v",     "libx264",
                       "-preset", "veryfast", "-crf", "20",     "-pix_fmt", "yuv420p",
                       "-c:a",    "aac",      "-b:a", "256k",   "OUTPUT"};
}
// Tag used on the first rung, which tries to mark the copied video as hvc1.
const QStringList hvc1{"-tag:v", "hvc1"};

class ConversionTest : public MediaTest {
  protected:
    // Resetting both overrides keeps a script or a short stall timeout from one test out of the
    // next.
    void TearDown() override {
        FFmpeg::setExecutableForTesting({});
        FFmpeg::setStallTimeoutForTesting(0);
        MediaTest::TearDown();
    }
    // Only regular files are listed, so leftover part files count and subfolders don't.
    static QStringList convertedFiles() {
        return QDir(MediaStore::convertedFolder()).entryList(QDir::Files);
    }
    static QString expectedOutput(const QString &source) {
        return CacheNames::cacheFile("Converted", source, ".mov");
    }

    // Per-test folder for scripts and their runs.log, removed with the fixture.
    QTemporaryDir bin;
};

// "missing" is never created under bin, so no executable is found, and convert must give nothing
// and write nothing.
TEST_F(ConversionTest, WithoutAnExecutableNothingRunsAndNothingIsWritten) {
    FFmpeg::setExecutableForTesting(bin.path() + "/missing/ffmpeg");
    EXPECT_EQ(FFmpeg::executablePath(), std::nullopt);
    EXPECT_EQ(MediaStore::convert(videoWithSound()), std::nullopt);
    EXPECT_TRUE(convertedFiles().isEmpty());
}

TEST_F(ConversionTest, FileTheProbeRefusesIsConvertedIntoTheConvertedFolder) {
    // A raw stream declares no duration, so the probe can't play it; ffmpeg can rewrap it.
    const QString source =
        makeMedia("raw.h264", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(source.isEmpty());
    // The probe must refuse the raw file first, or the test would not exercise a file that needs
    // converting.
    ASSERT_EQ(MediaStore::probe(source), std::nullopt);
    FFmpeg::setExecutableForTesting(realFFmpeg);

    const std::optional<QString> converted = MediaStore::convert(source);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, expectedOutput(source));
    EXPECT_TRUE(converted->startsWith(MediaStore::convertedFolder() + "/"));
    EXPECT_TRUE(MediaStore::probe(*converted));
    // Exactly one file, the result, remains: no part files are left behind.
    EXPECT_EQ(convertedFiles(), QStringList{QFileInfo(*converted).fileName()});

    // Converting the unchanged file again gives the same file.
    EXPECT_EQ(MediaStore::convert(source), converted);
    EXPECT_EQ(convertedFiles().size(), 1);
}

// Each case converts with its own script and compares the logged runs rung by rung: an hvc1 copy,
// a plain copy, and then a sound re-encode or a full transcode.
TEST_F(ConversionTest, LadderRunsItsArgumentListsInOrder) {
    const QString source = videoWithSound();
    struct Case {
        const char *name;
        QString body;
        QList<QStringList> runs;
        bool converts;
    };
    // Body that forwards every argument unchanged to the real ffmpeg.
    const QString real = realFFmpeg + " \"$@\"";
    // Corrupts the sound of stream copies only, so that their sound does not decode.
    const QString noisyCopies = "args=(\"$@\"); out=${args[-1]}; unset 'args[-1]'\n"
                                "if [[ \" ${args[*]} \" == *' -c copy '* ]]; then\n"
                                "  " +
                                realFFmpeg +
                                " \"${args[@]}\" -bsf:a noise=amount=1 \"$out\"\n"
                                "else " +
                                real + "; fi";
    // noisyCopies pops the last argument as the output and pads the joined list with spaces so
    // only a separate "-c copy" pair matches. It then inserts the noise filter just before the
    // output, so copies get damaged sound and the ladder falls through to soundReencode. In the
    // signal case $$ names the inner bash, so only that shell is killed; the script still logs end
    // and exits non-zero.
    const Case cases[] = {
        // An H.264 stream can't carry the "hvc1" tag: the copy without it succeeds.
        {"tag refused, copy without it",
         real,
         {streamCopy(source, hvc1), streamCopy(source, {})},
         true},
        {"copied sound does not decode",
         noisyCopies,
         {streamCopy(source, hvc1), streamCopy(source, {}), soundReencode(source, {})},
         true},
        {"every run fails",
         "(exit 1)",
         {streamCopy(source, hvc1), streamCopy(source, {}), transcode(source)},
         false},
        {"every run dies by a signal",
         "bash -c 'kill -KILL $$'",
         {streamCopy(source, hvc1), streamCopy(source, {}), transcode(source)},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case gives each case its own empty runs.log.
        QTemporaryDir folder;
        FFmpeg::setExecutableForTesting(fakeFFmpeg(folder.path(), c.body));
        const std::optional<QString> converted = MediaStore::convert(source);
        EXPECT_EQ(converted.has_value(), c.converts);
        const QList<RecordedRun> runs = recordedRuns(folder.path(), expectedOutput(source));
        // A count mismatch ends the test here, before runs and c.runs are indexed together.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (qsizetype i = 0; i < runs.size(); ++i) {
            // Only the first four prefix arguments are fixed; anything between them and "-y" is
            // not checked.
            EXPECT_EQ(runs[i].prefix.mid(0, 4),
                      (QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"}));
            EXPECT_EQ(runs[i].arguments, c.runs[i]) << "run " << i;
        }
        if (c.converts)
            EXPECT_EQ(convertedFiles(), QStringList{QFileInfo(*converted).fileName()});
        else
            EXPECT_TRUE(convertedFiles().isEmpty());
        // Emptying the converted folder lets each case start as the failing cases above expect it
        // to.
        for (const QString &name : convertedFiles())
            QFile::remove(MediaStore::convertedFolder() + "/" + name);
    }
}

TEST_F(ConversionTest, ConcurrentConversionsOfOneSourceShareOneCompleteFile) {
    const QString source = videoWithSound();
    // The 0.3 s sleep keeps the first run alive while the second thread's convert arrives.
    FFmpeg::setExecutableForTesting(fakeFFmpeg(bin.path(), "sleep 0.3; " + realFFmpeg + " \"$@\""));
    std::optional<QString> first, second;
    std::thread a([&] { first = MediaStore::convert(source); });
    std::thread b([&] { second = MediaStore::convert(source); });
    a.join();
    b.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, expectedOutput(source));
    EXPECT_TRUE(MediaStore::probe(*first));
    EXPECT_TRUE(MediaStore::audioDecodes(*first));
    // Still one file: both calls ended with the same output.
    EXPECT_EQ(convertedFiles(), QStringList{QFileInfo(*first).fileName()});
    // No two runs overlapped.
    QStringList marks = logLines(bin.path()).filter(QRegularExpression("^(begin|end)$"));
    for (qsizetype i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks[i], i % 2 == 0 ? "begin" : "end") << "mark " << i;
}

TEST_F(ConversionTest, RunWithoutProgressIsKilled) {
    FFmpeg::setStallTimeoutForTesting(1);
    // exec makes the shell become sleep 60, which prints nothing and never logs end; only the
    // 1-unit stall timeout can end it. convert must then give nothing and leave no part file.
    FFmpeg::setExecutableForTesting(fakeFFmpeg(bin.path(), "exec sleep 60"));
    EXPECT_EQ(MediaStore::convert(videoWithSound()), std::nullopt);
    EXPECT_TRUE(convertedFiles().isEmpty());
}

TEST_F(ConversionTest, CancelEndsTheRunAndEverythingItStarted) {
    // The fake leaves a grandchild behind, as a wrapper script would.
    const QString pidFile = bin.path() + "/grandchild.pid";
    const QString program =
        fakeFFmpeg(bin.path(), "sleep 600 & echo $! > '" + pidFile + "'; exec sleep 30");
    std::atomic<bool> cancel{false};
    // The flag flips only after the script has written the grandchild's pid, so the cancel arrives
    // while run waits on sleep 30.
    std::thread canceller([&] {
        while (!QFileInfo::exists(pidFile))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    EXPECT_FALSE(FFmpeg::run(program, {"-i", "x"}, &cancel));
    canceller.join();
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // toLongLong gives 0 for empty or unparsable text, which the next assertion catches.
    const pid_t grandchild = pid_t(file.readAll().trimmed().toLongLong());
    ASSERT_GT(grandchild, 0);
    // Killed with its group; reaped by init soon after, so look a few times.
    bool gone = false;
    // Up to 100 looks 20 ms apart, about two seconds. A missing /proc entry, or state Z after the
    // closing parenthesis of the command name, counts as gone.
    for (int i = 0; i < 100 && !gone; ++i) {
        QFile stat(QString("/proc/%1/stat").arg(grandchild));
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    // Not cancelled: the same program's exit status counts as usual.
    std::atomic<bool> idle{false};
    // fakeFFmpeg rewrites bin/ffmpeg; with a flag that stays false, run must report the script's
    // exit 0 as success.
    EXPECT_TRUE(FFmpeg::run(fakeFFmpeg(bin.path(), "exit 0"), {}, &idle));
}

TEST_F(ConversionTest, PlaylistsDisguisedAsMoviesAreNeitherOpenedNorConverted) {
    // A movie elsewhere that the list would pull in as the "converted" copy.
    const QString movie = silentVideo();
    ASSERT_FALSE(movie.isEmpty());
    // Each text is a list format ffmpeg reads that names the movie as its content; the .mov name
    // leaves only the contents to give it away.
    const struct {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"hls playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:" + movie.toUtf8() +
                             "\n#EXT-X-ENDLIST\n"},
        {"concat list", "ffconcat version 1.0\nfile '" + movie.toUtf8() + "'\n"},
    };
    // Any run would be logged to bin's runs.log, so the empty-log check below shows ffmpeg was
    // never started in either case.
    FFmpeg::setExecutableForTesting(fakeFFmpeg(bin.path(), realFFmpeg + " \"$@\""));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same path; Truncate removes the earlier text.
        const QString disguised = root.filePath(QStringLiteral("holiday.mov"));
        QFile file(disguised);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();

        const AvAsset::Opened opened = AvAsset::open(disguised);
        EXPECT_FALSE(opened.asset);
        EXPECT_TRUE(opened.refusedFormat);
        EXPECT_EQ(MediaStore::convert(disguised), std::nullopt);

        // A fresh store per case; makeAsset answers through its callback, so pump runs the loop
        // until it has.
        MediaStore store(loop);
        bool answered = false;
        std::optional<MediaAsset> made;
        store.makeAsset(disguised, std::nullopt, [&](std::optional<MediaAsset> a) {
            made = std::move(a);
            answered = true;
        });
        ASSERT_TRUE(pump([&] { return answered; }));
        EXPECT_FALSE(made);
        EXPECT_TRUE(logLines(bin.path()).isEmpty()) << "ffmpeg was run";
        EXPECT_TRUE(convertedFiles().isEmpty());
    }
}

TEST_F(ConversionTest, FailedLadderLeavesACopyAnotherProcessPutInPlace) {
    const QString source = videoWithSound();
    // Another process finished its copy while this ladder failed.
    const QString output = expectedOutput(source);
    // Every run copies a complete movie to the final output path and then fails, so the whole
    // ladder fails with a finished file already in place.
    FFmpeg::setExecutableForTesting(fakeFFmpeg(
        bin.path(), QStringLiteral("cp '%1' '%2'; exit 1").arg(videoWithSound(), output)));
    EXPECT_EQ(MediaStore::convert(source), std::nullopt);
    QFile copy(output);
    ASSERT_TRUE(copy.exists());
    // The placed copy is kept whole: it has the size of the file it was copied from.
    EXPECT_EQ(copy.size(), QFileInfo(videoWithSound()).size());
    // Its own part files are gone.
    EXPECT_EQ(convertedFiles(), QStringList{QFileInfo(output).fileName()});
}

// The test expects true for a file with sound, a file without a sound stream, and a path that
// doesn't exist.
TEST_F(ConversionTest, SoundCheckFollowsWhatTheFileHolds) {
    EXPECT_TRUE(MediaStore::audioDecodes(videoWithSound()));
    EXPECT_TRUE(MediaStore::audioDecodes(silentVideo()));
    EXPECT_TRUE(MediaStore::audioDecodes(bin.path() + "/missing.mov"));
}

} // namespace
