// The tray application, loaded by corvelle (entry.cpp) when it is not asked
// for a subcommand. A second start hands its request to the running one and
// exits.

#include "services/console.h"
#include "services/settings_file.h"
#include "services/single_instance.h"
#include "shell/app_delegate.h"
#include "shell/symbol_icons.h"
#include "shell/termination_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QQuickStyle>
#include <QQuickWindow>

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

}  // namespace

extern "C" int corvelle_application_main(int argc, char* argv[])
{
    QApplication::setOrganizationName(QStringLiteral("Corvelle"));
    QApplication::setApplicationName(QStringLiteral("Corvelle"));
    QApplication::setApplicationVersion(QStringLiteral(CORVELLE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("corvelle"));
    chooseSceneGraph();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Nine clipboard slots and a shelf for files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("show (default) or toggle: the panel of the running Corvelle"),
                                 QStringLiteral("[show|toggle]"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const QString command = args.isEmpty() ? QStringLiteral("show") : args.first();
    if (args.size() > 1 || (command != QStringLiteral("show") && command != QStringLiteral("toggle"))) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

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
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, &QCoreApplication::quit);
    AppDelegate delegate;
    QObject::connect(instance.get(), &SingleInstance::commandReceived, &delegate, &AppDelegate::handleInstanceCommand);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
