// SPDX-License-Identifier: MIT
// A drop target for the UI tests: a window that accepts drops and prints
// what they carried, one line per format it knows.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>

#include <cstdio>

class Target : public QLabel {
public:
    Target() : QLabel("drop here")
    {
        setWindowTitle("dnd target");
        setAlignment(Qt::AlignCenter);
        setAcceptDrops(true);
        resize(200, 150);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        for (const QUrl& url : event->mimeData()->urls())
            std::printf("url %s\n", url.toLocalFile().toUtf8().constData());
        event->acceptProposedAction();
        std::fflush(stdout);
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Target target;
    target.move(1000, 500);
    target.show();
    return app.exec();
}
