// The window's language: the translations of its own texts
// (kelmora_<language>.qm) and of Qt's (qtbase_<language>.qm, the buttons of
// message boxes and the edit menus), chosen by the locale. The C locale, and
// a language without a translation, keep the source texts.
#pragma once

#include <string>
#include <vector>

class QCoreApplication;
class QLocale;

namespace kelmora::app {

// Where kelmora_*.qm are looked for, in order: "translations" beside the
// program (the build tree), then <prefix>/share/kelmora/translations of an
// installed program in <prefix>/bin.
std::vector<std::string> TranslationFolders();

// True when the messages locale is C or POSIX, as the C library reads it
// (LC_ALL, then LC_MESSAGES, then LANG; none set is C). LANGUAGE does not
// count then, as with gettext.
bool MessagesLocaleIsC();

struct LoadedTranslations {
    std::string program;  // the kelmora_*.qm file installed, empty for none
    std::string qt;       // Qt's own, empty for none
};

// Installs the translations of the locale's languages (LANGUAGE's list
// first for the system locale) into the application; the translators are
// the application's children.
LoadedTranslations InstallTranslations(QCoreApplication& application, const QLocale& locale,
                                       const std::vector<std::string>& folders);

}  // namespace kelmora::app
