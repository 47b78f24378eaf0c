/*
 * Finds and installs the translators for the program's own texts and then for Qt's. The program's
 * file is looked up first, and the language it turns out to have selects Qt's file, so both speak
 * the same one.
 */
#include "app/translation_loader.h"

#include "platform/program_paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <string_view>

namespace kelmora::app {

std::vector<std::string> TranslationFolders() {
    const std::string bin = platform::ExecutableFolder();
    std::vector<std::string> folders{bin + "/translations"};
    // A program in /opt/k/bin also gets /opt/k/share/kelmora/translations.
    const auto slash = bin.rfind('/');
    if (slash != std::string::npos)
        folders.push_back(bin.substr(0, slash) + "/share/kelmora/translations");
    return folders;
}

bool MessagesLocaleIsC() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset; the first non-empty one decides alone. With LC_ALL
        // empty and LANG "C.UTF-8" the result is true.
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view v(value);
        return v == "C" || v == "POSIX" || v.starts_with("C.");
    }
    return true;
}

namespace {

// The first of the locale's languages that has a file, as "kelmora_ko.qm".
QTranslator* LoadFirst(QCoreApplication& application, const QLocale& locale, const QString& name,
                       const std::vector<QString>& folders) {
    auto* translator = new QTranslator(&application);
    // Each load tries the locale's languages within one folder, so an earlier folder wins even
    // with a less preferred language.
    for (const QString& folder : folders)
        if (translator->load(locale, name, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    delete translator;
    return nullptr;
}

}  // namespace

LoadedTranslations InstallTranslations(QCoreApplication& application, const QLocale& locale,
                                       const std::vector<std::string>& folders) {
    LoadedTranslations loaded;
    if (locale.language() == QLocale::C)
        return loaded;
    std::vector<QString> own;
    for (const std::string& f : folders)
        own.push_back(QString::fromStdString(f));
    QTranslator* program = LoadFirst(application, locale, QStringLiteral("kelmora"), own);
    // Without a program translation Qt's is not loaded either, which avoids translated buttons
    // beside source texts.
    if (program == nullptr)
        return loaded;
    loaded.program = program->filePath().toStdString();
    // Qt's texts in the language the window got: an English window keeps
    // Qt's English buttons.
    if (QTranslator* qt =
            LoadFirst(application, QLocale(program->language()), QStringLiteral("qtbase"),
                      {QLibraryInfo::path(QLibraryInfo::TranslationsPath)}))
        loaded.qt = qt->filePath().toStdString();
    return loaded;
}

}  // namespace kelmora::app
