// SPDX-License-Identifier: MIT
// The floor for the application's memory: a Qt Quick window with a line of
// text and nothing else, on the same scene graph as the panel. It writes
// CORVELLE_READY_FILE once the first frame is drawn, as the application does.

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("data:text/plain,"
                                       "import QtQuick\n"
                                       "Rectangle { width: 420; height: 560; color: \"white\"\n"
                                       "  Text { anchors.centerIn: parent; text: \"Clipboard\" } }")));
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [] {
        static bool written = false;
        const QString path = qEnvironmentVariable("CORVELLE_READY_FILE");
        if (written || path.isEmpty())
            return;
        written = true;
        QFile ready(path);
        ready.open(QIODevice::WriteOnly);
    });
    view.show();
    return app.exec();
}
