// The ini reader and writer behind CipherAuto.ini and tessan.ini: what it reads from a file as
// people and other programs write it, and what it leaves of a file it writes back.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/IniFile.h"

namespace {

using tessan::IniFile;

// Writes the bytes to settings.ini in the temporary folder, replacing any earlier content, and
// returns its path. A failed open is only an expectation failure, so the test goes on and fails
// later on the content.
QString write(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// Returns the raw bytes of the file, so comparisons check line ends and encoding byte for byte.
QByteArray read(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Covers comments starting with ';' and '#', blanks around a key, backslashes, '=' and ';' inside
// a value, quotes, an empty value, a blank line and a Cyrillic section. It also has [Main] opened
// a second time as "[main]", with a key that differs from one in the first part only by case.
const QByteArray kSample =
    "; written by hand\n"
    "[Main]\n"
    "  Crypto_System = NATIVE  \n"
    "# key=not a key\n"
    "; path=not a key either\n"
    "path=C:\\keys\\new\\tessan.key\n"
    "query=a=b;c=d\n"
    "quoted=\"  blanks kept  \"\n"
    "empty=\n"
    "\n"
    "[Ключи]\n"
    "Имя=Значение с пробелами\n"
    "[main]\n"
    "second=from the second part\n"
    "crypto_system=shadowed\n";

// entry() returns std::nullopt when the section or key is absent. It returns an empty QString for
// "empty=", so a key that is present but empty stays distinct from a missing one.
TEST(IniFile, ReadsValuesAsProfileFilesHoldThem)
{
    QTemporaryDir dir;
    IniFile ini(write(dir, kSample));
    ASSERT_TRUE(ini.load()) << ini.errorString().toStdString();

    // value is std::nullopt when the lookup must find nothing at all.
    struct Case {
        const char* section;
        const char* key;
        std::optional<QString> value;
    };
    const Case cases[] = {
        {"Main", "Crypto_System", QStringLiteral("NATIVE")},        // blanks around trimmed
        {"MAIN", "crypto_system", QStringLiteral("NATIVE")},        // names in any case; first part wins
        {"Main", "#key", std::nullopt},                             // comments are no keys
        {"Main", "; path", std::nullopt},
        {"Main", "path", QStringLiteral("C:\\keys\\new\\tessan.key")},  // no escapes: backslashes stay
        {"Main", "query", QStringLiteral("a=b;c=d")},               // up to the first '='; ';' is text
        {"Main", "quoted", QStringLiteral("\"  blanks kept  \"")},  // quotes are the value's
        {"Main", "empty", QString()},
        {"Main", "missing", std::nullopt},
        {"ключи", "имя", QStringLiteral("Значение с пробелами")},    // Cyrillic, any case
        {"Main", "second", QStringLiteral("from the second part")},  // a section in two parts
        {"Missing", "path", std::nullopt},
    };
    for (const Case& c : cases) {
        // Labels each failing comparison with its section/key pair, since all cases share one
        // loop.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.entry(QString::fromUtf8(c.section), QString::fromUtf8(c.key)), c.value);
    }
    // The default comes back only because the key is absent; "empty" would return an empty string
    // instead.
    EXPECT_EQ(ini.value(QStringLiteral("Main"), QStringLiteral("missing"), QStringLiteral("def")),
              QStringLiteral("def"));
    // unquoted() strips one pair of surrounding quotes and keeps the blanks inside them.
    EXPECT_EQ(IniFile::unquoted(*ini.entry(QStringLiteral("Main"), QStringLiteral("quoted"))),
              QStringLiteral("  blanks kept  "));
    EXPECT_EQ(IniFile::unquoted(QStringLiteral("'single'")), QStringLiteral("single"));
    // A quote with no closing partner is left as it is.
    EXPECT_EQ(IniFile::unquoted(QStringLiteral("\"open")), QStringLiteral("\"open"));
}

// setValue edits in place: it finds the key without regard to case and writes it in the spelling
// passed in. A new key goes after the last key of the section's first part, before its blank line.
// A new section is appended after a separating blank line. Comments and untouched keys keep their
// bytes.
TEST(IniFile, WritingAValueKeepsEveryOtherLine)
{
    QTemporaryDir dir;
    const QString path = write(dir, kSample);
    IniFile ini(path);
    ASSERT_TRUE(ini.load());
    // Only the first-part line changes; "crypto_system=shadowed" in the second part stays as it
    // was.
    ini.setValue(QStringLiteral("main"), QStringLiteral("CRYPTO_SYSTEM"), QStringLiteral("VERBA"));
    // "second" lives only in the second part, so its line is rewritten there rather than added to
    // the first part.
    ini.setValue(QStringLiteral("Main"), QStringLiteral("second"), QStringLiteral("x=1; y"));
    ini.setValue(QStringLiteral("Main"), QStringLiteral("new"), QStringLiteral("после пустой строки нет"));
    ini.setValue(QStringLiteral("Новый"), QStringLiteral("Ключ"), QStringLiteral("C:\\a\\b"));
    ASSERT_TRUE(ini.save()) << ini.errorString().toStdString();

    EXPECT_EQ(read(path),
              QByteArray("; written by hand\n"
                         "[Main]\n"
                         "CRYPTO_SYSTEM=VERBA\n"
                         "# key=not a key\n"
                         "; path=not a key either\n"
                         "path=C:\\keys\\new\\tessan.key\n"
                         "query=a=b;c=d\n"
                         "quoted=\"  blanks kept  \"\n"
                         "empty=\n"
                         "new=после пустой строки нет\n"
                         "\n"
                         "[Ключи]\n"
                         "Имя=Значение с пробелами\n"
                         "[main]\n"
                         "second=x=1; y\n"
                         "crypto_system=shadowed\n"
                         "\n"
                         "[Новый]\n"
                         "Ключ=C:\\a\\b\n"));

    // Read back, every value is what was set.
    IniFile again(path);
    // A fresh reader parses the saved file, so this checks what reached the disk, not the writer's
    // memory.
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.value(QStringLiteral("MAIN"), QStringLiteral("crypto_system")), QStringLiteral("VERBA"));
    EXPECT_EQ(again.value(QStringLiteral("Main"), QStringLiteral("second")), QStringLiteral("x=1; y"));
    EXPECT_EQ(again.value(QStringLiteral("новый"), QStringLiteral("ключ")), QStringLiteral("C:\\a\\b"));
    // Equal line lists show that parsing the saved file reproduces exactly what the writer held.
    EXPECT_EQ(again.lines(), ini.lines());
}

TEST(IniFile, RoundTripKeepsTheFileAsItWas)
{
    // Line ends of either kind, a last line without one and a BOM-less UTF-8 text come back
    // byte for byte (the missing last line end is added).
    struct Case {
        // Expected file bytes after an unchanged load and save.
        QByteArray in;
        QByteArray out;
    };
    // CRLF and blank runs are kept. A missing last line end becomes "\n". An empty file stays
    // empty, with no line end added.
    const Case cases[] = {
        {"[A]\r\nk=v\r\n; комментарий\r\n", "[A]\r\nk=v\r\n; комментарий\r\n"},
        {"[A]\nk=v\n\n\n[B]\n", "[A]\nk=v\n\n\n[B]\n"},
        {"[A]\nk=v", "[A]\nk=v\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        QTemporaryDir dir;
        const QString path = write(dir, c.in);
        IniFile ini(path);
        ASSERT_TRUE(ini.load());
        ASSERT_TRUE(ini.save());
        EXPECT_EQ(read(path), c.out);
    }
}

TEST(IniFile, MissingFileIsEmptyAndUnreadableFileIsAnError)
{
    QTemporaryDir dir;
    IniFile missing(dir.filePath(QStringLiteral("none.ini")));
    // A missing file loads as success with no lines. The first setValue then creates the section
    // header, and save creates the file.
    EXPECT_TRUE(missing.load());
    EXPECT_TRUE(missing.lines().isEmpty());
    missing.setValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    ASSERT_TRUE(missing.save());
    EXPECT_EQ(read(missing.path()), QByteArray("[S]\nk=v\n"));

    // GTEST_SKIP ends the test here, so under root the save-into-a-missing-folder check below is
    // skipped too.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QString path = write(dir, "[S]\nk=v\n");
    // Mode 0 removes every permission bit, so load must fail and set an error text.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    IniFile closed(path);
    EXPECT_FALSE(closed.load());
    EXPECT_FALSE(closed.errorString().isEmpty());

    IniFile nowhere(dir.filePath(QStringLiteral("no/such/folder/x.ini")));
    // save does not create missing folders; it fails and reports why.
    EXPECT_FALSE(nowhere.save());
    EXPECT_FALSE(nowhere.errorString().isEmpty());
}

}  // namespace
