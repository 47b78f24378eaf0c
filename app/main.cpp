// Start-up of veyra: the operator-password option, the single-instance rule,
// the --check preconditions and the main window, shown or (with the
// command-line word "h" or "g") hidden.
#include "app/message_box.h"
#include "app/preflight_check.h"
#include "app/start_platform.h"
#include "app/translation_loader.h"
#include "app/veyradlg.h"
#include "core/journal_writer.h"
#include "dialogs/local_network.h"
#include "dialogs/operator_credentials.h"
#include "platform/app_settings.h"
#include "platform/bus_folder.h"
#include "platform/bus_name.h"
#include "platform/program_paths.h"
#include "veyra_help.h"

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

int g_quitFd = -1;

// The user's folder of local names is refused (another user's, a link, open
// to others): starting again will not help until it is put right.
constexpr int kExitNoLocalNames = 19;

// Qt ends the program with a fatal message when its platform plugin cannot
// open a display; until the application exists, say so plainly instead.
QtMessageHandler g_qtHandler = nullptr;

void OnQtMessageAtStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const std::string plain =
            kelmora::app::NoDisplayText(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
        std::fprintf(stderr, "%s\n", plain.c_str());
        std::_Exit(1);
    }
    if (g_qtHandler != nullptr)
        g_qtHandler(type, context, text);
}

void OnTerminate(int) {
    uint64_t one = 1;
    (void)!::write(g_quitFd, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelmora;
    // "--help" alone prints the manual page's text; every other command line
    // is the program's own (h, g, or the window).
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(help::kText, stdout);
        std::fputs(("\n" + platform::DescribeProgramFolder()).c_str(), stdout);
        std::printf("Its Local Network dialog changes addresses through %s.\n",
                    dialogs::NetconfigHelperPath().c_str());
        return 0;
    }
    // Prints every precondition of a scan and a firmware update and ends.
    if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--check")
        return app::PrintPreflightChecks(app::RunPreflightChecks(argc == 3 ? argv[2] : ""));
    // Sets the operator login's password (stored as a hash) and ends.
    if (argc == 2 && std::string(argv[1]) == "--set-operator-password")
        return dialogs::SetOperatorPasswordCommand();
    // The whole command line after the program path, as one text, without
    // Qt's own platform option.
    const app::StartArguments start =
        app::SplitStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    const std::string& commandLine = start.commandLine;
    const bool hidden = app::CveyraDlg::IsHiddenCommandLine(commandLine);
    const std::string qtPlatform =
        app::StartPlatform(hidden, start.platform, std::getenv("QT_QPA_PLATFORM"));
    if (!qtPlatform.empty())
        ::setenv("QT_QPA_PLATFORM", qtPlatform.c_str(), 1);

    (void)app::BuildStamp();
    int qtArgc = 1;  // the command-line words are ours, not Qt's
    g_qtHandler = qInstallMessageHandler(OnQtMessageAtStart);
    QApplication application(qtArgc, argv);
    qInstallMessageHandler(g_qtHandler);
    application.setApplicationName(QString::fromStdString(platform::ProgramName()));
    // The window speaks the technician's language; hidden, the program only
    // writes to standard error, which stays in the source texts.
    if (!hidden && !app::MessagesLocaleIsC())
        app::InstallTranslations(application, QLocale(), app::TranslationFolders());

    std::shared_ptr<app::MessageBoxSeam> box;
    if (hidden)
        box = std::make_shared<app::StderrMessageBox>();
    else
        box = std::make_shared<app::QtMessageBox>(nullptr);

    // One copy per executable name and user: the name lives in the user's
    // own folder of local names, which no other user can write to.
    int err = 0;
    const std::string instanceName = "instance-" + platform::ProgramName();
    auto instance = platform::BusName::Claim(instanceName, &err);
    if (!instance && err == EADDRINUSE) {
        box->Show(dialogs::UiText::Tr("이미 프로그램이 실행중입니다."));
        return 18;
    }
    if (!instance && (err == EACCES || err == ENAMETOOLONG)) {
        // Without a folder of its own the window could serve no sibling.
        box->Show("Kelmora cannot start: " + platform::BusProblem(instanceName) + ".");
        return kExitNoLocalNames;
    }

    // SIGTERM and SIGINT close the window in order, as closing it would.
    g_quitFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    QSocketNotifier quitNotifier(g_quitFd, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);

    // The journal of changes and device events; a failure to write it is said
    // once in the status bar and on stderr, and never stops a command.
    core::InstallProcessJournal(std::make_unique<core::JournalWriter>(
        core::JournalSettingsFor("veyra", [](const std::string& key, const std::string& def) {
            return platform::ReadAppSetting(key, def);
        })));

    app::CveyraDlg::Options options;
    options.commandLine = commandLine;
    options.rememberState = true;
    options.messageBox = box;
    {
        app::CveyraDlg dialog(options);
        if (!hidden)
            dialog.show();
        // Hidden, no window is ever shown: keep running when none is visible.
        application.setQuitOnLastWindowClosed(!hidden);
        QTimer journalProblem;
        QObject::connect(&journalProblem, &QTimer::timeout, &dialog, [&dialog] {
            if (auto problem = core::ProcessJournal()->TakeProblem()) {
                std::fprintf(stderr, "veyra: %s\n", problem->c_str());
                dialog.SetStatusText(0, *problem);
            }
        });
        journalProblem.start(2000);
        // Said at start: every setting is at its default and none is saved.
        if (const std::string problem = platform::SettingsFolderProblem(platform::ProgramFolder());
            !problem.empty()) {
            std::fprintf(stderr, "veyra: %s\n", problem.c_str());
            dialog.SetStatusText(0, problem);
        }
        application.exec();
    }
    core::InstallProcessJournal(nullptr);  // writes what is queued
    return 0;
}
