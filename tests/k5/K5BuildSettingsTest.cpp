// What a build may lack and what a user is told: a build without the member service's address
// (the analysis's member connections say so), the maker's recipe ids, and where a key is kept;
// and a chosen analysis video that is empty or unreadable.
#include "K5Fixtures.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

TEST(K5BuildSettings, TheMakersRecipeSentenceFollowsTheBuild) {
    EXPECT_EQ(K5BuildSettings::makerRecipesMissing().has_value(), makerRecipeCount() == 0);
    if (makerRecipeCount() == 0) {
        EXPECT_EQ(*K5BuildSettings::makerRecipesMissing(),
                  u"此版本未配置作者的四个配方编号（构建设置 LUMO_K5_MAKER_RECIPES），作者的四"
                  u"个 1.3.0 配方版本无法核验成片节点，一律不予列出和执行。"_s);
    }
    EXPECT_TRUE(verifiedFinalVideoNode(u"minimax-k5-r2v-optimized"_s, u"2.4.0"_s))
        << "the one recipe that needs no build setting";
}

// The maker's recipe ids are read by position, so a setting is four different ids or none: the
// program's table and the configure step agree on every row (the step is run as cmake runs it).
TEST(K5BuildSettings, TheMakersRecipesAreFourIdsOrNone) {
    using Table = QList<QPair<QString, QString>>;
    const struct {
        const char *setting;
        Table table; // empty: refused (or none named)
    } rows[] = {
        {"a,b,c,d", {{u"a"_s, u"521"_s}, {u"b"_s, u"521"_s}, {u"c"_s, u"36"_s}, {u"d"_s, u"36"_s}}},
        {" a , b,c,d",
         {{u"a"_s, u"521"_s}, {u"b"_s, u"521"_s}, {u"c"_s, u"36"_s}, {u"d"_s, u"36"_s}}},
        {"", {}},
        {"a,,c,d", {}},
        {"a,b", {}},
        {"a,b,c,d,e", {}},
        {"a,b,c, ", {}},
        {"a,b,a,d", {}},
    };
    const QString step = QStringLiteral(LUMO_K5_TESTS_DIR "/../../src/k5/K5MakerRecipes.cmake");
    for (const auto &row : rows) {
        const QString setting = QString::fromUtf8(row.setting);
        SCOPED_TRACE(row.setting);
        EXPECT_EQ(makerRecipeTable(setting), row.table);
        QProcess cmake;
        cmake.start(u"cmake"_s, {u"-DLUMO_K5_MAKER_RECIPES="_s + setting, u"-P"_s, step});
        if (!cmake.waitForStarted(30000))
            GTEST_SKIP() << "no cmake to run the configure step";
        ASSERT_TRUE(cmake.waitForFinished(60000));
        const bool accepted = setting.isEmpty() || !row.table.isEmpty();
        EXPECT_EQ(cmake.exitCode() == 0, accepted);
        if (!accepted)
            EXPECT_TRUE(cmake.readAllStandardError().contains("LUMO_K5_MAKER_RECIPES must name"));
    }
}

// A refused recipe version that may be the maker's names the build setting while the build
// names none of their ids; any other keeps its own sentence.
TEST(K5BuildSettings, ARefusedMakerVersionNamesTheSetting) {
    EXPECT_EQ(K5BuildSettings::makerVersionUnverifiable(u"1.3.0"_s),
              K5BuildSettings::makerRecipesMissing());
    EXPECT_EQ(K5BuildSettings::makerVersionUnverifiable(u"2.4.0"_s), std::nullopt);
    EXPECT_EQ(K5BuildSettings::makerVersionUnverifiable(u"1.3.0 "_s), std::nullopt);
}

