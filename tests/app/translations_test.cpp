// The window's translations: every text of each .ts file is translated, its
// placeholders and accelerator survive, the built .qm file gives the same
// translations, and the loader picks the file by the locale (none for C).
#include "app/translation_loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One message element of a .ts file. Context, source and comment together are the key by which a
// QTranslator looks a text up, so all three are kept beside the translation.
struct TsMessage {
    QString context;
    QString source;
    QString comment;
    QString translation;
    QString type;  // "unfinished", "vanished", "obsolete" or empty
};

// Walks the XML once and remembers the name of the context it is in, which each message copies.
// `error` is written only on failure, so the caller passes an empty string and tests it before
// trusting the list, which may be partial after a parse error.
std::vector<TsMessage> ReadTs(const QString& path, QString* error) {
    std::vector<TsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot open " + path;
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == u"context") {
            context.clear();
        } else if (name == u"name") {
            context = xml.readElementText();
        } else if (name == u"message") {
            // Starts from empty fields, so a message without a comment element does not inherit
            // the comment of the one before it.
            m = TsMessage{context, {}, {}, {}, {}};
        } else if (name == u"source") {
            m.source = xml.readElementText();
        } else if (name == u"comment") {
            m.comment = xml.readElementText();
        } else if (name == u"translation") {
            // The attribute must be read first: readElementText moves the reader on to the end
            // tag, where the attributes are gone. A finished message has no type attribute, which
            // gives an empty string.
            m.type = xml.attributes().value(QStringLiteral("type")).toString();
            m.translation = xml.readElementText();
            messages.push_back(m);
        }
    }
    if (xml.hasError())
        *error = path + ": " + xml.errorString();
    return messages;
}

// %1..%99, %n, %L1 and the printf-style %s, %d, %02X of a text, sorted.
QStringList Placeholders(const QString& text) {
    // The printf branch is tried first and needs a closing letter, so "%02X" matches whole, while
    // "%1 of" fails there and falls back to the numbered branch as "%1".
    static const QRegularExpression re(QStringLiteral("%(0?\\d*[sdxX]|L?\\d{1,2}|n)"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    // Sorting lets a translation reorder its placeholders, as word order often demands. Repeated
    // ones stay in the list, so losing one of two "%1" still shows.
    found.sort();
    return found;
}

// The letters marked as accelerators ("&A"); "&&" is a plain ampersand.
QString Accelerators(const QString& text) {
    QString keys;
    // Stops one short of the end so that text[i + 1] exists; a lone "&" at the end marks nothing,
    // and an empty text skips the loop.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            // Steps over the second ampersand too; otherwise "&&Quit" would count Q as an
            // accelerator.
            ++i;
            continue;
        }
        if (!text[i + 1].isSpace())
            keys += text[i + 1].toUpper();
    }
    return keys;
}

// Keeps the file name and swaps folder and extension: "some/dir/kelmora_ko.ts" becomes
// "kelmora_ko.qm" under KELMORA_QM_DIR.
QString QmPath(const QString& ts) {
    return QStringLiteral(KELMORA_QM_DIR "/") + ts.section(u'/', -1).replace(".ts", ".qm");
}

