// FFmpeg's and libheif's libraries opened on first use: the loader's answers, and the sentence
// a media open gives when the libraries can't be opened.
#include "platform/av/AvLibraries.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/AvMediaWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

using namespace Qt::Literals::StringLiterals;

// Both loaders answer an empty string on success. Afterwards all six sonames must already be
// loaded in the process.
TEST(AvLibraries, OpensFFmpegAndLibheifBySoname) {
    EXPECT_EQ(AvLibraries::loadFFmpeg(), QString());
    EXPECT_EQ(AvLibraries::loadHeif(), QString());
    const QStringList sonames = AvLibraries::ffmpegSonames() << AvLibraries::heifSoname();
    EXPECT_EQ(sonames.size(), 6);
    for (const QString &soname : sonames) {
        // Open already: asking not to load finds it.
        void *handle = ::dlopen(soname.toUtf8().constData(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << soname.toStdString();
        // dlopen with RTLD_NOLOAD still adds a reference when it finds the library, so the handle
        // is closed again.
        if (handle)
            ::dlclose(handle);
    }
}

TEST(AvLibraries, OpenLibrariesSaysWhatIsMissing) {
    const struct {
        QStringList sonames;
        std::vector<const char *> names;
        const char *problemNames; // empty when everything is found
    } rows[] = {
        {{u"libm.so.6"_s}, {"cos", "sin"}, ""},
        {{u"libnot-a-library-of-ours.so.0"_s}, {"cos"}, "libnot-a-library-of-ours.so.0"},
        {{u"libm.so.6"_s, u"libnot-a-library-of-ours.so.0"_s},
         {"cos"},
         "libnot-a-library-of-ours.so.0"},
        {{u"libm.so.6"_s}, {"cos", "no_such_function_anywhere"}, "no_such_function_anywhere"},
    };
    for (const auto &r : rows) {
        // openLibraries fills table with one address per name and answers an empty string when
        // every library and name is found. Otherwise its text must contain the missing library or
        // function name, and the third row shows that a found library doesn't hide a missing one
        // beside it.
        std::vector<void *> table(r.names.size(), nullptr);
        const QString problem = AvLibraries::openLibraries(r.sonames, r.names.data(), table.data(),
                                                           int(r.names.size()));
        const QString expected = QString::fromLatin1(r.problemNames);
        if (expected.isEmpty()) {
            EXPECT_EQ(problem, QString()) << r.sonames.join(u' ').toStdString();
            using Cosine = double (*)(double);
            ASSERT_NE(table[0], nullptr);
            // table[0] holds the address found for cos, so calling it with 0 must give 1.
            EXPECT_EQ(reinterpret_cast<Cosine>(table[0])(0.0), 1.0);
        } else {
            EXPECT_TRUE(problem.contains(expected))
                << "expected " << expected.toStdString() << " in: " << problem.toStdString();
        }
    }
}

// In a process of its own, where FFmpeg's libraries were never opened: each opener answers with
// the loader's reason instead of reaching a function that is not there.
TEST(AvLibrariesDeathTest, OpenersReportLibrariesThatCannotBeOpened) {
    // The threadsafe style runs the child by starting the test binary afresh. The child therefore
    // doesn't inherit the FFmpeg libraries this process already loaded, as a forked copy would.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"clip.mp4"_s);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not read: the libraries come first");
    }
    const auto opensWithout = [&] {
        // Pointing the loader at a library that can't exist makes every opener meet the load
        // failure.
        AvLibraries::useFFmpegSonamesForTesting({u"libnot-a-library-of-ours.so.0"_s});
        const QString expected =
            u"Couldn't load FFmpeg's libraries: libnot-a-library-of-ours.so.0"_s;
        int failures = 0;
        // Prints each opener whose error doesn't begin with the loader's sentence, and counts it.
        const auto check = [&](const char *what, const QString &error) {
            if (!error.startsWith(expected)) {
                std::fprintf(stderr, "%s: %s\n", what, qPrintable(error));
                ++failures;
            }
        };
        check("asset", AvAsset::open(file).error);
        AvAudioReader reader;
        // An open that succeeds is counted as a failure too, through the text "opened".
        check("audio reader", reader.open(file, 48000, 2) ? u"opened"_s : reader.errorString());
        AvMediaWriter writer;
        AvMediaWriter::Settings settings;
        settings.container = AvMediaWriter::Container::wav;
        settings.audio = AvMediaWriter::Audio{};
        check("writer", writer.open(dir.filePath(u"out.wav"_s), settings) ? u"opened"_s
                                                                          : writer.errorString());
        std::fprintf(stderr, "openers failing otherwise: %d\n", failures);
        // std::exit skips destructors of local objects, so the temporary directory is removed by
        // hand first.
        dir.remove();
        // The exit code is the failure count, and EXPECT_EXIT also matches the printed count on
        // stderr.
        std::exit(failures);
    };
    EXPECT_EXIT(opensWithout(), testing::ExitedWithCode(0), "openers failing otherwise: 0");
}