// The analysis's TRIVO and local connections both come from the member service: without its
// address the status line is the build's own sentence, never "TRIVO 路径无效。".
TEST(K5BuildSettings, AnalysisConnectionsSayTheBuildHasNoMemberService) {
    K5CredentialScope credentials;
    qputenv("TRIVO_API_KEY", "member-key");
    K5GatewayTesting::withoutEndpoint();
    K5AnalysisViewModel analysis;
    analysis.select(K5AnalysisProvider::trivo);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !analysis.busy(); }, 30000));
    EXPECT_EQ(analysis.status(), K5BuildSettings::memberServiceMissingText);
    EXPECT_TRUE(analysis.models().isEmpty());
    EXPECT_FALSE(analysis.canStart());
    K5GatewayTesting::setEndpoint({}, {});
}

TEST(K5BuildSettings, AnEmptyOrUnreadableAnalysisVideoSaysSo) {
    ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
    QTemporaryDir dir;
    const QString empty = dir.filePath(u"empty.mp4"_s);
    k5WriteFile(empty, {});
    const QString fifo = dir.filePath(u"pipe.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(u"folder.mp4"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char *name;
        QString path;
        QString status;
    } rows[] = {
        {"0 bytes", empty, u"所选视频是空文件（0 字节），无法分析，请重新选择。"_s},
        {"missing", dir.filePath(u"gone.mp4"_s),
         u"所选视频无法读取（不是可打开的普通文件），请重新选择。"_s},
        {"a FIFO", fifo, u"所选视频无法读取（不是可打开的普通文件），请重新选择。"_s},
        {"a folder", folder, u"所选视频无法读取（不是可打开的普通文件），请重新选择。"_s},
        {"a video", K5Media::shared().video, QString()},
    };
    K5AnalysisViewModel analysis;
    for (const auto &row : rows) {
        analysis.choose(QUrl::fromLocalFile(row.path));
        EXPECT_EQ(analysis.status(), row.status) << row.name;
        EXPECT_EQ(analysis.source(), QUrl::fromLocalFile(row.path)) << "the choice is kept";
        if (!row.status.isEmpty()) {
            analysis.setConsent(true);
            EXPECT_FALSE(analysis.canStart()) << row.name;
            analysis.analyze();
            EXPECT_FALSE(analysis.busy()) << row.name << ": nothing starts";
        }
    }
}

// Where a key is kept, as the sheets say it: the test's store is the owner-only file.
TEST(K5BuildSettings, SheetsSayWhereAKeyIsKept) {
    K5CredentialScope credentials;
    QString folder = QFileInfo(credentials.store->itemPath(u"a"_s, u"b"_s)).absolutePath();
    const QString home = QDir::homePath();
    if (folder.startsWith(home + u'/'))
        folder = u'~' + folder.mid(home.size());
    const QString willKeep = u"此处没有可用的系统密钥环，将保存到本机文件夹 "_s + folder +
                             u" 中的文件里（仅本人可读写）。"_s;
    const QString kept = u"已保存在本机文件夹 "_s + folder + u" 中的文件里（仅本人可读写）。"_s;
    EXPECT_EQ(K5Credentials::placeSentence(K5Credentials::service, K5Credentials::account),
              willKeep);
    ASSERT_TRUE(K5Credentials::save(u"member-key"_s).ok());
    EXPECT_EQ(K5Credentials::placeSentence(K5Credentials::service, K5Credentials::account), kept);
    EXPECT_EQ(K5OfficialKeys::placeSentence(K5OfficialRegion::china), willKeep)
        << "each region's key is its own item";
    ASSERT_TRUE(K5OfficialKeys::save(u"sk-official"_s, K5OfficialRegion::china).ok());
    EXPECT_EQ(K5OfficialKeys::placeSentence(K5OfficialRegion::china), kept);
    EXPECT_EQ(K5OfficialKeys::placeSentence(K5OfficialRegion::international), willKeep);
    ASSERT_TRUE(K5Credentials::remove().ok());
    EXPECT_EQ(K5Credentials::placeSentence(K5Credentials::service, K5Credentials::account),
              willKeep);
}