const QStringList kTsFiles = QString::fromUtf8(KELMORA_TS_FILES).split(u'|', Qt::SkipEmptyParts);

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot with a matching _data function
// once per row of its table. The last test leaves its environment variables set, so a slot added
// after it would see them.
class TranslationsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void everyTextIsTranslatedAndKeepsItsPlaceholders_data() {
        QTest::addColumn<QString>("ts");
        for (const QString& ts : kTsFiles)
            QTest::newRow(qPrintable(ts.section(u'/', -1))) << ts;
    }
    void everyTextIsTranslatedAndKeepsItsPlaceholders() {
        QFETCH(QString, ts);
        QString error;
        const auto messages = ReadTs(ts, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // An empty list would pass the loop below without a single check, so a file that yields
        // too few messages fails here.
        QVERIFY2(messages.size() > 100, "the window has more texts than that");
        // Problems are gathered and reported together at the end, so one run shows every faulty
        // text instead of the first. Each message adds at most one line, from the first check it
        // fails.
        QStringList problems;
        for (const TsMessage& m : messages) {
            const QString where = m.context + " \"" + m.source + "\"";
            if (!m.type.isEmpty())
                problems << where + ": " + m.type;
            else if (m.translation.isEmpty())
                problems << where + ": no translation";
            else if (Placeholders(m.source) != Placeholders(m.translation))
                problems << where + ": placeholders " + Placeholders(m.source).join(",") +
                                " became " + Placeholders(m.translation).join(",");
            else if (Accelerators(m.source) != Accelerators(m.translation))
                problems << where + ": accelerator \"" + Accelerators(m.source) + "\" became \"" +
                                Accelerators(m.translation) + "\"";
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    // The checks themselves, on texts that must fail them.
    void checksCatchLostPlaceholdersAndAccelerators() {
        QCOMPARE(Placeholders("%1 of %2 shown"), (QStringList{"%1", "%2"}));
        QVERIFY(Placeholders("%1 of %2 shown") != Placeholders("%1개 표시"));
        // The expected list is in sorted order, not text order: "%d" comes before "%s" although
        // the text has them the other way round.
        QCOMPARE(Placeholders("MAC=%02X, IP=%s %d"), (QStringList{"%02X", "%d", "%s"}));
        QCOMPARE(Accelerators("veyra 정보(&A)..."), QStringLiteral("A"));
        QCOMPARE(Accelerators("Save && &Quit"), QStringLiteral("Q"));
        QVERIFY(Accelerators("&Help") != Accelerators("도움말"));
    }

    // lrelease built each .qm from its .ts: the same translation for every text.
    void builtFilesGiveTheSameTranslations_data() {
        everyTextIsTranslatedAndKeepsItsPlaceholders_data();
    }
    void builtFilesGiveTheSameTranslations() {
        QFETCH(QString, ts);
        QString error;
        const auto messages = ReadTs(ts, &error);
        QTranslator translator;
        QVERIFY2(translator.load(QmPath(ts)), qPrintable(QmPath(ts)));
        for (const TsMessage& m : messages) {
            // translate() takes plain char pointers, so the UTF-8 bytes need named arrays that
            // outlive the call. The translator is asked directly and never installed, so no other
            // file can answer for it.
            const QByteArray context = m.context.toUtf8();
            const QByteArray source = m.source.toUtf8();
            const QByteArray comment = m.comment.toUtf8();
            QCOMPARE(translator.translate(context.constData(), source.constData(),
                                          comment.isEmpty() ? nullptr : comment.constData()),
                     m.translation);
        }
    }

    void localeChoosesTheFile_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("file");
        QTest::newRow("Korean") << "ko_KR"
                                << "kelmora_ko.qm";
        QTest::newRow("English") << "en_US"
                                 << "kelmora_en.qm";
        QTest::newRow("British English") << "en_GB"
                                         << "kelmora_en.qm";
        QTest::newRow("C") << "C"
                           << "";
        QTest::newRow("no translation") << "fr_FR"
                                        << "";
    }
    void localeChoosesTheFile() {
        QFETCH(QString, locale);
        QFETCH(QString, file);
        QCoreApplication* app = QCoreApplication::instance();
        // The first folder does not exist, so the loader has to go on to the second one to find a
        // file.
        const auto loaded = kelmora::app::InstallTranslations(*app, QLocale(locale),
                                                              {"/nonexistent", KELMORA_QM_DIR});
        QCOMPARE(QString::fromStdString(loaded.program).section(u'/', -1), file);
        // translate() returns the source text when no installed translator knows it, so
        // "ScanStart" is expected both without a file and with the English one.
        const QString scan = QCoreApplication::translate("kelmora::app::CveyraDlg", "ScanStart");
        if (file == "kelmora_ko.qm")
            QVERIFY(scan != "ScanStart");
        else
            QCOMPARE(scan, QStringLiteral("ScanStart"));
        // Removes this row's translators before the next; the Korean one, left installed, would
        // still translate "ScanStart" in the C row. findChildren returns a list of its own, so
        // deleting while looping is fine.
        for (QTranslator* t : app->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    // An empty cell means the variable is unset. The rows fix the precedence: LC_ALL beats LANG,
    // and LC_MESSAGES beats LANG in both directions that matter to a Korean user with LANG=C.
    void messagesLocaleCIsReadLikeTheCLibrary_data() {
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("isC");
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << true;
        QTest::newRow("LANG=C") << ""
                                << ""
                                << "C" << true;
        QTest::newRow("LANG=C.UTF-8") << ""
                                      << ""
                                      << "C.UTF-8" << true;
        QTest::newRow("LANG=POSIX") << ""
                                    << ""
                                    << "POSIX" << true;
        QTest::newRow("LANG=ko_KR.UTF-8") << ""
                                          << ""
                                          << "ko_KR.UTF-8" << false;
        QTest::newRow("LC_ALL=C over LANG") << "C"
                                            << ""
                                            << "ko_KR.UTF-8" << true;
        QTest::newRow("LC_MESSAGES over LANG") << ""
                                               << "ko_KR.UTF-8"
                                               << "C" << false;
    }
    void messagesLocaleCIsReadLikeTheCLibrary() {
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(bool, isC);
        const std::pair<const char*, QString> vars[] = {
            {"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}};
        for (const auto& [name, value] : vars) {
            // Every variable is either set or removed in each row, so nothing leaks in from the
            // row before or from the shell that started the test.
            if (value.isEmpty())
                ::unsetenv(name);
            else
                ::setenv(name, value.toUtf8().constData(), 1);
        }
        ::setenv("LANGUAGE", "ko", 1);  // ignored under C, as gettext does
        QCOMPARE(kelmora::app::MessagesLocaleIsC(), isC);
    }
};

// Builds a main with a QCoreApplication, which the locale test fetches through instance(); no
// display is needed.
QTEST_GUILESS_MAIN(TranslationsTest)
#include "translations_test.moc"
