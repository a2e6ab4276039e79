// SPDX-License-Identifier: MIT
// The tray application, loaded by corvelle (entry.cpp) when it is not asked
// for a subcommand. A second start hands its request to the running one and
// exits.

#include "services/application/console.h"
#include "services/application/settings_file.h"
#include "services/application/single_instance.h"
#include "services/platform/platform_backends.h"
#include "shell/app_delegate.h"
#include "shell/doctor.h"
#include "shell/setup_shortcuts.h"
#include "shell/termination_signals.h"
#include "viewmodels/symbol_icons.h"

#include <QGuiApplication>
#include <QCommandLineParser>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>

#include <cstring>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace corvelle;

namespace {

// As the subcommands' status for a program they cannot reach.
constexpr int exitUnreachable = 3;

// The software scene graph maps the panel sooner and needs a third of the
// memory of OpenGL through llvmpipe; QT_QUICK_BACKEND still overrides it.
void chooseSceneGraph()
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// The window system the session's back-ends work with: a native Wayland
// client where the compositor serves our capabilities, X11 elsewhere.
// QT_QPA_PLATFORM set by the user still wins.
void choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const QString platform = PlatformBackends::current().qtPlatform();
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.toUtf8());
}

void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLE_VERSION));
}

// What a second start may ask of the running application.
bool isInstanceCommand(const QStringList& args)
{
    if (args.size() == 1)
        return QStringList{"show", "toggle", "save", "choose"}.contains(args.first());
    // `corvelle paste N --type`: the slot typed into the focused application.
    bool isSlot = false;
    const int slot = args.size() == 3 ? args[1].toInt(&isSlot) : 0;
    return args.size() == 3 && args[0] == QStringLiteral("paste") && isSlot && slot >= 1 && slot <= 9
        && args[2] == QStringLiteral("--type");
}

// The desktop launched us for a key press and says so with a token that
// lets the running application's chooser take the focus.
QString activationTokenPart()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(name);
        static const QRegularExpression printable(QStringLiteral("^[!-~]{1,255}$"));
        if (printable.match(token).hasMatch())
            return QStringLiteral(" token=") + token;
    }
    return {};
}

}  // namespace

extern "C" int corvelle_application_main(int argc, char* argv[])
{
    setNames();
    if (argc == 2 && std::strcmp(argv[1], "doctor") == 0) {
        QCoreApplication app(argc, argv);
        return runDoctor();
    }
    if (argc >= 2 && std::strcmp(argv[1], "setup-shortcuts") == 0) {
        const bool remove = argc == 3 && std::strcmp(argv[2], "--remove") == 0;
        if (argc > 3 || (argc == 3 && !remove)) {
            std::fputs("Usage: corvelle setup-shortcuts [--remove]\n", stderr);
            return 2;
        }
        QCoreApplication app(argc, argv);
        return runSetupShortcuts(remove);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("corvelle"));
    // Before Qt's X11 platform takes DESKTOP_STARTUP_ID for its own windows.
    const QString tokenPart = activationTokenPart();
    choosePlatform();
    chooseSceneGraph();
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Nine clipboard slots and a shelf for files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("show (default) or toggle the panel, save the selection to a slot, choose a slot to paste, "
                       "or paste N --type, in the running Corvelle; doctor: what works in this session; "
                       "setup-shortcuts [--remove]: the shortcuts as GNOME keyboard shortcuts"),
        QStringLiteral("[show|toggle|save|choose|paste N --type|doctor|setup-shortcuts [--remove]]"));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (!args.isEmpty() && !isInstanceCommand(args)) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }
    QString command = args.isEmpty() ? QStringLiteral("show") : args.join(QLatin1Char(' '));
    if (command == QLatin1String("choose"))
        command += tokenPart;

    // `corvelle show` and `corvelle toggle` speak to a running application;
    // only a plain `corvelle` starts one.
    const bool startsApplication = args.isEmpty();
    auto instance = SingleInstance::forThisSession();
    switch (instance->claim()) {
    case SingleInstance::Role::secondary:
        if (instance->sendToPrimary(command.toUtf8()))
            return 0;
        printLine(QStringLiteral("Corvelle is already running but does not answer"));
        return exitUnreachable;
    case SingleInstance::Role::failed:
        if (!startsApplication) {
            printLine(QStringLiteral("Cannot reach a running Corvelle: ") + instance->errorString());
            return exitUnreachable;
        }
        printLine(QStringLiteral("Cannot tell whether Corvelle already runs (%1); starting anyway")
                      .arg(instance->errorString()));
        break;
    case SingleInstance::Role::primary:
        if (!startsApplication) {
            printLine(QStringLiteral("Corvelle is not running; start it with: corvelle"));
            return exitUnreachable;
        }
        break;
    }

    const auto sessionSettings = SettingsFile::guard();
    SymbolIcons::installFallbackTheme();
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // A logout, `kill` or Ctrl+C quits as "Quit" does, also one that comes
    // while the application is still starting.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, &corvelle::quitApplication);
    AppDelegate delegate;
    QObject::connect(instance.get(), &SingleInstance::commandReceived, &delegate, &AppDelegate::handleInstanceCommand);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
